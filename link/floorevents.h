#pragma once

// What the journal adds to the devices' own messages, told from one tick
// to the next: a device that answers again after an outage (live, then
// not, for OutageSeconds and more) or after its worker gave up, with how
// long it was away; a line that goes down, and one that runs again after
// being down, with how long. An outage counts only while connected: a
// disconnect by the user forgets it. A down lasts until the line runs or
// stops; a lost reading in between does not end it, so a line that is read
// again and still down is not told twice.

#include "model/linestate.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <array>
#include <span>

class DeviceState;

struct FloorEvent
{
    enum Kind { DeviceBack, LineDown, LineRunning };
    Kind kind;
    int sign;
    QString text;
    bool operator==(const FloorEvent &) const = default;
};

class FloorEvents
{
public:
    static constexpr int OutageSeconds = 5;

    // One sign at now, the moments of each sign in order: its name (empty
    // for none), its two devices, Elapsed first, and its line's state;
    // connected: whether the devices are being watched. The events since
    // its last update, devices first.
    QList<FloorEvent> update(const QDateTime &now, int sign, const QString &name,
                             std::span<const DeviceState, 2> devices, const LineStatus &line, bool connected);

    // "Sign 1 (Press) down at 13:05".
    static QString downText(int sign, const QString &name, const QDateTime &since);
    // "Sign 1 (Press) running again at 13:12, down 7 min".
    static QString runningText(int sign, const QString &name, const QDateTime &at, qint64 downSeconds);
    // "Device back: Sign #1 (Press) IP:ADDRESS after 00:02:10".
    static QString backText(int sign, const QString &name, const QString &address, qint64 awaySeconds);
    // "45 s", "7 min", "2 h 05 min".
    static QString durationText(qint64 seconds);

private:
    struct Device
    {
        bool wasLive = false;
        bool gaveUp = false; // since it was last live
        QDateTime awaySince; // while connected and not live
    };
    struct Sign
    {
        std::array<Device, 2> devices;
        QDateTime downSince; // of the down being told; invalid when none
    };

    std::array<Sign, 4> m_signs;
};
