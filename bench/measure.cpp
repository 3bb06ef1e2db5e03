/*
 * Reads the kernel's clocks and this process's own entries under /proc, and condenses lists of
 * samples into a few figures. nsOf and readProcFile do the raw reading; the functions around them
 * convert units and parse text. No state is kept between calls, so a caller measures an interval
 * by subtracting two readings.
 */
#include "measure.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace Bench {

namespace {

qint64 nsOf(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    // Widened before the multiplication, so the product is taken in 64 bits whatever the width of
    // tv_sec.
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// /proc files report a size of zero; read them to the end instead.
QByteArray readProcFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace

qint64 monotonicNs()
{
    return nsOf(CLOCK_MONOTONIC);
}

namespace {

qint64 usOf(const timeval &tv)
{
    return qint64(tv.tv_sec) * 1000000 + tv.tv_usec;
}

} // namespace

CpuTime cpuTime()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return {usOf(ru.ru_utime), usOf(ru.ru_stime)};
}

qint64 threadCpuUs()
{
    return nsOf(CLOCK_THREAD_CPUTIME_ID) / 1000;
}

double msSinceProcessStart()
{
    // The name in field 2 may hold blanks and parentheses; the fields we
    // want come after its last ')'. starttime is field 22, the 20th after it.
    const QByteArray stat = readProcFile(QStringLiteral("/proc/self/stat"));
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return -1;
    // Skipping the parenthesis and the blank puts field 3 at index 0, so field 22 sits at index
    // 19.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 20)
        return -1;
    bool ok = false;
    const qint64 ticks = fields.at(19).toLongLong(&ok);
    const long hz = sysconf(_SC_CLK_TCK);
    if (!ok || hz <= 0)
        return -1;
    // starttime counts from boot, suspended time included.
    const double nowMs = double(nsOf(CLOCK_BOOTTIME)) / 1e6;
    // With 100 ticks per second, 12345 ticks are 123450 ms after boot.
    return nowMs - double(ticks) * 1000.0 / double(hz);
}

qint64 procStatusKb(const char *field)
{
    const QByteArray status = readProcFile(QStringLiteral("/proc/self/status"));
    // The colon makes the match cover the whole field name, not just its beginning.
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

int threadsNamed(const char *prefix)
{
    int n = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (readProcFile(tasks.filePath(tid + QStringLiteral("/comm"))).startsWith(prefix))
            ++n;
    }
    return n;
}

int openSockets()
{
    int n = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // Links such as socket:[4711] lead to no file; QDir lists such dangling links under System.
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64];
        const QByteArray path = fds.filePath(fd).toLocal8Bit();
        const ssize_t len = readlink(path.constData(), target, sizeof target - 1);
        // readlink adds no terminating zero, so the length bounds the text.
        if (len > 0 && QByteArray(target, len).startsWith("socket:"))
            ++n;
    }
    return n;
}

Stats statsOf(QList<double> values)
{
    Stats s;
    s.count = int(values.size());
    if (values.isEmpty())
        return s;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    s.median = n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
    // 150 values give ceil(148.5) = 149, thus index 148; 50 values give rank 50, the last.
    const auto rank = qsizetype(std::ceil(0.99 * double(n)));
    s.p99 = values.at(std::clamp<qsizetype>(rank, 1, n) - 1);
    s.max = values.last();
    return s;
}

} // namespace Bench
