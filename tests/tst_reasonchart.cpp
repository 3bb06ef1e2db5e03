// The downtime by reason on a fixed set of stops: the bars' order and
// shares, the bars of their own for no reason and for short stops, the
// drawn bars' pixels, and the PNG and PDF files.

#include "model/errors.h"
#include "ui/reasonchart.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include "tests/testsupport.h"

namespace {

using testsupport::stop;

// Feeds one fixed list of stops to ReasonChart and checks the sums, the order, the pixels and the
// saved files against figures worked out from that list. The stops and Now share At as their zero,
// and Now is where a stop still open is cut off. Tests that draw or save call setStops first,
// since bars, image and the saves work on what it was given. The sums alone can also be had from
// the static sharesOf, without a chart.
const QDateTime At = testsupport::stopsFrom();
const QString Material = QStringLiteral("Material");
const QString ToolChange = QStringLiteral("Tooling: Tool change");

// Material 2,700 s, no reason 1,200 s (300 of them still open at Now), the
// tool change 640 s (a short stop among them, given a reason all the same),
// short stops 70 s; a stop of no time counts for nothing.
const std::vector<Stop> Stops = {
    stop(1, 0, 1800, Material),    stop(2, 0, 600, ToolChange),   stop(3, 100, 1000),
    stop(1, 3600, 4500, Material), stop(2, 5000, 5030, {}, true), stop(4, 5100, 5140, ToolChange, true),
    stop(2, 6000, 6040, {}, true), stop(3, 6500, 6500),           stop(4, 7000, -1),
};
// The last stop opens at 7000 and has no end, so this Now gives it 300 s; moving it changes the
// 1,200 s, the total and the shares expected below.
const QDateTime Now = At.addSecs(7300);

bool isBackground(const QColor &c)
{
    // Lightness runs from 0 to 255. Any light pixel passes, so the checks do not depend on the
    // exact background colour.
    return c.lightness() > 200;
}

} // namespace

class TestReasonChart : public QObject
{
    Q_OBJECT

private slots:
    void orderAndShares();
    void openStopWithoutNow();
    void aReasonCalledNoReason();
    void drawnBars();
    void noStops();
    void savesPngAndPdf();
    void failedSaveLeavesNothing_data();
    void failedSaveLeavesNothing();
};

void TestReasonChart::orderAndShares()
{
    ReasonChart chart;
    chart.setStops(Stops, Now);
    const std::vector<ReasonShare> &bars = chart.bars();
    // 2,700 + 1,200 + 640 + 70 = 4,610 s. The shares are parts of this total, while the drawn
    // lengths are measured against the longest bar.
    QCOMPARE(chart.totalSeconds(), 4610);
    QCOMPARE(bars.size(), size_t(4));
    const std::vector<std::tuple<ReasonShare::Kind, QString, qint64>> expected = {
        {ReasonShare::Reason, Material, 2700},
        {ReasonShare::NoReason, QStringLiteral("No reason"), 1200},
        {ReasonShare::Reason, ToolChange, 640},
        {ReasonShare::ShortStops, QStringLiteral("Short stops"), 70},
    };
    double shares = 0;
    for (size_t i = 0; i < bars.size(); ++i) {
        QCOMPARE(bars[i].kind, std::get<0>(expected[i]));
        QCOMPARE(bars[i].label, std::get<1>(expected[i]));
        QCOMPARE(bars[i].seconds, std::get<2>(expected[i]));
        // Shares are fractions, not percentages: Material has 2,700 / 4,610, about 0.586. They are
        // doubles, hence the small tolerance.
        QVERIFY(qAbs(bars[i].share - double(std::get<2>(expected[i])) / 4610) < 1e-9);
        shares += bars[i].share;
    }
    QVERIFY(qAbs(shares - 1) < 1e-9);
}

void TestReasonChart::openStopWithoutNow()
{
    const std::vector<ReasonShare> bars = ReasonChart::sharesOf(Stops);
    QCOMPARE(bars[1].label, QStringLiteral("No reason"));
    // With no Now the open stop adds nothing, so of the 1,200 s only the 900 s of the ended stop
    // remain. That is still more than the tool change's 640 s, so the bar stays second.
    QCOMPARE(bars[1].seconds, 900);
}

// Equal times go by name; a reason named like a bar of its own is a reason.
void TestReasonChart::aReasonCalledNoReason()
{
    // Three bars of 600 s each, so time alone cannot order them, and two of them carry the same
    // label.
    const std::vector<ReasonShare> bars = ReasonChart::sharesOf(
        {stop(1, 0, 600, QStringLiteral("No reason")), stop(2, 0, 600), stop(3, 0, 600, QStringLiteral("Breakdown"))});
    QCOMPARE(bars.size(), size_t(3));
    QCOMPARE(bars[0].label, QStringLiteral("Breakdown"));
    // Time and label are both equal here, and the reason comes before the bar for no reason. Only
    // the kind tells the two apart, so they must not be merged by label.
    QCOMPARE(bars[1].kind, ReasonShare::Reason);
    QCOMPARE(bars[1].label, QStringLiteral("No reason"));
    QCOMPARE(bars[2].kind, ReasonShare::NoReason);
    QCOMPARE(bars[2].seconds, 600);
}

