// Commands, reply validation, the reply report and its decoding.

#include "link/signlink.h"
#include "model/timetext.h"

#include <QTest>

using namespace SignLink;

class TestSignLink : public QObject
{
    Q_OBJECT

private slots:
    void commands();
    void replies_data();
    void replies();
    void decoding_data();
    void decoding();
};

void TestSignLink::commands()
{
    QCOMPARE(PollCommand(), QByteArray::fromHex("0230315003"));
    QCOMPARE(ResetCommand(), QByteArray::fromHex("0230303003"));
}

// From the bytes before the ETX, as the read returns them, to the screen.
void TestSignLink::replies_data()
{
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<QString>("report");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("shown");
    auto row = [](const char *name, const char *hex, const char *report, int seconds, const char *shown) {
        QTest::newRow(name) << QByteArray::fromHex(hex) << QString::fromLatin1(report) << seconds
                            << QString::fromLatin1(shown);
    };
    row("012345", "02303132333435", "0,012345", 5025, "01:23:45");
    row("235959", "02323335393539", "0,235959", 86399, "23:59:59");
    row("eight digits", "023132333435363738", "0,123456", 45296, "12:34:56");
    row("four digits", "0231323334", "0,1234", 754, "00:12:34");
    row("minutes past 59", "02303039393939", "0,009999", 6039, "01:40:39");
    row("colons", "0231323a33343a", "0,12:34:", 12, "00:00:12");
    row("negative", "022d3030313030", "0,-00100", -60, "00:9:00");
    row("no STX", "303132333435", "0,", 0, "00:00:00");
    row("lone STX", "02", "0,", 0, "00:00:00");
    row("nothing", "", "0,", 0, "00:00:00");
    row("ten digits", "0239393030303031323334", "0,990000", 356400, "99:00:00");
}

void TestSignLink::replies()
{
    QFETCH(QByteArray, read);
    QFETCH(QString, report);
    QFETCH(int, seconds);
    QFETCH(QString, shown);
    const QString made = ReplyReport(0, KeptReply(QString::fromLatin1(read)));
    QCOMPARE(made, report);
    const DecodedReport d = DecodeReplyReport(made);
    QVERIFY(d.storable());
    QCOMPARE(d.channel, 0);
    QCOMPARE(d.seconds, seconds);
    QCOMPARE(secondsToHhmmss(d.seconds), shown);
}

void TestSignLink::decoding_data()
{
    QTest::addColumn<QString>("report");
    QTest::addColumn<bool>("storable");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("seconds");
    QTest::newRow("channel 1") << "1,013005" << true << 1 << 5405;
    QTest::newRow("channel 0 zero") << "0,000000" << true << 0 << 0;
    QTest::newRow("channel 1 empty") << "1," << true << 1 << 0;
    QTest::newRow("channel 2") << "2,013005" << false << 2 << 5405;
    QTest::newRow("negative channel") << "-1,013005" << false << -1 << 5405;
    QTest::newRow("no comma") << "0013005" << false << 0 << 0;
    QTest::newRow("comma in reply") << "0,12,345" << true << 0 << 12;
    QTest::newRow("only six after comma") << "0,1234567" << true << 0 << 45296;
}

void TestSignLink::decoding()
{
    QFETCH(QString, report);
    QFETCH(bool, storable);
    QFETCH(int, channel);
    QFETCH(int, seconds);
    const DecodedReport d = DecodeReplyReport(report);
    QCOMPARE(d.storable(), storable);
    if (d.hasComma) {
        QCOMPARE(d.channel, channel);
        QCOMPARE(d.seconds, seconds);
    }
}

QTEST_APPLESS_MAIN(TestSignLink)
#include "tst_signlink.moc"
