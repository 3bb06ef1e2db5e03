// Drives the real signsim binary over loopback sockets; its made-up stops
// as they are counted; the demo's list of stop reasons.

#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "demostops.h"
#include "floor.h"
#include "model/stopreasons.h"
#include "model/stopstore.h"
#include "stops.h"

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/types.h>
#endif

namespace {

// Starts one signsim process with a device for each shared behaviour, then plays the monitor's
// side: a test looks up its device with label(), connects a Client, sends Poll or Reset and checks
// both the bytes that come back and the event line signsim prints. Sim collects those lines in one
// growing text, so a wait can also be met by a line printed earlier. Tests that need other
// options, or that end the process, run a Sim or QProcess of their own. The made-up stops and the
// demo's files are checked by direct calls, without a process.
const QByteArray Poll("\x02"
                      "01P"
                      "\x03");
// The literal is in pieces because a hex escape takes in every hex digit after it: "\x02000" would
// be one escape out of range, not STX and three zeros.
const QByteArray Reset("\x02"
                       "000"
                       "\x03");
constexpr char Stx = 0x02;
constexpr char Etx = 0x03;
// Generous: machines are shared.
constexpr int AnswerMs = 5000;

// Expects six digits without separators: "010203" gives 1 * 3600 + 2 * 60 + 3 = 3723. An empty
// text gives 0, the same as "000000", so callers rule out an empty answer first or ask for a
// minimum above 0.
int secondsOf(const QString &hhmmss)
{
    return hhmmss.left(2).toInt() * 3600 + hhmmss.mid(2, 2).toInt() * 60 + hhmmss.mid(4, 2).toInt();
}

// The label is escaped because its dots and brackets mean something in a pattern; the event goes
// in as a pattern, so callers escape their own dots. The anchors hold for a whole line, so an
// event does not match a longer one that starts the same way.
QRegularExpression eventLine(const QString &label, const QString &event)
{
    return QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} %1 %2$")
                                  .arg(QRegularExpression::escape(label), event),
                              QRegularExpression::MultilineOption);
}

// A running signsim and everything it has printed.
class Sim
{
public:
    // A failed QVERIFY returns from the test at once; the destructor still ends the process of a
    // local Sim.
    ~Sim() { stop(); }

    // True once signsim has printed "ready" and as many listening lines as there were specs. Call
    // it once per object, since labels and modes are appended to. After a failure m_output holds
    // what was printed, for the test's message.
    bool start(const QStringList &specs, const QStringList &options = {})
    {
        QStringList args = options;
        for (const QString &deviceText : specs)
            args << QStringLiteral("--device") << deviceText;
        // Errors go straight to the test's own stderr, so m_output holds standard output alone.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(SIGNSIM_BIN), args);
        // The listening lines are picked out of m_output once, just below, so they must have been
        // printed by the time "ready" is seen. A binary that cannot be started ends this wait
        // early, as its state is NotRunning.
        if (!waitForOutput(QRegularExpression(QStringLiteral("^ready$"), QRegularExpression::MultilineOption)))
            return false;
        static const QRegularExpression listening(QStringLiteral("^listening (\\S+) (\\S+)$"),
                                                  QRegularExpression::MultilineOption);
        // Order matters here: TestSignsim::label() pairs names with labels by position, so the
        // lines have to come in the order of the specs.
        for (const QRegularExpressionMatch &m : listening.globalMatch(m_output)) {
            labels << m.captured(1);
            modes << m.captured(2);
        }
        return labels.size() == specs.size();
    }

    // Looks through everything printed since the start, not just what is new. A test that waits
    // for the same event twice on one device would be satisfied by the first line.
    bool waitForOutput(const QRegularExpression &re, int ms = 10000)
    {
        QDeadlineTimer deadline(ms);
        for (;;) {
            // A Windows console program ends its lines with CR LF.
            m_output += QString::fromUtf8(m_process.readAllStandardOutput()).remove(u'\r');
            // Matching comes before the checks for time and process state, so the last lines of a
            // process that has just ended still count.
            if (re.match(m_output).hasMatch())
                return true;
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            // Waits in short slices, so that the deadline and the end of the process are noticed
            // soon. It also lets QProcess take in data and state changes without an event loop.
            m_process.waitForReadyRead(50);
        }
    }

