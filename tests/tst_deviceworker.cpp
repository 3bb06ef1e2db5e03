// The connection worker against scripted devices on the loopback, with a
// fake host serving what it tells from this test's event loop. The worker
// waits with shortened time-outs and pauses; one test gives it the real
// ones.

#include "link/deviceworker.h"
#include "link/linktiming.h"
#include "link/signlink.h"
#include "link/tcpclient.h"
#include "model/errors.h"
#include "tests/testsupport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

// One time base for the device's log and the host's record.
qint64 now()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}

// A device's answer to one poll; hangUp closes the connection after it,
// at once or closeAfterMs later; flood sends the bytes again and again
// until the monitor closes the connection; abort resets the connection
// instead of answering; mute answers nothing more on the connection.
struct Answer
{
    QByteArray bytes;
    bool hangUp = false;
    int closeAfterMs = 0;
    bool flood = false;
    bool abort = false;
    bool mute = false;
};
using Answers = QList<Answer>; // cycled over the polls of one connection

struct Command
{
    qint64 ms;
    int connection;
    QByteArray bytes;
};

// A sign device in its own thread. answers[k] serves connection k, the last
// list every later one; a reset is answered with resetAnswer, or on
// connection k with resetAnswers[k] (the last for every later one).
class FakeSign : public QThread
{
public:
    explicit FakeSign(QList<Answers> answers, QByteArray resetAnswer = {}, QList<Answer> resetAnswers = {})
        : m_answers(std::move(answers)), m_resetAnswer(std::move(resetAnswer)), m_resetAnswers(std::move(resetAnswers))
    {
        start();
        m_ready.acquire();
    }
    ~FakeSign() override
    {
        requestInterruption();
        wait();
    }

    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    int connections() const { return m_connections; }
    // Connections that the monitor's side closed.
    int closedByMonitor() const { return m_closedByMonitor; }
    QList<Command> commands() const
    {
        QMutexLocker locker(&m_mutex);
        return QList<Command>(m_commands.begin(), m_commands.end());
    }

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        m_port = server.serverPort();
        m_ready.release();
        while (!isInterruptionRequested()) {
            if (!server.waitForNewConnection(20))
                continue;
            std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
            serve(*socket, m_connections++);
        }
    }

private:
    void serve(QTcpSocket &socket, int connection)
    {
        const Answers &answers = m_answers.at(qMin<qsizetype>(connection, m_answers.size() - 1));
        int polls = 0;
        bool mute = false;
        QByteArray pending;
        while (!isInterruptionRequested()) {
            socket.waitForReadyRead(20);
            pending += socket.readAll();
            for (qsizetype end; (end = pending.indexOf(SignLink::Etx)) >= 0;) {
                const QByteArray command = pending.left(end + 1);
                pending.remove(0, end + 1);
                {
                    QMutexLocker locker(&m_mutex);
                    m_commands.append({now(), connection, command});
                }
                if (mute)
                    continue;
                const Answer answer = command == SignLink::ResetCommand() ? resetAnswer(connection)
                                                                          : answers.at(polls++ % answers.size());
                if (answer.abort) {
                    abort(socket);
                    return;
                }
                mute = answer.mute;
                if (answer.flood) {
                    flood(socket, answer.bytes);
                    break;
                }
                if (answer.hangUp && answer.closeAfterMs == 0)
                    holdBackUntilClose(socket);
                if (!answer.bytes.isEmpty()) {
                    socket.write(answer.bytes);
                    socket.waitForBytesWritten(1000);
                }
                if (answer.hangUp) {
                    QThread::msleep(answer.closeAfterMs);
                    socket.disconnectFromHost();
                    if (socket.state() != QAbstractSocket::UnconnectedState)
                        socket.waitForDisconnected(1000);
                    return;
                }
            }
            if (socket.state() != QAbstractSocket::ConnectedState) {
                ++m_closedByMonitor;
                return;
            }
        }
    }

    void flood(QTcpSocket &socket, const QByteArray &bytes)
    {
        const QByteArray chunk = bytes.repeated(16 * 1024 / bytes.size());
        while (!isInterruptionRequested() && socket.state() == QAbstractSocket::ConnectedState) {
            if (socket.bytesToWrite() < chunk.size())
                socket.write(chunk);
            socket.waitForBytesWritten(20);
        }
    }

    Answer resetAnswer(int connection) const
    {
        if (m_resetAnswers.isEmpty())
            return Answer{m_resetAnswer};
        return m_resetAnswers.at(qMin<qsizetype>(connection, m_resetAnswers.size() - 1));
    }

    // As a device that reboots answers its old connection: with RST.
    static void abort(QTcpSocket &socket)
    {
#ifdef Q_OS_LINUX
        const linger hard{1, 0};
        setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
#endif
        socket.abort();
    }

    // The last answer and the close travel in one segment, so the monitor
    // finds the connection closed as soon as it has read the answer.
    static void holdBackUntilClose(QTcpSocket &socket)
    {
#ifdef Q_OS_LINUX
        const int on = 1;
        setsockopt(int(socket.socketDescriptor()), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
#else
        Q_UNUSED(socket);
#endif
    }

    const QList<Answers> m_answers;
    const QByteArray m_resetAnswer;
    const QList<Answer> m_resetAnswers;
    QSemaphore m_ready;
    std::atomic<quint16> m_port = 0;
    std::atomic<int> m_connections = 0;
    std::atomic<int> m_closedByMonitor = 0;
    mutable QMutex m_mutex;
    QList<Command> m_commands;
};

QString closedAddress()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
}

