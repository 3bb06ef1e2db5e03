/*
 * Measures a separately started program from outside: its CPU time from /proc, and its polls from
 * the bytes the kernel counts on its TCP connections to the devices. XServer supplies the display
 * that runProgram needs. runProgram writes the configuration, starts the program, presses Connect
 * through xdotool and waits until every port has delivered bytes. After the warm-up it reads all
 * counters twice, durationMs apart, and reports the differences. Both readings must come before
 * the program is stopped, since its /proc entries and connections end with it.
 */
#include "program.h"

#include "floor.h"

#include "measure.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// Applies to each start-up step separately, such as starting a process, one xdotool call or the
// wait for first replies, not to their sum.
constexpr int StartTimeoutMs = 10000;
// A reply of a working device: STX, six digits, ETX.
constexpr int ReplyBytes = 8;
// The kernel's number for an established TCP connection.
constexpr int TcpEstablished = 1;

// Runs a tool to its end; true when it succeeded, with its standard output
// in *out.
bool runTool(const QString &tool, const QStringList &args, const QProcessEnvironment &env, int timeoutMs,
             QString *out = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(tool, args);
    // A tool that could not be started also fails here, as waitForFinished() then returns false.
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(1000);
        return false;
    }
    if (out)
        *out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    return true;
}

// CPU time of every thread of process pid, in ns (the first field of each
// thread's schedstat), and its kernel part from stat, in clock ticks.
qint64 processCpuNs(qint64 pid)
{
    qint64 ns = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    // Only threads alive at this moment are listed, so a thread that ends between two calls is
    // absent from the second sum. One that ends before its file is opened adds nothing.
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (f.open(QIODevice::ReadOnly))
            ns += f.readAll().split(' ').value(0).toLongLong();
    }
    return ns;
}

// The main thread's id equals the process id on Linux, so runProgram passes pid twice to get it.
qint64 threadCpuNs(qint64 pid, qint64 tid)
{
    QFile f(QStringLiteral("/proc/%1/task/%2/schedstat").arg(pid).arg(tid));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toLongLong() : 0;
}

qint64 processSysUs(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    // stime is field 15, the 13th after the name's closing parenthesis.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    const long hz = sysconf(_SC_CLK_TCK);
    // Multiplying first keeps the fraction of a second: 7 ticks at 100 per second are 70000 us,
    // where dividing first would give 0.
    return hz > 0 ? fields.value(12).toLongLong() * 1000000 / hz : 0;
}

} // namespace

QString writeConfig(const QString &folder, const QStringList &addresses)
{
    // Four signs with two addresses each: slot 5 goes to sign 2, address 1. Addresses past the
    // eighth are ignored, and missing ones leave their entry as FloorSign made it.
    QList<FloorSign> signs(4);
    for (int slot = 0; slot < addresses.size() && slot < 8; ++slot)
        signs[slot / 2].addresses[slot % 2] = addresses.at(slot);
    return writeFloorConfig(folder, signs);
}

// Ends with either m_display or m_error set; runProgram takes an empty display as the sign of
// failure.
XServer::XServer()
{
    // Xvfb writes the display number it took to the given descriptor.
    m_process.start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                     QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                     QStringLiteral("-noreset")});
    if (!m_process.waitForStarted(StartTimeoutMs)) {
        m_error = QStringLiteral("cannot start Xvfb: %1").arg(m_process.errorString());
        return;
    }
    // The number may arrive in pieces, so only a complete line counts. The timeout applies to each
    // wait, which also fails if the server exits.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(StartTimeoutMs)) {
            m_error = QStringLiteral("Xvfb gave no display");
            return;
        }
    }
    // A line holding 99 becomes ":99", the form DISPLAY expects.
    m_display = u':' + QString::fromLatin1(m_process.readLine()).trimmed();
}

XServer::~XServer()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished(5000);
}

// The result runs parallel to ports. -1 means no established connection to that port was found,
// and every entry stays -1 if the query cannot be sent. The query is not limited to one process,
// so nothing but the measured program should connect to these ports.
QList<qint64> bytesReceivedFrom(const QList<quint16> &ports)
{
    QList<qint64> bytes(ports.size(), -1);
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return bytes;
    // Netlink expects the request right behind its header in one message, and nlmsg_len covers
    // both.
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    // A mask with one bit per state number: state 1 gives 1 << 1 = 2.
    query.request.idiag_states = 1U << TcpEstablished;
    // Asks for tcp_info with each socket; attribute numbers start at 1 but mask bits at 0, hence
    // the minus one.
    query.request.idiag_ext = 1U << (INET_DIAG_INFO - 1);
    if (::send(fd, &query, sizeof query, 0) != ssize_t(sizeof query)) {
        ::close(fd);
        return bytes;
    }
    // Message headers are read in place, so the buffer needs their alignment.
    alignas(nlmsghdr) char buffer[32768];
    for (bool done = false; !done;) {
        // A dump can span several datagrams, each with several messages; the outer loop goes on
        // until the kernel sends NLMSG_DONE.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        int left = int(n);
        for (auto *h = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            const auto *msg = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
            // On the program's end of a connection the device's port is the remote one. The
            // device's own end, also on this machine, has it as source port and so is not counted
            // twice.
            const qsizetype port = ports.indexOf(ntohs(msg->id.idiag_dport));
            if (port < 0 || msg->id.idiag_dst[0] != htonl(INADDR_LOOPBACK))
                continue;
            int attrLeft = int(h->nlmsg_len - NLMSG_LENGTH(sizeof *msg));
            for (auto *a = reinterpret_cast<rtattr *>(const_cast<inet_diag_msg *>(msg) + 1); RTA_OK(a, attrLeft);
                 a = RTA_NEXT(a, attrLeft)) {
                // The kernel's tcp_info may be shorter or longer than the one compiled in. It has
                // to reach this field, and the copy takes the smaller of both sizes.
                constexpr size_t need = offsetof(tcp_info, tcpi_bytes_received) + sizeof(__u64);
                if (a->rta_type != INET_DIAG_INFO || RTA_PAYLOAD(a) < need)
                    continue;
                tcp_info info{};
                std::memcpy(&info, RTA_DATA(a), qMin<size_t>(RTA_PAYLOAD(a), sizeof info));
                // The maximum turns the -1 marker into 0 before adding, and several connections to
                // one port add up: -1, then 80, then 120 after another 40.
                bytes[port] = qMax<qint64>(bytes[port], 0) + qint64(info.tcpi_bytes_received);
            }
        }
    }
    ::close(fd);
    return bytes;
}