    // Returns when the line is written, not when signsim has acted on it. Callers wait for the
    // resulting event line or socket change before they rely on it.
    void control(const QByteArray &line)
    {
        m_process.write(line + '\n');
        m_process.waitForBytesWritten(1000);
    }

    // Asks politely first and kills after five seconds. A second call does nothing, so
    // cleanupTestCase() and the destructor can both make it.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        control("quit");
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    QProcess m_process;
    // Standard output so far, without carriage returns; text is added and not removed.
    QString m_output;
    // Address and port as signsim printed them, one per device; modes runs parallel to it.
    QStringList labels;
    QStringList modes;
};

// One connection to a simulated device.
class Client
{
public:
    // Splits at the last colon because an IPv6 address has colons of its own: "[::1]:4000" gives
    // the host "[::1]" and the port 4000. On false, socket.error() tells a refusal from a
    // time-out.
    bool connectTo(const QString &label)
    {
        const qsizetype colon = label.lastIndexOf(u':');
        QString host = label.left(colon);
        // QHostAddress takes the bare address, "::1" without its brackets.
        if (host.startsWith(u'['))
            host = host.mid(1, host.size() - 2);
        socket.connectToHost(QHostAddress(host), label.mid(colon + 1).toUShort());
        return socket.waitForConnected(AnswerMs);
    }

    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        // No event loop runs during a test's straight code, so the bytes are pushed out here.
        socket.waitForBytesWritten(1000);
    }

    // Everything up to an ETX, a close by the peer or the time limit.
    QByteArray readFrame(int ms = AnswerMs)
    {
        QByteArray got;
        QDeadlineTimer deadline(ms);
        while (!got.contains(Etx) && !deadline.hasExpired()) {
            // Bytes that an earlier wait already buffered would not wake waitForReadyRead(), so
            // they are looked for first. The floor of 1 ms covers a deadline that passes between
            // the loop's check and this call.
            if (socket.bytesAvailable() == 0
                && !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
                break;
            got += socket.readAll();
        }
        // Picks up bytes that arrived together with a close. The result can be a partial frame, or
        // more than one frame if several arrived at once; digitsOf() rejects both.
        return got + socket.readAll();
    }

    QByteArray poll()
    {
        send(Poll);
        return readFrame();
    }

    // True also when the peer closes without sending, so tests that need the connection to stay
    // open check its state afterwards. Anything unread from before makes it false.
    bool quietFor(int ms) { return !socket.waitForReadyRead(ms) && socket.bytesAvailable() == 0; }

    QTcpSocket socket;
};

// The six digits of a well-formed answer, or an empty text.
QString digitsOf(const QByteArray &frame)
{
    // Latin-1 turns each byte into one character, so the pattern sees the raw frame: STX, six
    // digits, ETX, eight bytes in all.
    static const QRegularExpression shape(QStringLiteral("^\\x02(\\d{6})\\x03$"));
    return shape.match(QString::fromLatin1(frame)).captured(1);
}

} // namespace

// Qt Test runs the private slots in the order declared, with initTestCase() first and a _data slot
// before the test it feeds. The tests share m_sim, so those that reset a device or switch its mode
// have one to themselves.
class TestSignsim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void answerShapes_data();
    void answerShapes();
    void timeAdvances();
    void resetZeroesTime_data();
    void resetZeroesTime();
    void silentNeverAnswers();
    void pollsLoggedOnlyWhenAsked();
    void closeAfterEachAnswer();
    void everyOtherPerConnection();
    void splitAnswerPauses();
    void refuseRefusesConnections();
    void scansBytesRobustly();
    void controlCommandsSwitchModes();
    void ipv6Loopback();
    void refusesBadArguments_data();
    void refusesBadArguments();
    void stopsCleanly_data();
    void stopsCleanly();
    void madeUpStops_data();
    void madeUpStops();
    void demoReasons();

private:
    // An unknown name has index -1, for which value() returns an empty text rather than failing.
    QString label(const QString &name) const { return m_sim.labels.value(m_names.indexOf(name)); }

    Sim m_sim;
    // Names in the order the devices were passed to signsim; the index is also the one into
    // m_sim's labels and modes.
    QStringList m_names;
};

