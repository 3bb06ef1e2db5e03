#pragma once

// The shift starts. Each sign has up to three start times; when one comes
// round while the monitor is connected, or when someone presses "Reset
// Now", the sign's event is raised: a message, a line in the shift log
// with the times from before, then a reset for both of its devices; none
// when the line cannot be written, and a lasting message says so, naming
// the file, the sign and the start. A start time raises its event once in
// its minute. A start minute that passes while disconnected is told once,
// after it. On the main thread.

#include "model/shiftentry.h"
#include "model/signtable.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class LinkSupervisor;

class ShiftClock
{
public:
    ShiftClock(SignTable &signs, LinkSupervisor &supervisor);

    // Where the log lines' date and time come from; tests set a fixed one.
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock);
    // Told after the message of each missed start and each failed log
    // line, with a title and the message; for the tray.
    using Notifier = std::function<void(const QString &title, const QString &text)>;
    void setNotifier(Notifier notifier);
    // Told after each line that is on the disk, with what it says.
    void setLogged(std::function<void(const ShiftEntry &)> logged) { m_logged = std::move(logged); }

    // Once a tick, holding the table lock: the signs whose start time is
    // the minute of now raise their event, in sign order. A sign is latched
    // for its minute before its event, so one whose log line fails is not
    // raised again. The first failure raises out of here; the signs after
    // it are looked at on the next tick.
    void check(const QTime &now, const QString &logFile);
    // Once a tick, connected or not, before check(): a start minute seen
    // while disconnected that has passed without its event gets one
    // message, "Missed shift start 06:00 for sign 2: ...", once a day.
    void watchMissed(const QDateTime &now, bool connected);
    // "Reset Now" for sign: its event at once; takes the table lock.
    void resetNow(int sign, const QString &logFile);
    // The event itself, the table lock held; startMinute is the start time
    // that raised it, none for "Reset Now".
    void startShift(int sign, const QString &logFile, std::optional<int> startMinute = {});

    // The last log line could not be written.
    bool shiftLogFailing() const { return m_logFailing; }

private:
    void logShift(int sign, const QString &logFile, std::optional<int> startMinute);

    // A start seen while disconnected, not raised in its minute (yet).
    struct Start
    {
        int sign;
        int minute; // of the day
        QDate day;
        bool operator==(const Start &) const = default;
    };

    SignTable &m_signs;
    LinkSupervisor &m_supervisor;
    Clock m_clock;
    Notifier m_notifier;
    std::function<void(const ShiftEntry &)> m_logged;
    QList<Start> m_pending;
    QList<Start> m_told;   // today's, so that none is told twice
    QList<Start> m_raised; // each sign's last event, at most one per sign
    bool m_logFailing = false;
};
