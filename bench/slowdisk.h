#pragma once

// A shift start of two signs in one minute on a slow disk: the real
// monitor in this process (its window on the offscreen or given platform),
// eight devices played on a thread of their own, every sync of the journal
// and the shift log made slower through the monitor's sync pause. Measured:
// the largest gap between two polls of the other signs' devices, the delay
// from the start minute to each reset, and the window thread's longest
// stall (between two fires of a 5 ms timer).

#include <QList>
#include <QString>

struct SlowDiskRun
{
    QString error;
    int extraSyncMs = 0;
    double otherGapMs = -1;     // the largest, devices of signs 3 and 4, from 1 s before the minute
    double quietGapMs = -1;     // the same in the 2 s before that, for scale
    QList<double> resetDelayMs; // signs 1 and 2, both devices each; -1: none
    double stallMs = -1;        // the window thread's longest
};

// extraSyncMs is slept before every sync; runMs the time measured from the
// start minute on, after 8 s of polling before it.
SlowDiskRun runSlowDisk(int extraSyncMs, int runMs);
