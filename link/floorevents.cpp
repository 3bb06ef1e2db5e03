/*
 * Turns the state of each sign's devices and line, sampled tick by tick, into journal events.
 * update() compares the sample with what m_signs remembers of that sign, emits an event where an
 * outage or a down begins or ends, and then overwrites the memory. The text functions hold no
 * state and only format what update() passes them.
 */
#include "link/floorevents.h"

#include "link/devicestate.h"
#include "model/signnames.h"
#include "model/timetext.h"

#include <algorithm>

namespace {

QString signText(int sign, const QString &name)
{
    return QString::number(sign + 1) + signNameSuffix(name);
}

} // namespace

QString FloorEvents::durationText(qint64 seconds)
{
    // A clock set back can make the span negative; it then counts as 0.
    seconds = std::max<qint64>(seconds, 0);
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return QStringLiteral("%1 min").arg(minutes);
    // Minutes are padded to two digits: 7500 s is 125 min, giving "2 h 05 min".
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString FloorEvents::downText(int sign, const QString &name, const QDateTime &since)
{
    // Both values go into one arg() call, so a "%2" inside a name is not taken for a placeholder.
    return QStringLiteral("Sign %1 down at %2")
        .arg(signText(sign, name), since.time().toString(QStringLiteral("HH:mm")));
}

QString FloorEvents::runningText(int sign, const QString &name, const QDateTime &at, qint64 downSeconds)
{
    return QStringLiteral("Sign %1 running again at %2, down %3")
        .arg(signText(sign, name), at.time().toString(QStringLiteral("HH:mm")), durationText(downSeconds));
}

QString FloorEvents::backText(int sign, const QString &name, const QString &address, qint64 awaySeconds)
{
    // Away for a day and more is still told in hours.
    const qint64 s = std::max<qint64>(awaySeconds, 0);
    // Hours are formatted apart so they can pass 23: 90000 s gives "25:00:00".
    const QString away =
        QStringLiteral("%1:%2").arg(s / 3600, 2, 10, QLatin1Char('0')).arg(secondsToHhmmss(qint32(s % 3600)).mid(3));
    return QStringLiteral("Device back: Sign #%1 IP:%2 after %3").arg(signText(sign, name), address, away);
}

QList<FloorEvent> FloorEvents::update(const QDateTime &now, int sign, const QString &name,
                                      std::span<const DeviceState, 2> devices, const LineStatus &line, bool connected)
{
    QList<FloorEvent> events;
    Sign &watched = m_signs.at(size_t(sign));
    for (size_t channel = 0; channel < 2; ++channel) {
        Device &d = watched.devices[channel];
        const DeviceState &state = devices[channel];
        if (!connected) {
            d = {};
            continue;
        }
        if (state.isLive()) {
            // A device not live since watching began is told only if it gave up; one that was live
            // needs 5 s away, so 4 s passes silently.
            if (d.awaySince.isValid() && (d.gaveUp || (d.wasLive && d.awaySince.secsTo(now) >= OutageSeconds)))
                events << FloorEvent{FloorEvent::DeviceBack, sign,
                                     backText(sign, name, state.address(), d.awaySince.secsTo(now))};
            d = {true, false, {}};
            continue;
        }
        // Only the first tick away sets the time; wasLive stays as it was for the check on return.
        if (!d.awaySince.isValid())
            d.awaySince = now;
        // Latched until the device is live again, so a new attempt does not erase it.
        d.gaveUp = d.gaveUp || state.hasGivenUp();
    }
    if (!connected)
        watched.downSince = QDateTime(); // not watched meanwhile
    switch (line.state) {
    case LineState::Down:
        if (!watched.downSince.isValid()) {
            watched.downSince = line.downSince;
            events << FloorEvent{FloorEvent::LineDown, sign, downText(sign, name, line.downSince)};
        }
        break;
    case LineState::Running:
        if (watched.downSince.isValid())
            events << FloorEvent{FloorEvent::LineRunning, sign,
                                 runningText(sign, name, now, watched.downSince.secsTo(now))};
        watched.downSince = QDateTime();
        break;
    case LineState::Stopped:
        watched.downSince = QDateTime();
        break;
    // Keeps downSince, so the down continues across a lost reading.
    case LineState::Unknown:
        break;
    }
    return events;
}