// If a check fails here, Qt Test skips the test functions, as none of the shared devices can be
// relied on.
void TestSignsim::initTestCase()
{
    // One process plays every device the shared tests need, each on its own port.
    const QList<std::pair<QString, QString>> devices = {
        {QStringLiteral("normal"), QStringLiteral("start=3723")},
        {QStringLiteral("nostx"), QStringLiteral("nostx,start=3723")},
        {QStringLiteral("overlong"), QStringLiteral("overlong,start=3723")},
        {QStringLiteral("delay"), QStringLiteral("delay=400,start=3723")},
        {QStringLiteral("capped"), QStringLiteral("start=400000")},
        {QStringLiteral("stops"), QStringLiteral("stops=7,start=100")},
        {QStringLiteral("clock"), QString()},
        {QStringLiteral("reset"), QStringLiteral("start=5000")},
        {QStringLiteral("resetreply"), QStringLiteral("start=5000,resetreply")},
        {QStringLiteral("silent"), QStringLiteral("silent")},
        {QStringLiteral("closeafter"), QStringLiteral("closeafter")},
        {QStringLiteral("everyother"), QStringLiteral("everyother")},
        {QStringLiteral("split"), QStringLiteral("split")},
        {QStringLiteral("refuse"), QStringLiteral("refuse")},
        {QStringLiteral("scan"), QString()},
        {QStringLiteral("control"), QString()},
    };
    QStringList specs;
    for (const auto &[name, options] : devices) {
        m_names << name;
        specs << (options.isEmpty() ? QStringLiteral("127.0.0.1:0") : QStringLiteral("127.0.0.1:0,") + options);
    }
    // The shared devices log their polls: several tests look for them.
    QVERIFY2(m_sim.start(specs, {QStringLiteral("--log-polls")}), qPrintable(m_sim.m_output));
    for (const QString &l : std::as_const(m_sim.labels)) {
        QVERIFY2(l.startsWith(QLatin1String("127.0.0.1:")), qPrintable(l));
        QVERIFY2(l.mid(10).toUShort() != 0, qPrintable(l));
    }
    // A start time is not part of the mode, so this device still reports "normal".
    QCOMPARE(m_sim.modes.value(m_names.indexOf(QStringLiteral("normal"))), QStringLiteral("normal"));
    QCOMPARE(m_sim.modes.value(m_names.indexOf(QStringLiteral("delay"))), QStringLiteral("delay=400"));
    // The spec said just "split"; the pause used when none is given shows in the reported mode.
    QCOMPARE(m_sim.modes.value(m_names.indexOf(QStringLiteral("split"))), QStringLiteral("split=700"));
    QCOMPARE(m_sim.modes.value(m_names.indexOf(QStringLiteral("refuse"))), QStringLiteral("refuse"));
}

void TestSignsim::cleanupTestCase()
{
    m_sim.stop();
}

void TestSignsim::answerShapes_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("pattern"); // group 1: the six time digits
    QTest::addColumn<int>("minSeconds");
    // Both bounds are inclusive. For the capped row the hours give 99 * 3600 and the untouched
    // 06:40 gives 400, so the answer lies from 356800 to 356860 seconds.
    QTest::addColumn<int>("maxSeconds");
    QTest::addColumn<int>("minDelayMs");

    const QString frame = QStringLiteral("^\\x02(\\d{6})\\x03$");
    // start=3723 reads 010203 at first; allow a minute of a slow run.
    QTest::newRow("normal") << "normal" << frame << 3723 << 3783 << 0;
    QTest::newRow("nostx") << "nostx"
                           << "^(\\d{6})\\x03$" << 3723 << 3783 << 0;
    // At least five digits must follow the six that are read as the time, eleven or more in all.
    QTest::newRow("overlong, 11 digits") << "overlong"
                                         << "^\\x02(\\d{6})\\d{5,}\\x03$" << 3723 << 3783 << 0;
    QTest::newRow("delay=400") << "delay" << frame << 3723 << 3783 << 400;
    // 400000 s is 111:06:40; hours stop at 99, minutes and seconds go on.
    QTest::newRow("hours capped") << "capped"
                                  << "^\\x02(99\\d{4})\\x03$" << 99 * 3600 + 400 << 99 * 3600 + 460 << 0;
    // A Downtime device stands through its first run, half a minute at least.
    QTest::newRow("stops") << "stops" << frame << 100 << 160 << 0;
}

