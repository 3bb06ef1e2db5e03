// The shift chart: bars to scale in time order, the downtime at their foot,
// each sign in its colour with its legend, days and weeks side by side, a
// crowd of shifts drawn as each column's mean, and its PNG and PDF files.

#include "model/errors.h"
#include "ui/shiftchart.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestShiftChart : public QObject
{
    Q_OBJECT

private slots:
    void barsToScaleInTimeOrder();
    void crowdedColumnsShowTheMean_data();
    void crowdedColumnsShowTheMean();
    void coloursBySign_data();
    void coloursBySign();
    void savesPngAndPdf();
    void failedSaveLeavesNothing_data();
    void failedSaveLeavesNothing();
    void unmadeImageSavesNothing();

private:
    static ShiftRecord record(int day, int elapsedMinutes, int downtimeMinutes, int sign = 1, int hour = 6)
    {
        return {sign, QDateTime(QDate(2024, 3, day), QTime(hour, 0)), elapsedMinutes * 60, downtimeMinutes * 60, day};
    }
};

namespace {

// The pixel at x, a share of the plot's height above the foot of the bars.
QColor at(const QImage &image, const QRect &plot, int x, double height)
{
    return image.pixelColor(x, plot.bottom() - int(height * plot.height()));
}

bool isBackground(const QColor &c)
{
    return c.lightness() > 200;
}

} // namespace

// Whatever hour the axis tops out at (8 h to 16 h for the longest shift of
// 8 h), the heights checked lie clear of the bars' edges.
void TestShiftChart::barsToScaleInTimeOrder()
{
    ShiftChart chart;
    // Given out of order; drawn as 1, 2, 3 March.
    chart.setRecords({record(3, 120, 300), record(1, 480, 120), record(2, 60, 0)});
    const QImage image = chart.image({420, 300});
    const QRect plot = chart.plotRect(image.rect(), &image);
    QVERIFY(plot.width() > 300 && plot.height() > 200);
    const double slot = plot.width() / 3.0;
    const auto middle = [&](int i) { return plot.left() + int((i + 0.5) * slot); };

    // 8 h with 2 h down.
    QCOMPARE(at(image, plot, middle(0), 0.05), ShiftChart::downtimeColor());
    QCOMPARE(at(image, plot, middle(0), 0.4), ShiftChart::elapsedColor());
    QCOMPARE(at(image, plot, middle(0), 0.49), ShiftChart::elapsedColor());
    // 1 h, never down.
    QCOMPARE(at(image, plot, middle(1), 0.05), ShiftChart::elapsedColor());
    QVERIFY(isBackground(at(image, plot, middle(1), 0.3)));
    // 2 h with more downtime than that: the bar stays 2 h high, all of it down.
    QCOMPARE(at(image, plot, middle(2), 0.05), ShiftChart::downtimeColor());
    QVERIFY(isBackground(at(image, plot, middle(2), 0.4)));
    // Between the bars, and right of the last.
    QVERIFY(isBackground(at(image, plot, plot.left() + int(slot), 0.05)));
    QVERIFY(isBackground(at(image, plot, plot.right(), 0.05)));
}

void TestShiftChart::crowdedColumnsShowTheMean_data()
{
    QTest::addColumn<int>("grouping");
    QTest::addColumn<bool>("bySign");
    QTest::newRow("by shift") << int(ShiftGrouping::Shift) << false;
    QTest::newRow("by shift, coloured by sign") << int(ShiftGrouping::Shift) << true;
    QTest::newRow("by day") << int(ShiftGrouping::Day) << false;
}

// Far more shifts (days) than pixels: every column shows the mean of its
// own, not their largest. Of 8 h shifts, nine in ten are 28 min down and one
// 2 h: the means come to some 37 min, the largest would read 2 h.
void TestShiftChart::crowdedColumnsShowTheMean()
{
    QFETCH(int, grouping);
    QFETCH(bool, bySign);
    constexpr int Count = 20000;
    std::vector<ShiftRecord> records;
    records.reserve(Count);
    const QDateTime start(QDate(2001, 1, 1), QTime(6, 0));
    for (int i = 0; i < Count; ++i) {
        // By day, one shift a day; by shift, three.
        const QDateTime at = grouping == int(ShiftGrouping::Day) ? start.addDays(i) : start.addSecs(i * 8 * 3600);
        records.push_back({i % 4 + 1, at, 8 * 3600, (i % 10 == 3 ? 120 : 28) * 60, i + 1});
    }
    ShiftChart chart;
    chart.setColouredBySign(bySign);
    chart.setGrouping(ShiftGrouping(grouping));
    chart.setRecords(std::move(records));
    const QImage image = chart.image({420, 240});
    const QRect plot = chart.plotRect(image.rect(), &image);
    QVERIFY(chart.isCrowded(image.rect(), &image));
    QVERIFY(!chart.crowdNote(image.rect(), &image).isEmpty());
    // The axis tops out at 8 h: 37 min is 0.077 of the plot, 2 h 0.25.
    for (int x = plot.left(); x <= plot.right(); ++x) {
        QCOMPARE(at(image, plot, x, 0.04), ShiftChart::downtimeColor());
        QCOMPARE(at(image, plot, x, 0.13), ShiftChart::elapsedColor());
    }
}

void TestShiftChart::coloursBySign_data()
{
    QTest::addColumn<int>("grouping");
    QTest::newRow("by shift") << int(ShiftGrouping::Shift);
    QTest::newRow("by day") << int(ShiftGrouping::Day);
}