// One call the worker made on the host, as a line: "Q <channel>", "G
// <channel>" (a reset given back), "R <channel>,<seconds>" ("R <channel>,"
// for no reading), "S1 <address>", "S2 <phase>", "E <message>" ("e" without
// the error flag), "T <slot>" or "X <error>" (a call that raised, as the
// gate reports it); sign and channel are the call's, -1 where it has none;
// onMain: made on the main thread. Failures are kept apart.
struct Call
{
    QString line;
    int sign;
    int channel;
    qint64 ms;
    bool onMain;
};
using Calls = QList<Call>;

// Filled from the workers' threads and the main thread at once.
class CallLog
{
public:
    void append(const Call &call)
    {
        const std::lock_guard lock(m_mutex);
        m_calls.append(call);
    }
    // A list of its own: one shared with the log would be read on this
    // thread while an append on another moves its entries.
    Calls all() const
    {
        const std::lock_guard lock(m_mutex);
        return Calls(m_calls.begin(), m_calls.end());
    }

private:
    mutable std::mutex m_mutex;
    Calls m_calls;
};

class FakeHost : public ConnectionHost
{
public:
    FakeHost() : m_gate(WorkerGate::open(this)) {}
    ~FakeHost() override { m_gate->close(); }

    const std::shared_ptr<WorkerGate> &gate() const { return m_gate; }

    // From the test's thread, or from the worker's inside onCall.
    void setResetPending(int slot) { resetPending[slot] = true; }
    bool isResetPending(int slot) const { return resetPending[slot]; }

    bool takeReset(int sign, int channel) override
    {
        record(QStringLiteral("Q %1").arg(channel), sign, channel);
        return resetPending[sign * 2 + channel].exchange(false);
    }
    void giveBackReset(int sign, int channel) override
    {
        record(QStringLiteral("G %1").arg(channel), sign, channel);
        resetPending[sign * 2 + channel] = true;
    }
    void storeReading(int sign, int channel, std::optional<qint32> seconds) override
    {
        record(QStringLiteral("R %1,%2").arg(channel).arg(seconds ? QString::number(*seconds) : QString()), sign,
               channel);
    }
    void setDeviceAddress(int sign, int channel, const QString &address) override
    {
        record(QStringLiteral("S1 ") + address, sign, channel);
    }
    void setDevicePhase(int sign, int channel, DevicePhase phase) override
    {
        static const char *const names[] = {"Connecting...", "Connected.", "Disconnected."};
        record(QStringLiteral("S2 ") + QLatin1String(names[int(phase)]), sign, channel);
    }
    void deviceFailed(int, int, const DeviceFailure &failure) override { failures << failure; }
    void addMessage(bool isError, const QString &text) override
    {
        record((isError ? QStringLiteral("E ") : QStringLiteral("e ")) + text, -1, -1);
    }
    void workerFinished(int slot) override { record(QStringLiteral("T %1").arg(slot), -1, -1); }
    void callFailed(const std::exception_ptr &error) override
    {
        QString text;
        try {
            std::rethrow_exception(error);
        } catch (const Exception &e) {
            text = e.message();
        } catch (...) {
            text = QStringLiteral("?");
        }
        calls->append({QStringLiteral("X ") + text, -1, -1, now(),
                       QThread::currentThread() == QCoreApplication::instance()->thread()});
    }

    std::array<std::atomic<bool>, 8> resetPending{};
    // On the main thread, in order.
    QList<DeviceFailure> failures;
    // Runs on the thread of the call.
    std::function<void(const QString &line)> onCall;
    // Outlives the host, for the gate tests.
    const std::shared_ptr<CallLog> calls = std::make_shared<CallLog>();

private:
    // A call on a worker's thread is logged through the main thread's event
    // queue, the way the worker's signals travel, so that the log keeps the
    // order in which the worker acted.
    void record(const QString &line, int sign, int channel)
    {
        const bool onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        const Call call{line, sign, channel, now(), onMain};
        if (onMain) {
            calls->append(call);
        } else {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [log = calls, call] { log->append(call); }, Qt::QueuedConnection);
        }
        if (onCall)
            onCall(line);
    }

    std::shared_ptr<WorkerGate> m_gate;
};

// The lines without the reset queries and the address status, which come
// with every cycle.
Calls shownCalls(const Calls &calls)
{
    Calls result;
    for (const Call &c : calls) {
        if (!c.line.startsWith(u'Q') && !c.line.startsWith(QStringLiteral("S1 ")))
            result << c;
    }
    return result;
}

QStringList lines(const Calls &calls)
{
    QStringList result;
    for (const Call &c : calls)
        result << c.line;
    return result;
}

QStringList shown(const Calls &calls)
{
    return lines(shownCalls(calls));
}

QStringList withPrefix(const QStringList &lines, const QString &prefix)
{
    QStringList result;
    for (const QString &l : lines) {
        if (l.startsWith(prefix))
            result << l;
    }
    return result;
}

bool hasNotice(const Calls &calls)
{
    return !withPrefix(lines(calls), QStringLiteral("T ")).isEmpty();
}

qint64 timeOf(const Calls &calls, const QString &line, int from = 0)
{
    for (qsizetype i = from; i < calls.size(); ++i) {
        if (calls.at(i).line == line)
            return calls.at(i).ms;
    }
    return -1;
}

// "@" stands for the device address.
QStringList withAddress(QStringList lines, const QString &address)
{
    for (QString &l : lines)
        l.replace(u'@', address);
    return lines;
}

const QString Connecting = QStringLiteral("S2 Connecting...");
const QString ConnectedText = QStringLiteral("S2 Connected.");
const QString Disconnected = QStringLiteral("S2 Disconnected.");

QStringList repeated(const QString &line, int n)
{
    QStringList l;
    for (int i = 0; i < n; ++i)
        l << line;
    return l;
}

QByteArray frame(const char *digits)
{
    return SignLink::Stx + QByteArray(digits) + SignLink::Etx;
}

