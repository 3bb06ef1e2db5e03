// The blocking TCP client against scripted servers on the loopback.

#include "link/signlink.h"
#include "link/tcpclient.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/select.h>
#include <sys/socket.h>

#include <cerrno>
#endif

namespace {

// What the server does on one connection, step by step.
struct PeerStep
{
    // The server waits this long before the step's bytes or close, and goes on taking in what the
    // client sends meanwhile, because play() spends the time in listen().
    int afterMs = 0;
    // Empty means that the step sends nothing. A repeat step needs at least one byte, since
    // sendUntilClosed() divides by the size.
    QByteArray bytes;
    // Ends the script: play() returns after the close, so steps behind this one are not run.
    bool hangUp = false;
    bool repeat = false; // the bytes again and again until the client closes
    bool reset = false;  // hangUp with a reset instead of an orderly close
};
using PeerScript = QList<PeerStep>;

// These helpers fill PeerStep by position, so the order of its fields matters. Trailing fields
// left out keep their defaults; here that is reset.
PeerStep send(const QByteArray &bytes, int afterMs = 0)
{
    return {afterMs, bytes, false, false};
}

PeerStep hangUp(int afterMs = 0)
{
    return {afterMs, {}, true, false};
}

PeerStep sendForever(const QByteArray &bytes)
{
    // The bytes must not be empty, and a unit above 16 KiB would be repeated zero times and so
    // send nothing.
    return {0, bytes, false, true};
}

PeerStep resetConnection(int afterMs = 0)
{
    // Sets hangUp as well, but play() looks at reset first and returns from there, so the orderly
    // close is not reached.
    return {afterMs, {}, true, false, true};
}

// A server in its own thread: it takes one connection per script, runs the
// script on it and then keeps the connection until the client closes it.
class Peer : public QThread
{
public:
    // Returns once the thread has tried to listen, so isListening() and port() hold their final
    // values as soon as the object exists. The scripts are in place before start(), and the thread
    // reads them without a lock.
    explicit Peer(QList<PeerScript> scripts, const QHostAddress &address = QHostAddress::LocalHost)
        : m_scripts(std::move(scripts)), m_address(address)
    {
        start();
        // Pairs with the release in run(). Without it a test could read port 0 before the system
        // has assigned one.
        m_ready.acquire();
    }
    // The accept loop and the loops that hold a connection wake about every 20 ms and see the
    // request. A step's own delay is not cut short by it; that ends early when the client closes.
    // The wait is needed because a QThread must not be destroyed while it runs.
    ~Peer() override
    {
        requestInterruption();
        wait();
    }