// Two signs, 8 h shifts half down for sign 1 and a quarter for sign 3: by
// shift each bar in its sign's colours, by day each day's two bars side by
// side, sign 1 left.
void TestShiftChart::coloursBySign()
{
    QFETCH(int, grouping);
    ShiftChart chart;
    chart.setSignNames({QStringLiteral("Press"), {}, {}, {}});
    chart.setColouredBySign(true);
    chart.setGrouping(ShiftGrouping(grouping));
    chart.setRecords(
        {record(1, 480, 240, 1, 6), record(1, 480, 120, 3, 14), record(2, 480, 240, 1, 6), record(2, 480, 120, 3, 14)});
    const QImage image = chart.image({600, 300});
    const QRect plot = chart.plotRect(image.rect(), &image);
    QVERIFY(!chart.isCrowded(image.rect(), &image));

    // Four places by shift, each a quarter of the plot; two by day, each
    // half of it with its two bars about its middle.
    std::vector<std::pair<int, int>> bars; // x, sign
    if (grouping == int(ShiftGrouping::Shift)) {
        for (int i = 0; i < 4; ++i)
            bars.emplace_back(plot.left() + int((i + 0.5) * plot.width() / 4), i % 2 ? 3 : 1);
    } else {
        for (int day = 0; day < 2; ++day) {
            const int middle = plot.left() + int((day + 0.5) * plot.width() / 2);
            bars.emplace_back(middle - 10, 1);
            bars.emplace_back(middle + 10, 3);
        }
    }
    // By day the bars are two shifts high (16 h), by shift one (8 h); the
    // axis tops out at the highest. Sign 1 is down half of each, sign 3 a
    // quarter.
    for (const auto &[x, sign] : bars) {
        QCOMPARE(at(image, plot, x, 0.2), ShiftChart::signDowntimeColor(sign));
        QCOMPARE(at(image, plot, x, 0.4), sign == 1 ? ShiftChart::signDowntimeColor(1) : ShiftChart::signColor(3));
        QCOMPARE(at(image, plot, x, 0.9), ShiftChart::signColor(sign));
    }
    QCOMPARE(chart.legend().size(), size_t(3));
    QCOMPARE(chart.legend()[0].first, QStringLiteral("Sign 1: Press"));
    QCOMPARE(chart.legend()[0].second, ShiftChart::signColor(1));
    QCOMPARE(chart.legend()[1].first, QStringLiteral("Sign 3"));
    QCOMPARE(chart.legend()[1].second, ShiftChart::signColor(3));
    // The legend's swatches are drawn above the plot.
    for (int sign : {1, 3}) {
        bool drawn = false;
        for (int y = 0; y < plot.top() && !drawn; ++y)
            for (int x = 0; x < image.width() && !drawn; ++x)
                drawn = image.pixelColor(x, y) == ShiftChart::signColor(sign);
        QVERIFY2(drawn, qPrintable(QString::number(sign)));
    }
}

void TestShiftChart::savesPngAndPdf()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ShiftChart chart;
    chart.setRecords({record(1, 480, 60), record(2, 420, 0)});
    const QSize size(600, 300);

    const QString png = dir.filePath(QStringLiteral("chart.png"));
    chart.savePng(png, size);
    const QImage read(png);
    QCOMPARE(read.size(), size);
    QCOMPARE(read.convertToFormat(QImage::Format_RGB32), chart.image(size));

    const QString pdf = dir.filePath(QStringLiteral("chart.pdf"));
    chart.savePdf(pdf, size);
    QFile file(pdf);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("%PDF"));
    QVERIFY(bytes.trimmed().endsWith("%%EOF"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

void TestShiftChart::failedSaveLeavesNothing_data()
{
    QTest::addColumn<bool>("asPdf");
    QTest::addColumn<QString>("name");
    // The temporary file cannot be made, or cannot take the name.
    QTest::newRow("png, missing folder") << false << QStringLiteral("missing/chart.png");
    QTest::newRow("pdf, missing folder") << true << QStringLiteral("missing/chart.pdf");
    QTest::newRow("png, a folder in the way") << false << QStringLiteral("folder");
    QTest::newRow("pdf, a folder in the way") << true << QStringLiteral("folder");
}

void TestShiftChart::failedSaveLeavesNothing()
{
    QFETCH(bool, asPdf);
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    ShiftChart chart;
    chart.setRecords({record(1, 480, 60)});

    const QString path = dir.filePath(name);
    if (asPdf)
        QVERIFY_THROWS_EXCEPTION(EInOutError, chart.savePdf(path, {300, 200}));
    else
        QVERIFY_THROWS_EXCEPTION(EInOutError, chart.savePng(path, {300, 200}));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("folder")});
    QVERIFY(QDir(dir.filePath(QStringLiteral("folder"))).isEmpty());
}

void TestShiftChart::unmadeImageSavesNothing()
{
    // An image too large to be made cannot be encoded; no empty PNG is left
    // under the chosen name, and the export says so.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ShiftChart chart;
    chart.setRecords({record(1, 480, 60)});
    QVERIFY_THROWS_EXCEPTION(Exception, chart.savePng(dir.filePath(QStringLiteral("chart.png")), {1 << 30, 1}));
    QVERIFY(QDir(dir.path()).isEmpty());
}

QTEST_MAIN(TestShiftChart)
#include "tst_shiftchart.moc"