void TestSignsim::answerShapes()
{
    QFETCH(QString, device);
    QFETCH(QString, pattern);
    QFETCH(int, minSeconds);
    QFETCH(int, maxSeconds);
    QFETCH(int, minDelayMs);

    Client client;
    QVERIFY(client.connectTo(label(device)));
    // Started after the connection is up, so that the time measured is from poll to answer.
    QElapsedTimer timer;
    timer.start();
    const QByteArray answer = client.poll();
    const qint64 tookMs = timer.elapsed();

    const QRegularExpressionMatch m = QRegularExpression(pattern).match(QString::fromLatin1(answer));
    // Shown as hex because the frame holds control characters.
    QVERIFY2(m.hasMatch(), answer.toHex(' ').constData());
    const int seconds = secondsOf(m.captured(1));
    QVERIFY2(seconds >= minSeconds && seconds <= maxSeconds, qPrintable(m.captured(1)));
    // The delay is a floor on the answer time, never a ceiling.
    QVERIFY2(tookMs >= minDelayMs - 20, qPrintable(QString::number(tookMs)));
    QVERIFY(client.socket.state() == QAbstractSocket::ConnectedState);
    // The logged digits must be the very ones answered, which ties the line to this poll.
    QVERIFY2(m_sim.waitForOutput(eventLine(label(device), QStringLiteral("POLL ") + m.captured(1))),
             qPrintable(m_sim.m_output));
    QVERIFY(m_sim.waitForOutput(eventLine(label(device), QStringLiteral("CONNECT 127\\.0\\.0\\.1:\\d+"))));
}

void TestSignsim::timeAdvances()
{
    Client client;
    QVERIFY(client.connectTo(label(QStringLiteral("clock"))));
    const QString first = digitsOf(client.poll());
    // Needed before the subtraction: an empty text would count as 0 and make any later time look
    // like a big advance.
    QVERIFY(!first.isEmpty());
    QElapsedTimer timer;
    timer.start();
    // Asked again as the time goes, until it tells two seconds more.
    QString second;
    QTRY_VERIFY_WITH_TIMEOUT(!(second = digitsOf(client.poll())).isEmpty() && secondsOf(second) - secondsOf(first) >= 2,
                             10000);
    // Never faster than the time that has passed.
    const qint64 passed = timer.elapsed() / 1000;
    // Readings are whole seconds, hence the allowance of one: a device at 10.95 s tells 10 and at
    // 13.0 s tells 13, an advance of 3 while 2.05 s passed.
    const int advanced = secondsOf(second) - secondsOf(first);
    QVERIFY2(advanced <= passed + 1, qPrintable(first + QLatin1Char(' ') + second));
}

void TestSignsim::resetZeroesTime_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("answersReset");
    // Each row has its own device, because a reset wipes out the start time of 5000 that the next
    // row would look for.
    QTest::newRow("plain") << "reset" << false;
    QTest::newRow("resetreply") << "resetreply" << true;
}

void TestSignsim::resetZeroesTime()
{
    QFETCH(QString, device);
    QFETCH(bool, answersReset);

    Client client;
    QVERIFY(client.connectTo(label(device)));
    const QString before = digitsOf(client.poll());
    // Shows there is something to zero; a missing answer counts as 0 and fails as well.
    QVERIFY2(secondsOf(before) >= 5000, qPrintable(before));

    client.send(Reset);
    QElapsedTimer sinceReset;
    sinceReset.start();
    if (answersReset)
        QCOMPARE(client.readFrame(), QByteArray("\x02"
                                                "000000"
                                                "\x03"));
    else
        QVERIFY(client.quietFor(700));
    QVERIFY2(m_sim.waitForOutput(eventLine(label(device), QStringLiteral("RESET"))), qPrintable(m_sim.m_output));

    const QString after = digitsOf(client.poll());
    QVERIFY(!after.isEmpty());
    // The limit follows the clock since the reset, which includes the 700 ms spent listening for
    // silence: with 0.7 s gone, 1 is the highest time accepted.
    QVERIFY2(secondsOf(after) <= sinceReset.elapsed() / 1000 + 1, qPrintable(after));
}

