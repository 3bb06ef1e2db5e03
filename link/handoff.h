#pragma once

// The gate between the connection workers and the main window: the calls a
// worker hands to the main thread, its finish notice, and the registry of
// live workers.
//
// - While the gate is open a hand-off runs its call on the main thread and
//   the finish notice reaches ConnectionHost::ThreadDone(). close() asks
//   every worker of the gate to stop, lets a worker waiting in a hand-off go
//   without running the call, and from then on no call and no notice gets
//   through. The gate also closes itself when the application's event loop
//   is about to end, since nothing could serve a hand-off after that.
// - Every worker is in the registry from its creation to its deletion, both
//   on the main thread. close() stops the gate's own workers through it, and
//   waitForWorkers() waits for all of them at the end of main(). The gate
//   needs no more of a worker than its thread.

#include <QEvent>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

class QThread;
class TConThread;

// The main-thread side of the workers: the main window, or a test's fake.
// Every call runs on the main thread.
class ConnectionHost
{
public:
    virtual ~ConnectionHost() = default;
    virtual bool RequestTimer(int b, int s2) = 0;
    // A reset that RequestTimer gave a worker which ended before it could
    // send it: pending again, for the next worker of the channel.
    virtual void giveBackReset(int b, int s2) = 0;
    virtual void ReplyReceived(int b, const QString &r) = 0;
    virtual void SetSBStatus(int b, int l, const QString &s) = 0;
    // The same status texts with the channel s2 they come from; by default
    // they go to SetSBStatus alone.
    virtual void SetDeviceStatus(int b, int /*s2*/, int l, const QString &s) { SetSBStatus(b, l, s); }
    // Why the device's last connection failed or ended, handed over as the
    // worker is about to try again: the client's error text, "Connection
    // closed" when the device closed it, "No response" after the silence.
    virtual void DeviceFailed(int /*b*/, int /*s2*/, const QString & /*reason*/) {}
    virtual void DoErrorLog(bool isError, const QString &e) = 0;
    // Handles a worker's finish notice; slot is sign * 2 + channel.
    virtual void ThreadDone(int slot) = 0;
};

// The finish notice: posted by a worker as it ends, to the gate's receiver
// on the main thread, which hands the slot to ConnectionHost::ThreadDone().
inline constexpr QEvent::Type WM_CONTHREAD_DONE = QEvent::Type(1032);

class TConThreadDoneEvent : public QEvent
{
public:
    explicit TConThreadDoneEvent(int slot) : QEvent(WM_CONTHREAD_DONE), m_slot(slot) {}
    int slot() const { return m_slot; }

private:
    int m_slot;
};

// Shared by the host and its workers.
class TConGate
{
public:
    // On the main thread, with the host that serves the hand-offs.
    static std::shared_ptr<TConGate> open(ConnectionHost *host);
    ~TConGate();
    TConGate(const TConGate &) = delete;
    TConGate &operator=(const TConGate &) = delete;

    // On the main thread; idempotent. Not from inside a hand-off's call.
    void close();
    bool isOpen() const;

    // On the main thread: waits up to ms for every registered worker, of
    // whatever gate, to end; true when none is left.
    static bool waitForWorkers(int ms);

private:
    friend class TConThread;
    class Receiver;

    TConGate() = default;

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

    mutable QMutex m_mutex;
    bool m_open = true;
    Receiver *m_receiver = nullptr;
};