    bool isListening() const { return m_listening; }
    quint16 port() const { return m_port; }
    // Counts the connections that the client ended after the script had run out. One closed by a
    // hangUp or reset step is not counted, because play() returns before the counter.
    int closedByClient() const { return m_closedByClient; }
    // Bytes of a sendForever step that have left Qt's write buffer for the system. They need not
    // have been read by the client yet. Other steps do not change the value.
    qint64 sent() const { return m_sent; }
    // What the clients have sent so far, over all connections in one run of bytes. The lock is
    // needed because the server thread appends while the test asks, so tests poll this with
    // QTRY_COMPARE.
    QByteArray received() const
    {
        QMutexLocker locker(&m_mutex);
        return m_received;
    }

protected:
    // Server and sockets are created here so that they belong to this thread. It runs no event
    // loop, so nothing moves except inside the waitFor... calls.
    void run() override
    {
        QTcpServer server;
        // Port 0 lets the system pick a free port, so tests do not collide with each other or with
        // other programs.
        m_listening = server.listen(m_address, 0);
        m_port = server.serverPort();
        // Must come after the port is stored and before the return on failure. If a failed listen
        // skipped it, the constructor would block for good.
        m_ready.release();
        if (!m_listening)
            return;
        // Connections are served strictly one after another: the next one is accepted when the
        // script before it has ended and its socket is gone. A client may already be connected by
        // then, waiting in the listen backlog.
        for (const PeerScript &script : std::as_const(m_scripts)) {
            std::unique_ptr<QTcpSocket> socket;
            // Waiting in slices of 20 ms lets the destructor's request through even if no client
            // ever connects.
            while (!socket && !isInterruptionRequested()) {
                if (server.waitForNewConnection(20))
                    socket.reset(server.nextPendingConnection());
            }
            // No socket here means that the thread was interrupted while waiting for a client.
            if (!socket || !play(*socket, script))
                return;
        }
    }

private:
    // False when the thread is to end.
    bool play(QTcpSocket &socket, const PeerScript &script)
    {
        // Within a step the order is fixed: wait, send, then close. A step with bytes and a close
        // therefore sends before it closes.
        for (const PeerStep &step : script) {
            listen(socket, step.afterMs);
            if (step.repeat) {
                // Comes back when the client has closed or the thread is to end, so steps after a
                // repeating one have no open connection to act on.
                sendUntilClosed(socket, step.bytes);
            } else if (!step.bytes.isEmpty()) {
                socket.write(step.bytes);
                // write() merely queues the bytes. With no event loop in this thread, this wait is
                // what hands them to the system.
                socket.waitForBytesWritten(1000);
            }
            if (step.reset) {
                // No lingering: the close sends a reset.
                const linger off{1, 0};
                // Has to be set while the descriptor is still open, hence before abort().
                // Lingering switched on with a time of zero makes the close drop the connection
                // with a reset.
                setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&off),
                           sizeof off);
                // Closes at once, without the orderly shutdown of disconnectFromHost(), so the
                // linger setting takes effect.
                socket.abort();
                return true;
            }
            if (step.hangUp) {
                // With nothing left to write the socket may be unconnected right after this call.
                // Waiting is then pointless, and Qt would warn about it, hence the check of the
                // state.
                socket.disconnectFromHost();
                if (socket.state() != QAbstractSocket::UnconnectedState)
                    socket.waitForDisconnected(1000);
                return true;
            }
        }
        // The script is done but the connection stays up. Reading on in short slices both collects
        // late bytes and lets the socket notice the client's close.
        while (!isInterruptionRequested() && socket.state() == QAbstractSocket::ConnectedState)
            listen(socket, 20);
        // The loop also ends on an interruption. In that case the socket may still be connected,
        // and this does not count as a close by the client.
        if (socket.state() != QAbstractSocket::ConnectedState)
            ++m_closedByClient;
        return !isInterruptionRequested();
    }

    // Keeps the connection full until the client closes or the thread is to end. A client that
    // does not read fills the system's buffers, after which the queue here stops shrinking and no
    // more is added.
    void sendUntilClosed(QTcpSocket &socket, const QByteArray &bytes)
    {
        // Whole units, so no frame is cut where two chunks meet. An 8-byte unit is repeated 2048
        // times for 16384 bytes; a 10-byte unit 1638 times for 16380.
        const QByteArray chunk = bytes.repeated(16 * 1024 / bytes.size());
        qint64 written = 0;
        while (!isInterruptionRequested() && socket.state() == QAbstractSocket::ConnectedState) {
            // Tops up when less than one chunk is queued, which keeps the unsent data below two
            // chunks however slowly the client reads.
            if (socket.bytesToWrite() < chunk.size()) {
                socket.write(chunk);
                written += chunk.size();
            }
            socket.waitForBytesWritten(20);
            // Queued bytes are taken off, so the figure covers what the system has accepted, not
            // what was passed to write().
            m_sent = written - socket.bytesToWrite();
        }
    }

    // Takes in what the client sends for ms.
    void listen(QTcpSocket &socket, int ms)
    {
        // The wait returns as soon as anything arrives, so the loop goes back for the rest of the
        // time. With ms 0 it is skipped, and just what the socket already holds is taken.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms && socket.state() == QAbstractSocket::ConnectedState)
            socket.waitForReadyRead(int(ms - clock.elapsed()));
        // Locked after the wait, so that received() in the test thread is not held up for the
        // length of a delay.
        QMutexLocker locker(&m_mutex);
        m_received += socket.readAll();
    }

    const QList<PeerScript> m_scripts;
    const QHostAddress m_address;
    // Starts without a permit, so the constructor blocks until run() releases one.
    QSemaphore m_ready;
    // This and the next three values are written by the server thread and read by the test thread,
    // hence atomic.
    std::atomic<bool> m_listening = false;
    std::atomic<quint16> m_port = 0;
    std::atomic<int> m_closedByClient = 0;
    std::atomic<qint64> m_sent = 0;
    // Guards m_received; mutable so that the const received() can lock it.
    mutable QMutex m_mutex;
    QByteArray m_received;
};

// How a peer's reading of a connection ended.
enum class StreamEnd { Closed, Reset, Stalled, Failed };

// Reads a connected socket's native descriptor until the stream ends: an
// orderly close, a reset, or no byte for waitMs.
StreamEnd readToEnd(qintptr descriptor, int waitMs, qint64 *received)
{
    char chunk[64 * 1024];
    for (;;) {
#ifdef Q_OS_WIN
        const SOCKET s = SOCKET(descriptor);
        const int n = ::recv(s, chunk, int(sizeof chunk), 0);
        const int error = n < 0 ? WSAGetLastError() : 0;
        const bool wouldBlock = error == WSAEWOULDBLOCK;
        const bool reset = error == WSAECONNRESET || error == WSAECONNABORTED;
#else
        const int s = int(descriptor);
        const auto n = ::recv(s, chunk, sizeof chunk, 0);
        const int error = n < 0 ? errno : 0;
        const bool wouldBlock = error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
        const bool reset = error == ECONNRESET;
#endif
        if (n > 0) {
            *received += n;
            continue;
        }
        if (n == 0)
            return StreamEnd::Closed;
        if (reset)
            return StreamEnd::Reset;
        if (!wouldBlock)
            return StreamEnd::Failed;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
        if (::select(int(s + 1), &readable, nullptr, nullptr, &tv) == 0)
            return StreamEnd::Stalled;
    }
}

