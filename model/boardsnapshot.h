#pragma once

// What the device board held at one moment, copied whole: per device its
// reading and whether a reset is owed to it. The window, the large display
// and the shift clock draw and log from a snapshot, never from the live
// board.

#include <QtGlobal>

#include <array>

struct DeviceSnapshot
{
    qint32 seconds = 0; // the device's running time, or 0 after a reset
    bool resetOwed = false;
    bool operator==(const DeviceSnapshot &) const = default;
};

// A sign's two devices, Elapsed first.
using SignSnapshot = std::array<DeviceSnapshot, 2>;

struct BoardSnapshot
{
    std::array<SignSnapshot, 4> signs{};
    bool operator==(const BoardSnapshot &) const = default;
};
