#include "link/handoff.h"

#include "link/deviceworker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QThread>

#include <utility>

namespace {

// Qt's own locks and event queue are not instrumented for ThreadSanitizer;
// name the orderings they give us so that it sees them too.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
inline void happensBefore(void *p)
{
    __tsan_release(p);
}
inline void happensAfter(void *p)
{
    __tsan_acquire(p);
}
#else
inline void happensBefore(void *) {}
inline void happensAfter(void *) {}
#endif

// Every worker not yet deleted, with the gate it was made for.
struct LiveWorker
{
    QThread *thread;
    const WorkerGate *gate;
};

struct LiveWorkers
{
    std::mutex mutex;
    QList<LiveWorker> list;
};
Q_GLOBAL_STATIC(LiveWorkers, liveWorkers)

bool onMainThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

// Lives on the main thread and serves what the gate's workers tell, and
// their finish notices, there.
class WorkerGate::Receiver : public QObject
{
public:
    explicit Receiver(ConnectionHost *host) : m_host(host) {}

    // Runs one host call, unless the gate is closed. What it raises stops
    // here: it must not unwind through Qt's event loop, and the worker that
    // told has nothing to do with it.
    template<typename Call>
    void serve(Call &&call)
    {
        happensAfter(this);
        if (!m_host)
            return;
        const Busy busy(m_busy);
        try {
            call(*m_host);
        } catch (...) {
            if (m_host)
                m_host->callFailed(std::current_exception());
        }
    }

    ConnectionHost *m_host; // null once the gate is closed
    int m_busy = 0;         // inside a host call
    QMetaObject::Connection m_quitConnection;

private:
    struct Busy
    {
        explicit Busy(int &n) : m_n(n) { ++m_n; }
        ~Busy() { --m_n; }
        int &m_n;
    };
};

std::shared_ptr<WorkerGate> WorkerGate::open(ConnectionHost *host)
{
    Q_ASSERT(onMainThread());
    std::shared_ptr<WorkerGate> gate(new WorkerGate);
    gate->m_host = host;
    gate->m_receiver = new Receiver(host);
    std::weak_ptr<WorkerGate> weak = gate;
    gate->m_receiver->m_quitConnection = QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                                                          QCoreApplication::instance(), [weak] {
                                                              if (const auto g = weak.lock())
                                                                  g->close();
                                                          });
    return gate;
}

WorkerGate::~WorkerGate()
{
    close();
}

void WorkerGate::close()
{
    Receiver *receiver = nullptr;
    {
        // With the gate's lock ours no worker is inside a board call.
        const GateLock table(m_parts);
        const std::lock_guard lock(m_mutex);
        if (!m_open)
            return;
        m_open = false;
        m_host = nullptr;
        receiver = std::exchange(m_receiver, nullptr);
    }
    {
        const std::lock_guard lock(liveWorkers->mutex);
        for (const LiveWorker &worker : std::as_const(liveWorkers->list)) {
            if (worker.gate == this)
                worker.thread->requestInterruption();
        }
    }
    // Deleting the receiver drops its connections and the signals queued
    // to it and not yet served.
    QObject::disconnect(receiver->m_quitConnection);
    receiver->m_host = nullptr;
    if (receiver->m_busy > 0 || receiver->thread() != QThread::currentThread())
        receiver->deleteLater();
    else
        delete receiver;
}

bool WorkerGate::isOpen() const
{
    const std::lock_guard lock(m_mutex);
    return m_open;
}

GateLock::GateLock(std::array<GatePart, SignCount> &parts)
{
    for (int b = 0; b < SignCount; ++b)
        m_parts[b] = std::unique_lock(parts[b].mutex);
}

void GateLock::unlock()
{
    // In the reverse order of taking.
    for (int b = SignCount - 1; b >= 0; --b)
        m_parts[b].unlock();
}

bool WorkerGate::waitForWorkers(int ms)
{
    Q_ASSERT(onMainThread());
    // Workers are deleted only on this thread, so the copy stays valid while
    // we wait here.
    QList<LiveWorker> workers;
    {
        const std::lock_guard lock(liveWorkers->mutex);
        workers = liveWorkers->list;
    }
    const QDeadlineTimer deadline(ms);
    for (const LiveWorker &worker : std::as_const(workers)) {
        if (!worker.thread->wait(deadline))
            return false;
    }
    return true;
}

void WorkerGate::beforeTelling()
{
    const std::lock_guard lock(m_mutex);
    if (m_open)
        happensBefore(m_receiver);
}

void WorkerGate::leave(QThread *worker)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_open)
            happensBefore(m_receiver); // its finished() reaches the host there
    }
    happensBefore(worker); // the main thread deletes it after finished()
}

void WorkerGate::attach(DeviceWorker *worker)
{
    Q_ASSERT(onMainThread());
    {
        const std::lock_guard lock(liveWorkers->mutex);
        liveWorkers->list.append({worker, this});
    }
    // Queued to the receiver, which a closed gate has let go of: nothing
    // gets through after close(). One receiver for all, so the host gets
    // each worker's signals in the order it emitted them, and its finished()
    // after them.
    Receiver *receiver = m_receiver;
    if (!receiver)
        return;
    const int sign = worker->slot() / 2;
    const int channel = worker->slot() % 2;
    const int slot = worker->slot();
    QObject::connect(
        worker, &DeviceWorker::addressChanged, receiver,
        [receiver, sign, channel](const QString &address) {
            receiver->serve([&](ConnectionHost &host) { host.setDeviceAddress(sign, channel, address); });
        },
        Qt::QueuedConnection);
    QObject::connect(
        worker, &DeviceWorker::phaseChanged, receiver,
        [receiver, sign, channel](DevicePhase phase) {
            receiver->serve([&](ConnectionHost &host) { host.setDevicePhase(sign, channel, phase); });
        },
        Qt::QueuedConnection);
    QObject::connect(
        worker, &DeviceWorker::failed, receiver,
        [receiver, sign, channel](const DeviceFailure &failure) {
            receiver->serve([&](ConnectionHost &host) { host.deviceFailed(sign, channel, failure); });
        },
        Qt::QueuedConnection);
    QObject::connect(
        worker, &DeviceWorker::messageAdded, receiver,
        [receiver](bool isError, const QString &text) {
            receiver->serve([&](ConnectionHost &host) { host.addMessage(isError, text); });
        },
        Qt::QueuedConnection);
    QObject::connect(
        worker, &QThread::finished, receiver,
        [receiver, slot] { receiver->serve([slot](ConnectionHost &host) { host.workerFinished(slot); }); },
        Qt::QueuedConnection);
}

void WorkerGate::detach(QThread *worker)
{
    happensAfter(worker);
    const std::lock_guard lock(liveWorkers->mutex);
    liveWorkers->list.removeIf([worker](const LiveWorker &w) { return w.thread == worker; });
}
