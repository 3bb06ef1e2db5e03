#include "link/shiftclock.h"

#include "link/linksupervisor.h"
#include "model/shiftlog.h"

#include <utility>

ShiftClock::ShiftClock(SignTable &signs, LinkSupervisor &supervisor)
    : m_signs(signs), m_supervisor(supervisor), m_clock([] { return QDateTime::currentDateTime(); })
{
}

void ShiftClock::setClock(Clock clock)
{
    m_clock = std::move(clock);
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
                startShift(i, logFile);
        } else if (d.lastMinute != m) {
            // Released; the start times are compared again from the next tick.
            d.shiftLatched = false;
        }
    }
}

void ShiftClock::resetNow(int sign, const QString &logFile)
{
    const auto table = m_supervisor.lockTable();
    startShift(sign, logFile);
}

void ShiftClock::startShift(int sign, const QString &logFile)
{
    m_supervisor.addMessage(false, QStringLiteral("Reset Event for SB#") + QString::number(sign));
    m_signs[sign].devices[0].shiftLatched = true;
    // The line records the times from before the reset; when it cannot be
    // written no reset is requested.
    logShift(sign, logFile);
    m_signs[sign].requestReset();
}

void ShiftClock::logShift(int sign, const QString &logFile)
{
    ShiftLog::append(logFile, ShiftLog::line(sign, m_signs[sign], m_clock()));
}