// The line of a reading of channel 0.
QString reading(qint32 seconds)
{
    return QStringLiteral("R 0,%1").arg(seconds);
}
const QString NoReading = QStringLiteral("R 0,");
// What the devices answer to a reset, "999999", read as HHMMSS.
const QString ResetAnswer = reading(99 * 3600 + 99 * 60 + 99);

} // namespace

Q_DECLARE_METATYPE(QList<Answers>)
Q_DECLARE_METATYPE(QList<Answer>)
Q_DECLARE_METATYPE(LinkFailure)

class TestConThread : public QObject
{
    Q_OBJECT

private slots:
    void neverConnects();
    void silentDevice();
    void replies_data();
    void replies();
    void resets_data();
    void resets();
    void resetTakenAsTheDeviceHangsUp();
    void resetProvenByAReply_data();
    void resetProvenByAReply();
    void owedResetGoesBack_data();
    void owedResetGoesBack();
    void hostErrors_data();
    void hostErrors();
    void bothChannelsOfASign();
    void stopDuringPause();
    void stopWhilePollingClosesConnection();
    void stopDuringNameLookUp();
    void closedGate_data();
    void closedGate();
    void finishedWorkerPointer();
    void failureKinds_data();
    void failureKinds();
    void cleanupTestCase();

private:
    void stop(const QPointer<DeviceWorker> &worker, const FakeHost &host);
    void checkEnding(const Calls &calls, int sign, int channel, const QString &address);
};

// Asks the worker to stop and waits for its notice and its deletion.
void TestConThread::stop(const QPointer<DeviceWorker> &worker, const FakeHost &host)
{
    if (worker)
        worker->requestInterruption();
    QTRY_VERIFY_WITH_TIMEOUT(hasNotice(host.calls->all()), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 5000);
}

// What holds for every worker's record, whatever it met on the way.
void TestConThread::checkEnding(const Calls &calls, int sign, int channel, const QString &address)
{
    QVERIFY(calls.size() >= 2);
    QCOMPARE(calls.last().line, QStringLiteral("T %1").arg(sign * 2 + channel));
    QCOMPARE(calls.at(calls.size() - 2).line, Disconnected);
    QCOMPARE(calls.first().line, QStringLiteral("S1 ") + address);
    for (const Call &c : calls.first(calls.size() - 1)) {
        QVERIFY2(!c.line.startsWith(u'T'), qPrintable(c.line));
        QVERIFY2(!c.line.startsWith(u'e'), qPrintable(c.line));
        if (c.line.startsWith(u'S') || c.line.startsWith(u'Q') || c.line.startsWith(u'R') || c.line.startsWith(u'G')) {
            QCOMPARE(c.sign, sign);
            QCOMPARE(c.channel, channel);
        }
        if (c.line.startsWith(u'G'))
            QCOMPARE(c.line, QStringLiteral("G %1").arg(channel));
        if (c.line.startsWith(QStringLiteral("S1")))
            QCOMPARE(c.line, QStringLiteral("S1 ") + address);
        if (c.line.startsWith(u'Q'))
            QCOMPARE(c.line, QStringLiteral("Q %1").arg(channel));
        if (c.line.startsWith(u'R'))
            QVERIFY2(c.line.startsWith(QStringLiteral("R %1,").arg(channel)), qPrintable(c.line));
    }
    // Reports and reset queries stay on the worker's thread; what reaches
    // widgets runs on the main thread.
    for (const Call &c : calls) {
        const bool onWorker = c.line.startsWith(u'Q') || c.line.startsWith(u'R') || c.line.startsWith(u'G');
        // "X" included: what a call on the main thread raised stays there.
        QVERIFY2(c.onMain != onWorker, qPrintable(c.line));
    }
}

// Five attempts, each announced from the second on and once more before
// giving up, with a one-second pause after every announcement: the one test
// with the real time-outs and pauses.
void TestConThread::neverConnects()
{
    FakeHost host;
    const QString address = closedAddress();
    const QPointer<DeviceWorker> worker = DeviceWorker::create(2, 1, address, host.gate(), LinkTiming{});
    QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 20000);

    const QString failed = QStringLiteral("E Connection Failed for Sign#3 IP:@");
    const QString attempt = QStringLiteral("S1 @");
    QStringList expected{attempt, attempt, Connecting};
    for (int i = 0; i < 4; ++i)
        expected << failed << attempt << Connecting;
    expected << failed << QStringLiteral("E Connection Completely Failed for Sign #3 IP:@") << Disconnected
             << QStringLiteral("T 5");
    const Calls calls = host.calls->all();
    QCOMPARE(lines(calls), withAddress(expected, address));
    checkEnding(calls, 2, 1, address);

    const qint64 firstFailed = timeOf(calls, withAddress({failed}, address).first());
    const qint64 gaveUp = calls.at(calls.size() - 3).ms;
    QVERIFY2(gaveUp - firstFailed >= 4500, qPrintable(QString::number(gaveUp - firstFailed)));
}

