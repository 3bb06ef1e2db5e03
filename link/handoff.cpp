#include "link/handoff.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QSemaphore>
#include <QThread>

#include <exception>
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

// What a waiting worker learns about its call.
struct HandOffState
{
    QSemaphore done;
    std::exception_ptr error;
    bool ran = false;
};

// Carries one call to the main thread. Whatever becomes of the event, run
// or thrown away unrun with its receiver, its end lets the worker go.
class HandOffEvent : public QEvent
{
public:
    HandOffEvent(std::function<void(ConnectionHost &)> call, std::shared_ptr<HandOffState> state)
        : QEvent(kind()), m_call(std::move(call)), m_state(std::move(state))
    {
    }
    ~HandOffEvent() override
    {
        happensBefore(m_state.get());
        m_state->done.release();
    }

    static QEvent::Type kind()
    {
        static const auto type = QEvent::Type(QEvent::registerEventType());
        return type;
    }

    void runOn(ConnectionHost &host)
    {
        try {
            m_call(host);
        } catch (...) {
            // Raised again in the worker, whose cycle deals with it.
            m_state->error = std::current_exception();
        }
        m_state->ran = true;
    }

private:
    std::function<void(ConnectionHost &)> m_call;
    std::shared_ptr<HandOffState> m_state;
};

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

// Lives on the main thread and serves the gate's hand-offs and finish
// notices there.
class WorkerGate::Receiver : public QObject
{
public:
    explicit Receiver(ConnectionHost *host) : m_host(host) {}

    void workerFinished(int slot)
    {
        happensAfter(this);
        if (m_host) {
            const Busy busy(m_busy);
            m_host->workerFinished(slot);
        }
    }

    ConnectionHost *m_host; // null once the gate is closed
    int m_busy = 0;         // inside a host call
    QMetaObject::Connection m_quitConnection;

protected:
    bool event(QEvent *e) override
    {
        happensAfter(this);
        if (e->type() == HandOffEvent::kind()) {
            if (m_host) {
                const Busy busy(m_busy);
                static_cast<HandOffEvent *>(e)->runOn(*m_host);
            }
            return true;
        }
        return QObject::event(e);
    }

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
        // With the gate's lock ours no worker is inside a host call.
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
    // Deleting the receiver deletes its queued events, and with them every
    // waiting worker is let go.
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

bool WorkerGate::handOff(std::function<void(ConnectionHost &)> call)
{
    const auto state = std::make_shared<HandOffState>();
    {
        const std::lock_guard lock(m_mutex);
        if (!m_open)
            return false;
        auto *event = new HandOffEvent(std::move(call), state);
        happensBefore(m_receiver);
        QCoreApplication::postEvent(m_receiver, event);
    }
    state->done.acquire();
    happensAfter(state.get());
    if (state->error)
        std::rethrow_exception(state->error);
    return state->ran;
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

void WorkerGate::attach(QThread *worker, int slot)
{
    Q_ASSERT(onMainThread());
    {
        const std::lock_guard lock(liveWorkers->mutex);
        liveWorkers->list.append({worker, this});
    }
    // Queued to the receiver, which a closed gate has let go of: no notice
    // gets through after close().
    if (Receiver *receiver = m_receiver) {
        QObject::connect(worker, &QThread::finished, receiver, [receiver, slot] { receiver->workerFinished(slot); });
    }
}

void WorkerGate::detach(QThread *worker)
{
    happensAfter(worker);
    const std::lock_guard lock(liveWorkers->mutex);
    liveWorkers->list.removeIf([worker](const LiveWorker &w) { return w.thread == worker; });
}
