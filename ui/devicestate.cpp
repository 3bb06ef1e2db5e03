/*
 * Turns the events of one device's worker into the texts the window shows for it. The setters
 * record phase, failure, cycle count and live flag, and the const methods derive their wording
 * from those fields at each call. retry() decides for both the status text and the tooltip whether
 * an attempt number shows, so the two agree. Moments are passed in by the caller; no clock is read
 * here.
 */
#include "ui/devicestate.h"

#include "model/shiftlog.h"

#include <QLocale>

#include <algorithm>

namespace {

// The worker's phase texts.
constexpr QLatin1String Connecting("Connecting...");
constexpr QLatin1String ConnectedPhase("Connected.");
constexpr QLatin1String Disconnected("Disconnected.");

} // namespace

void DeviceState::start()
{
    // Address and last failure survive a restart, so the tooltip can still tell what went wrong
    // before it.
    m_phase.clear();
    m_cycle = 0;
    m_failedSincePhase = false;
}

void DeviceState::setAddress(const QString &address)
{
    m_address = address;
}

void DeviceState::setPhase(const QString &phase, const QDateTime &when)
{
    m_phase = phase;
    m_failedSincePhase = false;
    // A connect resets the count, but "Connecting..." keeps one raised by a failure: after one
    // failure the cycle is 2, and max(2, 1) leaves it at 2.
    if (phase == ConnectedPhase)
        m_cycle = 1;
    else if (phase == Connecting)
        m_cycle = std::max(m_cycle, 1);
    // Being connected does not make the reading live by itself; that waits for replied().
    if (phase != ConnectedPhase)
        goStale(when);
}

void DeviceState::setFailure(const QString &failure, const QDateTime &when)
{
    m_failure = failure;
    m_failedAt = when;
    m_failedSincePhase = true;
    // From a fresh 0 the first failure gives max(0, 1) + 1 = 2, the number of the attempt that
    // follows.
    m_cycle = std::max(m_cycle, 1) + 1;
    goStale(when);
}

void DeviceState::replied()
{
    m_live = true;
    m_staleSince = QDateTime();
}

void DeviceState::goStale(const QDateTime &when)
{
    // Returning early keeps the moment the reading was lost, so repeated failures don't move it
    // forward. A device that never replied keeps an invalid moment.
    if (!m_live)
        return;
    m_live = false;
    m_staleSince = when;
}

int DeviceState::retry() const
{
    // Between a failure and the next attempt the worker pauses; that is
    // part of the retry, not a connection.
    const bool connecting = m_phase == Connecting || (m_failedSincePhase && m_phase != Disconnected);
    // Cycle 1 is a first attempt, not a retry, so it yields 0 and the plain phase shows.
    return connecting && m_cycle > 1 ? m_cycle : 0;
}

QString DeviceState::phaseText() const
{
    const int attempt = retry();
    if (attempt > Attempts)
        return QString(Disconnected); // the worker gives up after its pause
    if (attempt > 0)
        return QStringLiteral("Attempt %1 of %2").arg(attempt).arg(Attempts);
    return m_phase;
}

QString DeviceState::toolTip(const QString &device, const QDateTime &now) const
{
    QStringList lines{m_address.isEmpty() ? device : device + u' ' + m_address};
    const int attempt = retry();
    // A count past the limit falls through to phaseText(), which then says "Disconnected.".
    if (attempt > 0 && attempt <= Attempts)
        lines << QStringLiteral("%1 attempt %2 of %3").arg(Connecting).arg(attempt).arg(Attempts);
    else if (const QString phase = phaseText(); !phase.isEmpty())
        lines << phase;
    if (m_failedAt.isValid()) {
        const QString reason = reasonOf(m_failure);
        lines << QStringLiteral("Last failure at %1: %2").arg(momentText(m_failedAt, now), reason);
        // The full text is added only where reasonOf() shortened it; otherwise it would stand
        // there twice.
        if (reason != m_failure)
            lines << m_failure;
    }
    return lines.join(u'\n');
}

QString DeviceState::staleToolTip(const QDateTime &now, bool configured) const
{
    if (m_live)
        return QString();
    if (!m_staleSince.isValid()) {
        const bool heardOf = !m_address.isEmpty() || !m_phase.isEmpty() || m_failedAt.isValid();
        return configured || heardOf ? QStringLiteral("No reading yet.")
                                     : QStringLiteral("No device is configured for this field.");
    }
    return QStringLiteral("No live reading since %1.\nThe field keeps the last one; a shift start logs it.")
        .arg(momentText(m_staleSince, now));
}

QString DeviceState::reasonOf(const QString &failure)
{
    if (failure.startsWith(QStringLiteral("No response")))
        return QStringLiteral("no reply");
    if (failure.startsWith(QStringLiteral("Host not found")))
        return QStringLiteral("name not found");
    if (failure.startsWith(QStringLiteral("Invalid address")))
        return QStringLiteral("invalid address");

    // "Could not connect to <address>: <socket error>"; the address may
    // hold any word, the socket error follows it.
    const qsizetype colon = failure.lastIndexOf(QStringLiteral(": "));
    // "Could not connect to closed: Connection refused" leaves "Connection refused", so the
    // address can't match a word below. Without a separator the whole text is searched.
    const QString error = colon < 0 ? failure : failure.mid(colon + 2);
    static const struct
    {
        const char *words;
        const char *reason;
    } reasons[] = {
        {"refused", "refused"},
        {"unreachable", "no route"},
        {"no route", "no route"},
        {"timed out", "timed out"},
        {"closed", "connection lost"},
    };
    // The first match wins, whatever the case of its letters.
    for (const auto &r : reasons) {
        if (error.contains(QLatin1String(r.words), Qt::CaseInsensitive))
            return QLatin1String(r.reason);
    }
    return failure;
}

QString DeviceState::momentText(const QDateTime &when, const QDateTime &now)
{
    const QLocale locale = QLocale::system();
    const QString time = locale.toString(
            when.time(), ShiftLog::timeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat)));
    if (when.date() == now.date())
        return time;
    return locale.toString(when.date(), locale.dateFormat(QLocale::ShortFormat)) + u' ' + time;
}
