// The stops' CSV export: its lines for a fixed set of stops, and the file
// written whole or not at all.

#include "model/errors.h"
#include "model/stopexport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include "tests/testsupport.h"

namespace {

using testsupport::stop;

// Compares the CSV text of a fixed set of stops byte for byte, then writes such a text to disk and
// checks what is left after failed writes. Stops are given in seconds from this moment,
// 06:00:00+01:00 in the expected lines, so 4038 reads 07:07:18.
const QDateTime At = testsupport::stopsFrom();

// Looked up by sign number less one: sign 3 is the third entry. Signs 2 and 4 have no name.
const SignNames Names = {QStringLiteral("Press \"A\""), QString(), QStringLiteral("Säge"), QString()};

} // namespace

class TestStopExport : public QObject
{
    Q_OBJECT

private slots:
    void lines();
    void writtenWholeOrNotAtAll();
};

void TestStopExport::lines()
{
    // The signs are out of order on purpose: the lines must follow the vector, not the sign
    // number.
    const std::vector<Stop> stops = {
        stop(1, 0, 4038, QStringLiteral("Tooling: Tool change")),
        stop(3, 600, 630, {}, true),
        stop(2, 3600, 3900, QStringLiteral("Say \"when\", then go")),
        stop(4, 7000, -1),
    };
    // Names are quoted even when empty, with inner quotes doubled; a missing reason leaves its
    // field bare.
    const QByteArray expected = "sign,name,start,end,duration_seconds,short_stop,reason\n"
                                "1,\"Press \"\"A\"\"\",2024-03-05T06:00:00+01:00,2024-03-05T07:07:18+01:00,4038,0,"
                                "\"Tooling: Tool change\"\n"
                                "3,\"S\xc3\xa4ge\",2024-03-05T06:10:00+01:00,2024-03-05T06:10:30+01:00,30,1,\n"
                                "2,\"\",2024-03-05T07:00:00+01:00,2024-03-05T07:05:00+01:00,300,0,"
                                "\"Say \"\"when\"\", then go\"\n"
                                "4,\"\",2024-03-05T07:56:40+01:00,,200,0,\n";
    // The open stop began at 7000 and has no end, so its duration runs to the time passed here:
    // 7200 - 7000 = 200.
    QCOMPARE(StopExport::csv(stops, Names, At.addSecs(7200)), expected);
}

void TestStopExport::writtenWholeOrNotAtAll()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::vector<Stop> stops = {stop(1, 0, 600, QStringLiteral("Material"))};
    const QString name = dir.filePath(QStringLiteral("stops.csv"));
    StopExport::writeCsv(name, stops, Names);
    QCOMPARE(testsupport::readAll(name), StopExport::csv(stops, Names));

    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    QVERIFY_THROWS_EXCEPTION(EInOutError, StopExport::writeCsv(dir.filePath(QStringLiteral("folder")), stops, Names));
    QVERIFY_THROWS_EXCEPTION(EInOutError,
                             StopExport::writeCsv(dir.filePath(QStringLiteral("gone/stops.csv")), stops, Names));
    // Hidden entries are listed too, so a partial file left by either failed write would show.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("folder"), QStringLiteral("stops.csv")}));
}

QTEST_GUILESS_MAIN(TestStopExport)
#include "tst_stopexport.moc"
