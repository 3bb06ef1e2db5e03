#include "model/linestate.h"

#include <algorithm>

QString lineStateName(LineState state)
{
    switch (state) {
    case LineState::Running:
        return QStringLiteral("Running");
    case LineState::Down:
        return QStringLiteral("Down");
    case LineState::Stopped:
        return QStringLiteral("Stopped");
    case LineState::Unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

qint64 LineStatus::downSeconds(const QDateTime &now) const
{
    if (state != LineState::Down || !downSince.isValid())
        return 0;
    return std::max<qint64>(0, downSince.secsTo(now));
}

void LineTracker::Channel::take(const QDateTime &now, std::optional<qint32> seconds)
{
    if (!seconds) {
        liveSince = QDateTime(); // the last value stays, to compare the next one with
        return;
    }
    if (!liveSince.isValid())
        liveSince = now;
    if (last && *seconds > *last) {
        if (!advancing(now)) {
            // It began when it was last read standing, or as many seconds
            // ago as it went on, whichever is later.
            QDateTime began = now.addSecs(-qint64(*seconds - *last));
            if (lastAt.isValid())
                began = std::max(began, lastAt);
            runStart = began;
            runSeen = now;
        }
        changedAt = now;
    }
    // A value lower than the last is a reset, at a shift start or by hand:
    // a new base, neither an advance nor a stand.
    last = seconds;
    lastAt = now;
}

bool LineTracker::Channel::advancing(const QDateTime &now) const
{
    return changedAt.isValid() && changedAt.secsTo(now) < SettleSeconds;
}

bool LineTracker::Channel::stands(const QDateTime &now) const
{
    return liveSince.isValid() && liveSince.secsTo(now) >= SettleSeconds && !advancing(now);
}

bool LineTracker::Channel::settled(const QDateTime &now) const
{
    return advancing(now) && runSeen.secsTo(now) >= SettleSeconds && changedAt > runSeen;
}

const LineStatus &LineTracker::update(const QDateTime &now, const LineReading &reading)
{
    m_elapsed.take(now, reading.elapsed);
    m_downtime.take(now, reading.downtime);
    if (!reading.elapsed || !reading.downtime) {
        m_status = {};
        return m_status;
    }
    // Short of a settled change the state stays; Unknown too, until the
    // readings tell.
    if (m_downtime.settled(now)) {
        if (m_status.state != LineState::Down)
            m_status = {LineState::Down, m_downtime.runStart};
    } else if (m_downtime.stands(now)) {
        if (m_elapsed.settled(now))
            m_status = {LineState::Running, {}};
        else if (m_elapsed.stands(now))
            m_status = {LineState::Stopped, {}};
    }
    return m_status;
}