// Eleven unanswered polls per connection, ten of them reported; the sixth
// such connection is the last.
void TestConThread::silentDevice()
{
    FakeHost host;
    FakeSign sign({{Answer{}}});
    LinkTiming timing = testsupport::fastLinkTiming();
    timing.readTimeoutMs = 30; // nothing comes anyway
    const QPointer<DeviceWorker> worker = DeviceWorker::create(0, 0, sign.address(), host.gate(), timing);
    QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 60000);

    const QString failed = QStringLiteral("E Connection Failed for Sign#1 IP:@");
    QStringList expected;
    for (int i = 0; i < 6; ++i) {
        if (i > 0)
            expected << failed;
        expected << Connecting << ConnectedText << repeated(NoReading, 10)
                 << QStringLiteral("E No response. Reconnecting. Sign#1 IP:@");
    }
    expected << failed << QStringLiteral("E Connection Completely Failed for Sign #1 IP:@") << Disconnected
             << QStringLiteral("T 0");
    const Calls calls = host.calls->all();
    QCOMPARE(shown(calls), withAddress(expected, sign.address()));
    checkEnding(calls, 0, 0, sign.address());

    QCOMPARE(sign.connections(), 6);
    const QList<Command> commands = sign.commands();
    for (int c = 0; c < 6; ++c) {
        const auto polls = std::count_if(commands.begin(), commands.end(), [c](const Command &cmd) {
            return cmd.connection == c && cmd.bytes == SignLink::PollCommand();
        });
        QCOMPARE(int(polls), 11);
    }
    QCOMPARE(commands.size(), 66);

    // Every empty reply waited out its time-out.
    const qint64 connected = timeOf(calls, ConnectedText);
    const qint64 silence =
        timeOf(calls,
               withAddress({QStringLiteral("E No response. Reconnecting. Sign#1 IP:@")}, sign.address()).first());
    QVERIFY2(silence - connected >= 11 * timing.readTimeoutMs * 9 / 10,
             qPrintable(QString::number(silence - connected)));
}

void TestConThread::replies_data()
{
    QTest::addColumn<QList<Answers>>("answers");
    QTest::addColumn<QStringList>("expected"); // the first lines shown
    QTest::addColumn<bool>("quick");           // no read waits for its time-out

    const QString failed = QStringLiteral("E Connection Failed for Sign#1 IP:@");
    const QString silence = QStringLiteral("E No response. Reconnecting. Sign#1 IP:@");
    const QStringList connect{Connecting, ConnectedText};

    QTest::newRow("frames") << QList<Answers>{{{frame("012345")}}} << connect + repeated(reading(5025), 3) << true;
    QTest::newRow("characters beyond six")
        << QList<Answers>{{{frame("12345678")}}} << connect + repeated(reading(45296), 3) << true;
    QTest::newRow("four digits") << QList<Answers>{{{frame("1234")}}} << connect + repeated(reading(754), 3) << true;
    // Answers that count as empty at once: the silence limit comes without
    // any time-out.
    const QStringList emptyAtOnce = connect + repeated(NoReading, 10) + QStringList{silence, failed} + connect;
    QTest::newRow("no STX") << QList<Answers>{{{QByteArray("012345") + SignLink::Etx}}} << emptyAtOnce << true;
    QTest::newRow("lone STX") << QList<Answers>{{{QByteArray(1, SignLink::Stx) + SignLink::Etx}}} << emptyAtOnce
                              << true;
    QStringList alternating = connect;
    for (int i = 0; i < 15; ++i)
        alternating << reading(1) << NoReading;
    QTest::newRow("valid and empty by turns")
        << QList<Answers>{{{frame("000001")}, {QByteArray("x") + SignLink::Etx}}} << alternating << true;
    QTest::newRow("overlong frame") << QList<Answers>{{{frame("12345678901")}}}
                                    << connect + QStringList{failed} + connect + QStringList{failed} << false;
    // Bytes without an end, as fast as the link takes them: an overlong
    // line each time, never a report.
    QTest::newRow("never stops sending") << QList<Answers>{{{QByteArray("0123456789"), false, 0, true}}}
                                         << connect + QStringList{failed} + connect + QStringList{failed} << false;
    // 02 31 32, then nothing: empty, the bytes kept; the rest completes them.
    QTest::newRow("split across a time-out")
        << QList<Answers>{{{QByteArray(1, SignLink::Stx) + "12"},
                           {QByteArray("3456") + SignLink::Etx},
                           {frame("000100")}}}
        << connect + QStringList{NoReading, reading(45296), reading(60), NoReading} << false;
    QTest::newRow("connection lost and restored")
        << QList<Answers>{{{frame("000010")}, {frame("000010")}, {frame("000010")}, {{}, true}}, {{frame("000020")}}}
        << connect + repeated(reading(10), 3) + QStringList{failed} + connect + repeated(reading(20), 2) << false;
    QTest::newRow("closes right after a reply")
        << QList<Answers>{{{frame("000005"), true}}, {{frame("000007")}}}
        << connect + QStringList{failed} + connect + QStringList{reading(7)} << false;
}

void TestConThread::replies()
{
#ifndef Q_OS_LINUX
    // The reply and the close must reach the client together (TCP_CORK);
    // sent one after the other, the client may take the reply first.
    if (QByteArrayView(QTest::currentDataTag()) == "closes right after a reply")
        QSKIP("the reply cannot be held back to go out with the close here");
#endif
    QFETCH(QList<Answers>, answers);
    QFETCH(QStringList, expected);
    QFETCH(bool, quick);
    FakeHost host;
    FakeSign sign(answers);
    expected = withAddress(expected, sign.address());
    // Pauses shortened, the read time-out not: "quick" tells whether a read
    // waited for it.
    LinkTiming timing = testsupport::fastLinkTiming();
    timing.readTimeoutMs = LinkTiming{}.readTimeoutMs;
    const QPointer<DeviceWorker> worker = DeviceWorker::create(0, 0, sign.address(), host.gate(), timing);
    QTRY_VERIFY_WITH_TIMEOUT(shown(host.calls->all()).size() >= expected.size(), 20000);
    const Calls seen = host.calls->all();
    stop(worker, host);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(shown(seen).first(expected.size()), expected);
    checkEnding(host.calls->all(), 0, 0, sign.address());
    if (quick) {
        // From the connection to its first message (or to the last line
        // awaited): without a time-out wait these ten or more replies take a
        // small part of the read time-out each that waiting would cost.
        const Calls awaited = shownCalls(seen).first(expected.size());
        qint64 end = awaited.last().ms;
        for (const Call &c : awaited) {
            if (c.line.startsWith(u'E')) {
                end = c.ms;
                break;
            }
        }
        const qint64 took = end - timeOf(seen, ConnectedText);
        QVERIFY2(took < 8 * timing.readTimeoutMs, qPrintable(QString::number(took)));
    }
}

