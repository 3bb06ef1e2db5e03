/*
 * Starts signsim as a child process, learns from its output which port it listens on, and stops it
 * when the object goes. The constructor reads the child's standard output through a pipe until the
 * ready line, then forks a drainer that takes over the read end. Both process ids are kept;
 * signsim is signalled and reaped before the drainer, because the drainer ends when it reads the
 * end of the pipe.
 */
#include "devices.h"

#include "measure.h"

#include <QByteArray>
#include <QList>

#include <stdexcept>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int StartTimeoutMs = 10000;

[[noreturn]] void fail(const QString &what)
{
    throw std::runtime_error(what.toStdString());
}

void reap(pid_t pid)
{
    // A signal can interrupt the wait; without the retry the child would stay a zombie.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

SignsimDevice::SignsimDevice(const QString &program, const QString &mode) : m_mode(mode)
{
    int out[2];
    // Close-on-exec keeps both ends out of signsim, while the copy that dup2() puts on its
    // standard output lacks the flag and survives execv().
    if (pipe2(out, O_CLOEXEC) != 0)
        fail(QStringLiteral("pipe: %1").arg(qt_error_string(errno)));

    const QByteArray path = program.toLocal8Bit();
    const QByteArray device = QByteArrayLiteral("127.0.0.1:0,") + mode.toLatin1();
    char *argv[] = {const_cast<char *>(path.constData()), const_cast<char *>("--device"),
                    const_cast<char *>(device.constData()), nullptr};
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    m_pid = fork();
    if (m_pid == 0) {
        // Only async-signal-safe calls between fork and exec. The device
        // goes when we go, however we end. Its standard input is not our
        // terminal: signsim reads control lines there.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (dup2(out[1], STDOUT_FILENO) < 0 || dup2(devNull, STDIN_FILENO) < 0)
            _exit(127);
        execv(path.constData(), argv);
        _exit(127);
    }
    // Saved before the close() calls can overwrite errno.
    const int forkError = errno;
    // While this process held a write end, the read below would see no end of the pipe after
    // signsim died.
    close(out[1]);
    close(devNull);
    if (m_pid < 0) {
        close(out[0]);
        fail(QStringLiteral("cannot start %1: %2").arg(program, qt_error_string(forkError)));
    }

    // "listening 127.0.0.1:PORT MODE", then "ready".
    QByteArray text;
    const qint64 deadline = Bench::monotonicNs() + qint64(StartTimeoutMs) * 1000000;
    while (!text.contains("ready\n")) {
        pollfd p{out[0], POLLIN, 0};
        // Recomputed on each turn, so that output arriving in small pieces still shares the one
        // deadline of 10 s.
        const int left = int((deadline - Bench::monotonicNs()) / 1000000);
        char buf[512];
        ssize_t n = 0;
        if (left <= 0 || poll(&p, 1, left) <= 0 || (n = read(out[0], buf, sizeof buf)) <= 0) {
            close(out[0]);
            kill(m_pid, SIGTERM);
            reap(m_pid);
            m_pid = -1;
            fail(QStringLiteral("signsim did not get ready; it said: %1").arg(QString::fromLocal8Bit(text)));
        }
        text.append(buf, n);
    }
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith("listening ")) {
            const QByteArray endpoint = line.split(' ').value(1);
            // From HOST:40123 this takes 40123; text that is no number gives 0, which is refused
            // below.
            m_port = quint16(endpoint.mid(endpoint.lastIndexOf(':') + 1).toUInt());
        }
    }

    m_drainer = fork();
    if (m_drainer == 0) {
        // Only async-signal-safe calls between fork and exit.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        char buf[65536];
        for (;;) {
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0 && !(n < 0 && errno == EINTR))
                _exit(0);
        }
    }
    close(out[0]);
    if (m_drainer < 0 || m_port == 0) {
        kill(m_pid, SIGTERM);
        reap(m_pid);
        m_pid = -1;
        if (m_drainer > 0)
            reap(m_drainer);
        fail(QStringLiteral("signsim gave no port: %1").arg(QString::fromLocal8Bit(text)));
    }
}

SignsimDevice::~SignsimDevice()
{
    // signsim ends with status 0 on SIGTERM; its drainer then reads the end.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        reap(m_pid);
    }
    if (m_drainer > 0)
        reap(m_drainer);
}
