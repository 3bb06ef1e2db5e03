#pragma once

#include "link/deviceworker.h"

#include <QDateTime>
#include <QString>

// One sign device as the window shows it, from what its worker reports:
// its address and phase, which attempt a retry is, why the last connection
// failed, and whether its time field holds a live reading. A reading is
// live from the device's next reply until it is no longer connected.
class DeviceState
{
public:
    static constexpr int Attempts = DeviceWorker::MaxAttempts;

    // A new worker has been started for the device.
    void start();
    // The worker's status texts: the address, and the phase "Connecting...",
    // "Connected." or "Disconnected.".
    void setAddress(const QString &address);
    void setPhase(const QString &phase, const QDateTime &when);
    // The worker's last connection failed or ended; it is to try again.
    void setFailure(const QString &failure, const QDateTime &when);
    // A reply has been stored for the device.
    void replied();

    const QString &address() const { return m_address; }
    // The phase, or "Attempt n of 5" while the worker retries; empty before
    // the worker has said anything.
    QString phaseText() const;
    bool isLive() const { return m_live; }

    // The whole state, for the status line's tooltip; device names it.
    QString toolTip(const QString &device, const QDateTime &now) const;
    // Why the time field is not live; empty while it is. configured: the
    // sign has an address for the device.
    QString staleToolTip(const QDateTime &now, bool configured) const;

    // A failure text of the link in a word or two: "refused", "no route",
    // "name not found", "timed out", "no reply", ...; the text itself when
    // it is none of those.
    static QString reasonOf(const QString &failure);

private:
    // A moment as the window tells it: the time, with the date when it is
    // not the day of now.
    static QString momentText(const QDateTime &when, const QDateTime &now);
    void goStale(const QDateTime &when);
    // The attempt that a retry is on, 2 and up; 0 when not retrying.
    int retry() const;

    QString m_address;
    QString m_phase;
    // As the worker counts its connection cycles: 1 for the first attempt
    // and after every connect, one more for every failure.
    int m_cycle = 0;
    // A failure came after the last phase text.
    bool m_failedSincePhase = false;
    QString m_failure;
    QDateTime m_failedAt;
    bool m_live = false;
    QDateTime m_staleSince; // invalid while live or before the first reading
};
