#pragma once

// The rotating mix of faults at the devices: each device in turn gets a
// fault mode for a few seconds, then is normal again for a few, or has its
// connections dropped. Kept away from the moments that must not be
// disturbed: around every shift start, click and Connect nothing may close
// the connections of the sign's devices, as a reset written just as the
// device drops the link never arrives and no side can tell (one taken up but
// not yet written waits for the next connection).

#include "devicefloor.h"

#include <QMap>

#include <functional>
#include <random>

// A whole number from lo to hi.
int randomIn(std::mt19937 &random, int lo, int hi);

class FaultRotation
{
public:
    using Report = std::function<void(const QString &)>;

    // jot writes a change to the journal, fail reports a device that could
    // not switch.
    FaultRotation(DeviceFloor *floor, std::mt19937 *random, Report jot, Report fail);

    // A new run of the program, with its anchor device: it only gets faults
    // its worker survives, so that the monitor never runs out of workers and
    // disconnects itself, which would make the expected events a matter of
    // guessing.
    void startCycle(int anchor);
    // Sign -1 stands for all signs.
    void protect(int sign, qint64 from, qint64 to);

    // Devices due for a change get theirs a few seconds apart.
    void spread(qint64 now);
    // Every device that is due gets its next fault, or its fault ends.
    void step(qint64 now);
    // Whether a device of the sign closes its connections after each answer
    // at t or shortly before.
    bool closesConnections(int sign, qint64 t) const;
    // The silent phase: a device in normal mode stops answering for ms,
    // shorter than the monitor's silence limit, so that it stays
    // connected, then answers again. False when it is busy with a fault.
    bool silence(int device, qint64 now, int ms);
    void endCloseAfter();
    void allNormal();

    // "silent N, nostx N, ..., drop N, silent phase N".
    QString summary() const;

private:
    struct Protection
    {
        int sign;
        qint64 from;
        qint64 to;
    };

    void next(int device, qint64 now);
    void setMode(int device, const FaultMode &mode, const QString &note = {});
    bool isProtected(int sign, qint64 from, qint64 to) const;
    int rand(int lo, int hi) { return randomIn(*m_random, lo, hi); }

    DeviceFloor *m_floor;
    std::mt19937 *m_random;
    Report m_jot;
    Report m_fail;
    int m_anchor = 0;
    QList<Protection> m_protections;
    std::array<FaultMode, DeviceCount> m_mode;
    std::array<qint64, DeviceCount> m_until{};
    QMap<FaultMode::Kind, int> m_count;
    int m_longRefusals = 0;
    int m_drops = 0;
    int m_silentPhases = 0;
};