// A loopback port with nobody listening on it.
quint16 closedPort()
{
    // The system picks a free port, and the server gives it up again on return. A connection to it
    // is then refused, as long as no other program takes the port in between.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QString loopback(quint16 port)
{
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

// One step of the client in a read scenario.
struct Op
{
    // Line, Empty and Raises each make one ReadLn call and state its outcome. IsConnected and
    // IsClosed just query the client, and Sleep lets the server's script run on without a read.
    enum Kind { Line, Empty, Raises, IsConnected, IsClosed, Sleep } kind;
    // The expected result of a Line read: with the leading STX, without the ETX that ended it.
    QByteArray line;
    // For Empty the shortest time the read may take; for Sleep the length of the pause.
    int minMs = 0;
    int maxMs = 0; // 0: no bound
};

Op line(const QByteArray &bytes)
{
    return {Op::Line, bytes, 0, 0};
}
// The rows use 450 as the lower bound for a time-out of 500 ms, which leaves 50 ms of slack for
// coarse timers.
Op empty(int minMs, int maxMs = 0)
{
    return {Op::Empty, {}, minMs, maxMs};
}
Op raises()
{
    return {Op::Raises, {}, 0, 0};
}
Op isConnected()
{
    return {Op::IsConnected, {}, 0, 0};
}
Op isClosed()
{
    return {Op::IsClosed, {}, 0, 0};
}
Op sleep(int ms)
{
    return {Op::Sleep, {}, ms, 0};
}

// The literal is split because a hex escape swallows all hex digits that follow: "\x02012345"
// would be one oversized escape instead of STX and six digits.
const QByteArray Frame = QByteArrayLiteral("\x02"
                                           "012345"
                                           "\x03");

// The text of a literal with every byte it holds, NULs among them.
template<qsizetype N>
QString latin1(const char (&text)[N])
{
    return QString::fromLatin1(text, N - 1);
}

// Name look-ups that hang until the test lets them go, one at a time and
// name by name, and that count how often each name was looked up. They
// answer with the loopback address.
class HangingLookUps
{
public:
    // The function set here is static to TcpClient and so serves every client until the destructor
    // replaces it. It captures the shared state by value instead of this, so a look-up that is
    // still running keeps the state alive.
    HangingLookUps()
    {
        TcpClient::setNameLookup([state = m_state](const QString &name) {
            std::unique_lock lock(state->mutex);
            // Counted before the wait, so calls() shows a look-up while it still hangs.
            ++state->calls[name];
            // The wait gives up the mutex, so look-ups of other names can get in and hang beside
            // this one. The predicate is tested first: a pass handed out beforehand lets the
            // look-up through at once. After 60 s it returns anyway, so a forgotten one does not
            // hang for good.
            state->changed.wait_for(lock, std::chrono::seconds(60),
                                    [&] { return state->allFree || state->passes.value(name) > 0; });
            // Uses up one pass, so one letOneGo() frees one look-up. After allFree or the time
            // limit there may be no pass, and the check keeps the count from going negative.
            if (state->passes.value(name) > 0)
                --state->passes[name];
            return QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)};
        });
    }
    // Frees every look-up, then waits up to 10 s for TcpClient to report none running. The tests
    // compare lookupsRunning() with exact numbers, so one left over here would upset the next
    // test. The look-up function is reset after that.
    ~HangingLookUps()
    {
        {
            // The block ends the lock before the notification, so a woken look-up does not run
            // straight into a held mutex.
            const std::lock_guard lock(m_state->mutex);
            m_state->allFree = true;
        }
        m_state->changed.notify_all();
        const QDeadlineTimer deadline(10000);
        while (TcpClient::lookupsRunning() > 0 && !deadline.hasExpired())
            QThread::msleep(10);
        TcpClient::setNameLookup({});
    }

    // Gives 0 for a name not looked up yet, as value() neither fails nor inserts an entry.
    int calls(const QString &name) const
    {
        const std::lock_guard lock(m_state->mutex);
        return m_state->calls.value(name);
    }
    // Lets one look-up of name return, a running one or the next.
    void letOneGo(const QString &name)
    {
        {
            const std::lock_guard lock(m_state->mutex);
            // Passes add up, and one given before its look-up begins is kept. A test can therefore
            // let a look-up go in advance and then call Connect() on the same thread.
            ++m_state->passes[name];
        }
        // Look-ups of all names wait on one condition variable. Waking a single waiter could hit
        // one of another name, which would go back to sleep while the right one hangs on.
        m_state->changed.notify_all();
    }

private:
    struct State
    {
        // Guards the counters, the passes and the flag below.
        std::mutex mutex;
        std::condition_variable changed;
        QHash<QString, int> calls;
        QHash<QString, int> passes;
        bool allFree = false;
    };
    // Shared with the look-ups, which may outlive the test that made them.
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace

// Lets the data tables carry these types as columns, which QFETCH reads back by type. The macro
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(PeerScript)
Q_DECLARE_METATYPE(QList<Op>)

class TestTcpClient : public QObject
{
    Q_OBJECT

private slots:
    void parseAddress_data();
    void parseAddress();
    void connectFails_data();
    void connectFails();
    void connectTimesOut();
    void controlBytesInAddress_data();
    void controlBytesInAddress();
    void lookUpSharedWhileItRuns();
    void lookUpPerName();
    void lookUpAgainOnceReturned();
    void connects_data();
    void connects();
    void reads_data();
    void reads();
    void newConnectionEmptiesBuffer();
    void peerThatNeverStops_data();
    void peerThatNeverStops();
    void writes();
    void writeAfterPeerClosed();
    void abandonedConnectionIsReset();
};

void TestTcpClient::parseAddress_data()
{
    // Rows without a port expect 23, the default that parseAddress() passes in. For invalid rows
    // host and port are fillers that are not compared.
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("IPv4") << "192.168.1.5" << true << "192.168.1.5" << 23;
    QTest::newRow("IPv4 with port") << "192.168.1.5:4001" << true << "192.168.1.5" << 4001;
    QTest::newRow("name") << "sign-3.local" << true << "sign-3.local" << 23;
    QTest::newRow("name with port") << "sign-3.local:1023" << true << "sign-3.local" << 1023;
    // Blanks around an address are dropped. Other white space is not: the rows with a tab, CR or
    // LF expect an invalid address.
    QTest::newRow("blanks around") << "  10.0.0.1:2323 " << true << "10.0.0.1" << 2323;
    QTest::newRow("bracketed IPv6 with port") << "[::1]:2323" << true << "::1" << 2323;
    QTest::newRow("bracketed IPv6") << "[fe80::1]" << true << "fe80::1" << 23;
    QTest::newRow("bare IPv6") << "::1" << true << "::1" << 23;
    // The last group must not be taken for a port: without brackets, an address with several
    // colons is a host as a whole and gets the default port.
    QTest::newRow("bare long IPv6") << "fe80::2:1" << true << "fe80::2:1" << 23;
    QTest::newRow("highest port") << "h:65535" << true << "h" << 65535;
    QTest::newRow("empty") << "" << false << "" << 0;
    QTest::newRow("blanks only") << "   " << false << "" << 0;
    QTest::newRow("port missing") << "host:" << false << "" << 0;
    QTest::newRow("port zero") << "host:0" << false << "" << 0;
    QTest::newRow("port too big") << "host:65536" << false << "" << 0;
    QTest::newRow("port not a number") << "host:23a" << false << "" << 0;
    // Number conversions commonly accept a leading plus, so the parser has to insist on digits.
    QTest::newRow("port with sign") << "host:+23" << false << "" << 0;
    QTest::newRow("host missing") << ":23" << false << "" << 0;
    QTest::newRow("bracket not closed") << "[::1:23" << false << "" << 0;
    QTest::newRow("junk after bracket") << "[::1]23" << false << "" << 0;
    QTest::newRow("empty brackets") << "[]:23" << false << "" << 0;
    // Needs latin1(): from a plain literal the QString would end at the NUL, and the row would
    // test the valid address 127.0.0.72.
    QTest::newRow("NUL inside") << latin1("127.0.0.72\0junk:23") << false << "" << 0;
    QTest::newRow("NUL at the end") << latin1("10.0.0.1\0") << false << "" << 0;
    QTest::newRow("tab before") << "\t10.0.0.1" << false << "" << 0;
    QTest::newRow("CR LF after") << "10.0.0.1:23\r\n" << false << "" << 0;
    // Split because the digit 1 would otherwise be read as part of the hex escape.
    QTest::newRow("DEL") << "sign\x7f"
                            "1"
                         << false << "" << 0;
    QTest::newRow("ESC in a bracket") << "[::1\x1b]:23" << false << "" << 0;
}

void TestTcpClient::parseAddress()
{
    QFETCH(QString, address);
    QFETCH(bool, valid);
    QFETCH(QString, host);
    QFETCH(int, port);
    const TcpClient::Endpoint e = TcpClient::parseAddress(address, 23);
    QCOMPARE(e.valid, valid);
    // For an invalid address the valid flag is the whole result under test.
    if (valid) {
        QCOMPARE(e.host, host);
        QCOMPARE(int(e.port), port);
    }
}

void TestTcpClient::connectFails_data()
{
    QTest::addColumn<QString>("address");
    // The port is found while the table is built and is already closed again when the row runs.
    QTest::newRow("refused") << loopback(closedPort());
    QTest::newRow("invalid port") << QStringLiteral("127.0.0.1:99999");
    QTest::newRow("no address") << QString();
}

void TestTcpClient::connectFails()
{
    QFETCH(QString, address);
    TcpClient client;
    client.setHost(address);
    // A bad address shows up here and not in setHost(), so a refused connection and an unusable
    // address fail in the same place and with the same exception type.
    QVERIFY_THROWS_EXCEPTION(ELinkError, client.Connect());
    QVERIFY(!client.Connected());
    // A client that failed to connect must refuse to write instead of dropping the command
    // silently.
    QVERIFY_THROWS_EXCEPTION(ELinkError, client.Write(SignLink::PollCommand()));
}

// A listener whose accept queue is full lets new connection attempts hang;
// Connect must give up after its time-out.
void TestTcpClient::connectTimesOut()
{
    // Nothing in this test accepts connections, so each one that completes stays in the queue and
    // takes up room there.
    QTcpServer server;
    server.setListenBacklogSize(0);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // Holds the sockets open until the test ends; closing them early could make room in the queue
    // again.
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    bool full = false;
    for (int i = 0; i < 8 && !full; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
        // A connection on the loopback normally completes at once, so one still pending after 300
        // ms is taken as the sign that the queue is full. Eight attempts without that mean the
        // system does not behave as this test needs.
        full = !fillers.back()->waitForConnected(300);
    }
    if (!full)
        QSKIP("this system completes connections beyond the listen backlog");

    TcpClient client;
    client.setHost(loopback(server.serverPort()));
    client.setConnectTimeout(500);
    QElapsedTimer clock;
    clock.start();
    QVERIFY_THROWS_EXCEPTION(ELinkError, client.Connect());
    // 450 instead of 500 allows for coarse timers. The bound also shows that the client really
    // waited and was not refused straight away.
    QVERIFY2(clock.elapsed() >= 450, qPrintable(QString::number(clock.elapsed())));
    // A connect without a bound would hang for the system's whole SYN retry.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!client.Connected());
}

// Control bytes make an address invalid wherever they are, before anything
// goes out: no look-up, no connection, and a message that shows them.
void TestTcpClient::controlBytesInAddress_data()
{
    QTest::addColumn<QString>("address"); // %1: the server's port, else Port
    QTest::addColumn<QString>("shown");   // in the message; empty: valid
    // The doubled backslash makes the expected text hold the four visible characters \x00, not a
    // NUL.
    QTest::newRow("NUL before junk") << latin1("127.0.0.72\0junk:%1") << "127.0.0.72\\x00junk:%1";
    // Has no port of its own, so the port can come from setPort() alone. An address cut at the NUL
    // would reach the server in this form too.
    QTest::newRow("NUL, Port setting") << latin1("127.0.0.72\0junk") << "127.0.0.72\\x00junk";
    QTest::newRow("NUL after the port") << latin1("127.0.0.72:%1\0") << "127.0.0.72:%1\\x00";
    QTest::newRow("tab inside") << "127.0.0.72\t:%1"
                                << "127.0.0.72\\x09:%1";
    QTest::newRow("tab before") << "\t127.0.0.72:%1"
                                << "\\x09127.0.0.72:%1";
    QTest::newRow("CR LF after") << "127.0.0.72:%1\r\n"
                                 << "127.0.0.72:%1\\x0D\\x0A";
    QTest::newRow("LF inside") << "127.0.0.72\n:%1"
                               << "127.0.0.72\\x0A:%1";
    QTest::newRow("DEL") << "127.0.0.72\x7f:%1"
                         << "127.0.0.72\\x7F:%1";
    QTest::newRow("ESC") << "\x1b[2J127.0.0.72:%1"
                         << "\\x1B[2J127.0.0.72:%1";
    // The three valid rows show that the server can be reached, so the silence in the other rows
    // is due to the control bytes.
    QTest::newRow("plain") << "127.0.0.72:%1" << QString();
    QTest::newRow("blanks around") << "  127.0.0.72:%1 " << QString();
    QTest::newRow("plain, Port setting") << "127.0.0.72" << QString();
}

void TestTcpClient::controlBytesInAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, shown);
    QTcpServer server;
    if (!server.listen(QHostAddress(QStringLiteral("127.0.0.72")), 0))
        QSKIP("no listening on 127.0.0.72 here");
    const quint16 port = server.serverPort();
    // Rows without %1 are passed through, as arg() warns when there is no place marker to fill.
    const auto withPort = [port](const QString &s) { return s.contains(u"%1") ? s.arg(port) : s; };
    // Nothing reaches the system's resolver, whatever the address holds.
    std::atomic<int> lookUps = 0;
    TcpClient::setNameLookup([&lookUps](const QString &) {
        ++lookUps;
        return QList<QHostAddress>();
    });
    // Declared after the counter and so run before the counter goes away, on the early returns of
    // failed checks too. The look-up function holds a reference to the counter and must not
    // outlive it.
    const auto restore = qScopeGuard([] { TcpClient::setNameLookup({}); });

    TcpClient client;
    client.setHost(withPort(address));
    // Set in every row, so an address without a usable port would still lead to this server.
    client.setPort(port);
    if (shown.isEmpty()) {
        client.Connect();
        QVERIFY(client.Connected());
        QVERIFY(server.waitForNewConnection(5000));
        return;
    }
    // Written out instead of using QVERIFY_THROWS_EXCEPTION because the kind and the message of
    // the exception are checked as well.
    try {
        client.Connect();
        QFAIL("connected");
    } catch (const ELinkError &e) {
        QCOMPARE(e.kind(), LinkFailure::InvalidAddress);
        QCOMPARE(e.message(), QStringLiteral("Invalid address: ") + withPort(shown));
    }
    QVERIFY(!client.Connected());
    QCOMPARE(lookUps.load(), 0);
    // A connect completes in the listener's backlog before Connect returns.
    QVERIFY(!server.waitForNewConnection(100));
}

