#pragma once

// One sign device as the window shows it, from what its worker reports:
// its address and phase, which attempt a retry is, why the last connection
// failed, whether its worker gave up and when, and whether its time field
// holds a live reading. A reading is live from the device's next reply
// until it is no longer connected or gives no reply. The texts are made
// here, from the reported values; none is read back.

#include "link/devicephase.h"
#include "link/linkfailure.h"
#include "link/linktiming.h"

#include <QDateTime>
#include <QString>

#include <optional>

class DeviceState
{
public:
    // The attempts its worker makes before giving up.
    void setAttempts(int attempts) { m_attempts = attempts; }

    // A new worker has been started for the device.
    void start();
    // What the worker tells: its address, its phase, and why its last
    // connection failed or ended (it is to try again).
    void setAddress(const QString &address);
    void setPhase(DevicePhase phase, const QDateTime &when);
    void setFailure(const DeviceFailure &failure, const QDateTime &when);
    // A reply has been stored for the device.
    void replied();
    // Its worker ended without being asked to: it gave up. Until the next
    // start().
    void gaveUp(const QDateTime &when);
    bool hasGivenUp() const { return m_gaveUpAt.isValid(); }
    // A poll of a device that has answered before got no valid reply; its
    // last reading stays.
    void noReply(const QDateTime &when);

    const QString &address() const { return m_address; }
    // None before the worker has said anything.
    std::optional<DevicePhase> phase() const { return m_phase; }
    // "Connecting...", "Connected." or "Disconnected.", or "Attempt n of 5"
    // while the worker retries, or "Gave up at HH:MM" once it has given up;
    // empty before the worker has said anything.
    QString phaseText() const;
    bool isLive() const { return m_live; }

    // The whole state, for the status line's tooltip; device names it.
    QString toolTip(const QString &device, const QDateTime &now) const;
    // Why the time field is not live; empty while it is. configured: the
    // sign has an address for the device.
    QString staleToolTip(const QDateTime &now, bool configured) const;

    // A failure in a word or two, by its kind: "refused", "no route", "name
    // not found", "timed out", "no reply", "connection lost", "invalid
    // address"; for any other kind its own text.
    static QString reasonOf(const DeviceFailure &failure);

private:
    static QString phaseName(DevicePhase phase);
    // A moment as the window tells it: the time, with the date when it is
    // not the day of now.
    static QString momentText(const QDateTime &when, const QDateTime &now);
    enum class Stale { NotConnected, NoReply };
    void goStale(const QDateTime &when, Stale why = Stale::NotConnected);
    // The attempt that a retry is on, 2 and up; 0 when not retrying.
    int retry() const;

    int m_attempts = LinkTiming{}.maxAttempts;
    QString m_address;
    std::optional<DevicePhase> m_phase;
    // As the worker counts its connection cycles: 1 for the first attempt
    // and after every connect, one more for every failure.
    int m_cycle = 0;
    // A failure came after the last phase.
    bool m_failedSincePhase = false;
    DeviceFailure m_failure;
    QDateTime m_failedAt;
    // Connections of this worker that ended in silence.
    int m_silentEnds = 0;
    QDateTime m_gaveUpAt; // invalid unless the worker gave up
    bool m_live = false;
    QDateTime m_staleSince; // invalid while live or before the first reading
    Stale m_staleWhy = Stale::NotConnected;
};