// The reset goes out instead of a poll and nothing is read after it: the
// device's answer to it is what the next poll reads.
void TestConThread::resets_data()
{
    QTest::addColumn<bool>("beforeConnect");
    QTest::newRow("pending before the connection") << true;
    QTest::newRow("raised while polling") << false;
}

void TestConThread::resets()
{
    QFETCH(bool, beforeConnect);
    FakeHost host;
    FakeSign sign({{{frame("000001")}}}, frame("999999"));
    if (beforeConnect)
        host.setResetPending(0);
    const LinkTiming timing = testsupport::fastLinkTiming();
    const QPointer<DeviceWorker> worker = DeviceWorker::create(0, 0, sign.address(), host.gate(), timing);
    auto reports = [&] { return withPrefix(lines(host.calls->all()), QStringLiteral("R ")); };
    if (!beforeConnect) {
        QTRY_VERIFY_WITH_TIMEOUT(reports().size() >= 3, 10000);
        host.setResetPending(0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(reports().contains(ResetAnswer), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(reports().size() >= reports().indexOf(ResetAnswer) + 3, 10000);
    stop(worker, host);
    if (QTest::currentTestFailed())
        return;
    checkEnding(host.calls->all(), 0, 0, sign.address());
    QVERIFY(!host.isResetPending(0));

    const QList<Command> commands = sign.commands();
    qsizetype reset = -1;
    for (qsizetype i = 0; i < commands.size(); ++i) {
        QVERIFY(commands.at(i).connection == 0);
        if (commands.at(i).bytes == SignLink::ResetCommand()) {
            QCOMPARE(reset, -1); // sent once
            reset = i;
        } else {
            QCOMPARE(commands.at(i).bytes, SignLink::PollCommand());
        }
    }
    QVERIFY(reset >= 0);
    QVERIFY(beforeConnect ? reset == 0 : reset >= 3);
    QVERIFY(reset + 1 < commands.size());
    const qint64 quiet = commands.at(reset + 1).ms - commands.at(reset).ms;
    QVERIFY2(quiet >= timing.afterResetMs * 9 / 10, qPrintable(QString::number(quiet)));

    // One report per poll: the reset's answer is the report of the poll
    // right after the reset.
    const QStringList r = reports();
    QCOMPARE(r.indexOf(ResetAnswer), reset);
    QCOMPARE(r.count(ResetAnswer), 1);
}

// A reset taken up just before the device hangs up goes out once the worker
// has connected again, instead of being lost.
void TestConThread::resetTakenAsTheDeviceHangsUp()
{
    FakeHost host;
    FakeSign sign({{{frame("000006"), true, 100}}, {{frame("000007")}}}, frame("999999"));
    std::atomic<bool> raised = false;
    host.onCall = [&](const QString &line) {
        if (line == reading(6) && !raised.exchange(true)) {
            host.resetPending[0] = true;
            QThread::msleep(400); // the close reaches the worker meanwhile
        }
    };
    const QPointer<DeviceWorker> worker = DeviceWorker::create(0, 0, sign.address(), host.gate(),
                                                               testsupport::fastLinkTiming());
    auto reports = [&] { return withPrefix(lines(host.calls->all()), QStringLiteral("R ")); };
    QTRY_VERIFY_WITH_TIMEOUT(reports().contains(ResetAnswer), 15000);
    stop(worker, host);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!host.isResetPending(0));

    const QList<Command> commands = sign.commands();
    QList<int> resetsOn;
    for (const Command &command : commands) {
        if (command.bytes == SignLink::ResetCommand())
            resetsOn << command.connection;
    }
    QCOMPARE(resetsOn, QList<int>{1});
    QVERIFY(commands.size() >= 2);
    QCOMPARE(commands.at(1).bytes, SignLink::ResetCommand());
}

// A reset is done once the device answers a poll after it on the same
// connection. A connection that ends before that (the device rebooted and
// resets it; it stays silent) sends it again first on the next one.
void TestConThread::resetProvenByAReply_data()
{
    QTest::addColumn<QList<Answers>>("answers");
    QTest::addColumn<QList<Answer>>("resetAnswers");
    QTest::addColumn<QList<int>>("resetsOn"); // the connections that get a reset

    const Answers normal{{frame("000007")}};
    QTest::newRow("connection reset before an answer")
        << QList<Answers>{{{frame("000006")}}, normal} << QList<Answer>{{{}, false, 0, false, true}, {frame("999999")}}
        << QList<int>{0, 1};
    QTest::newRow("silent after the reset")
        << QList<Answers>{{{frame("000006")}}, normal}
        << QList<Answer>{{{}, false, 0, false, false, true}, {frame("999999")}} << QList<int>{0, 1};
    // Proven by the reset's own answer: a later hang-up sends it no more.
    QTest::newRow("answered, then hung up")
        << QList<Answers>{{{frame("000006")}, {frame("000006")}, {frame("000006"), true}}, normal}
        << QList<Answer>{{frame("999999")}} << QList<int>{0};
}

void TestConThread::resetProvenByAReply()
{
    QFETCH(QList<Answers>, answers);
    QFETCH(QList<Answer>, resetAnswers);
    QFETCH(QList<int>, resetsOn);
    FakeHost host;
    FakeSign sign(answers, {}, resetAnswers);
    host.setResetPending(0);
    LinkTiming timing = testsupport::fastLinkTiming();
    timing.readTimeoutMs = 50; // the silence passes quickly
    const QPointer<DeviceWorker> worker = DeviceWorker::create(0, 0, sign.address(), host.gate(), timing);
    const auto onConnection = [&](int connection) {
        QList<QByteArray> bytes;
        for (const Command &c : sign.commands()) {
            if (c.connection == connection)
                bytes << c.bytes;
        }
        return bytes;
    };
    QTRY_VERIFY_WITH_TIMEOUT(onConnection(1).size() >= 4, 20000);
    stop(worker, host);
    if (QTest::currentTestFailed())
        return;
    checkEnding(host.calls->all(), 0, 0, sign.address());
    QVERIFY(!host.isResetPending(0));

    QList<int> seen;
    for (const Command &c : sign.commands()) {
        if (c.bytes == SignLink::ResetCommand())
            seen << c.connection;
    }
    QCOMPARE(seen, resetsOn);
    QCOMPARE(onConnection(0).first(), SignLink::ResetCommand());
    const QList<QByteArray> next = onConnection(1);
    QCOMPARE(next.first(), resetsOn.contains(1) ? SignLink::ResetCommand() : SignLink::PollCommand());
    for (const QByteArray &command : next.mid(1))
        QCOMPARE(command, SignLink::PollCommand());
}

// A reset taken up just as the device hangs up, by a worker that then ends
// before it has connected again: the reset is pending again, and the next
// worker of the slot sends it first.
void TestConThread::owedResetGoesBack_data()
{
    QTest::addColumn<bool>("givesUp");
    QTest::newRow("stopped in the retry pause") << false;
    QTest::newRow("giving up") << true;
}

void TestConThread::owedResetGoesBack()
{
    QFETCH(bool, givesUp);
    FakeHost host;
    auto sign = std::make_unique<FakeSign>(QList<Answers>{{{frame("000006"), true, 100}}});
    const QString address = sign->address();
    QList<Command> commands;
    QPointer<DeviceWorker> worker;
    std::atomic<bool> raised = false;
    host.onCall = [&](const QString &line) {
        if (line == reading(6) && !raised.exchange(true)) {
            host.resetPending[0] = true;
            QThread::msleep(400); // the close reaches the worker meanwhile
            if (givesUp) {
                commands = sign->commands();
                sign.reset(); // nothing to connect to any more
            }
        } else if (!givesUp && line.startsWith(QStringLiteral("E Connection Failed")) && worker) {
            worker->requestInterruption();
        }
    };
    // The stop request comes from the failure's message, which the worker
    // does not wait for: a pause long enough for it to land inside.
    LinkTiming timing = testsupport::fastLinkTiming();
    if (!givesUp)
        timing.retryPauseMs = 5000;
    worker = DeviceWorker::create(0, 0, address, host.gate(), timing);
    QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 20000);
    const Calls first = host.calls->all();
    checkEnding(first, 0, 0, address);
    QVERIFY(host.isResetPending(0));
    QCOMPARE(lines(first).count(QStringLiteral("G 0")), 1);
    QCOMPARE(lines(first).mid(first.size() - 3),
             (QStringList{QStringLiteral("G 0"), Disconnected, QStringLiteral("T 0")}));
    QCOMPARE(lines(first).contains(QStringLiteral("E Connection Completely Failed for Sign #1 IP:") + address),
             givesUp);
    if (sign)
        commands = sign->commands();
    QCOMPARE(commands.size(), 1);
    QCOMPARE(commands.first().bytes, SignLink::PollCommand());

    host.onCall = nullptr;
    FakeSign next({{{frame("000001")}}});
    worker = DeviceWorker::create(0, 0, next.address(), host.gate(), testsupport::fastLinkTiming());
    QTRY_VERIFY_WITH_TIMEOUT(next.commands().size() >= 2, 10000);
    stop(worker, host);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(next.commands().first().bytes, SignLink::ResetCommand());
    QVERIFY(!host.isResetPending(0));
}

// An error raised by a host call on the worker's thread (a reading stored)
// comes back to the worker and ends the cycle. One raised on the main
// thread, by what serves a signal of the worker, stays there: the gate
// reports it to the host, and the worker goes on as if nothing had been.
void TestConThread::hostErrors_data()
{
    QTest::addColumn<QString>("failingCall");  // the first call of this kind raises
    QTest::addColumn<QStringList>("expected"); // the first lines shown
    const QString refused = QStringLiteral("X refused by the window");
    QTest::newRow("reply report") << QStringLiteral("R ")
                                  << QStringList{Connecting, ConnectedText,
                                                 reading(1), QStringLiteral("E Connection Failed for Sign#1 IP:@"),
                                                 Connecting, ConnectedText,
                                                 reading(1)};
    QTest::newRow("first status") << QStringLiteral("S1 ") << QStringList{refused,    Connecting, ConnectedText,
                                                                          reading(1), reading(1), reading(1)};
    QTest::newRow("phase") << ConnectedText
                           << QStringList{Connecting, ConnectedText, refused, reading(1), reading(1), reading(1)};
}

void TestConThread::hostErrors()
{
    QFETCH(QString, failingCall);
    QFETCH(QStringList, expected);
    FakeHost host;
    FakeSign sign({{{frame("000001")}}});
    expected = withAddress(expected, sign.address());
    std::atomic<bool> raised = false;
    host.onCall = [&](const QString &line) {
        if (line.startsWith(failingCall) && !raised.exchange(true)) {
            throw Exception(QStringLiteral("refused by the window"));
        }
    };
    const QPointer<DeviceWorker> worker = DeviceWorker::create(0, 0, sign.address(), host.gate(),
                                                               testsupport::fastLinkTiming());
    QTRY_VERIFY_WITH_TIMEOUT(shown(host.calls->all()).size() >= expected.size(), 10000);
    const Calls seen = host.calls->all();
    stop(worker, host);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(shown(seen).first(expected.size()), expected);
    checkEnding(host.calls->all(), 0, 0, sign.address());
    // Reported on the main thread, if at all.
    for (const Call &c : host.calls->all()) {
        if (c.line.startsWith(u'X'))
            QVERIFY(c.onMain);
    }
}

void TestConThread::bothChannelsOfASign()
{
    FakeHost host;
    FakeSign elapsed({{{frame("000010")}}});
    FakeSign downtime({{{frame("000020")}}});
    const QPointer<DeviceWorker> first = DeviceWorker::create(1, 0, elapsed.address(), host.gate(),
                                                              testsupport::fastLinkTiming());
    const QPointer<DeviceWorker> second = DeviceWorker::create(1, 1, downtime.address(), host.gate(),
                                                               testsupport::fastLinkTiming());
    const auto count = [&](const QString &line) { return lines(host.calls->all()).count(line); };
    QTRY_VERIFY_WITH_TIMEOUT(count(QStringLiteral("R 0,10")) >= 3 && count(QStringLiteral("R 1,20")) >= 3, 10000);
    first->requestInterruption();
    second->requestInterruption();
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull() && second.isNull(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(withPrefix(lines(host.calls->all()), QStringLiteral("T ")).size(), 2, 5000);

    QStringList done;
    for (const Call &c : host.calls->all()) {
        if (c.line.startsWith(u'T'))
            done << c.line;
        else if (!c.line.startsWith(u'E'))
            QCOMPARE(c.sign, 1);
        if (c.line.startsWith(u'R'))
            QVERIFY2(c.line == QStringLiteral("R 0,10") || c.line == QStringLiteral("R 1,20"), qPrintable(c.line));
    }
    done.sort();
    QCOMPARE(done, (QStringList{QStringLiteral("T 2"), QStringLiteral("T 3")}));
    // Each worker asks for its own channel's resets, and only for those.
    QCOMPARE(count(QStringLiteral("Q 0")) + count(QStringLiteral("Q 1")),
             int(withPrefix(lines(host.calls->all()), QStringLiteral("Q ")).size()));
    QVERIFY(count(QStringLiteral("Q 0")) > 0 && count(QStringLiteral("Q 1")) > 0);
    QCOMPARE(count(Disconnected), 2);
}

// Asked to stop while it announces a failed connection: it ends during the
// pause, without another attempt and without giving up.
void TestConThread::stopDuringPause()
{
    FakeHost host;
    const QString address = closedAddress();
    LinkTiming timing = testsupport::fastLinkTiming();
    timing.retryPauseMs = 5000; // long enough to tell a stop inside it
    QPointer<DeviceWorker> worker;
    qint64 stoppedAt = -1;
    host.onCall = [&](const QString &line) {
        if (line.startsWith(QStringLiteral("E Connection Failed")) && worker) {
            worker->requestInterruption();
            stoppedAt = now();
        }
    };
    worker = DeviceWorker::create(0, 0, address, host.gate(), timing);
    QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 10000);

    const Calls calls = host.calls->all();
    QCOMPARE(lines(calls),
             withAddress({QStringLiteral("S1 @"), QStringLiteral("S1 @"), Connecting,
                          QStringLiteral("E Connection Failed for Sign#1 IP:@"), Disconnected, QStringLiteral("T 0")},
                         address));
    // Well inside the pause.
    const qint64 took = timeOf(calls, Disconnected) - stoppedAt;
    QVERIFY2(took < timing.retryPauseMs / 2, qPrintable(QString::number(took)));
}

// Asked to stop while it polls: it ends and the device sees its connection
// closed.
void TestConThread::stopWhilePollingClosesConnection()
{
    FakeSign sign({{{frame("000001")}}});
    FakeHost host;
    QPointer<DeviceWorker> worker;
    int replies = 0;
    // Reports come on the worker's own thread.
    host.onCall = [&](const QString &line) {
        if (line.startsWith(QStringLiteral("R ")) && ++replies == 3)
            QThread::currentThread()->requestInterruption();
    };
    worker = DeviceWorker::create(0, 0, sign.address(), host.gate(), testsupport::fastLinkTiming());
    QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 10000);

    QCOMPARE(sign.connections(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(sign.closedByMonitor(), 1, 5000);
    QCOMPARE(lines(host.calls->all()).count(Disconnected), 1);
    QCOMPARE(lines(host.calls->all()).last(), QStringLiteral("T 0"));
}

// Asked to stop while its device's name is looked up, in a look-up that
// does not return for a long time: it ends at once, without a connection.
void TestConThread::stopDuringNameLookUp()
{
    std::atomic<bool> inLookUp = false;
    QSemaphore release;
    TcpClient::setNameLookup([&](const QString &) {
        inLookUp = true;
        release.tryAcquire(1, 60000);
        return QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)};
    });
    const auto restore = qScopeGuard([&] {
        release.release();
        QTRY_VERIFY_WITH_TIMEOUT(TcpClient::lookupsRunning() == 0, 10000);
        TcpClient::setNameLookup({});
    });
    FakeHost host;
    const QPointer<DeviceWorker> worker = DeviceWorker::create(1, 0, QStringLiteral("sign.invalid"), host.gate(),
                                                               testsupport::fastLinkTiming());
    QTRY_VERIFY_WITH_TIMEOUT(inLookUp, 10000);
    QCOMPARE(TcpClient::lookupsRunning(), 1);
    QElapsedTimer clock;
    clock.start();
    worker->requestInterruption();
    QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 10000);
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(lines(host.calls->all()),
             (QStringList{QStringLiteral("S1 sign.invalid"), QStringLiteral("S1 sign.invalid"), Connecting,
                          Disconnected, QStringLiteral("T 2")}));
    // The look-up itself goes on until the resolver returns.
    QCOMPARE(TcpClient::lookupsRunning(), 1);
}