// Attempts that give up on a look-up still running, as a stopped worker's
// do, start no look-up of their own; one that waits gets its answer.
void TestTcpClient::lookUpSharedWhileItRuns()
{
    // Declared first and so destroyed last, after the clients and the waiting thread that depend
    // on its look-ups.
    HangingLookUps lookUps;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // The top-level domain invalid is reserved and has no real hosts, so an answer can come from
    // the installed function alone.
    const QString name = QStringLiteral("sign-a.invalid");
    const QString address = QStringLiteral("%1:%2").arg(name).arg(server.serverPort());
    for (int i = 0; i < 30; ++i) {
        TcpClient client;
        client.setHost(address);
        // An interrupt check that says yes makes Connect() give up while the look-up goes on in
        // the background.
        client.setInterruptCheck([] { return true; });
        QVERIFY_THROWS_EXCEPTION(ELinkError, client.Connect());
        QVERIFY(!client.Connected());
    }
    // Polled, since the look-up runs apart from the caller and may begin after Connect() has
    // already raised. Thirty attempts must still add up to one call.
    QTRY_COMPARE(lookUps.calls(name), 1);
    QCOMPARE(TcpClient::lookupsRunning(), 1);

    std::atomic<int> checks = 0;
    std::atomic<bool> connected = false;
    // Connect() blocks until the look-up is let go, so it needs a thread of its own while the test
    // thread does that.
    std::unique_ptr<QThread> waiter(QThread::create([&] {
        TcpClient client;
        client.setHost(address);
        // Answers no, so this client keeps waiting. The count tells the test thread that the wait
        // has begun.
        client.setInterruptCheck([&checks] {
            ++checks;
            return false;
        });
        // An exception must not leave the thread function. After a failure connected stays false,
        // and the check below reports it.
        try {
            client.Connect();
            connected = client.Connected();
        } catch (const ELinkError &) {
        }
    }));
    waiter->start();
    QTRY_VERIFY(checks > 0); // it waits for the look-up
    lookUps.letOneGo(name);
    QVERIFY(waiter->wait(10000));
    QVERIFY(connected);
    // Still 1: the waiting client took the answer of the look-up that the first attempts had left
    // behind.
    QCOMPARE(lookUps.calls(name), 1);
    // Polled because the look-up may be counted out slightly after its answer has been used.
    QTRY_COMPARE(TcpClient::lookupsRunning(), 0);
}

