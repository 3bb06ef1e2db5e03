/*
 * Polls devices on the loopback with a bare blocking socket and reports the poll rate and CPU
 * cost. runReferenceLoop does the work in the calling process: it connects, polls unmeasured for
 * the warm-up, then brackets the measured polls with clock and CPU readings. runReferenceLoops
 * starts the executable self once per port; each child enters through referenceChildMain, runs one
 * loop and prints five figures on a line, which the parent parses and sums. The order printed
 * there and the word indexes in the parent have to change together.
 */
#include "reference.h"

#include "measure.h"

#include <QByteArray>
#include <QProcess>

#include <cstdio>
#include <memory>
#include <vector>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char Stx = 0x02;
constexpr char Etx = 0x03;
// A brace list adds no terminating zero, so sizeof Poll is 5, exactly the bytes to send.
constexpr char Poll[] = {Stx, '0', '1', 'P', Etx};

// Closes the descriptor on every return path; a copy would close it twice, so copying is deleted.
class Socket
{
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Reads errno, so call it straight after the failing call, before another one can overwrite it.
QString lastError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

PollRun runReferenceLoop(quint16 port, int warmupMs, int durationMs)
{
    PollRun run;
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0) {
        run.error = lastError("socket");
        return run;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        run.error = lastError("connect");
        return run;
    }

    char buf[256];
    // Kept between polls: bytes that arrive behind one ETX are the start of the next reply.
    size_t have = 0; // bytes of the reply read so far
    // One poll and its reply; false when the link broke.
    const auto pollOnce = [&](bool *good) {
        // send() may take only part of the poll, so the rest is sent in further rounds.
        // MSG_NOSIGNAL makes a broken link an error return instead of a SIGPIPE that would end the
        // process.
        for (size_t sent = 0; sent < sizeof Poll;) {
            const ssize_t n = ::send(socket.fd(), Poll + sent, sizeof Poll - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        for (;;) {
            // The buffer is searched before recv(), since a complete reply left from the last read
            // would otherwise wait on the socket.
            const void *etx = std::memchr(buf, Etx, have);
            if (etx) {
                // STX at 0 and six bytes at 1 to 6 put the ETX at 7. A bare STX ETX gives 1: a bad
                // reply, but still consumed and counted as a poll.
                const size_t end = size_t(static_cast<const char *>(etx) - buf);
                // STX and six digits, as a working device sends.
                *good = end == 7 && buf[0] == Stx;
                // With 10 bytes held and the ETX at 7, two remain and move to the front; the
                // ranges may overlap, hence memmove.
                have -= end + 1;
                std::memmove(buf, buf + end + 1, have);
                return true;
            }
            // With a full buffer recv() would be asked for zero bytes and return 0, which reads
            // below as a closed link.
            if (have == sizeof buf)
                have = 0; // no terminator in sight; drop the junk
            const ssize_t n = ::recv(socket.fd(), buf + have, sizeof buf - have, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            have += size_t(n);
        }
    };

    bool good = true;
    // Widened before multiplying: 3000 ms is 3000000000 ns, more than an int holds.
    const qint64 warmEnd = Bench::monotonicNs() + qint64(warmupMs) * 1000000;
    while (Bench::monotonicNs() < warmEnd) {
        if (!pollOnce(&good)) {
            run.error = lastError("poll during warm-up");
            return run;
        }
    }

    const Bench::CpuTime cpu0 = Bench::cpuTime();
    const qint64 main0 = Bench::threadCpuUs();
    const qint64 t0 = Bench::monotonicNs();
    const qint64 end = t0 + qint64(durationMs) * 1000000;
    qint64 now = t0;
    // The reply under way at the end is still counted, so the window can run slightly over;
    // run.seconds is therefore taken from now, not from durationMs. After a broken link, now is
    // the time of the last complete reply and the figures so far are kept beside the error.
    while (now < end) {
        if (!pollOnce(&good)) {
            run.error = lastError("poll");
            break;
        }
        ++run.polls;
        if (!good)
            ++run.badReplies;
        now = Bench::monotonicNs();
    }
    const Bench::CpuTime cpu1 = Bench::cpuTime();
    run.cpuUs = cpu1.totalUs() - cpu0.totalUs();
    run.sysUs = cpu1.sysUs - cpu0.sysUs;
    run.mainThreadUs = Bench::threadCpuUs() - main0;
    run.seconds = double(now - t0) / 1e9;
    run.perDevice = {run.polls};
    return run;
}

int referenceChildMain(int argc, char **argv)
{
    // argv[1] is the flag, so the three values start at argv[2].
    if (argc < 5)
        return 2;
    const PollRun run = runReferenceLoop(quint16(QByteArray(argv[2]).toUInt()), QByteArray(argv[3]).toInt(),
                                         QByteArray(argv[4]).toInt());
    if (!run.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", run.error.toLocal8Bit().constData());
        return 1;
    }
    std::printf("%lld %lld %.6f %lld %lld\n", qlonglong(run.polls), qlonglong(run.badReplies), run.seconds,
                qlonglong(run.cpuUs), qlonglong(run.sysUs));
    return 0;
}

PollRun runReferenceLoops(const QString &self, const QList<quint16> &ports, int warmupMs, int durationMs)
{
    PollRun run;
    run.devices = int(ports.size());
    std::vector<std::unique_ptr<QProcess>> loops;
    // All loops are started before the first is waited for, so that they run side by side.
    for (const quint16 port : ports) {
        loops.push_back(std::make_unique<QProcess>());
        loops.back()->start(self, {QString::fromLatin1(ReferenceChildFlag), QString::number(port),
                                   QString::number(warmupMs), QString::number(durationMs)});
    }
    double seconds = 0;
    for (const auto &loop : loops) {
        // The limit is the loop's own running time plus 30 s: 2000 and 10000 ms allow 42 s. A
        // failed loop is left out of the sums while the others still count.
        if (!loop->waitForFinished(warmupMs + durationMs + 30000) || loop->exitCode() != 0) {
            run.error = QStringLiteral("loop process failed: %1")
                            .arg(QString::fromLocal8Bit(loop->readAllStandardError()).trimmed());
            loop->kill();
            loop->waitForFinished(5000);
            continue;
        }
        const QList<QByteArray> w = loop->readAllStandardOutput().trimmed().split(' ');
        if (w.size() < 5) {
            run.error = QStringLiteral("loop process said nothing");
            continue;
        }
        run.perDevice.append(w.at(0).toLongLong());
        run.polls += w.at(0).toLongLong();
        run.badReplies += w.at(1).toLongLong();
        // Summed for the mean below: windows of 10.0 and 10.2 s give 10.1 s.
        seconds += w.at(2).toDouble();
        run.cpuUs += w.at(3).toLongLong();
        run.sysUs += w.at(4).toLongLong();
    }
    // Each loop measured its own window; they all but coincide.
    run.seconds = run.perDevice.isEmpty() ? 0 : seconds / double(run.perDevice.size());
    return run;
}
