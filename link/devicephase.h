#pragma once

// What a device's worker is doing, as it tells the window.

enum class DevicePhase {
    Connecting,   // a connection attempt has begun
    Connected,    // the device took the connection; polls follow
    Disconnected, // the worker has ended
};
