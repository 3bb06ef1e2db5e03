#pragma once

// The gate between the connection workers and their host (the link
// supervisor): the way in through which a worker stores its readings and
// asks for resets, the way out for what it tells, the notice that a worker
// has finished, and the registry of live workers.
//
// - Readings, reset queries and given-back resets go to the host on the
//   worker's own thread, through its sign's part of the gate's lock, which
//   only close() takes besides; the host keeps them on its device board,
//   under the board's own locks. Thread switches per poll would cost more
//   than the poll itself. What such a call raises comes back to the worker.
// - Addresses, phases, failures and messages end up in widgets: the worker
//   emits them as its typed signals (DeviceWorker), which the gate connects
//   queued to a receiver of its own on the main thread, so the host gets
//   them there in the order told, after the readings stored before them
//   (and perhaps with some stored after). The worker does not wait for
//   them. What a host call there raises is caught at that boundary and
//   handed to ConnectionHost::callFailed(); the worker never learns of it.
// - While the gate is open the calls run, and a worker's QThread::finished
//   reaches ConnectionHost::workerFinished() on the main thread, after
//   everything that worker told. close() takes every part of the gate's
//   lock, so once it returns no worker is inside a board call; it asks
//   every worker of the gate to stop, drops its receiver with whatever was
//   told and not yet served, and from then on no call and no finish notice
//   gets through. The gate also closes itself when the application's event
//   loop is about to end, since nothing would serve what is told after
//   that.
// - Every worker is in the registry from its creation to its deletion, both
//   on the main thread. close() stops the gate's own workers through it, and
//   waitForWorkers() waits for all of them at the end of main().

#include "link/devicephase.h"
#include "link/linkfailure.h"

#include <QString>

#include <array>
#include <exception>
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

    // On the main thread, as the worker told them: the address it connects
    // to, what it is doing, and why the device's last connection failed or
    // ended (told as the worker is about to try again).
    virtual void setDeviceAddress(int sign, int channel, const QString &address) = 0;
    virtual void setDevicePhase(int sign, int channel, DevicePhase phase) = 0;
    virtual void deviceFailed(int sign, int channel, const DeviceFailure &failure) = 0;
    virtual void addMessage(bool isError, const QString &text) = 0;
    // A worker of the gate has finished; slot is sign * 2 + channel.
    virtual void workerFinished(int slot) = 0;
    // On the main thread: one of the five calls above raised error, caught
    // by the gate; the worker goes on. Must not raise itself.
    virtual void callFailed(const std::exception_ptr &error) = 0;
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
    // On the main thread, with the host that serves what workers tell.
    static std::shared_ptr<WorkerGate> open(ConnectionHost *host);
    ~WorkerGate();
    WorkerGate(const WorkerGate &) = delete;
    WorkerGate &operator=(const WorkerGate &) = delete;

    // On the main thread; idempotent, also from inside a host call.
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
    // From a worker, before it emits what it tells, and as its last act on
    // its own thread: orders what it did before with what the main thread
    // does on its signal, its finish notice and its deletion, for
    // ThreadSanitizer, which does not see Qt's event queue.
    void beforeTelling();
    void leave(QThread *worker);
    // On the main thread: a new worker, before it starts (its signals and
    // its finished() go to the host); a worker being deleted.
    void attach(DeviceWorker *worker);
    void detach(QThread *worker);

    std::array<GatePart, SignCount> m_parts;
    mutable std::mutex m_mutex; // the receiver, for the workers' threads
    // Written holding every lock, read holding any.
    bool m_open = true;
    ConnectionHost *m_host = nullptr;
    Receiver *m_receiver = nullptr;
};
