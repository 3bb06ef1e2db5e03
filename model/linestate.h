#pragma once

// A production line's state from its sign's two readings over time: Down
// while the Downtime device advances, Running while the Elapsed device
// advances and the Downtime one stands, Stopped while both stand, Unknown
// while either has no live reading (the device's own state says why). A
// change to Down or Running waits until the readings have shown it for
// SettleSeconds, so that one reading does not flicker the state; a Down
// starts at the moment the Downtime device began to advance.

#include <QDateTime>
#include <QString>

#include <optional>

enum class LineState { Unknown, Running, Down, Stopped };

// "Running", "Down", "Stopped", "Unknown": the word the window, the tray
// and the large display show.
QString lineStateName(LineState state);

// One tick's readings: a device's seconds while its reading is live, none
// while it has none (no device, not connected, no reply).
struct LineReading
{
    std::optional<qint32> elapsed;
    std::optional<qint32> downtime;
};

struct LineStatus
{
    LineState state = LineState::Unknown;
    QDateTime downSince; // while Down: when the Downtime device began to advance

    // While Down, the seconds since downSince; 0 otherwise.
    qint64 downSeconds(const QDateTime &now) const;
    bool operator==(const LineStatus &) const = default;
};

class LineTracker
{
public:
    // How long a reading shows a change before the state follows it; a
    // device that has not advanced for as long stands (one read once a
    // second may show the same second twice).
    static constexpr int SettleSeconds = 3;

    // The readings at now, moments in order; the state they give.
    const LineStatus &update(const QDateTime &now, const LineReading &reading);
    const LineStatus &status() const { return m_status; }

private:
    // One device's reading as it went.
    struct Channel
    {
        std::optional<qint32> last; // the last live reading, kept through silence
        QDateTime lastAt;
        QDateTime liveSince; // invalid while it has no live reading
        QDateTime changedAt; // of the last advance
        QDateTime runSeen;   // when the present run of advances was first seen
        QDateTime runStart;  // when it began, as far as the readings tell

        void take(const QDateTime &now, std::optional<qint32> seconds);
        bool advancing(const QDateTime &now) const;
        bool stands(const QDateTime &now) const;
        // Advancing, seen SettleSeconds ago and again since: not one reading.
        bool settled(const QDateTime &now) const;
    };

    Channel m_elapsed;
    Channel m_downtime;
    LineStatus m_status;
};
