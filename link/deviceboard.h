#pragma once

// The device board: the live values of the eight devices, the one place
// where they are kept. Per device the reading, the kind of its last reply,
// whether it has ever answered, and a reset owed to it. Workers store and
// take on their threads; the main thread asks for resets, takes the kinds
// of reply and reads snapshots. Each call takes its sign's lock for itself
// and nothing else; nobody outside holds a lock of the board, so nothing a
// caller does can keep a worker from storing its next reading.

#include "model/boardsnapshot.h"

#include <QtGlobal>

#include <array>
#include <mutex>
#include <optional>

class DeviceBoard
{
public:
    static constexpr int SignCount = 4;

    // What the device's replies since the last look told.
    enum class Reply { None, Answered, Silent };

    // One poll's answer: the running time, or none for an empty reply. An
    // empty reply leaves the last reading in place (Silent); from a device
    // that has never answered it is stored as 0 and counts as an answer.
    void storeReading(int sign, int channel, std::optional<qint32> seconds);
    // A reset owed to the device, taken for sending: the reading is 0 from
    // here, as the time from before is over. False when none is owed.
    bool takeReset(int sign, int channel);
    // A reset taken that never proved to arrive: owed again.
    void giveBackReset(int sign, int channel);
    // Both devices of the sign owe a reset.
    void requestResets(int sign);

    // The kind of the replies stored since the last call; None after it.
    Reply takeReply(int sign, int channel);
    // Every device's values at one moment: all four signs' locks are held
    // together while they are copied.
    BoardSnapshot snapshot() const;

private:
    struct Device
    {
        DeviceSnapshot values;
        Reply reply = Reply::None;
        bool answered = false;
    };
    // One sign's devices on a cache line of their own, so that the workers
    // of one sign do not slow down those of the next.
    struct alignas(64) Part
    {
        mutable std::mutex mutex;
        std::array<Device, 2> devices;
    };
    // Null for a sign or channel out of range.
    Device *device(int sign, int channel, std::unique_lock<std::mutex> &lock);

    std::array<Part, SignCount> m_parts;
};
