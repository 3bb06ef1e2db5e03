/*
 * Draws run and stop lengths in turn from a seeded generator and keeps the stops made so far, so
 * the answers do not depend on the order of the queries.
 */
#include "stops.h"

#include <algorithm>

StopSchedule::StopSchedule(quint32 seed) : m_random(seed) {}

void StopSchedule::makeUpTo(qint64 at)
{
    while (m_madeTo <= at) {
        const bool first = m_stops.isEmpty();
        std::uniform_int_distribution<int> run(first ? FirstRunMin : RunMin, first ? FirstRunMax : RunMax);
        std::uniform_int_distribution<int> stop(StopMin, StopMax);
        const qint64 begin = m_madeTo + run(m_random);
        const qint64 end = begin + stop(m_random);
        m_stops.append({begin, end});
        m_madeTo = end;
    }
}

qint64 StopSchedule::stoppedWithin(qint64 from, qint64 to)
{
    if (to <= from)
        return 0;
    makeUpTo(to);
    qint64 total = 0;
    for (const Stop &s : std::as_const(m_stops)) {
        if (s.begin >= to)
            break;
        // A stop from 100 to 160 adds 10 to the window from 150 to 200; one that ended before the
        // window gives a negative overlap, counted as 0.
        total += std::max<qint64>(0, std::min(s.end, to) - std::max(s.begin, from));
    }
    return total;
}

bool StopSchedule::isStopped(qint64 at)
{
    return stoppedWithin(at, at + 1) == 1;
}