void TestSignsim::silentNeverAnswers()
{
    Client client;
    QVERIFY(client.connectTo(label(QStringLiteral("silent"))));
    client.send(Poll);
    QVERIFY(client.quietFor(1200));
    // Silence alone would also be seen on a closed connection.
    QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
    // It did see the poll.
    QVERIFY(m_sim.waitForOutput(eventLine(label(QStringLiteral("silent")), QStringLiteral("POLL \\d{6}"))));
}

void TestSignsim::pollsLoggedOnlyWhenAsked()
{
    // A process of its own, since the shared one runs with --log-polls.
    Sim sim;
    QVERIFY2(sim.start({QStringLiteral("127.0.0.1:0")}), qPrintable(sim.m_output));
    const QString device = sim.labels.first();
    {
        // The client's scope ends before the wait below; its destructor closes the socket, which
        // brings about the DISCONNECT line.
        Client client;
        QVERIFY(client.connectTo(device));
        QVERIFY(!digitsOf(client.poll()).isEmpty());
        QVERIFY(!digitsOf(client.poll()).isEmpty());
        client.send(Reset);
        QVERIFY(sim.waitForOutput(eventLine(device, QStringLiteral("RESET"))));
    }
    // The lines come in order: once the disconnect is there, a poll line would be too.
    QVERIFY2(sim.waitForOutput(eventLine(device, QStringLiteral("DISCONNECT 127\\.0\\.0\\.1:\\d+"))),
             qPrintable(sim.m_output));
    QVERIFY(sim.m_output.contains(eventLine(device, QStringLiteral("CONNECT 127\\.0\\.0\\.1:\\d+"))));
    QVERIFY2(!sim.m_output.contains(QLatin1String(" POLL ")), qPrintable(sim.m_output));
}

void TestSignsim::closeAfterEachAnswer()
{
    // The second round shows that the device goes on accepting connections after it has closed
    // one.
    for (int round = 0; round < 2; ++round) {
        Client client;
        QVERIFY(client.connectTo(label(QStringLiteral("closeafter"))));
        QVERIFY(!digitsOf(client.poll()).isEmpty());
        // The close may have been handled while the answer was read, and waitForDisconnected()
        // returns false on a socket that is already unconnected.
        if (client.socket.state() != QAbstractSocket::UnconnectedState)
            QVERIFY(client.socket.waitForDisconnected(AnswerMs));
    }
    QVERIFY(m_sim.waitForOutput(eventLine(label(QStringLiteral("closeafter")), QStringLiteral("DISCONNECT \\S+"))));
}

void TestSignsim::everyOtherPerConnection()
{
    // The polls of the two connections are interleaved on purpose. With one shared count b's first
    // poll would be the second overall and get no answer.
    Client a;
    Client b;
    QVERIFY(a.connectTo(label(QStringLiteral("everyother"))));
    QVERIFY(b.connectTo(label(QStringLiteral("everyother"))));

    QVERIFY(!digitsOf(a.poll()).isEmpty()); // a: 1st
    QVERIFY(!digitsOf(b.poll()).isEmpty()); // b counts on its own: 1st
    a.send(Poll);                           // a: 2nd
    QVERIFY(a.quietFor(800));
    QVERIFY(!digitsOf(a.poll()).isEmpty()); // a: 3rd
    b.send(Poll);                           // b: 2nd
    QVERIFY(b.quietFor(800));
    a.send(Poll); // a: 4th
    QVERIFY(a.quietFor(800));
    QCOMPARE(a.socket.state(), QAbstractSocket::ConnectedState);
}

void TestSignsim::splitAnswerPauses()
{
    Client client;
    QVERIFY(client.connectTo(label(QStringLiteral("split"))));
    QElapsedTimer timer;
    timer.start();
    client.send(Poll);
    QVERIFY(client.socket.waitForReadyRead(AnswerMs));
    const QByteArray head = client.socket.readAll();
    // The first piece is STX and two digits; the other four digits and ETX come after the pause.
    QCOMPARE(head.size(), 3);
    QCOMPARE(head.at(0), Stx);
    const QByteArray rest = client.readFrame();
    // The tail waits 700 ms after the poll arrived, past a 500 ms read time-out.
    QVERIFY2(timer.elapsed() >= 680, qPrintable(QString::number(timer.elapsed())));
    QVERIFY2(!digitsOf(head + rest).isEmpty(), (head + rest).toHex(' ').constData());
}

