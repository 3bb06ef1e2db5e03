/*
 * Guards the devices' values with one mutex per sign. Calls for a single device go through
 * device(), which checks the range and leaves the sign's mutex held in the caller's lock, so the
 * pointer it returns may be used only while that lock lives. A reset passes from requestResets()
 * or giveBackReset() to takeReset(), a reply kind from storeReading() to takeReply(); a newer kind
 * replaces one not yet taken.
 */
#include "link/deviceboard.h"

#include <utility>

DeviceBoard::Device *DeviceBoard::device(int sign, int channel, std::unique_lock<std::mutex> &lock)
{
    if (sign < 0 || sign >= SignCount || channel < 0 || channel > 1)
        return nullptr;
    Part &part = m_parts[sign];
    lock = std::unique_lock(part.mutex);
    return &part.devices[channel];
}

void DeviceBoard::storeReading(int sign, int channel, std::optional<qint32> seconds)
{
    std::unique_lock<std::mutex> lock;
    Device *d = device(sign, channel, lock);
    if (!d)
        return;
    if (seconds) {
        d->values.seconds = *seconds;
        d->answered = true;
        d->reply = Reply::Answered;
    } else if (d->answered) {
        d->reply = Reply::Silent; // no reply is not a reading: the last one stays
    } else {
        // answered stays false here, so further empty replies also store 0 until a real reading
        // comes.
        d->values.seconds = 0;
        d->reply = Reply::Answered;
    }
}

bool DeviceBoard::takeReset(int sign, int channel)
{
    std::unique_lock<std::mutex> lock;
    Device *d = device(sign, channel, lock);
    // Testing and clearing under one lock lets a request be taken just once.
    if (!d || !std::exchange(d->values.resetOwed, false))
        return false;
    // Sent before the next poll, and again until a reply proves it arrived:
    // also a shift logged while the device does not answer starts from 0.
    d->values.seconds = 0;
    return true;
}

void DeviceBoard::giveBackReset(int sign, int channel)
{
    std::unique_lock<std::mutex> lock;
    if (Device *d = device(sign, channel, lock))
        d->values.resetOwed = true;
}

void DeviceBoard::requestResets(int sign)
{
    if (sign < 0 || sign >= SignCount)
        return;
    const std::lock_guard lock(m_parts[sign].mutex);
    for (Device &d : m_parts[sign].devices)
        d.values.resetOwed = true;
}

DeviceBoard::Reply DeviceBoard::takeReply(int sign, int channel)
{
    std::unique_lock<std::mutex> lock;
    Device *d = device(sign, channel, lock);
    return d ? std::exchange(d->reply, Reply::None) : Reply::None;
}

BoardSnapshot DeviceBoard::snapshot() const
{
    // scoped_lock takes the four without deadlock; they are listed by hand, so a change of
    // SignCount must change this line too.
    const std::scoped_lock all(m_parts[0].mutex, m_parts[1].mutex, m_parts[2].mutex, m_parts[3].mutex);
    BoardSnapshot s;
    for (int b = 0; b < SignCount; ++b) {
        for (int c = 0; c < 2; ++c)
            s.signs[b][c] = m_parts[b].devices[c].values;
    }
    return s;
}
