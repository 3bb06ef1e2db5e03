#pragma once

// Clocks, counters and small statistics shared by the measurements.

#include <QList>
#include <QtGlobal>

namespace Bench {

// CLOCK_MONOTONIC, the same clock in every process of the machine.
qint64 monotonicNs();
// CPU time of this process, all its threads.
struct CpuTime
{
    qint64 userUs = 0;
    qint64 sysUs = 0;
    qint64 totalUs() const { return userUs + sysUs; }
};
CpuTime cpuTime();
// CPU time of the calling thread alone.
qint64 threadCpuUs();
// Milliseconds since this process was created, from /proc/self/stat (its
// start time comes in clock ticks, usually 10 ms); negative when unknown.
double msSinceProcessStart();
// A "Name:   123 kB" field of /proc/self/status in kB; -1 when missing.
qint64 procStatusKb(const char *field);
// Threads of this process whose name begins with prefix.
int threadsNamed(const char *prefix);
// Open sockets of this process.
int openSockets();

struct Stats
{
    int count = 0;
    double median = 0;
    double p99 = 0; // nearest rank: with fewer than 100 values, the maximum
    double max = 0;
};
Stats statsOf(QList<double> values);

} // namespace Bench