void TestSignsim::refuseRefusesConnections()
{
    Client client;
    QVERIFY(!client.connectTo(label(QStringLiteral("refuse"))));
    // Tells a real refusal from a time-out, which would also make connectTo() fail.
    QCOMPARE(client.socket.error(), QAbstractSocket::ConnectionRefusedError);
}

void TestSignsim::scansBytesRobustly()
{
    const QString scan = label(QStringLiteral("scan"));
    Client client;
    QVERIFY(client.connectTo(scan));

    // A poll in two pieces is still one poll.
    client.send(Poll.left(2));
    QVERIFY(client.quietFor(200));
    client.send(Poll.mid(2));
    QVERIFY(!digitsOf(client.readFrame()).isEmpty());

    // An unknown frame and stray bytes are reported and skipped; two polls
    // in one write get two answers.
    client.send(QByteArray("\x02"
                           "01Q"
                           "\x03"
                           "zz")
                + Poll + Poll);
    QByteArray answers;
    QDeadlineTimer deadline(AnswerMs);
    // Counts ETX bytes itself, because readFrame() would stop at the first answer when the two
    // arrive apart.
    while (answers.count(Etx) < 2 && client.socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
        answers += client.socket.readAll();
    // Two frames of eight bytes, with nothing sent for the unknown frame or the stray bytes.
    QCOMPARE(answers.size(), 16);
    QVERIFY(!digitsOf(answers.left(8)).isEmpty());
    QVERIFY(!digitsOf(answers.mid(8)).isEmpty());
    // The bytes are logged in hex: STX, "0", "1", "Q", ETX here, and "zz" on a line of its own.
    QVERIFY(m_sim.waitForOutput(eventLine(scan, QStringLiteral("UNKNOWN 02 30 31 51 03"))));
    QVERIFY(m_sim.waitForOutput(eventLine(scan, QStringLiteral("UNKNOWN 7a 7a"))));

    // A frame broken off by the next STX does not swallow the poll after it.
    client.send(QByteArray("\x02"
                           "01")
                + Poll);
    QVERIFY(!digitsOf(client.readFrame()).isEmpty());
    // The longer UNKNOWN line from above cannot satisfy this, as the pattern has to end where the
    // line ends.
    QVERIFY(m_sim.waitForOutput(eventLine(scan, QStringLiteral("UNKNOWN 02 30 31"))));
}

void TestSignsim::controlCommandsSwitchModes()
{
    const QString device = label(QStringLiteral("control"));
    Client client;
    QVERIFY(client.connectTo(device));
    QVERIFY(!digitsOf(client.poll()).isEmpty());

    m_sim.control("mode " + device.toLatin1() + " silent");
    // Commands travel over stdin and polls over a socket, with no order between the two. Without
    // this wait the poll could be answered in the old mode.
    QVERIFY(m_sim.waitForOutput(eventLine(device, QStringLiteral("MODE silent"))));
    client.send(Poll);
    QVERIFY(client.quietFor(800));

    m_sim.control("drop " + device.toLatin1());
    QVERIFY(client.socket.waitForDisconnected(AnswerMs));

    m_sim.control("mode " + device.toLatin1() + " refuse");
    QVERIFY(m_sim.waitForOutput(eventLine(device, QStringLiteral("MODE refuse"))));
    Client refused;
    QVERIFY(!refused.connectTo(device));
    QCOMPARE(refused.socket.error(), QAbstractSocket::ConnectionRefusedError);

    // Back on the same port.
    m_sim.control("mode " + device.toLatin1() + " nostx");
    QVERIFY(m_sim.waitForOutput(eventLine(device, QStringLiteral("MODE nostx"))));
    Client again;
    QVERIFY(again.connectTo(device));
    // digitsOf() insists on the STX that this mode leaves out, so the shape is matched here.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{6}\\x03$")).match(QString::fromLatin1(again.poll())).hasMatch());
}

void TestSignsim::ipv6Loopback()
{
    // Tries whether the machine has an IPv6 loopback at all, so that its absence skips the test
    // instead of failing it.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHostIPv6))
        QSKIP("no IPv6 loopback here");
    probe.close();

    Sim sim;
    QVERIFY2(sim.start({QStringLiteral("[::1]:0,start=60")}), qPrintable(sim.m_output));
    QVERIFY2(sim.labels.first().startsWith(QLatin1String("[::1]:")), qPrintable(sim.labels.first()));
    Client client;
    QVERIFY(client.connectTo(sim.labels.first()));
    QVERIFY(secondsOf(digitsOf(client.poll())) >= 60);
}

void TestSignsim::refusesBadArguments_data()
{
    QTest::addColumn<QStringList>("specs");
    QTest::newRow("other IPv4") << QStringList{QStringLiteral("10.1.2.3:23")};
    QTest::newRow("any IPv4") << QStringList{QStringLiteral("0.0.0.0:0")};
    QTest::newRow("any IPv6") << QStringList{QStringLiteral("[::]:0")};
    QTest::newRow("host name") << QStringList{QStringLiteral("localhost:0")};
    QTest::newRow("IPv6 without brackets") << QStringList{QStringLiteral("::1:0")};
    // One bad spec must stop the whole start, the good device included.
    QTest::newRow("one bad among good") << QStringList{QStringLiteral("127.0.0.1:0"), QStringLiteral("10.1.2.3:0")};
    QTest::newRow("unknown mode") << QStringList{QStringLiteral("127.0.0.1:0,bogus")};
    QTest::newRow("two modes") << QStringList{QStringLiteral("127.0.0.1:0,silent,nostx")};
    // One above 65535, the highest port there is.
    QTest::newRow("bad port") << QStringList{QStringLiteral("127.0.0.1:65536")};
    QTest::newRow("bad seed") << QStringList{QStringLiteral("127.0.0.1:0,stops=x")};
    QTest::newRow("no device") << QStringList{};
}

void TestSignsim::refusesBadArguments()
{
    QFETCH(QStringList, specs);
    QStringList args;
    for (const QString &deviceText : specs)
        args << QStringLiteral("--device") << deviceText;
    // Not a Sim, because that waits for "ready" and forwards stderr, which has to be read here.
    QProcess process;
    process.start(QStringLiteral(SIGNSIM_BIN), args);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    // Nothing was bound: no device line, and a reason on stderr.
    QVERIFY(!process.readAllStandardOutput().contains("listening"));
    QVERIFY(!process.readAllStandardError().trimmed().isEmpty());
}

// The stops a Downtime device counts: the same for a seed, each run and
// stop as long as they are meant to be, counted over any span alike.
void TestSignsim::madeUpStops_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::newRow("1") << 1u;
    QTest::newRow("7") << 7u;
    QTest::newRow("123456") << 123456u;
}

