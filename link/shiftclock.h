#pragma once

// The shift starts. Each sign has up to three start times; when one comes
// round while the monitor is connected, or when someone presses "Reset
// Now", the sign's event is raised: a message, a line in the shift log
// with the times from before, then a reset for both of its devices; none
// when the line cannot be written. A start time raises its event once in
// its minute. On the main thread.

#include "model/signtable.h"

#include <QDateTime>
#include <QString>

#include <functional>

class LinkSupervisor;

class ShiftClock
{
public:
    ShiftClock(SignTable &signs, LinkSupervisor &supervisor);

    // Where the log lines' date and time come from; tests set a fixed one.
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock);

    // Once a tick, holding the table lock: the signs whose start time is
    // the minute of now raise their event, in sign order. A sign is latched
    // for its minute before its event, so one whose log line fails is not
    // raised again. The first failure raises out of here; the signs after
    // it are looked at on the next tick.
    void check(const QTime &now, const QString &logFile);
    // "Reset Now" for sign: its event at once; takes the table lock.
    void resetNow(int sign, const QString &logFile);
    // The event itself, the table lock held.
    void startShift(int sign, const QString &logFile);

private:
    void logShift(int sign, const QString &logFile);

    SignTable &m_signs;
    LinkSupervisor &m_supervisor;
    Clock m_clock;
};
