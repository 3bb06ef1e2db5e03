#pragma once

// The yardstick: the least a client can do per poll. One blocking socket,
// no Qt, no threads: send the five-byte poll, read up to the ETX, again.

#include <QList>
#include <QString>
#include <QtGlobal>

struct PollRun
{
    qint64 polls = 0;      // replies read, all devices together
    qint64 badReplies = 0; // empty or malformed among them
    double seconds = 0;
    qint64 cpuUs = 0;        // of this process over the window
    qint64 sysUs = 0;        // the kernel's part of it
    qint64 mainThreadUs = 0; // the main thread's part of it
    int devices = 1;
    QList<qint64> perDevice;
    QString error;

    double pollsPerSecondPerDevice() const { return seconds > 0 ? double(polls) / seconds / devices : 0; }
    double cpuUsPerPoll() const { return polls > 0 ? double(cpuUs) / double(polls) : 0; }
    double mainThreadBusy() const { return seconds > 0 ? double(mainThreadUs) / 1e6 / seconds : 0; }
    double sysUsPerPoll() const { return polls > 0 ? double(sysUs) / double(polls) : 0; }
};

// Polls the device on 127.0.0.1:port for warmupMs unmeasured, then
// measures durationMs.
PollRun runReferenceLoop(quint16 port, int warmupMs, int durationMs);

inline constexpr char ReferenceChildFlag[] = "--reference-child";

// main() of one loop in its own process: polls the port given after the
// flag for the given warm-up and duration and prints the figures.
int referenceChildMain(int argc, char **argv);

// The reference loop on each of the given ports at once, one process each
// (the loop stays without threads); the CPU is the loops' own, summed.
PollRun runReferenceLoops(const QString &self, const QList<quint16> &ports, int warmupMs, int durationMs);
