#pragma once

// The monitor window itself: start-up time to the window on screen, and
// peak memory with eight devices connected. Each run is a fresh process
// (this program, started again with MonitorChildFlag), since both figures
// are about a whole process from its start.

#include <QString>
#include <QStringList>

inline constexpr char MonitorChildFlag[] = "--monitor-child";

// main() of that process: the monitor's own start-up, then the figures on
// standard output.
int monitorChildMain(int argc, char **argv);

struct MonitorRun
{
    QString error;
    double shownMs = -1;   // process start to the window's first expose
    double spawnMs = -1;   // the same from just before the parent's start call
    double paintedMs = -1; // process start to that expose handled, frame painted
    bool measuredMemory = false;
    qint64 peakKb = -1;     // VmHWM
    qint64 residentKb = -1; // VmRSS at the same moment
    QString how;            // "connectButton" or the fallback
    int workers = 0;
    int sockets = 0;
    int fieldsShowingTime = 0;
    QStringList childErrors;
};

// One run in a fresh temporary folder holding a config5.sbc that points
// the eight addresses at the given devices, with settings kept in a
// temporary XDG_CONFIG_HOME. With holdMs > 0 it also connects and holds
// eight devices that long before reading the peak memory.
MonitorRun runMonitorProcess(const QString &self, const QStringList &addresses, int holdMs);