// A name's look-up that hangs holds up no other name's.
void TestTcpClient::lookUpPerName()
{
    HangingLookUps lookUps;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const auto addressOf = [&](const QString &name) {
        return QStringLiteral("%1:%2").arg(name).arg(server.serverPort());
    };
    const QStringList names{QStringLiteral("sign-a.invalid"), QStringLiteral("sign-b.invalid"),
                            QStringLiteral("sign-c.invalid")};
    for (const QString &name : names) {
        TcpClient client;
        client.setHost(addressOf(name));
        // Gives up at once, so each round leaves one hanging look-up behind and the loop can go on
        // to the next name.
        client.setInterruptCheck([] { return true; });
        QVERIFY_THROWS_EXCEPTION(ELinkError, client.Connect());
    }
    QTRY_COMPARE(TcpClient::lookupsRunning(), 3);
    for (const QString &name : names)
        QTRY_COMPARE(lookUps.calls(name), 1);

    // b's look-up returns while a's and c's still hang, and so does that of
    // a name not looked up yet.
    lookUps.letOneGo(names[1]);
    // Three were running and one was let go, which leaves those of a and c.
    QTRY_COMPARE(TcpClient::lookupsRunning(), 2);
    const QString fresh = QStringLiteral("sign-d.invalid");
    // Handed out in advance, because Connect() below blocks this thread and nobody else could let
    // the look-up go.
    lookUps.letOneGo(fresh);
    TcpClient client;
    client.setHost(addressOf(fresh));
    client.Connect();
    QVERIFY(client.Connected());
    QVERIFY(server.waitForNewConnection(5000));
    QCOMPARE(lookUps.calls(fresh), 1);
    // The new name's look-up has come and gone; a and c still hang, and the loop below shows that
    // no name was asked for twice.
    QTRY_COMPARE(TcpClient::lookupsRunning(), 2);
    for (const QString &name : names)
        QCOMPARE(lookUps.calls(name), 1);
}

