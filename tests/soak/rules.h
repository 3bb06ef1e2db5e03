#pragma once

// The soak's rules about what the monitor did: the events it had to log,
// the lines of its shift log, the resets the devices saw and the memory it
// kept. Plain functions over the run's record, so that a table test can
// feed them made-up records. Times are milliseconds since the epoch (UTC).

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

inline constexpr int DeviceCount = 8; // two per sign

// What the soak did, as far as the rules need it.
struct Journal
{
    struct ShiftStart
    {
        int run;
        qint64 at; // the start of its minute
        int sign;  // 0 to 3
    };
    // One stretch between Connect and Disconnect (or the close); a time not
    // seen is -1.
    struct Session
    {
        int run;
        qint64 connect = -1;      // Enter pressed
        qint64 connected = -1;    // the window showed the connected state
        qint64 disconnect = -1;   // Disconnect clicked, the window closed, or the monitor
                                  // found disconnected by itself
        qint64 disconnected = -1; // the window showed it, or the program ended
    };
    struct Click
    {
        int run;
        qint64 at;
        int sign;
    };

    QList<ShiftStart> shiftStarts;
    QList<Session> sessions;
    QList<Click> clicks;
    qint64 end = 0; // the last thing the soak did
};

// What one device saw.
struct DeviceRecord
{
    struct Connection
    {
        qint64 start;
        qint64 end = -1; // still open
    };
    QString label; // ADDR:PORT
    QList<Connection> connections;
    QList<qint64> resets;
    // The first plain answer with a running time other than 0 after each
    // connection and each reset: the device had answered by then.
    QList<qint64> answers;

    bool openAt(qint64 t) const;
    // The start of the first connection at or after t, or -1.
    qint64 firstConnectFrom(qint64 t) const;
};
using DeviceRecords = std::array<DeviceRecord, DeviceCount>;

// A line of the shift log: "SIGN,DATE,TIME,"ELAPSED","UPTIME"" and CR LF,
// the date as the C locale writes it.
struct LogLine
{
    qint64 at; // the whole second the line names
    int sign;  // 0 to 3
    QString text;
};

// The shift log's lines; what does not read is a failure.
QList<LogLine> readShiftLog(const QByteArray &log, QStringList *failures);

struct EventVerdict
{
    QStringList failures;
    QStringList figures; // the summary lines
};

// Every expected event left exactly one log line, every line belongs to an
// event, and each line's event reached both devices of the sign: within
// graceMs while they were connected, or else within graceMs of their next
// connection; no device saw a reset that no event asked for.
//
// Expected are one event per "Reset Now" click, and one per shift start whose
// minute the monitor was connected in for at least a few seconds (counted
// from the window showing the connected state); a minute it was connected in
// only briefly at a session's edge may or may not fire.
EventVerdict checkEvents(const Journal &journal, const QList<LogLine> &lines, const DeviceRecords &devices,
                         qint64 graceMs);

// A line's time for a device is 00:00:00 only if the device has not
// answered since the run began, since the sign's line before (whose reset
// may still be on its way) or since its last reset: a 0 after an answer is
// a reply that did not come, taken for a reading. Returns the failures.
QStringList zeroFailures(const Journal &journal, const QList<LogLine> &lines, const DeviceRecords &devices);

// Resident memory after warm-up may grow by boundKb at most; under the
// sanitizers it is only reported. Returns a failure, or with *note set a
// remark, or nothing.
std::optional<QString> memoryGrowthFailure(int run, qint64 startKb, qint64 maxKb, qint64 boundKb, bool sanitized,
                                           QString *note);

// The clock panel must keep changing: the one-second tick repaints it.
class ClockWatch
{
public:
    explicit ClockWatch(qint64 stallMs) : m_stallMs(stallMs) {}

    // Starts afresh: the next grab is the first picture.
    void restart(qint64 now);
    // One grab's digest. Returns a failure when the panel has stood still
    // for longer than the stall time, once until the next restart.
    std::optional<QString> see(const QByteArray &digest, qint64 now);

    int grabs() const { return m_grabs; }
    int changes() const { return m_changes; }
    qint64 longestStill() const { return m_longest; }

private:
    qint64 m_stallMs;
    QByteArray m_last;
    qint64 m_lastChange = 0;
    bool m_failed = false;
    int m_grabs = 0;
    int m_changes = 0;
    qint64 m_longest = 0;
};

struct ThreadCount
{
    int all = 0;
    int pooled = 0;  // Qt's thread pool keeps finished threads a while
    int workers = 0; // the monitor's own, one per device connection
};

// Disconnected, the monitor keeps no worker and no thread beyond its idle
// count but Qt's pooled ones, which expire later.
bool workersGone(const ThreadCount &threads, int idle);

// HH:MM:SS.mmm of a time, UTC.
QString stamp(qint64 ms);
// A label and its value, aligned as the summary prints them.
QString figure(const QString &name, const QString &value);
