/*
 * Turns each tick's readings into line states and floor events. update() filters a sign's two
 * readings by whether their devices are live, gives them to the line's tracker, and compares the
 * outcome for events, which go out as queued signals.
 */
#include "ui/floorwatch.h"

#include "link/devicestate.h"
#include "link/linksupervisor.h"

FloorWatch::FloorWatch(const SignTable &signs, const LinkSupervisor &supervisor, QObject *parent)
    : QObject(parent), m_signs(signs), m_supervisor(supervisor)
{
}

LineReading FloorWatch::readingOf(const Sign &sign, const SignSnapshot &readings,
                                  std::span<const DeviceState, 2> devices)
{
    // A reading that is not live becomes no value rather than its last number: Elapsed live at 75
    // and UpTime without an address give 75 and nothing.
    const auto live = [&](int channel) -> std::optional<qint32> {
        if (sign.config.address(channel).isEmpty() || !devices[size_t(channel)].isLive())
            return std::nullopt;
        return readings[size_t(channel)].seconds;
    };
    return {live(0), live(1)};
}

void FloorWatch::update(const QDateTime &now, const BoardSnapshot &readings)
{
    m_at = now;
    const bool connected = m_supervisor.isConnected();
    for (int b = 0; b < int(m_signs.size()); ++b) {
        const auto devices = m_supervisor.devicesOf(b);
        const LineStatus &line = m_lines[size_t(b)].update(now,
                                                           readingOf(m_signs[b], readings.signs[size_t(b)], devices));
        // The queued calls below copy the event, since the loop's reference is gone by the time
        // they run.
        for (const FloorEvent &e : m_events.update(now, b, m_signs[b].name, devices, line, connected)) {
            // Queued, so that the journal has them after the tick.
            QMetaObject::invokeMethod(
                this, [this, e] { emit messageAdded(false, e.text); }, Qt::QueuedConnection);
            // Queued second, so a line going down is heard first as a message and then as
            // lineWentDown.
            if (e.kind == FloorEvent::LineDown)
                QMetaObject::invokeMethod(
                    this, [this, e] { emit lineWentDown(e.text); }, Qt::QueuedConnection);
        }
    }
}

int FloorWatch::linesDown() const
{
    int n = 0;
    for (const LineTracker &line : m_lines)
        n += line.status().state == LineState::Down ? 1 : 0;
    return n;
}