// The host goes away while the worker runs: the worker is stopped, makes no
// further call and posts no notice; what it told and the main thread has not
// served yet never reaches the host.
void TestConThread::closedGate_data()
{
    QTest::addColumn<bool>("toldUnserved");
    QTest::newRow("told, not served yet") << true;
    QTest::newRow("while polling") << false;
}

void TestConThread::closedGate()
{
    QFETCH(bool, toldUnserved);
    FakeSign sign({{Answer{}}});
    auto host = std::make_unique<FakeHost>();
    const std::shared_ptr<CallLog> calls = host->calls;
    const QPointer<DeviceWorker> worker = DeviceWorker::create(0, 0, sign.address(), host->gate(),
                                                               testsupport::fastLinkTiming());
    const auto servedOnMain = [&] {
        const Calls all = calls->all();
        return std::count_if(all.begin(), all.end(), [](const Call &c) { return c.onMain; });
    };
    if (toldUnserved) {
        // No events served meanwhile: its address and phases are queued by
        // the time it polls.
        const QDeadlineTimer deadline(10000);
        while (sign.commands().isEmpty() && !deadline.hasExpired())
            QThread::msleep(5);
        QVERIFY(!sign.commands().isEmpty());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(lines(calls->all()).contains(NoReading), 10000);
    }
    const qsizetype before = servedOnMain();

    host.reset();
    // The log's own entries of the calls made before the close.
    QCoreApplication::sendPostedEvents();
    const qsizetype atClose = calls->all().size();
    QVERIFY(worker); // deleted only from the event loop
    QVERIFY(worker->wait(5000));
    QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 5000);
    // Whatever was still queued here is served now, or dropped.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    QCOMPARE(calls->all().size(), atClose);
    QCOMPARE(servedOnMain(), before);
    QVERIFY(!hasNotice(calls->all()));
    if (toldUnserved) {
        QCOMPARE(before, 0);
        // It asked for resets before it polled: it ran, and told in vain.
        QVERIFY(lines(calls->all()).contains(QStringLiteral("Q 0")));
    }
    QVERIFY(DeviceWorker::waitForWorkers(3000));
}

