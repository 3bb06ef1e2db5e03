// The shift chart: bars to scale in time order, the downtime at their foot,
// a crowd of shifts drawn per pixel column, and its PNG and PDF files.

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
    void crowdedShiftsDrawPerColumn();
    void savesPngAndPdf();
    void failedSaveLeavesNothing_data();
    void failedSaveLeavesNothing();

private:
    static ShiftRecord record(int day, int elapsedMinutes, int downtimeMinutes)
    {
        return {1, QDateTime(QDate(2024, 3, day), QTime(6, 0)), elapsedMinutes * 60, downtimeMinutes * 60, day};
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

// Far more shifts than pixels: every column is drawn, and one long shift
// among short ones still stands out in its column.
void TestShiftChart::crowdedShiftsDrawPerColumn()
{
    constexpr int Count = 100000;
    constexpr int Spike = 61234;
    std::vector<ShiftRecord> records;
    records.reserve(Count);
    for (int i = 0; i < Count; ++i) {
        ShiftRecord r = record(1, 60, 30);
        r.at = r.at.addSecs(i * 60);
        records.push_back(r);
    }
    records[Spike].elapsed = 8 * 3600;
    records[Spike].downtime = 0;
    ShiftChart chart;
    chart.setRecords(std::move(records));
    const QImage image = chart.image({400, 240});
    const QRect plot = chart.plotRect(image.rect(), &image);
    QVERIFY(plot.width() < Count);

    for (int x = plot.left(); x <= plot.right(); ++x)
        QCOMPARE(at(image, plot, x, 0.02), ShiftChart::downtimeColor());
    const int spike = plot.left() + int(qint64(Spike) * plot.width() / Count);
    QCOMPARE(at(image, plot, spike, 0.45), ShiftChart::elapsedColor());
    QVERIFY(isBackground(at(image, plot, plot.left() + 5, 0.45)));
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

QTEST_MAIN(TestShiftChart)
#include "tst_shiftchart.moc"
