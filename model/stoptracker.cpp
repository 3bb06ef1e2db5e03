/*
 * Holds at most one open stop and turns readings into ended ones: update() and shiftStarted() both
 * close it through ended() and begin the next through open(). The flag silent() sets stays until
 * the next update(), and m_lastSeenDown, the last moment known to be Down, then serves as the end.
 */
#include "model/stoptracker.h"

StopTracker::StopTracker(int sign, int shortStopSeconds)
    : m_sign(sign), m_shortStopSeconds(std::max(0, shortStopSeconds))
{
}

std::optional<Stop> StopTracker::update(const QDateTime &now, bool down, const QDateTime &downSince)
{
    const bool wasSilent = m_silent;
    m_silent = false;
    std::optional<Stop> done;
    if (!down) {
        if (m_open)
            done = ended(wasSilent ? m_lastSeenDown : now);
        return done;
    }
    // A start the device cannot know yet is the reading's own moment.
    const QDateTime since = downSince.isValid() && downSince <= now ? downSince : now;
    // Last seen Down at 10:00, then silent, now Down since 10:05: the old stop ends at 10:00 and
    // the next starts at 10:05.
    if (m_open && wasSilent && since > m_lastSeenDown)
        done = ended(m_lastSeenDown);
    if (!m_open)
        open(since);
    m_lastSeenDown = now;
    return done;
}

void StopTracker::silent()
{
    m_silent = true;
}

std::optional<Stop> StopTracker::shiftStarted(const QDateTime &at)
{
    if (!m_open)
        return std::nullopt;
    if (m_silent)
        return ended(m_lastSeenDown);
    // Never before the stop's own start, should the clock have gone back.
    const QDateTime cut = std::max(at, m_open->start);
    const QString reason = m_open->reason;
    Stop done = ended(cut);
    open(cut, reason);
    // A silence right after the cut is then measured from the new part's start.
    m_lastSeenDown = cut;
    return done;
}

bool StopTracker::asksReason(const QDateTime &now) const
{
    return m_open && m_open->reason.isEmpty() && m_open->seconds(now) >= m_shortStopSeconds;
}

bool StopTracker::setOpenReason(const QString &reason)
{
    if (!m_open)
        return false;
    m_open->reason = reason;
    return true;
}

// Callers check first that a stop is open.
Stop StopTracker::ended(const QDateTime &at)
{
    Stop stop = *m_open;
    m_open.reset();
    stop.end = std::max(at, stop.start);
    // Exactly the threshold is no longer short.
    stop.isShort = stop.seconds() < m_shortStopSeconds;
    return stop;
}

void StopTracker::open(const QDateTime &start, const QString &reason)
{
    m_open = Stop{Stop::idFor(m_sign, start), m_sign, start, {}, false, reason};
}