// An answer is not kept: once the look-up has returned, the next attempt
// asks again.
void TestTcpClient::lookUpAgainOnceReturned()
{
    HangingLookUps lookUps;
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QString name = QStringLiteral("sign-a.invalid");
    for (int i = 1; i <= 3; ++i) {
        // The pass waits for the look-up that Connect() starts two lines on, so it returns without
        // hanging.
        lookUps.letOneGo(name);
        TcpClient client;
        client.setHost(QStringLiteral("%1:%2").arg(name).arg(server.serverPort()));
        client.Connect();
        QVERIFY(client.Connected());
        // Grows by one per round: in the second round a kept answer would leave it at 1 instead of
        // 2.
        QCOMPARE(lookUps.calls(name), i);
        // The next round must not begin earlier, or it could share the look-up still being counted
        // out and miss a call.
        QTRY_COMPARE(TcpClient::lookupsRunning(), 0);
    }
}

void TestTcpClient::connects_data()
{
    QTest::addColumn<QString>("address");  // %1: the server's port
    QTest::addColumn<bool>("portSetting"); // the port comes from Port
    QTest::addColumn<bool>("ipv6");
    // Rows with portSetting false carry the port in the address and leave the client's port
    // setting untouched.
    QTest::newRow("IPv4 with port") << "127.0.0.1:%1" << false << false;
    QTest::newRow("IPv4, Port setting") << "127.0.0.1" << true << false;
    QTest::newRow("name") << "localhost:%1" << false << false;
    QTest::newRow("IPv6") << "[::1]:%1" << false << true;
}

void TestTcpClient::connects()
{
    QFETCH(QString, address);
    QFETCH(bool, portSetting);
    QFETCH(bool, ipv6);
    // One connection with an empty script: the server accepts, collects what arrives and waits for
    // the close. An outer list without an entry would accept nothing.
    Peer peer(QList<PeerScript>{PeerScript{}}, ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost);
    if (!peer.isListening())
        QSKIP("no IPv6 loopback here");

    TcpClient client;
    if (portSetting)
        client.setPort(peer.port());
    client.setHost(portSetting ? address : address.arg(peer.port()));
    client.Connect();
    QVERIFY(client.Connected());
    client.Write(SignLink::PollCommand());
    // Bytes arriving at this very server prove that host and port were understood, which
    // Connected() alone would not.
    QTRY_COMPARE(peer.received(), SignLink::PollCommand());
}

