/*
 * Keeps a small state machine per device, fed by the worker's reports, and makes the status and
 * tooltip texts from it on request. Two strands run side by side: the phase with its cycle count,
 * from which retry() tells whether and which attempt is under way, and the live flag, which
 * replied() sets and goStale() clears. Times are passed in by the caller, both for events and for
 * the moment a text is made.
 */
#include "link/devicestate.h"

#include "model/printable.h"

#include "model/shiftlog.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>

// The address, the last failure and the live or stale state are kept, so the tooltips can still
// tell of them while the new worker has reported nothing.
void DeviceState::start()
{
    m_phase.reset();
    m_cycle = 0;
    m_failedSincePhase = false;
    m_silentEnds = 0;
    m_gaveUpAt = QDateTime();
}

void DeviceState::setAddress(const QString &address)
{
    // As config5.sbc holds it: shown as one printable line.
    m_address = printableLine(address);
}

void DeviceState::setPhase(DevicePhase phase, const QDateTime &when)
{
    m_phase = phase;
    m_failedSincePhase = false;
    // A connect ends the row of failures, while a new attempt keeps the count: with m_cycle at 3,
    // Connecting leaves 3 and Connected makes it 1.
    if (phase == DevicePhase::Connected)
        m_cycle = 1;
    else if (phase == DevicePhase::Connecting)
        m_cycle = std::max(m_cycle, 1);
    // Connected alone does not make the reading live; that takes a reply.
    if (phase != DevicePhase::Connected)
        goStale(when);
}

void DeviceState::setFailure(const DeviceFailure &failure, const QDateTime &when)
{
    m_failure = failure;
    m_failedAt = when;
    m_failedSincePhase = true;
    // The count moves on to the attempt that follows. The inner max covers a failure before any
    // phase: 0 is taken as 1, so the first failure gives 2 either way.
    m_cycle = std::max(m_cycle, 1) + 1;
    if (failure.kind == LinkFailure::NoReply)
        ++m_silentEnds;
    goStale(when);
}

void DeviceState::gaveUp(const QDateTime &when)
{
    m_gaveUpAt = when;
    goStale(when);
}

void DeviceState::replied()
{
    m_live = true;
    m_staleSince = QDateTime();
}

void DeviceState::noReply(const QDateTime &when)
{
    goStale(when, Stale::NoReply);
}

// The first reason and moment stay until the next reply.
void DeviceState::goStale(const QDateTime &when, Stale why)
{
    // Also leaves m_staleSince invalid for a device that has never replied, which staleToolTip()
    // relies on. A connection lost after a silent poll keeps NoReply as the reason.
    if (!m_live)
        return;
    m_live = false;
    m_staleSince = when;
    m_staleWhy = why;
}

int DeviceState::retry() const
{
    // Between a failure and the next attempt the worker pauses; that is
    // part of the retry, not a connection.
    const bool connecting = m_phase == DevicePhase::Connecting
                         || (m_failedSincePhase && m_phase != DevicePhase::Disconnected);
    // An empty m_phase is unequal to Disconnected, so a failure reported before any phase counts
    // as a retry too. A first attempt has m_cycle 1 and gives 0.
    return connecting && m_cycle > 1 ? m_cycle : 0;
}

QString DeviceState::phaseName(DevicePhase phase)
{
    switch (phase) {
    case DevicePhase::Connecting:
        return QStringLiteral("Connecting...");
    case DevicePhase::Connected:
        return QStringLiteral("Connected.");
    case DevicePhase::Disconnected:
        break;
    }
    return QStringLiteral("Disconnected.");
}

QString DeviceState::phaseText() const
{
    // Short, as the window's clock: the line is narrow, the tooltip has it
    // in full.
    if (hasGivenUp())
        return QStringLiteral("Gave up at ") + m_gaveUpAt.time().toString(QStringLiteral("HH:mm"));
    const int attempt = retry();
    // With m_attempts 5, the fifth failure in a row takes m_cycle to 6, an attempt that will not
    // be made, so no "Attempt 6 of 5" is shown.
    if (attempt > m_attempts)
        return phaseName(DevicePhase::Disconnected); // the worker gives up after its pause
    if (attempt > 0)
        return QStringLiteral("Attempt %1 of %2").arg(attempt).arg(m_attempts);
    return m_phase ? phaseName(*m_phase) : QString();
}

