// The bytes a sign device sends, over a real loopback connection into the
// client's ReadLn, then through the reply validation to the running time.
// The channel is the worker's and travels beside the reading.
//
// Input: byte 0 picks whether the peer hangs up after its last byte
// (bit 3; bits 0-2 are not used); byte 1 the number of split points
// (mod 9); then one byte per split point: bits 0-3 the length of the piece,
// bits 4-5 the pause before it (none, 2 ms, longer than a read's time-out,
// 8 ms). The remaining bytes are what the peer sends, the last piece being
// whatever the split points leave.
//
// Each read's result must be one the stream allows: a line equal to the
// bytes up to the first ETX (at most 11 of them), a time-out that keeps the
// bytes, the overlong-line error (more than 11 bytes before the ETX, or
// more than 11 and no ETX to come) or the closed error. An empty result does
// not tell an empty line from a time-out, so the model follows every stream
// position still possible.

#include "fuzz_check.h"

#include "link/signlink.h"
#include "link/tcpclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>

namespace {

constexpr int ShortTimeoutMs = 10;    // reads that may well time out
constexpr int StrictTimeoutMs = 1000; // reads whose line is already sent
constexpr int LongPauseMs = ShortTimeoutMs + 15;
constexpr int MaxLongPauses = 3;

struct Piece
{
    int pauseMs = 0;
    QByteArray bytes;
};

struct Job
{
    QList<Piece> pieces;
    bool hangUp = false;
};

// The device: a server in its own thread that plays one job per connection
// and keeps the connection until the client is done with it.
class Peer : public QThread
{
public:
    Peer()
    {
        start();
        m_ready.acquire();
        FUZZ_CHECK(m_port != 0);
    }
    ~Peer() override
    {
        m_quit = true;
        m_jobReady.release();
        wait();
    }

    quint16 port() const { return m_port; }

    void begin(const Job &job)
    {
        m_job = job;
        m_sent = 0;
        m_hangingUp = false;
        m_stop = false;
        m_jobReady.release();
    }
    // Bytes of the stream that are on their way, in order.
    int sent() const { return m_sent.load(); }
    bool hangingUp() const { return m_hangingUp.load(); }
    bool played() const { return m_played.load(); }
    // After the client has let go of the connection.
    void end()
    {
        m_stop = true;
        m_clientDone.release();
        m_jobDone.acquire();
        m_played = false;
    }

protected:
    void run() override
    {
        QTcpServer server;
        server.setProxy(QNetworkProxy::NoProxy);
        if (server.listen(QHostAddress(QHostAddress::LocalHost), 0))
            m_port = server.serverPort();
        m_ready.release();
        if (m_port == 0)
            return;
        for (;;) {
            m_jobReady.acquire();
            if (m_quit)
                return;
            FUZZ_CHECK(server.waitForNewConnection(10000));
            std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
            FUZZ_CHECK(socket);
            play(*socket);
            m_played = true;
            m_clientDone.acquire();
            socket->abort();
            m_jobDone.release();
        }
    }

private:
    void play(QTcpSocket &socket)
    {
        for (const Piece &piece : std::as_const(m_job.pieces)) {
            if (m_stop)
                return;
            if (piece.pauseMs > 0)
                QThread::msleep(piece.pauseMs);
            if (!piece.bytes.isEmpty()) {
                if (socket.write(piece.bytes) != piece.bytes.size())
                    return;
                while (socket.bytesToWrite() > 0) {
                    if (!socket.waitForBytesWritten(5000))
                        return;
                }
            }
            // Handed to the kernel: on the loopback that is in the
            // client's receive queue.
            m_sent += int(piece.bytes.size());
        }
        if (m_job.hangUp && !m_stop) {
            m_hangingUp = true;
            socket.disconnectFromHost();
            if (socket.state() != QAbstractSocket::UnconnectedState)
                socket.waitForDisconnected(1000);
        }
    }

    Job m_job;
    QSemaphore m_ready;
    QSemaphore m_jobReady;
    QSemaphore m_clientDone;
    QSemaphore m_jobDone;
    std::atomic<quint16> m_port = 0;
    std::atomic<int> m_sent = 0;
    std::atomic<bool> m_hangingUp = false;
    std::atomic<bool> m_played = false;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_quit = false;
};

struct Fixture
{
    Fixture() : app(argc, argv)
    {
        client.setHost(QStringLiteral("127.0.0.1"));
        client.setPort(peer.port());
        client.setConnectTimeout(10000);
    }