void TestSignsim::madeUpStops()
{
    QFETCH(quint32, seed);
    constexpr qint64 Hour = 3600;
    StopSchedule schedule(seed);
    StopSchedule same(seed);
    // A neighbouring seed has to give a different pattern somewhere within the three hours.
    StopSchedule other(seed + 1);
    QString spans; // 's' stopped, 'r' running, a character a second
    bool differs = false;
    for (qint64 t = 0; t < 3 * Hour; ++t) {
        const bool stopped = schedule.isStopped(t);
        QCOMPARE(same.isStopped(t), stopped);
        differs = differs || other.isStopped(t) != stopped;
        spans += stopped ? u's' : u'r';
    }
    QVERIFY(differs);
    // Runs and stops, the last one cut by the end of the span.
    static const QRegularExpression run(QStringLiteral("r+|s+"));
    // Lengths in seconds, in order of time: "rrrssr" gives runs of 3 and 1 and a stop of 2.
    QList<qsizetype> runs, stops;
    for (const QRegularExpressionMatch &m : run.globalMatch(spans))
        (m.captured().startsWith(u's') ? stops : runs) << m.capturedLength();
    QVERIFY(!stops.isEmpty());
    QVERIFY(runs.first() >= StopSchedule::FirstRunMin && runs.first() <= StopSchedule::FirstRunMax);
    // Leaves out the first run, which has limits of its own, and the last, which the end of the
    // span may have cut short.
    for (qsizetype i = 1; i + 1 < runs.size(); ++i)
        QVERIFY(runs[i] >= StopSchedule::RunMin && runs[i] <= StopSchedule::RunMax);
    for (qsizetype i = 0; i + 1 < stops.size(); ++i)
        QVERIFY(stops[i] >= StopSchedule::StopMin && stops[i] <= StopSchedule::StopMax);
    // Counted over a span, as second by second, split anywhere.
    for (const auto &[from, to] : {std::pair<qint64, qint64>{0, 3 * Hour}, {100, 2000}, {1234, 1235}, {50, 50}}) {
        // The span includes from and excludes to, so {50, 50} counts nothing and {1234, 1235} is a
        // single second.
        const qint64 counted = spans.mid(from, to - from).count(u's');
        QCOMPARE(StopSchedule(seed).stoppedWithin(from, to), counted);
        const qint64 middle = (from + to) / 2;
        // Uses the schedule already asked about all three hours, while the line above takes a
        // fresh one: the count must not depend on earlier questions. For {1234, 1235} the middle
        // is 1234, which makes the first half empty.
        QCOMPARE(schedule.stoppedWithin(from, middle) + schedule.stoppedWithin(middle, to), counted);
    }
}

