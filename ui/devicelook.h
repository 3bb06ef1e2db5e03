#pragma once

// How one device's time shows, the same on the window's sign groups and on
// the large display: its text, and whether it reads stale (not live: grey)
// and whether its worker has given up (dark red).

#include <QColor>
#include <QString>

class DeviceState;
class Sign;

struct DeviceLook
{
    QString time;            // "HH:MM:SS", the board's value, live or not
    bool configured = false; // the sign has an address for the device
    bool stale = true;
    bool gaveUp = false;

    // Of the sign's device on channel (0 Elapsed, 1 UpTime), reading seconds,
    // in state device.
    static DeviceLook of(const Sign &sign, int channel, qint32 seconds, const DeviceState &device);

    // A stale time reads in grey; a device that gave up in dark red, apart
    // from one merely disconnected.
    static QColor staleColour() { return {0x80, 0x80, 0x80}; }
    static QColor gaveUpColour() { return {0x99, 0x00, 0x00}; }
};