QString DeviceState::toolTip(const QString &device, const QDateTime &now) const
{
    QStringList lines{m_address.isEmpty() ? device : device + u' ' + m_address};
    const int attempt = retry();
    // Tested first, as the counts still stand after giving up. m_cycle is one ahead of the
    // failures, hence the 1 taken off: 6 reads as "5 attempts". A count within the limit means
    // that silence ended the worker.
    if (hasGivenUp()) {
        // Five attempts in a row failed, or the device fell silent too often.
        const QString after = m_cycle > m_attempts ? QStringLiteral("%1 attempts").arg(m_cycle - 1)
                                                   : QStringLiteral("%1 silent connections").arg(m_silentEnds);
        lines << QStringLiteral("Gave up at %1 after %2.").arg(momentText(m_gaveUpAt, now), after);
    } else if (attempt > 0 && attempt <= m_attempts) {
        lines << QStringLiteral("%1 attempt %2 of %3")
                     .arg(phaseName(DevicePhase::Connecting))
                     .arg(attempt)
                     .arg(m_attempts);
    } else if (const QString phase = phaseText(); !phase.isEmpty()) {
        lines << phase;
    }
    if (m_failedAt.isValid()) {
        const QString reason = reasonOf(m_failure);
        lines << QStringLiteral("Last failure at %1: %2").arg(momentText(m_failedAt, now), reason);
        // For kinds without a wording of their own, reasonOf() returns this same text, which would
        // otherwise appear twice.
        if (reason != m_failure.text)
            lines << m_failure.text;
    }
    return lines.join(u'\n');
}

QString DeviceState::staleToolTip(const QDateTime &now, bool configured) const
{
    if (m_live)
        return QString();
    // Not live and without a stale moment means that no reply has ever come.
    if (!m_staleSince.isValid()) {
        const bool heardOf = !m_address.isEmpty() || m_phase || m_failedAt.isValid();
        return configured || heardOf ? QStringLiteral("No reading yet.")
                                     : QStringLiteral("No device is configured for this field.");
    }
    if (m_staleWhy == Stale::NoReply)
        return QStringLiteral("No reply since %1.\nThe field keeps the last reading; a shift start logs it.")
            .arg(momentText(m_staleSince, now));
    return QStringLiteral("No live reading since %1.\nThe field keeps the last one; a shift start logs it.")
        .arg(momentText(m_staleSince, now));
}

QString DeviceState::reasonOf(const DeviceFailure &failure)
{
    switch (failure.kind) {
    case LinkFailure::Refused:
        return QStringLiteral("refused");
    case LinkFailure::NoRoute:
        return QStringLiteral("no route");
    case LinkFailure::NameNotFound:
        return QStringLiteral("name not found");
    case LinkFailure::TimedOut:
        return QStringLiteral("timed out");
    case LinkFailure::NoReply:
        return QStringLiteral("no reply");
    case LinkFailure::Lost:
        return QStringLiteral("connection lost");
    case LinkFailure::InvalidAddress:
        return QStringLiteral("invalid address");
    // These leave the switch and fall back to the failure's own text.
    case LinkFailure::None:
    case LinkFailure::Other:
        break;
    }
    return failure.text;
}

QString DeviceState::momentText(const QDateTime &when, const QDateTime &now)
{
    const QLocale locale = QLocale::system();
    const QString time = locale.toString(when.time(),
                                         ShiftLog::timeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat)));
    // Compares calendar days, not elapsed time: 23:50 seen at 00:10 gets its date, though only 20
    // minutes have passed.
    if (when.date() == now.date())
        return time;
    return locale.toString(when.date(), locale.dateFormat(QLocale::ShortFormat)) + u' ' + time;
}