void TestTcpClient::reads_data()
{
    QTest::addColumn<PeerScript>("script");
    QTest::addColumn<QList<Op>>("ops");

    // A line comes back without its ETX but with its STX; the reader splits at the end mark and
    // leaves the start to its caller.
    QTest::newRow("frame at once") << PeerScript{send(Frame)}
                                   << QList<Op>{line("\x02"
                                                     "012345"),
                                                isConnected()};
    // Both frames may arrive in one go, so the first read must leave the second frame in the
    // buffer for the next.
    QTest::newRow("two frames at once") << PeerScript{send("\x02"
                                                           "111"
                                                           "\x03"
                                                           "\x02"
                                                           "222"
                                                           "\x03")}
                                        << QList<Op>{line("\x02"
                                                          "111"),
                                                     line("\x02"
                                                          "222")};
    // The end comes after about 200 ms, inside the 500 ms of a single read, so one call returns
    // the joined line.
    QTest::newRow("split within the time-out") << PeerScript{send("\x02"
                                                                  "01"),
                                                             send("2345"
                                                                  "\x03",
                                                                  200)}
                                               << QList<Op>{line("\x02"
                                                                 "012345")};
    // A time-out is an empty result, not an exception, and leaves the connection open.
    QTest::newRow("nothing") << PeerScript{} << QList<Op>{empty(450), isConnected()};
    // The first read gives up and keeps 02 31 32; the second finds the rest.
    QTest::newRow("split across the time-out") << PeerScript{send("\x02"
                                                                  "12"),
                                                             send("3456"
                                                                  "\x03",
                                                                  900)}
                                               << QList<Op>{empty(450), line("\x02"
                                                                             "123456")};
    // A wait that began in time but ends after it: the end came too late for
    // this read and is the next one's.
    QTest::newRow("end after the time-out") << PeerScript{send("\x02", 300), send("123456"
                                                                                  "\x03",
                                                                                  400)}
                                            << QList<Op>{empty(450), line("\x02"
                                                                          "123456")};
    // Bytes every 300 ms without an end: the read gives up once its time is
    // gone instead of waiting for the trickle to stop (after about 3 s).
    QTest::newRow("trickle") << PeerScript{send("\x02"),   send("1", 300), send("2", 300),   send("3", 300),
                                           send("4", 300), send("5", 300), send("6", 300),   send("7", 300),
                                           send("8", 300), send("9", 300), send("\x03", 300)}
                             << QList<Op>{empty(450, 2500), sleep(3500),
                                          line("\x02"
                                               "123456789")};
    // STX and ten digits make 11 bytes, exactly the limit passed to ReadLn. The ETX does not count
    // towards it.
    QTest::newRow("eleven before the ETX") << PeerScript{send("\x02"
                                                              "1234567890"
                                                              "\x03")}
                                           << QList<Op>{line("\x02"
                                                             "1234567890")};
    // Nothing that follows could make a line of these: too long at once.
    QTest::newRow("twelve and no ETX") << PeerScript{send("\x02"
                                                          "12345678901")}
                                       << QList<Op>{raises(), isConnected()};
    // At 11 bytes the next one could still be the ETX, so the read waits out its time instead of
    // raising. One byte more, as in the row above, settles it at once.
    QTest::newRow("eleven and no ETX") << PeerScript{send("\x02"
                                                          "1234567890")}
                                       << QList<Op>{empty(450), isConnected()};
    // An ETX does not save a line of 12 bytes. The failed read does not skip it either: the good
    // frame that follows after 300 ms stays behind it, and the second read raises too.
    QTest::newRow("twelve before the ETX") << PeerScript{send("\x02"
                                                              "12345678901"
                                                              "\x03"),
                                                         send(Frame, 300)}
                                           << QList<Op>{raises(), sleep(600), raises(), isConnected()};
    // The partial line stays unread, so the client still counts as connected.
    QTest::newRow("closed with a partial line") << PeerScript{send("\x02"
                                                                   "12"),
                                                              hangUp()}
                                                << QList<Op>{raises(), isConnected(), raises()};
    // A reset by the peer is a close like any other: no failure.
    QTest::newRow("reset by the peer") << PeerScript{send(Frame), resetConnection(100)}
                                       << QList<Op>{line("\x02"
                                                         "012345"),
                                                    sleep(300), isClosed(), raises()};
    // An unread line keeps the client connected after the peer has gone. Asking twice shows that
    // the query does not use the line up; once it has been read, the client counts as closed and
    // the next read raises.
    QTest::newRow("closed with a line buffered") << PeerScript{send(Frame), hangUp()}
                                                 << QList<Op>{sleep(300),
                                                              isConnected(),
                                                              isConnected(),
                                                              line("\x02"
                                                                   "012345"),
                                                              isClosed(),
                                                              raises()};
}

void TestTcpClient::reads()
{
    QFETCH(PeerScript, script);
    QFETCH(QList<Op>, ops);
    // The script's delays begin when the server accepts, and the first read starts right after
    // Connect(), so the two clocks run nearly together.
    Peer peer(QList<PeerScript>{script});
    TcpClient client;
    client.setHost(loopback(peer.port()));
    client.Connect();

    for (qsizetype i = 0; i < ops.size(); ++i) {
        const Op &op = ops.at(i);
        const QByteArray step = "step " + QByteArray::number(i);
        // Started anew for each step, so the bounds apply to a single read and not to the whole
        // scenario.
        QElapsedTimer clock;
        clock.start();
        const auto took = [&] { return step + " took " + QByteArray::number(clock.elapsed()); };
        switch (op.kind) {
        case Op::Line:
            // All reads use a time-out of 500 ms and a limit of 11 bytes; the delays and lengths
            // in the table are chosen around these two numbers.
            QVERIFY2(client.ReadLn(SignLink::Etx, 500, 11) == op.line, step.constData());
            break;
        case Op::Empty: {
            QVERIFY2(client.ReadLn(SignLink::Etx, 500, 11).isEmpty(), step.constData());
            // Read once, so that both bounds judge the same value.
            const qint64 ms = clock.elapsed();
            QVERIFY2(ms >= op.minMs, took().constData());
            QVERIFY2(op.maxMs == 0 || ms <= op.maxMs, took().constData());
            break;
        }
        case Op::Raises:
            QVERIFY_THROWS_EXCEPTION(ELinkError, client.ReadLn(SignLink::Etx, 500, 11));
            break;
        case Op::IsConnected:
            QVERIFY2(client.Connected(), step.constData());
            break;
        case Op::IsClosed:
            QVERIFY2(!client.Connected(), step.constData());
            break;
        case Op::Sleep:
            QThread::msleep(op.minMs);
            break;
        }
    }
}

