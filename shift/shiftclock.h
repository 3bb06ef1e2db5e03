#pragma once

// The shift starts. Each sign has up to three start times; when one comes
// round while the monitor is connected, or when someone presses "Reset
// Now", the sign's event is raised: a message, and a line in the shift log
// with the sign's two readings at that moment, handed to the disk writer.
// Once the writer has the line on the disk, the sign's resets are asked for
// and shiftLogged tells it; when the line cannot be written no reset is
// asked for, and a lasting message says so, naming the file, the sign and
// the start. A start time raises its event once in its minute; the latch
// that keeps it so is the sign's. A start minute that passes while
// disconnected is told once, after it. On the main thread; nothing here
// waits on the disk.

#include "model/boardsnapshot.h"
#include "model/shiftentry.h"
#include "model/signtable.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <exception>
#include <functional>
#include <optional>

class DiskWriter;
class ResetRequester;
struct ShiftJob;

class ShiftClock : public QObject
{
    Q_OBJECT

public:
    // The writer's reports come back queued; both outlive the clock.
    ShiftClock(const SignTable &signs, ResetRequester &resets, DiskWriter &writer, QObject *parent = nullptr);

    // Where the log lines' date and time come from; tests set a fixed one.
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock);
    // Told after the message of each missed start and each failed log
    // line, with a title and the message; for the tray.
    using Notifier = std::function<void(const QString &title, const QString &text)>;
    void setNotifier(Notifier notifier);

    // Once a tick: the signs whose start time is the minute of now raise
    // their event, in sign order, their lines handed to the writer
    // together, so that they are written in one pass. A sign is latched for
    // its minute with its event, whatever becomes of its line.
    void check(const QTime &now, const QString &logFile, const BoardSnapshot &readings);
    // Once a tick, connected or not, before check(): a start minute seen
    // while disconnected that has passed without its event gets one
    // message, "Missed shift start 06:00 for sign 2: ...", once a day.
    void watchMissed(const QDateTime &now, bool connected);
    // "Reset Now" for sign: its event at once.
    void resetNow(int sign, const QString &logFile, const BoardSnapshot &readings);

    // The last log line reported could not be written.
    bool shiftLogFailing() const { return m_logFailing; }
    // The sign's event has been raised in the minute it was last looked at.
    bool isLatched(int sign) const { return m_latches.at(sign).latched; }

signals:
    void messageAdded(bool isError, const QString &text);
    // A shift line is on the disk; the sign's resets have just been asked for.
    void shiftLogged(const ShiftEntry &entry);
    // A shift line could not be written; its lasting message is out.
    void logFailed(const std::exception_ptr &failure);

private:
    // The event; its job for the writer.
    ShiftJob raise(int sign, const QString &logFile, const SignSnapshot &readings, std::optional<int> startMinute);
    void written(const ShiftEntry &entry);
    void failed(const ShiftEntry &entry, const QString &logFile, const QString &reason);

    // A start seen while disconnected, not raised in its minute (yet).
    struct Start
    {
        int sign;
        int minute; // of the day
        QDate day;
        bool operator==(const Start &) const = default;
    };
    struct Latch
    {
        bool latched = false;
        int lastMinute = 0; // the minute of the hour last looked at
    };

    const SignTable &m_signs;
    ResetRequester &m_resets;
    DiskWriter &m_writer;
    Clock m_clock;
    Notifier m_notifier;
    std::array<Latch, 4> m_latches{};
    QList<Start> m_pending;
    QList<Start> m_told;   // today's, so that none is told twice
    QList<Start> m_raised; // each sign's last event, at most one per sign
    bool m_logFailing = false;
};
