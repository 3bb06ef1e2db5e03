#pragma once

// The gate between the connection workers and their host (the link
// supervisor): the way in through which a worker stores its readings and
// asks for resets, the calls a worker hands to the main thread, the notice
// that a worker has finished, and the registry of live workers.
//
// - Readings, reset queries and given-back resets go to the host on the
//   worker's own thread, through its sign's part of the gate's lock, which
//   only close() takes besides; the host keeps them on its device board,
//   under the board's own locks. Thread switches per poll would cost more
//   than the poll itself.
// - Addresses, phases, failures and messages end up in widgets, so they are
//   handed off: the call runs on the main thread while the worker waits.
// - While the gate is open the calls run, and a worker's QThread::finished
//   reaches ConnectionHost::workerFinished() on the main thread. close()
//   takes every part of the gate's lock, so once it returns no worker is
//   inside a host call; it asks every worker of the gate to stop, lets a worker waiting in
//   a hand-off go without running the call, and from then on no call and no
//   finish notice gets through. The gate also closes itself when the
//   application's event loop is about to end, since nothing could serve a
//   hand-off after that.
// - Every worker is in the registry from its creation to its deletion, both
//   on the main thread. close() stops the gate's own workers through it, and
//   waitForWorkers() waits for all of them at the end of main(). The gate
//   needs no more of a worker than its thread.

#include "link/devicephase.h"
#include "link/linkfailure.h"

#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QThread;
class DeviceWorker;

// The other side of the workers: the link supervisor, or a test's fake.
// Every call names the worker's sign (0 to 3) and channel (0 Elapsed, 1
// Downtime).
class ConnectionHost
{
public:
    virtual ~ConnectionHost() = default;

    // On a worker's thread, through the sign's part of the gate's lock.
    virtual bool takeReset(int sign, int channel) = 0;
    // A reset that takeReset gave a worker which ended before it could
    // send it, or before a reply proved that it arrived: pending again,
    // for the next worker of the channel.
    virtual void giveBackReset(int sign, int channel) = 0;
    // One poll's answer: the device's running time in seconds, or none when
    // the reply was empty.
    virtual void storeReading(int sign, int channel, std::optional<qint32> seconds) = 0;

    // On the main thread: the address the worker connects to, what it is
    // doing, and why the device's last connection failed or ended (handed
    // over as the worker is about to try again).
    virtual void setDeviceAddress(int sign, int channel, const QString &address) = 0;
    virtual void setDevicePhase(int sign, int channel, DevicePhase phase) = 0;
    virtual void deviceFailed(int sign, int channel, const DeviceFailure &failure) = 0;
    virtual void addMessage(bool isError, const QString &text) = 0;
    // A worker of the gate has finished; slot is sign * 2 + channel.
    virtual void workerFinished(int slot) = 0;
};

inline constexpr int SignCount = 4;

// One sign's part of the gate's lock, on a cache line of its own, so that
// the workers of one sign do not slow down those of the next.
struct alignas(64) GatePart
{
    std::mutex mutex;
};

// The gate's lock as close() holds it: all four signs' parts, taken in sign
// order (a worker takes only its own sign's).
class GateLock
{
public:
    explicit GateLock(std::array<GatePart, SignCount> &parts);
    void unlock();

private:
    std::array<std::unique_lock<std::mutex>, SignCount> m_parts;
};

// Shared by the host and its workers.
class WorkerGate
{
public:
    // On the main thread, with the host that serves the hand-offs.
    static std::shared_ptr<WorkerGate> open(ConnectionHost *host);
    ~WorkerGate();
    WorkerGate(const WorkerGate &) = delete;
    WorkerGate &operator=(const WorkerGate &) = delete;

    // On the main thread; idempotent. Not from inside a hand-off's call.
    void close();
    bool isOpen() const;

    // On the main thread: waits up to ms for every registered worker, of
    // whatever gate, to end; true when none is left.
    static bool waitForWorkers(int ms);

private:
    friend class DeviceWorker;
    class Receiver;

    WorkerGate() = default;

    // From a worker of sign b: runs call on the calling thread under sign
    // b's part of the gate's lock. False when the gate is closed and the call
    // has not run; whatever the call raises passes through.
    template<typename Call>
    bool underGateLock(int b, Call &&call)
    {
        const std::lock_guard lock(m_parts.at(b).mutex);
        if (!m_open)
            return false;
        call(*m_host);
        return true;
    }
    // From a worker: runs call on the main thread and waits for it. False
    // when the gate is closed and the call has not run; rethrows whatever
    // the call raised.
    bool handOff(std::function<void(ConnectionHost &)> call);
    // The worker's last act on its own thread: orders everything it did
    // before its finish notice and its deletion on the main thread.
    void leave(QThread *worker);
    // On the main thread: a new worker of slot, before it starts (its
    // finished() becomes the host's notice); a worker being deleted.
    void attach(QThread *worker, int slot);
    void detach(QThread *worker);

    std::array<GatePart, SignCount> m_parts;
    mutable std::mutex m_mutex; // the hand-offs' way in
    // Written holding every lock, read holding any.
    bool m_open = true;
    ConnectionHost *m_host = nullptr;
    Receiver *m_receiver = nullptr;
};