    int argc = 1;
    char arg0[11] = "fuzz_reply";
    char *argv[2] = {arg0, nullptr};
    QCoreApplication app;
    Peer peer;
    TcpClient client;
};

// What the worker makes of a text it has read.
void checkReply(const QByteArray &line)
{
    const QString text = QString::fromLatin1(line);
    const QString kept = SignLink::KeptReply(text);
    FUZZ_CHECK(kept.size() <= 6);
    const bool framed = text.size() >= 2 && text.at(0) == QChar(SignLink::Stx);
    FUZZ_CHECK(kept == (framed ? text.mid(text.lastIndexOf(QChar(SignLink::Stx)) + 1, 6) : QString()));

    // A reading for every framed reply with anything after its last STX,
    // however odd; none for the rest.
    const std::optional<qint32> seconds = SignLink::secondsOf(kept);
    FUZZ_CHECK(seconds.has_value() == !kept.isEmpty());
    if (seconds) {
        const qint32 v = *looseValue(kept);
        FUZZ_CHECK(*seconds == (v / 10000) * 3600 + ((v / 100) % 100) * 60 + v % 100);
    }
}

enum class Outcome { Line, Overlong, Closed };

struct Read
{
    Outcome outcome = Outcome::Line;
    QByteArray line;
    qint64 elapsedNs = 0;
};

Read readLn(TcpClient &client, int timeoutMs)
{
    Read r;
    QElapsedTimer clock;
    clock.start();
    try {
        r.line = client.ReadLn(SignLink::Etx, timeoutMs, SignLink::MaxLineLength);
    } catch (const ELinkError &e) {
        if (e.message() == QLatin1String("Maximum line length exceeded"))
            r.outcome = Outcome::Overlong;
        else if (e.message() == QLatin1String("Connection closed"))
            r.outcome = Outcome::Closed;
        else
            qFatal("ReadLn raised an unexpected error: %s", e.what());
    } catch (...) {
        qFatal("ReadLn raised something other than ELinkError");
    }
    r.elapsedNs = clock.nsecsElapsed();
    return r;
}

Job jobFrom(const uint8_t *data, size_t size)
{
    Job job;
    const uint8_t flags = size > 0 ? data[0] : 0;
    job.hangUp = flags & 8;
    size_t at = size > 0 ? 1 : 0;
    const int splits = at < size ? data[at++] % 9 : 0;
    QList<uint8_t> specs;
    for (int i = 0; i < splits && at < size; ++i)
        specs.append(data[at++]);
    const QByteArray payload(reinterpret_cast<const char *>(data + at), qsizetype(size - at));

    qsizetype offset = 0;
    int longPauses = 0;
    for (const uint8_t step : std::as_const(specs)) {
        Piece piece;
        switch ((step >> 4) & 3) {
        case 1:
            piece.pauseMs = 2;
            break;
        case 2:
            piece.pauseMs = longPauses++ < MaxLongPauses ? LongPauseMs : 2;
            break;
        case 3:
            piece.pauseMs = 8;
            break;
        default:
            break;
        }
        piece.bytes = payload.mid(offset, step & 0x0F);
        offset += piece.bytes.size();
        job.pieces.append(piece);
    }
    job.pieces.append({0, payload.mid(offset)});
    return job;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Fixture f;

    const Job job = jobFrom(data, size);
    QByteArray stream;
    for (const Piece &p : job.pieces)
        stream += p.bytes;

    f.peer.begin(job);
    try {
        f.client.Connect();
    } catch (const ELinkError &e) {
        qFatal("loopback connect failed: %s", e.what());
    }

    const auto firstEtx = [&](qsizetype p) { return stream.indexOf(SignLink::Etx, p); };
    std::set<qsizetype> positions{0};
    bool overlongSeen = false;
    bool closedSeen = false;
    const int maxReads = int(stream.count(SignLink::Etx)) + 4 * int(job.pieces.size()) + 8;

    for (int reads = 0; reads < maxReads; ++reads) {
        const int sentBefore = f.peer.sent();
        const bool playedBefore = f.peer.played();
        // A read must not time out once its terminator has been sent.
        const auto arrived = [&](qsizetype p) {
            const qsizetype e = firstEtx(p);
            return e >= 0 && e < sentBefore;
        };
        const bool strict = std::all_of(positions.begin(), positions.end(), arrived);
        // Everything sent, no terminator left: one last read shows the bytes
        // are kept without a line, then this input is done.
        const bool lastRead = playedBefore && !job.hangUp
                           && std::none_of(positions.begin(), positions.end(),
                                           [&](qsizetype p) { return firstEtx(p) >= 0; });
        const int timeoutMs = strict ? StrictTimeoutMs : lastRead ? 2 : ShortTimeoutMs;

        const Read r = readLn(f.client, timeoutMs);
        const bool mayHaveTimedOut = r.outcome == Outcome::Line && r.line.isEmpty()
                                  && r.elapsedNs >= qint64(timeoutMs - 1) * 1000000;

        std::set<qsizetype> next;
        for (const qsizetype p : positions) {
            const qsizetype e = firstEtx(p);
            switch (r.outcome) {
            case Outcome::Line:
                if (e >= 0 && e - p <= SignLink::MaxLineLength && stream.mid(p, e - p) == r.line)
                    next.insert(e + 1);
                if (mayHaveTimedOut && !arrived(p))
                    next.insert(p);
                break;
            case Outcome::Overlong:
                // Also without any terminator: the bytes alone are too many.
                if ((e >= 0 ? e : stream.size()) - p > SignLink::MaxLineLength)
                    next.insert(p);
                break;
            case Outcome::Closed:
                if (e < 0 && f.peer.hangingUp())
                    next.insert(p);
                break;
            }
        }
        if (next.empty()) {
            qFatal("ReadLn result not allowed by the stream: outcome %d, line %s, %lld ms, "
                   "timeout %d ms, %d of %lld bytes sent",
                   int(r.outcome), r.line.toHex(' ').constData(), (long long)(r.elapsedNs / 1000000), timeoutMs,
                   sentBefore, (long long)stream.size());
        }
        positions = std::move(next);

        if (r.outcome == Outcome::Line) {
            FUZZ_CHECK(r.line.size() <= SignLink::MaxLineLength);
            checkReply(r.line);
            if (lastRead)
                break;
            continue;
        }
        // An error leaves the buffer as it was: the same error again.
        if (r.outcome == Outcome::Overlong) {
            if (overlongSeen)
                break;
            overlongSeen = true;
        } else {
            if (closedSeen)
                break;
            closedSeen = true;
        }
    }

    f.client.Disconnect();
    f.peer.end();
    return 0;
}