PollRun runProgram(const QString &program, const XServer &x, const QStringList &addresses, const QList<quint16> &ports,
                   int warmupMs, int durationMs)
{
    PollRun run;
    run.devices = int(ports.size());
    if (x.display().isEmpty()) {
        run.error = x.error();
        return run;
    }
    // Declared before the process object, so the folder outlives it.
    QTemporaryDir dir;
    run.error = dir.isValid() ? writeConfig(dir.path(), addresses) : QStringLiteral("no temporary folder");
    if (!run.error.isEmpty())
        return run;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config-home")));
    // Keeps Qt's X11 session management from contacting the surrounding desktop's session.
    env.remove(QStringLiteral("SESSION_MANAGER"));
    QProcess pilvo;
    pilvo.setWorkingDirectory(dir.path());
    pilvo.setProcessEnvironment(env);
    pilvo.setProcessChannelMode(QProcess::MergedChannels);
    pilvo.start(program, {});
    // Asks the program to end first and kills it only after 5 s; the last wait collects the killed
    // process.
    const auto stop = [&] {
        pilvo.terminate();
        if (!pilvo.waitForFinished(5000))
            pilvo.kill();
        pilvo.waitForFinished(5000);
    };
    if (!pilvo.waitForStarted(StartTimeoutMs)) {
        run.error = QStringLiteral("cannot start %1: %2").arg(program, pilvo.errorString());
        return run;
    }
    const qint64 pid = pilvo.processId();

    // Enter that no control takes goes to "Connect".
    QString windows;
    // search waits for a visible window and prints one window id per line; the first is then
    // focused and sent the key. The second call runs only if the first succeeded.
    const bool pressed = runTool(QStringLiteral("xdotool"),
                                 {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                  QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"),
                                  QStringLiteral("^Pilvo")},
                                 env, StartTimeoutMs, &windows)
                      && runTool(QStringLiteral("xdotool"),
                                 {QStringLiteral("windowfocus"), QStringLiteral("--sync"), windows.section(u'\n', 0, 0),
                                  QStringLiteral("key"), QStringLiteral("Return")},
                                 env, StartTimeoutMs);
    if (!pressed) {
        run.error = QStringLiteral("could not press Connect (xdotool)");
        stop();
        return run;
    }
    const qint64 deadline = Bench::monotonicNs() + qint64(StartTimeoutMs) * 1000000;
    for (;;) {
        const QList<qint64> bytes = bytesReceivedFrom(ports);
        // -1 is a port without a connection and 0 one without a reply yet, so both keep the loop
        // waiting.
        if (std::all_of(bytes.begin(), bytes.end(), [](qint64 b) { return b > 0; }))
            break;
        if (Bench::monotonicNs() > deadline) {
            run.error = QStringLiteral("the program did not poll every device within %1 s").arg(StartTimeoutMs / 1000);
            stop();
            return run;
        }
        QThread::msleep(50);
    }
    QThread::msleep(warmupMs);

    // Both rounds read the counters in the same order, with the clock last, so each difference
    // spans nearly the same time.
    const QList<qint64> bytes0 = bytesReceivedFrom(ports);
    const qint64 cpu0 = processCpuNs(pid);
    const qint64 main0 = threadCpuNs(pid, pid);
    const qint64 sys0 = processSysUs(pid);
    const qint64 t0 = Bench::monotonicNs();
    QThread::msleep(durationMs);
    const QList<qint64> bytes1 = bytesReceivedFrom(ports);
    const qint64 cpu1 = processCpuNs(pid);
    const qint64 main1 = threadCpuNs(pid, pid);
    const qint64 sys1 = processSysUs(pid);
    const qint64 t1 = Bench::monotonicNs();
    stop();

    for (int i = 0; i < ports.size(); ++i) {
        // 800 bytes before and 1600 after are 100 polls. A port without a connection at the start,
        // or whose count fell, as after a reconnect, gives 0.
        const qint64 polls = bytes1[i] >= bytes0[i] && bytes0[i] >= 0 ? (bytes1[i] - bytes0[i]) / ReplyBytes : 0;
        run.perDevice.append(polls);
        run.polls += polls;
    }
    run.cpuUs = (cpu1 - cpu0) / 1000;
    run.sysUs = sys1 - sys0;
    run.mainThreadUs = (main1 - main0) / 1000;
    // Uses the measured time, as msleep may last longer than durationMs and the reads take time
    // too.
    run.seconds = double(t1 - t0) / 1e9;
    return run;
}