void TestSignsim::stopsCleanly_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("SIGTERM") << "SIGTERM";
    QTest::newRow("SIGINT") << "SIGINT";
    QTest::newRow("quit on stdin") << "quit";
}

void TestSignsim::stopsCleanly()
{
    QFETCH(QString, how);
#ifdef Q_OS_WIN
    if (how != QLatin1String("quit"))
        QSKIP("POSIX signals only");
#endif
    Sim sim;
    QVERIFY(sim.start({QStringLiteral("127.0.0.1:0")}));
    // An open connection must not hold it up.
    Client client;
    QVERIFY(client.connectTo(sim.labels.first()));
    // Makes sure signsim has taken the connection before it is told to stop; connecting on the
    // client's side alone does not show that.
    QVERIFY(sim.waitForOutput(eventLine(sim.labels.first(), QStringLiteral("CONNECT \\S+"))));

    if (how == QLatin1String("SIGTERM"))
        sim.m_process.terminate();
#ifndef Q_OS_WIN
    else if (how == QLatin1String("SIGINT"))
        ::kill(pid_t(sim.m_process.processId()), SIGINT);
#endif
    else
        sim.control("quit");
    QVERIFY(sim.m_process.waitForFinished(10000));
    QCOMPARE(sim.m_process.exitStatus(), QProcess::NormalExit);
    // A process ended by the signal itself would not exit normally, so signsim has to handle it
    // and leave with 0.
    QCOMPARE(sim.m_process.exitCode(), 0);
}

// The demo's list is one the monitor takes whole, each made-up stop long
// enough to ask for its reason.
void TestSignsim::demoReasons()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The writer hands back its fault as text, so a failed comparison prints the reason.
    QCOMPARE(writeDemoReasons(dir.path()), QString());
    QFile file(dir.filePath(QString::fromLatin1(StopReasonsFileName)));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const ParsedStopReasons parsed = parseStopReasons(file.readAll());
    QCOMPARE(parsed.fault, QString());
    QStringList names;
    for (const StopReason &reason : parsed.list.reasons)
        names << reason.name();
    // Compares the order too, and the group put before the name, as in "Tooling: Breakdown".
    QCOMPARE(names,
             (QStringList{"Material", "Tooling: Tool change", "Tooling: Breakdown", "Quality check", "No operator"}));
    // The value is optional and must be there before the next line reads it.
    QVERIFY(parsed.list.shortStopSeconds);
    // Even the shortest made-up stop is then longer than what counts as a short stop.
    QVERIFY(*parsed.list.shortStopSeconds < StopSchedule::StopMin);

    // The week of made-up stops uses the same names, so that a reason given
    // at the line joins the history's bar of the same reason.
    QCOMPARE(writeDemoStops(dir.path(), 2, 7), QString());
    const StopRecords records = StopStore(dir.filePath(QString::fromLatin1(StopStore::DefaultFileName))).read();
    QVERIFY(!records.stops.empty());
    // Stops without a reason are passed over, so this count proves that the loop compared at least
    // one name.
    int withReason = 0;
    for (const Stop &stop : records.stops) {
        if (stop.reason.isEmpty())
            continue;
        ++withReason;
        QVERIFY2(names.contains(stop.reason), qPrintable(stop.reason));
    }
    QVERIFY(withReason > 0);
}

// Runs on a QCoreApplication, so no display is needed. The moc include below is there because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestSignsim)
#include "tst_signsim.moc"