// Bytes left from one connection are gone once the next one opens.
void TestTcpClient::newConnectionEmptiesBuffer()
{
    // The second script runs when the first connection has been closed by the client, so the test
    // also depends on Connect() dropping the old connection.
    Peer peer(QList<PeerScript>{{send("\x02"
                                      "12")},
                                {send("345"
                                      "\x03")}});
    TcpClient client;
    client.setHost(loopback(peer.port()));
    client.Connect();
    // Times out with STX, 1 and 2 held in the buffer, which is the state the next Connect() has to
    // clear.
    QCOMPARE(client.ReadLn(SignLink::Etx, 500, 11), QByteArray());
    client.Connect();
    // With the old bytes kept, this read would return STX and 12345.
    QCOMPARE(client.ReadLn(SignLink::Etx, 500, 11), QByteArray("345"));
}

// However much the peer sends, the client holds a few lines' worth; a line
// too long for the reader is the overlong case at once.
void TestTcpClient::peerThatNeverStops_data()
{
    QTest::addColumn<QByteArray>("unit"); // sent again and again
    QTest::addColumn<QByteArray>("line"); // what every read returns; empty: it raises
    // The first unit holds no ETX, so 11 bytes are soon passed without an end and each read
    // raises. With the second, each read must return one whole frame.
    QTest::newRow("no ETX") << QByteArray("0123456789") << QByteArray();
    QTest::newRow("frames") << Frame
                            << QByteArray("\x02"
                                          "012345");
}

void TestTcpClient::peerThatNeverStops()
{
    QFETCH(QByteArray, unit);
    QFETCH(QByteArray, line);
    // Far above the few bytes a read needs, yet far below what the peer sends, so a client that
    // takes in everything on offer is told apart clearly.
    constexpr qsizetype MaxHeld = 64 * 1024;
    Peer peer(QList<PeerScript>{{sendForever(unit)}});
    TcpClient client;
    client.setHost(loopback(peer.port()));
    client.Connect();
    // More than 262144 bytes have left the peer before the first read, so there is plenty for the
    // client to take in if it does not limit itself.
    QTRY_VERIFY_WITH_TIMEOUT(peer.sent() > 4 * MaxHeld, 10000);
    for (int i = 0; i < 20; ++i) {
        if (line.isEmpty())
            QVERIFY_THROWS_EXCEPTION(ELinkError, client.ReadLn(SignLink::Etx, 500, 11));
        else
            QCOMPARE(client.ReadLn(SignLink::Etx, 500, 11), line);
        // An overlong line is reported by the exception, but the connection stays up and later
        // reads meet the same case again.
        QVERIFY(client.Connected());
        // Checked after every read, since reading is when the client could pull in more than it
        // hands out.
        QVERIFY2(client.bufferedBytes() < MaxHeld, qPrintable(QString::number(client.bufferedBytes())));
        QThread::msleep(10);
    }
    QVERIFY(peer.sent() > 4 * MaxHeld);
}

void TestTcpClient::writes()
{
    Peer peer(QList<PeerScript>{PeerScript{}});
    TcpClient client;
    client.setHost(loopback(peer.port()));
    client.Connect();
    client.Write(SignLink::PollCommand());
    client.Write(SignLink::ResetCommand());
    // Polled, as the two writes may arrive separately; the sum also checks their order.
    QTRY_COMPARE(peer.received(), SignLink::PollCommand() + SignLink::ResetCommand());

    client.Disconnect();
    // Seen from the other end: the server noticed the close, so Disconnect() did more than change
    // the client's own state.
    QTRY_COMPARE(peer.closedByClient(), 1);
    QVERIFY(!client.Connected());
    QVERIFY_THROWS_EXCEPTION(ELinkError, client.Write(SignLink::PollCommand()));
    client.Disconnect(); // again: nothing to close
    QVERIFY(!client.Connected());
}

void TestTcpClient::writeAfterPeerClosed()
{
    // The server closes as soon as it has accepted and sends nothing, so no unread line can keep
    // the client connected.
    Peer peer(QList<PeerScript>{PeerScript{hangUp()}});
    TcpClient client;
    client.setHost(loopback(peer.port()));
    client.Connect();
    // The close reaches the client some time after Connect() returns. Connected() has to notice it
    // by itself, as no read or write is made here.
    QTRY_VERIFY(!client.Connected());
    QVERIFY_THROWS_EXCEPTION(ELinkError, client.Write(SignLink::PollCommand()));
}

// A connection given up on must not deliver what it still holds: a peer
// that reads slowly would otherwise get the queued bytes (a reset among
// them) long after a new connection has taken over. The close is a reset.
void TestTcpClient::abandonedConnectionIsReset()
{
#ifdef Q_OS_WIN
    // Windows closes a socket that lingers for 0 s with a reset; Wine's
    // closesocket sends what is queued and an orderly end whatever it says.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        QSKIP("Wine closes every socket in order");
#endif
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    TcpClient client;
    client.setHost(loopback(server.serverPort()));
    client.Connect();
    QVERIFY(server.waitForNewConnection(5000));
    // No event loop runs while the peer's socket is held, so nothing reads
    // it until readToEnd.
    const std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    QVERIFY(peer);

    // More than both sides' buffers take: the send times out with bytes
    // still queued on the client's side.
    const QByteArray flood(64 * 1024 * 1024, 'x');
    try {
        client.Write(flood);
        QFAIL("a peer that does not read took every byte");
    } catch (const ELinkError &e) {
        QCOMPARE(e.kind(), LinkFailure::TimedOut);
    }
    client.Disconnect();

    qint64 received = 0;
    // What reached the peer's buffer before the close is read, then the
    // reset: nothing that was still queued comes after it.
    QCOMPARE(readToEnd(peer->socketDescriptor(), 5000, &received), StreamEnd::Reset);
    QVERIFY(!client.Connected());
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestTcpClient)
#include "tst_tcpclient.moc"