// Each bar in its row, longest on top and across the plot, the others to
// scale of it, in its kind's colour.
void TestReasonChart::drawnBars()
{
    ReasonChart chart;
    chart.setStops(Stops, Now);
    const QImage image = chart.image({640, 360});
    // The same rectangle and device as the drawing, so that the places asked for match the pixels
    // in the image.
    const QRect plot = chart.plotRect(image.rect(), &image);
    // The samples below lie close to the bars' ends. At 200 pixels the nearest, 0.05 against the
    // short stops' end at 0.026, still keeps almost 5 pixels' distance.
    QVERIFY2(plot.width() > 200, qPrintable(QString::number(plot.width())));

    // Reads the pixel in the middle row of a bar, at a fraction of the plot's width and not of the
    // bar's own, so a fraction past the bar's end meets the background.
    const auto pixel = [&](int bar, double along) {
        const QRect r = chart.barRect(bar, image.rect(), &image);
        return image.pixelColor(plot.left() + int(along * plot.width()), r.center().y());
    };
    int lastY = -1;
    for (int i = 0; i < 4; ++i) {
        const QRect r = chart.barRect(i, image.rect(), &image);
        QVERIFY(r.center().y() > lastY);
        lastY = r.center().y();
        QVERIFY(image.rect().contains(r));
        // One pixel in from the left edge is inside even the shortest bar, about 2.6 % of the
        // plot's width.
        QCOMPARE(image.pixelColor(r.left() + 1, r.center().y()), ReasonChart::colorOf(chart.bars()[size_t(i)].kind));
    }
    // Material: the whole width.
    QCOMPARE(pixel(0, 0.98), ReasonChart::colorOf(ReasonShare::Reason));
    // No reason: 1,200 of 2,700, in red.
    QCOMPARE(pixel(1, 0.40), ReasonChart::colorOf(ReasonShare::NoReason));
    // 1,200 / 2,700 is 0.444, so 0.40 is still in the bar and 0.49 is past its end.
    QVERIFY(isBackground(pixel(1, 0.49)));
    // The tool change: 640 of 2,700.
    QCOMPARE(pixel(2, 0.20), ReasonChart::colorOf(ReasonShare::Reason));
    // 640 / 2,700 is 0.237, between the samples at 0.20 and 0.28.
    QVERIFY(isBackground(pixel(2, 0.28)));
    // Short stops: 70 of 2,700, grey.
    QCOMPARE(pixel(3, 0.0), ReasonChart::colorOf(ReasonShare::ShortStops));
    // 70 / 2,700 is 0.026, so only the plot's left edge is sure to be grey.
    QVERIFY(isBackground(pixel(3, 0.05)));
    // Nothing below the last bar.
    const QRect last = chart.barRect(3, image.rect(), &image);
    QVERIFY(isBackground(image.pixelColor(plot.left() + 2, last.bottom() + 2 * last.height())));
    // Were these two colours the same, the checks above could not tell the kinds apart.
    QVERIFY(ReasonChart::colorOf(ReasonShare::NoReason) != ReasonChart::colorOf(ReasonShare::Reason));
}

void TestReasonChart::noStops()
{
    ReasonChart chart;
    chart.setStops({}, Now);
    QVERIFY(chart.bars().empty());
    QCOMPARE(chart.totalSeconds(), 0);
    // A bar that does not exist gives a null rectangle.
    QCOMPARE(chart.barRect(0, QRect(0, 0, 400, 200), nullptr), QRect());
    const QImage image = chart.image({400, 200});
    QVERIFY(!image.isNull());
    for (ReasonShare::Kind kind : {ReasonShare::Reason, ReasonShare::NoReason, ReasonShare::ShortStops}) {
        // Every third pixel both ways is enough: a patch of 3 by 3 pixels in a bar's colour cannot
        // slip between the samples.
        for (int y = 0; y < image.height(); y += 3) {
            for (int x = 0; x < image.width(); x += 3)
                QVERIFY(image.pixelColor(x, y) != ReasonChart::colorOf(kind));
        }
    }
}

void TestReasonChart::savesPngAndPdf()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ReasonChart chart;
    chart.setStops(Stops, Now);
    const QSize size(600, 300);

    const QString png = dir.filePath(QStringLiteral("chart.png"));
    chart.savePng(png, size);
    const QImage read(png);
    QCOMPARE(read.size(), size);
    // Images of different formats compare unequal even with the same pixels, so what was read is
    // brought to RGB32 first.
    QCOMPARE(read.convertToFormat(QImage::Format_RGB32), chart.image(size));

    const QString pdf = dir.filePath(QStringLiteral("chart.pdf"));
    chart.savePdf(pdf, size);
    QFile file(pdf);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("%PDF"));
    QVERIFY(bytes.trimmed().endsWith("%%EOF"));
    // The PNG and the PDF; a file left over beside them would make it three.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

void TestReasonChart::failedSaveLeavesNothing_data()
{
    QTest::addColumn<bool>("asPdf");
    QTest::addColumn<QString>("name");
    QTest::newRow("png, missing folder") << false << QStringLiteral("missing/chart.png");
    QTest::newRow("pdf, missing folder") << true << QStringLiteral("missing/chart.pdf");
    QTest::newRow("png, a folder in the way") << false << QStringLiteral("folder");
    QTest::newRow("pdf, a folder in the way") << true << QStringLiteral("folder");
}

void TestReasonChart::failedSaveLeavesNothing()
{
    QFETCH(bool, asPdf);
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Made for every row: in two of them it stands where the file should go, in the others it is
    // just the one entry that must remain.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    ReasonChart chart;
    chart.setStops(Stops, Now);

    const QString path = dir.filePath(name);
    if (asPdf)
        QVERIFY_THROWS_EXCEPTION(EInOutError, chart.savePdf(path, {300, 200}));
    else
        QVERIFY_THROWS_EXCEPTION(EInOutError, chart.savePng(path, {300, 200}));
    // Hidden entries are listed too, so a half-written file under a dotted name would be noticed,
    // as would a folder created for the missing path.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("folder")});
    QVERIFY(QDir(dir.filePath(QStringLiteral("folder"))).isEmpty());
}

QTEST_MAIN(TestReasonChart)
#include "tst_reasonchart.moc"
