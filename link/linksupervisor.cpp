#include "link/linksupervisor.h"

#include "link/signaddress.h"

#include "model/errors.h"
#include "model/timetext.h"

#include <algorithm>
#include <utility>

namespace {

bool isSlot(int sign, int channel)
{
    return sign >= 0 && sign < int(std::tuple_size_v<SignTable>) && (channel == 0 || channel == 1);
}

} // namespace

LinkSupervisor::LinkSupervisor(SignTable &signs, const LinkTiming &timing, QObject *parent)
    : QObject(parent),
      m_signs(signs),
      m_timing(timing),
      m_clock([] { return QDateTime::currentDateTime(); }),
      // The worker gets its own copy of the name, taken here on the main
      // thread; the table's is never read from the worker's.
      m_workerFactory([this](int sign, int channel, const QString &address, const std::shared_ptr<WorkerGate> &gate,
                             const LinkTiming &timing) {
          return DeviceWorker::create(sign, channel, address, gate, timing, m_signs[sign].name);
      }),
      m_gate(WorkerGate::open(this))
{
    for (DeviceState &device : m_devices)
        device.setAttempts(m_timing.maxAttempts);
    for (int s = 0; s < SlotCount; ++s) {
        m_retryTimers[s] = new QTimer(this);
        m_retryTimers[s]->setSingleShot(true);
        connect(m_retryTimers[s], &QTimer::timeout, this, [this, s] {
            // Nobody is at the window to see an error box: a worker that
            // cannot be made is told in the list, and tried again later.
            try {
                tryAgain(s / 2, s % 2);
            } catch (const Exception &e) {
                addMessage(true, e.message());
                if (m_connected && m_retryPeriod)
                    m_retryTimers[s]->start(*m_retryPeriod);
            }
        });
    }
}

LinkSupervisor::~LinkSupervisor()
{
    closeGate();
}

void LinkSupervisor::closeGate()
{
    m_gate->close();
}

void LinkSupervisor::setWorkerFactory(WorkerFactory factory)
{
    m_workerFactory = std::move(factory);
}

void LinkSupervisor::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void LinkSupervisor::setRetryPeriod(std::optional<std::chrono::milliseconds> period)
{
    m_retryPeriod = period;
    if (!period)
        stopRetries();
}

void LinkSupervisor::stopRetries()
{
    for (QTimer *timer : m_retryTimers)
        timer->stop();
}

void LinkSupervisor::startWorker(int slot, const QString &address)
{
    m_slotWorkers[slot] = m_workerFactory(slot / 2, slot % 2, address, m_gate, m_timing);
    m_slotActive[slot] = true;
    m_stopAsked[slot] = false;
    m_retryTimers[slot]->stop();
    takeReply(slot); // one left by the slot's last worker is not this one's
    m_devices[slot].start();
}

void LinkSupervisor::connectDevices()
{
    for (int s = 0; s < SlotCount; ++s) {
        const QString address = m_signs[s / 2].config.address(s % 2);
        if (m_slotActive[s] || address.isEmpty())
            continue;
        startWorker(s, address);
    }
    addMessage(false, QStringLiteral("Connecting to Scoreboards"));
    m_connected = true;
    emit connectedChanged(true);
}

void LinkSupervisor::disconnectDevices()
{
    m_connected = false;
    // Only asks. A worker that has already deleted itself is null here, and
    // one that has finished but not yet gone takes the request as a no-op.
    stopRetries();
    for (int s = 0; s < SlotCount; ++s) {
        if (!m_slotActive[s])
            continue;
        m_stopAsked[s] = true;
        if (m_slotWorkers[s])
            m_slotWorkers[s]->requestInterruption();
    }
    addMessage(false, QStringLiteral("Disconnected."));
    emit connectedChanged(false);
}

bool LinkSupervisor::mayTryAgain(int sign, int channel) const
{
    if (!isSlot(sign, channel))
        return false;
    const int s = sign * 2 + channel;
    return m_connected && !m_slotActive[s] && m_devices[s].hasGivenUp()
        && !m_signs[sign].config.address(channel).isEmpty();
}

bool LinkSupervisor::tryAgain(int sign, int channel)
{
    if (!mayTryAgain(sign, channel))
        return false;
    const QString address = m_signs[sign].config.address(channel);
    startWorker(sign * 2 + channel, address);
    addMessage(false, QStringLiteral("Trying again: Sign #") + signAndAddress(sign, m_signs[sign].name, address));
    return true;
}

void LinkSupervisor::workerFinished(int slot)
{
    if (slot >= 0 && slot < SlotCount) {
        const bool gaveUp = m_slotActive[slot] && !m_stopAsked[slot];
        m_slotActive[slot] = false;
        m_slotWorkers[slot] = nullptr;
        if (gaveUp) {
            takeReply(slot);
            m_devices[slot].gaveUp(m_clock());
            if (m_connected && m_retryPeriod)
                m_retryTimers[slot]->start(*m_retryPeriod);
            emit deviceGaveUp(slot / 2, slot % 2);
        }
    }
    // With a retry period the monitor waits for the devices' next try.
    const bool anyActive = std::find(m_slotActive.begin(), m_slotActive.end(), true) != m_slotActive.end();
    if (!anyActive && m_connected && !m_retryPeriod)
        disconnectDevices();
}

void LinkSupervisor::takeReply(int slot)
{
    switch (m_board.takeReply(slot / 2, slot % 2)) {
    case DeviceBoard::Reply::Answered:
        m_devices[slot].replied();
        break;
    case DeviceBoard::Reply::Silent:
        m_devices[slot].noReply(m_clock());
        break;
    case DeviceBoard::Reply::None:
        break;
    }
}

void LinkSupervisor::takeReplies()
{
    for (int s = 0; s < SlotCount; ++s)
        takeReply(s);
}

std::span<const DeviceState, 2> LinkSupervisor::devicesOf(int sign) const
{
    return std::span<const DeviceState, 2>(&m_devices.at(sign * 2), 2);
}

// The next three run on a worker's thread.
bool LinkSupervisor::takeReset(int sign, int channel)
{
    return m_board.takeReset(sign, channel);
}

void LinkSupervisor::giveBackReset(int sign, int channel)
{
    m_board.giveBackReset(sign, channel);
}

void LinkSupervisor::storeReading(int sign, int channel, std::optional<qint32> seconds)
{
    m_board.storeReading(sign, channel, seconds);
}

void LinkSupervisor::requestResets(int sign)
{
    m_board.requestResets(sign);
}

// The worker's readings stored before it told this are on the board (some
// stored since may be too): taken first, they count before it.
void LinkSupervisor::setDeviceAddress(int sign, int channel, const QString &address)
{
    if (!isSlot(sign, channel))
        return;
    takeReply(sign * 2 + channel);
    m_devices[sign * 2 + channel].setAddress(cutTo(address, AddressLength));
}

void LinkSupervisor::setDevicePhase(int sign, int channel, DevicePhase phase)
{
    if (!isSlot(sign, channel))
        return;
    takeReply(sign * 2 + channel);
    m_devices[sign * 2 + channel].setPhase(phase, m_clock());
}

void LinkSupervisor::deviceFailed(int sign, int channel, const DeviceFailure &failure)
{
    if (!isSlot(sign, channel))
        return;
    takeReply(sign * 2 + channel);
    m_devices[sign * 2 + channel].setFailure(failure, m_clock());
}

void LinkSupervisor::addMessage(bool isError, const QString &text)
{
    emit messageAdded(isError, text);
}

void LinkSupervisor::callFailed(const std::exception_ptr &error)
{
    emit handlerFailed(error);
}
