#pragma once

// StopTracker: the stops of one sign's line, made from the line's state at
// each tick. It keeps no clock and touches no file: the moments come in,
// the ended stops go out, for the caller to store and publish.
//
// A line that goes Down opens a stop whose start is the moment its
// Downtime device began to advance (never later than the reading that
// showed it); the stop ends at the first reading that shows the line no
// longer Down. One that lasted less than the short-stop threshold is a
// short stop, which asks for no reason.
//
// A shift start or a reset while a stop is open ends it at that moment and,
// as the line is still Down, opens the next one there with the reason given
// so far: each shift holds its own downtime, as the shift log does, and a
// reason is never asked twice for one standstill. The first part may come
// out short; it is a stop all the same.
//
// While the line's state is unknown (a device silent), no stop opens and
// an open one stays open, as nobody can tell. When the line is seen again:
// still Down with a start no later than the last reading that saw it Down,
// it is the same stop; Down with a later start, the line ran meanwhile, so
// the stop ends at that last reading and a new one opens at the later start;
// not Down, the stop ends at that last reading, the silence not counted. A
// shift start during the silence ends the open stop the same way and opens
// none.

#include "model/stop.h"

#include <optional>

class StopTracker
{
public:
    static constexpr int DefaultShortStopSeconds = 60;

    explicit StopTracker(int sign, int shortStopSeconds = DefaultShortStopSeconds);

    // The threshold for the stops that end from now on.
    void setShortStopSeconds(int seconds) { m_shortStopSeconds = std::max(0, seconds); }
    int shortStopSeconds() const { return m_shortStopSeconds; }

    // One reading of the line: Down or not, and while Down, since when its
    // Downtime device advances. Returns the stop this reading ended.
    std::optional<Stop> update(const QDateTime &now, bool down, const QDateTime &downSince);
    // A reading that tells nothing: a device is silent.
    void silent();
    // A shift start or a reset at the given moment. Returns the stop it ended.
    std::optional<Stop> shiftStarted(const QDateTime &at);

    // The stop still open, if there is one.
    const std::optional<Stop> &openStop() const { return m_open; }
    // Whether the open stop, without a reason yet, has lasted long enough at
    // now to ask for one.
    bool asksReason(const QDateTime &now) const;
    // A reason given while the stop is open; it goes with the stop when the
    // stop ends. False where no stop is open.
    bool setOpenReason(const QString &reason);

private:
    Stop ended(const QDateTime &at);
    void open(const QDateTime &start, const QString &reason = {});

    int m_sign;
    int m_shortStopSeconds;
    std::optional<Stop> m_open;
    QDateTime m_lastSeenDown;
    bool m_silent = false;
};