// The supervisor's QPointer turns null on the main thread once the worker
// has finished, so a late stop request reaches nothing.
void TestConThread::finishedWorkerPointer()
{
    FakeHost host;
    const QString address = closedAddress();
    QPointer<DeviceWorker> worker = DeviceWorker::create(3, 1, address, host.gate(), testsupport::fastLinkTiming());
    QThread *deletedOn = nullptr;
    connect(
        worker.data(), &QObject::destroyed, this, [&] { deletedOn = QThread::currentThread(); }, Qt::DirectConnection);
    worker->requestInterruption();
    QTRY_VERIFY_WITH_TIMEOUT(lines(host.calls->all()).contains(QStringLiteral("T 7")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 5000);
    QCOMPARE(deletedOn, QThread::currentThread());
    if (worker)
        worker->requestInterruption();
    // The worker does not wait for what it tells: how far it got before
    // the stop request reached it varies.
    checkEnding(host.calls->all(), 3, 1, address);
    QCOMPARE(lines(host.calls->all()).count(QStringLiteral("T 7")), 1);
}

// Why a connection ended, as the worker hands it over before its next
// attempt: the kind, and the text behind it.
void TestConThread::failureKinds_data()
{
    QTest::addColumn<QList<Answers>>("answers"); // empty: nobody listens
    QTest::addColumn<bool>("hostRefuses");       // the first reading's call raises
    QTest::addColumn<LinkFailure>("kind");
    QTest::addColumn<QString>("text"); // "@" the address
    QTest::newRow("refused") << QList<Answers>{} << false << LinkFailure::Refused << "Could not connect to @: ";
    QTest::newRow("silent") << QList<Answers>{{Answer{}}} << false << LinkFailure::NoReply << "No response";
    QTest::newRow("hung up") << QList<Answers>{{{frame("000001"), true}}, {Answer{}}} << false << LinkFailure::Lost
                             << "Connection closed";
    QTest::newRow("overlong frame") << QList<Answers>{{{frame("12345678901")}}} << false << LinkFailure::Other
                                    << "Maximum line length exceeded";
    QTest::newRow("the host refuses") << QList<Answers>{{{frame("000001")}}} << true << LinkFailure::Other
                                      << "refused by the host";
}

void TestConThread::failureKinds()
{
    QFETCH(QList<Answers>, answers);
    QFETCH(bool, hostRefuses);
    QFETCH(LinkFailure, kind);
    QFETCH(QString, text);
    FakeHost host;
    std::unique_ptr<FakeSign> sign;
    if (!answers.isEmpty())
        sign = std::make_unique<FakeSign>(answers);
    const QString address = sign ? sign->address() : closedAddress();
    std::atomic<bool> raised = false;
    host.onCall = [&](const QString &line) {
        if (hostRefuses && line.startsWith(QStringLiteral("R ")) && !raised.exchange(true))
            throw Exception(QStringLiteral("refused by the host"));
    };
    LinkTiming timing = testsupport::fastLinkTiming();
    timing.readTimeoutMs = 30;
    const QPointer<DeviceWorker> worker = DeviceWorker::create(0, 0, address, host.gate(), timing);
    QTRY_VERIFY_WITH_TIMEOUT(!host.failures.isEmpty(), 10000);
    stop(worker, host);
    if (QTest::currentTestFailed())
        return;
    const DeviceFailure first = host.failures.first();
    QCOMPARE(first.kind, kind);
    QVERIFY2(first.text.startsWith(QString(text).replace(u'@', address)), qPrintable(first.text));
}

void TestConThread::cleanupTestCase()
{
    QVERIFY(DeviceWorker::waitForWorkers(5000));
}

QTEST_GUILESS_MAIN(TestConThread)
#include "tst_deviceworker.moc"
