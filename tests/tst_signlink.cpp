// Commands, the kept part of a reply and the running time it tells.

#include "link/signlink.h"
#include "model/timetext.h"

#include <QTest>

#include <optional>

using namespace SignLink;

using Seconds = std::optional<qint32>;
// addColumn, the row data and QFETCH carry values by their Qt metatype, so the optional needs one.
Q_DECLARE_METATYPE(Seconds)

class TestSignLink : public QObject
{
    Q_OBJECT

private slots:
    void commands();
    void replies_data();
    void replies();
    void seconds_data();
    void seconds();
};

void TestSignLink::commands()
{
    // Each command is STX, three characters and ETX: 02 30 31 50 03 carries "01P" and 02 30 30 30
    // 03 carries "000".
    QCOMPARE(PollCommand(), QByteArray::fromHex("0230315003"));
    QCOMPARE(ResetCommand(), QByteArray::fromHex("0230303003"));
}

// From the bytes before the ETX, as the read returns them, to the screen.
void TestSignLink::replies_data()
{
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<Seconds>("seconds");
    QTest::addColumn<QString>("shown");
    auto row = [](const char *name, const char *hex, const char *kept, Seconds seconds, const char *shown) {
        QTest::newRow(name) << QByteArray::fromHex(hex) << QString::fromLatin1(kept) << seconds
                            << QString::fromLatin1(shown);
    };
    row("012345", "02303132333435", "012345", 5025, "01:23:45");
    row("235959", "02323335393539", "235959", 86399, "23:59:59");
    row("eight digits", "023132333435363738", "123456", 45296, "12:34:56");
    row("four digits", "0231323334", "1234", 754, "00:12:34");
    row("minutes past 59", "02303039393939", "009999", 6039, "01:40:39");
    row("colons", "0231323a33343a", "12:34:", 12, "00:00:12");
    // The start of a reply whose rest came late, then a whole one: the
    // time is the whole one's, not a loose 0 from the broken start.
    row("broken start before a reply", "02303002303030303132", "000012", 12, "00:00:12");
    row("negative", "022d3030313030", "-00100", -60, "00:9:00");
    row("ten digits", "0239393030303031323334", "990000", 356400, "99:00:00");
    // No reading at all; the field shows zero for it.
    row("no STX", "303132333435", "", std::nullopt, "00:00:00");
    row("lone STX", "02", "", std::nullopt, "00:00:00");
    row("nothing", "", "", std::nullopt, "00:00:00");
}

void TestSignLink::replies()
{
    QFETCH(QByteArray, read);
    QFETCH(QString, kept);
    QFETCH(Seconds, seconds);
    QFETCH(QString, shown);
    // fromLatin1 makes one character of each byte, so the STX is still there for KeptReply to
    // find.
    const QString made = KeptReply(QString::fromLatin1(read));
    QCOMPARE(made, kept);
    const Seconds s = secondsOf(made);
    QCOMPARE(s, seconds);
    QCOMPARE(secondsToHhmmss(s.value_or(0)), shown);
}

void TestSignLink::seconds_data()
{
    QTest::addColumn<QString>("kept");
    QTest::addColumn<Seconds>("seconds");
    QTest::newRow("zero") << "000000" << Seconds(0);
    QTest::newRow("digits") << "013005" << Seconds(5405);
    QTest::newRow("comma inside") << "12,345" << Seconds(12);
    QTest::newRow("only six are read") << "1234567" << Seconds(45296);
    QTest::newRow("blanks first") << "  0105" << Seconds(65);
    // Text without a digit still gives a reading of 0, while the empty text in the next row gives
    // no reading.
    QTest::newRow("no digits") << "abc" << Seconds(0);
    QTest::newRow("empty") << "" << Seconds();
}

void TestSignLink::seconds()
{
    QFETCH(QString, kept);
    QFETCH(Seconds, seconds);
    QCOMPARE(secondsOf(kept), seconds);
}

QTEST_APPLESS_MAIN(TestSignLink)
#include "tst_signlink.moc"
