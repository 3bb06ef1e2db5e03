#pragma once

// The gate between the connection workers and the main window: the table
// lock under which a worker stores its reports and asks for resets, the
// calls a worker hands to the main thread, its finish notice, and the
// registry of live workers.
//
// - Reports, reset queries and given-back resets touch the seconds and
//   resetPending of their own sign in the sign table and nothing else. A
//   worker makes them on its own thread under its sign's part of the table
//   lock; the main thread holds all four parts for as long as it must see
//   those values still (a whole timer tick, a "Reset Now"). Thread switches
//   per poll would cost more than the poll itself, and with one lock for all
//   eight workers they would wait on each other.
// - Messages and status texts go to widgets, so they are handed off: the
//   call runs on the main thread while the worker waits.
// - While the gate is open the calls run and the finish notice reaches
//   ConnectionHost::ThreadDone(). close() takes the table lock, so once it
//   returns no worker is inside a host call; it asks every worker of the
//   gate to stop, lets a worker waiting in a hand-off go without running the
//   call, and from then on no call and no notice gets through. The gate also
//   closes itself when the application's event loop is about to end, since
//   nothing could serve a hand-off after that.
// - Every worker is in the registry from its creation to its deletion, both
//   on the main thread. close() stops the gate's own workers through it, and
//   waitForWorkers() waits for all of them at the end of main(). The gate
//   needs no more of a worker than its thread.

#include <QEvent>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <mutex>

class QThread;
class DeviceWorker;

// The other side of the workers: the main window, or a test's fake.
class ConnectionHost
{
public:
    virtual ~ConnectionHost() = default;

    // On a worker's thread, under sign b's part of the gate's table lock;
    // they touch sign b's seconds and resetPending and nothing else.
    virtual bool takeReset(int b, int s2) = 0;
    // A reset that takeReset gave a worker which ended before it could
    // send it: pending again, for the next worker of the channel.
    virtual void giveBackReset(int b, int s2) = 0;
    virtual void ReplyReceived(int b, const QString &r) = 0;

    // On the main thread.
    virtual void SetSBStatus(int b, int l, const QString &s) = 0;
    // The same status texts with the channel s2 they come from; by default
    // they go to SetSBStatus alone.
    virtual void SetDeviceStatus(int b, int /*s2*/, int l, const QString &s) { SetSBStatus(b, l, s); }
    // Why the device's last connection failed or ended, handed over as the
    // worker is about to try again: the client's error text, "Connection
    // closed" when the device closed it, "No response" after the silence.
    virtual void DeviceFailed(int /*b*/, int /*s2*/, const QString & /*reason*/) {}
    virtual void addMessage(bool isError, const QString &e) = 0;
    // Handles a worker's finish notice; slot is sign * 2 + channel.
    virtual void ThreadDone(int slot) = 0;
};

// The finish notice: posted by a worker as it ends, to the gate's receiver
// on the main thread, which hands the slot to ConnectionHost::ThreadDone().
inline constexpr QEvent::Type WM_CONTHREAD_DONE = QEvent::Type(1032);

class WorkerDoneEvent : public QEvent
{
public:
    explicit WorkerDoneEvent(int slot) : QEvent(WM_CONTHREAD_DONE), m_slot(slot) {}
    int slot() const { return m_slot; }

private:
    int m_slot;
};

inline constexpr int SignCount = 4;

// One sign's part of the table lock, on a cache line of its own, so that
// the workers of one sign do not slow down those of the next.
struct alignas(64) TablePart
{
    std::mutex mutex;
};

// The table lock, held by the main thread: all four signs' parts, taken in
// sign order (a worker takes only its own sign's).
class TableLock
{
public:
    explicit TableLock(std::array<TablePart, SignCount> &parts);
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

    // On the main thread; idempotent. Not from inside a hand-off's call,
    // nor while holding the table lock.
    void close();
    bool isOpen() const;

    // On the main thread: while the lock is held no worker's report, reset
    // query or given-back reset lands. Whatever reads or writes seconds or
    // resetPending of the sign table holds it. Not held across anything
    // that may run the event loop (an error box), since workers would wait.
    [[nodiscard]] TableLock lockTable();

    // On the main thread: waits up to ms for every registered worker, of
    // whatever gate, to end; true when none is left.
    static bool waitForWorkers(int ms);

private:
    friend class DeviceWorker;
    class Receiver;

    WorkerGate() = default;

    // From a worker of sign b: runs call on the calling thread under sign
    // b's part of the table lock. False when the gate is closed and the call
    // has not run; whatever the call raises passes through.
    template<typename Call>
    bool underTableLock(int b, Call &&call)
    {
        const std::lock_guard lock(m_table.at(b).mutex);
        if (!m_open)
            return false;
        call(*m_host);
        return true;
    }
    // From a worker: runs call on the main thread and waits for it. False
    // when the gate is closed and the call has not run; rethrows whatever
    // the call raised.
    bool handOff(std::function<void(ConnectionHost &)> call);
    // The worker's last act on its own thread: posts the finish notice for
    // slot while the gate is open, and orders everything the worker did
    // before its deletion on the main thread.
    void postDone(QThread *worker, int slot);
    // On the main thread: a new worker, before it starts; a worker being
    // deleted.
    void attach(QThread *worker);
    void detach(QThread *worker);

    std::array<TablePart, SignCount> m_table;
    mutable std::mutex m_mutex;  // the hand-offs' and the notice's way in
    // Written holding every lock, read holding any.
    bool m_open = true;
    ConnectionHost *m_host = nullptr;
    Receiver *m_receiver = nullptr;
};
