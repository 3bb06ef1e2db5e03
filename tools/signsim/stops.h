#pragma once

// Made-up stops of a line, for a Downtime device that counts only while
// its line stands: runs of a few minutes, then a stop of a few minutes, and
// so on, the same for the same seed. Times are seconds since the device
// started.

#include <QList>
#include <QtGlobal>

#include <random>

class StopSchedule
{
public:
    // The first run is short, so that a demo soon shows a stop.
    static constexpr int FirstRunMin = 30, FirstRunMax = 150;
    static constexpr int RunMin = 90, RunMax = 420;
    static constexpr int StopMin = 60, StopMax = 300;

    explicit StopSchedule(quint32 seed);

    // The seconds of [from, to) that fall in a stop.
    qint64 stoppedWithin(qint64 from, qint64 to);
    // Whether the second at is in a stop.
    bool isStopped(qint64 at);

private:
    struct Stop
    {
        qint64 begin;
        qint64 end;
    };
    // Stops made up to and past at.
    void makeUpTo(qint64 at);

    std::mt19937 m_random;
    QList<Stop> m_stops;
    qint64 m_madeTo = 0;
};
