#include "link/shiftclock.h"

#include "link/linksupervisor.h"
#include "model/errors.h"
#include "model/shiftlog.h"
#include "model/signnames.h"
#include "model/timetext.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace {

// A reason as a sentence, as the error box shows it.
QString sentence(const QString &text)
{
    if (!text.isEmpty() && text.back() > u'.')
        return text + u'.';
    return text;
}

// The lasting message of a failed log line, the sign's name after its
// number; in one pass, so that no part is read for another's placeholder.
QString logFailureLine(const QString &logFile, int sign, const QString &name, std::optional<int> startMinute,
                       const QString &reason)
{
    const QString file = logFile.isEmpty()
                           ? QStringLiteral("(no file chosen)")
                           : QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(logFile).absoluteFilePath()));
    const QString start = startMinute ? QStringLiteral("start ") + minutesToHhmm(quint16(*startMinute))
                                      : QStringLiteral("Reset Now");
    return QStringLiteral("Shift log %1 not written for sign %2%3 (%4): %5 No reset sent.")
        .arg(file, QString::number(sign + 1), signNameSuffix(name), start, sentence(reason));
}

} // namespace

ShiftClock::ShiftClock(SignTable &signs, LinkSupervisor &supervisor)
    : m_signs(signs), m_supervisor(supervisor), m_clock([] { return QDateTime::currentDateTime(); })
{
}

void ShiftClock::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void ShiftClock::setNotifier(Notifier notifier)
{
    m_notifier = std::move(notifier);
}

void ShiftClock::check(const QTime &now, const QString &logFile)
{
    const int m = now.minute();
    const int hm = now.hour() * 60 + m;
    for (int i = 0; i < int(m_signs.size()); ++i) {
        DeviceReading &d = m_signs[i].devices[0];
        if (!d.shiftLatched) {
            // Taken before the event: one whose log line fails is latched
            // for the rest of its minute all the same, and not raised again.
            d.lastMinute = m;
            if (m_signs[i].startsAt(hm))
                startShift(i, logFile, hm);
        } else if (d.lastMinute != m) {
            // Released; the start times are compared again from the next tick.
            d.shiftLatched = false;
        }
    }
}

void ShiftClock::watchMissed(const QDateTime &now, bool connected)
{
    const QDate day = now.date();
    const int hm = now.time().hour() * 60 + now.time().minute();
    m_told.removeIf([&](const Start &s) { return s.day != day; });

    // Told once its minute is over: a connect within the minute may still
    // raise the event.
    for (qsizetype i = 0; i < m_pending.size();) {
        const Start s = m_pending[i];
        if (s.day == day && s.minute == hm) {
            ++i;
            continue;
        }
        m_pending.removeAt(i);
        if (m_told.contains(s))
            continue;
        if (s.day == day)
            m_told << s;
        const QString text = QStringLiteral(
                                 "Missed shift start %1 for sign %2%3: not connected, neither reset nor logged")
                                 .arg(minutesToHhmm(quint16(s.minute)), QString::number(s.sign + 1),
                                      signNameSuffix(m_signs[s.sign].name));
        m_supervisor.addMessage(true, text);
        if (m_notifier)
            m_notifier(QStringLiteral("Missed shift start"), text);
    }

    if (connected)
        return;
    for (int i = 0; i < int(m_signs.size()); ++i) {
        // An event in this minute came before the disconnect.
        const Start s{i, hm, day};
        if (m_signs[i].startsAt(hm) && !m_raised.contains(s) && !m_pending.contains(s) && !m_told.contains(s))
            m_pending << s;
    }
}

void ShiftClock::resetNow(int sign, const QString &logFile)
{
    const auto table = m_supervisor.lockTable();
    startShift(sign, logFile);
}

void ShiftClock::startShift(int sign, const QString &logFile, std::optional<int> startMinute)
{
    m_supervisor.addMessage(false, QStringLiteral("Reset Event for SB#") + QString::number(sign)
                                       + signNameSuffix(m_signs[sign].name));
    m_signs[sign].devices[0].shiftLatched = true;
    // Raised after all: not missed.
    m_pending.removeIf([sign](const Start &s) { return s.sign == sign; });
    const QDateTime at = m_clock();
    m_raised.removeIf([sign](const Start &s) { return s.sign == sign; });
    m_raised << Start{sign, at.time().hour() * 60 + at.time().minute(), at.date()};
    // The line records the times from before the reset; when it cannot be
    // written no reset is requested.
    try {
        logShift(sign, logFile, startMinute);
    } catch (const Exception &e) {
        m_logFailing = true;
        const QString text = logFailureLine(logFile, sign, m_signs[sign].name, startMinute, e.message());
        m_supervisor.addMessage(true, text);
        if (m_notifier)
            m_notifier(QStringLiteral("Shift log not written"), text);
        throw;
    }
    m_logFailing = false;
    m_signs[sign].requestReset();
}

void ShiftClock::logShift(int sign, const QString &logFile, std::optional<int> startMinute)
{
    const QDateTime at = m_clock();
    ShiftLog::append(logFile, ShiftLog::line(sign, m_signs[sign], at));
    if (m_logged)
        m_logged(ShiftEntry{sign, m_signs[sign].name, at, m_signs[sign].devices[0].seconds,
                            m_signs[sign].devices[1].seconds, startMinute});
}
