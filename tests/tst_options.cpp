// The options the monitor starts with, in the real program: --connect polls
// without a click, and with --retry-minutes a device that gave up is tried
// again while the monitor stays connected, so that it is polled once it is
// back; without it the monitor disconnects itself. The program runs as a
// child in a floor folder of its own, against the simulator on the
// loopback; its minute is shortened by the hidden --test-minute-ms. What it
// did is read from its own journal.

#include "floor.h"
#include "model/journal.h"
#include "tests/childprocess.h"
#include "tests/signsimprocess.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The default timing gives up on a refusing device after five attempts a
// second apart; a slow machine may take much longer.
constexpr int GivingUpMs = 30000;

// Whether the program's journal in dir holds a message starting with text.
bool journalHas(const QTemporaryDir &dir, const QString &text)
{
    QFile journal(dir.filePath(QString::fromLatin1(EventJournal::DefaultFileName)));
    return journal.open(QIODevice::ReadOnly) && QString::fromUtf8(journal.readAll()).contains(u' ' + text);
}

} // namespace

class TestOptions : public QObject
{
    Q_OBJECT

private slots:
    void connectPollsWithoutAClick();
    void givenUpDevice_data();
    void givenUpDevice();

private:
    // pilvo in a folder whose config5.sbc has sign 1's Elapsed device at
    // address.
    bool startProgram(QProcess &pilvo, QTemporaryDir &dir, const QString &address, const QStringList &args);
    void endProgram(QProcess &pilvo);
};

bool TestOptions::startProgram(QProcess &pilvo, QTemporaryDir &dir, const QString &address, const QStringList &args)
{
    if (!dir.isValid() || !writeFloorConfig(dir.path(), {FloorSign{{address, QString()}, {}, {}}}).isEmpty())
        return false;
    pilvo.setWorkingDirectory(dir.path());
    pilvo.setProcessEnvironment(childprocess::environment(dir.filePath(QStringLiteral("config-home"))));
    pilvo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pilvo.start(QStringLiteral(PILVO_BIN), args);
    return pilvo.waitForStarted(10000);
}

void TestOptions::endProgram(QProcess &pilvo)
{
#ifdef Q_OS_WIN
    // A close would save the window's state into the user's registry key.
    pilvo.kill();
    QVERIFY(pilvo.waitForFinished(20000));
#else
    // Connected, the close takes the countdown.
    pilvo.terminate();
    QVERIFY(pilvo.waitForFinished(20000));
    QCOMPARE(pilvo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(pilvo.exitCode(), 0);
#endif
}

void TestOptions::connectPollsWithoutAClick()
{
    SignSimProcess sim;
    QVERIFY(sim.start({QStringLiteral("start=3600")}, {QStringLiteral("--log-polls")}));
    QTemporaryDir dir;
    QProcess pilvo;
    childprocess::Reaper reaper(pilvo);
    QVERIFY(startProgram(pilvo, dir, sim.address(0), {QStringLiteral("--connect")}));

    QTRY_VERIFY_WITH_TIMEOUT(sim.count(0, QStringLiteral("POLL")) >= 3, 30000);
    QCOMPARE(sim.count(0, QStringLiteral("CONNECT")), 1);
    endProgram(pilvo);
}

// A device that refuses until well after its worker gave up, then listens.
void TestOptions::givenUpDevice_data()
{
    QTest::addColumn<bool>("retry");
    QTest::newRow("--retry-minutes 1: tried again") << true;
    QTest::newRow("without: the monitor disconnected") << false;
}

void TestOptions::givenUpDevice()
{
    QFETCH(bool, retry);

    SignSimProcess sim;
    QVERIFY(sim.start({QStringLiteral("refuse")}, {QStringLiteral("--log-polls")}));
    QTemporaryDir dir;
    QProcess pilvo;
    childprocess::Reaper reaper(pilvo);
    QStringList args{QStringLiteral("--connect")};
    if (retry)
        args << QStringLiteral("--retry-minutes") << QStringLiteral("1") << QStringLiteral("--test-minute-ms=1000");
    QVERIFY(startProgram(pilvo, dir, sim.address(0), args));

    QTRY_VERIFY_WITH_TIMEOUT(journalHas(dir, QStringLiteral("Connection Completely Failed for Sign #1")), GivingUpMs);
    QVERIFY(pilvo.state() == QProcess::Running);
    QCOMPARE(sim.count(0, QStringLiteral("CONNECT")), 0);
    if (retry) {
        // Still connected, the monitor's next try reaches it, and polls.
        QVERIFY(sim.setMode(0, QStringLiteral("normal")));
        QTRY_VERIFY_WITH_TIMEOUT(sim.count(0, QStringLiteral("POLL")) >= 3, 30000);
        QCOMPARE(sim.count(0, QStringLiteral("CONNECT")), 1);
        QVERIFY(!journalHas(dir, QStringLiteral("Disconnected.")));
    } else {
        // With its last device given up the monitor disconnects itself,
        // which stops every worker and leaves no try to come: nothing has
        // reached the device.
        QTRY_VERIFY_WITH_TIMEOUT(journalHas(dir, QStringLiteral("Disconnected.")), GivingUpMs);
        QCOMPARE(sim.count(0, QStringLiteral("CONNECT")), 0);
    }
    endProgram(pilvo);
}

QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
