#include "link/thread_u.h"

#include "link/signlink.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QSemaphore>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

namespace {

constexpr int ConnectTimeoutMs = 500;

// Qt's own locks and event queue are not instrumented for ThreadSanitizer;
// name the orderings they give us so that it sees them too.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
inline void happensBefore(void *p) { __tsan_release(p); }
inline void happensAfter(void *p) { __tsan_acquire(p); }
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
            m_state->error = std::current_exception();
        }
        m_state->ran = true;
    }

private:
    std::function<void(ConnectionHost &)> m_call;
    std::shared_ptr<HandOffState> m_state;
};

// Every worker not yet deleted, for waitForWorkers().
struct LiveWorkers
{
    QMutex mutex;
    QList<TConThread *> list;
};
Q_GLOBAL_STATIC(LiveWorkers, liveWorkers)

bool onMainThread()
{
    return QCoreApplication::instance()
            && QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

// Lives on the main thread and serves the gate's events there.
class TConGate::Receiver : public QObject
{
public:
    explicit Receiver(ConnectionHost *host) : m_host(host) {}

    ConnectionHost *m_host;  // null once the gate is closed
    int m_busy = 0;          // inside a host call
    QMetaObject::Connection m_quitConnection;

protected:
    bool event(QEvent *e) override
    {
        happensAfter(this);
        struct Busy
        {
            explicit Busy(int &n) : m_n(n) { ++m_n; }
            ~Busy() { --m_n; }
            int &m_n;
        };

        if (e->type() == HandOffEvent::kind()) {
            if (m_host) {
                Busy busy(m_busy);
                static_cast<HandOffEvent *>(e)->runOn(*m_host);
            }
            return true;
        }
        if (e->type() == WM_CONTHREAD_DONE) {
            if (m_host) {
                Busy busy(m_busy);
                m_host->ThreadDone(static_cast<TConThreadDoneEvent *>(e)->slot());
            }
            return true;
        }
        return QObject::event(e);
    }
};

std::shared_ptr<TConGate> TConGate::open(ConnectionHost *host)
{
    Q_ASSERT(onMainThread());
    std::shared_ptr<TConGate> gate(new TConGate);
    gate->m_receiver = new Receiver(host);
    std::weak_ptr<TConGate> weak = gate;
    gate->m_receiver->m_quitConnection = QObject::connect(
            QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
            QCoreApplication::instance(), [weak] {
                if (const auto g = weak.lock())
                    g->close();
            });
    return gate;
}

TConGate::~TConGate()
{
    close();
}

void TConGate::close()
{
    Receiver *receiver = nullptr;
    {
        QMutexLocker locker(&m_mutex);
        if (!m_open)
            return;
        m_open = false;
        for (TConThread *worker : std::as_const(m_workers))
            worker->requestInterruption();
        receiver = std::exchange(m_receiver, nullptr);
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

bool TConGate::isOpen() const
{
    QMutexLocker locker(&m_mutex);
    return m_open;
}

bool TConGate::handOff(std::function<void(ConnectionHost &)> call)
{
    const auto state = std::make_shared<HandOffState>();
    {
        QMutexLocker locker(&m_mutex);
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

void TConGate::postDone(int slot)
{
    QMutexLocker locker(&m_mutex);
    if (m_open) {
        auto *event = new TConThreadDoneEvent(slot);
        happensBefore(m_receiver);
        QCoreApplication::postEvent(m_receiver, event);
    }
}

void TConGate::attach(TConThread *worker)
{
    QMutexLocker locker(&m_mutex);
    m_workers.append(worker);
}

void TConGate::detach(TConThread *worker)
{
    QMutexLocker locker(&m_mutex);
    m_workers.removeOne(worker);
}

TConThread *TConThread::CreateCon(int s, int s2, const QString &i,
                                  const std::shared_ptr<TConGate> &gate)
{
    Q_ASSERT(onMainThread());
    Q_ASSERT(gate);
    auto *worker = new TConThread(s, s2, i, gate);
    // Queued to the main thread, so the worker is deleted there.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    gate->attach(worker);
    {
        QMutexLocker locker(&liveWorkers->mutex);
        liveWorkers->list.append(worker);
    }
    worker->start(QThread::NormalPriority);
    return worker;
}

TConThread::TConThread(int s, int s2, const QString &i, const std::shared_ptr<TConGate> &gate)
    : SB(s), IPNum(s2), Con(std::make_unique<TcpClient>()), IP(cutTo(i, 30)), m_gate(gate)
{
    setObjectName(QStringLiteral("TConThread %1").arg(slot()));
    Con->setPort(SignLink::DefaultPort);
    Con->setConnectTimeout(ConnectTimeoutMs);
    Con->setReadTimeout(SignLink::ReadTimeoutMs);
}

TConThread::~TConThread()
{
    happensAfter(this);
    m_gate->detach(this);
    QMutexLocker locker(&liveWorkers->mutex);
    liveWorkers->list.removeOne(this);
}

bool TConThread::waitForWorkers(int ms)
{
    Q_ASSERT(onMainThread());
    // Workers are deleted only on this thread, so the copy stays valid while
    // we wait here.
    QList<TConThread *> workers;
    {
        QMutexLocker locker(&liveWorkers->mutex);
        workers = liveWorkers->list;
    }
    const QDeadlineTimer deadline(ms);
    for (TConThread *worker : std::as_const(workers)) {
        if (!worker->wait(deadline))
            return false;
    }
    return true;
}

void TConThread::waitForAll(int ms)
{
    if (waitForWorkers(ms))
        return;
    std::fflush(nullptr);
    std::quick_exit(0);
}

void TConThread::run()
{
    try {
        PostStatus1(IP);
        while (!isInterruptionRequested()) {
            try {
                Con->Disconnect();
                Con->setHost(IP);
                ++FailureRetries;
                if (FailureRetries > 1) {
                    PostError(true, QStringLiteral("Connection Failed for Sign#") + signAndAddress());
                    if (SleepCheck(10))
                        break;
                    if (FailureRetries > 5 || RetriesDueToNoResponse > 5) {
                        PostError(true, QStringLiteral("Connection Completely Failed for Sign #")
                                          + signAndAddress());
                        break;
                    }
                }

                PostStatus1(IP);
                PostStatus2(QStringLiteral("Connecting..."));
                Con->setConnectTimeout(ConnectTimeoutMs);
                Con->Connect();
                PostStatus2(QStringLiteral("Connected."));
                FailureRetries = 1;
                NoResponseCount = 0;

                exchange();
            } catch (...) {
                // Whatever failed, the next cycle reconnects.
            }
        }
    } catch (...) {
    }

    try {
        PostStatus2(QStringLiteral("Disconnected."));
    } catch (...) {
    }
    Con.reset();  // on this thread, where its socket lives; closes an open link
    m_gate->postDone(slot());
    happensBefore(this);  // the main thread deletes us after finished()
}

// Polls, or sends a pending reset, until the connection is to be renewed.
void TConThread::exchange()
{
    // The last reply report brought this cycle's reset query along.
    bool fetched = false;
    for (;;) {
        if (!std::exchange(fetched, false)) {
            if (isInterruptionRequested())
                return;
            FetchReset();
        }

        if (GottenResetFlagTimer) {
            o = SignLink::ResetCommand();
            if (stopOrClosed())
                return;  // still owed: goes out once connected again
            Con->Write(o);
            GottenResetFlagTimer = false;
            msleep(500);
            continue;
        }

        o = SignLink::PollCommand();
        if (stopOrClosed())
            return;
        Con->Write(o);

        if (stopOrClosed())
            return;
        Reply = cutTo(QString::fromLatin1(Con->ReadLn(SignLink::Etx, Con->ReadTimeout(),
                                                      SignLink::MaxLineLength)),
                      30);

        if (stopOrClosed())
            return;  // what was just read is dropped
        Reply = SignLink::KeptReply(Reply);

        if (Reply.isEmpty()) {
            ++NoResponseCount;
            if (NoResponseCount > 10) {
                PostError(true, QStringLiteral("No response. Reconnecting. Sign#") + signAndAddress());
                ++RetriesDueToNoResponse;
                return;
            }
        } else {
            NoResponseCount = 0;
        }

        PostReply(SignLink::ReplyReport(IPNum, Reply), &fetched);
    }
}

// The stop flag first, the connection second.
bool TConThread::stopOrClosed()
{
    return isInterruptionRequested() || !Con->Connected();
}

bool TConThread::SleepCheck(int n)
{
    for (int i = 0; i < n; ++i) {
        if (isInterruptionRequested())
            return true;
        msleep(100);
    }
    return false;
}

QString TConThread::signAndAddress() const
{
    return QString::number(SB + 1) + QStringLiteral(" IP:") + IP;
}

// A closed gate means the host is gone: stop, and let the caller's error
// path take us out without another hand-off getting through.
void TConThread::synchronize(std::function<void(ConnectionHost &)> call)
{
    if (!m_gate->handOff(std::move(call))) {
        requestInterruption();
        throw ELinkError(QStringLiteral("The monitor is gone"));
    }
}

void TConThread::FetchReset()
{
    synchronize([this](ConnectionHost &host) { takeUpReset(host); });
}

// On the main thread. A reset taken up but not sent yet stays owed; a new
// request joins it.
void TConThread::takeUpReset(ConnectionHost &host)
{
    GottenResetFlagTimer = host.RequestTimer(SB, IPNum) || GottenResetFlagTimer;
}

// One trip to the main thread for the report and the next cycle's stop
// check and reset query: every hand-off costs two thread switches, and the
// stop flag is set only on the main thread, so the check is the same there.
// *fetched tells whether the query was made.
void TConThread::PostReply(const QString &text, bool *fetched)
{
    lReply = cutTo(text, 30);
    synchronize([this, fetched](ConnectionHost &host) {
        host.ReplyReceived(SB, lReply);
        if (isInterruptionRequested())
            return;
        takeUpReset(host);
        *fetched = true;
    });
}

void TConThread::PostError(bool isError, const QString &text)
{
    lIsError = isError;
    lErrStr = cutTo(text, 100);
    synchronize([this](ConnectionHost &host) { host.DoErrorLog(lIsError, lErrStr); });
}

void TConThread::PostStatus1(const QString &text)
{
    lStatus1 = cutTo(text, 100);
    synchronize([this](ConnectionHost &host) { host.SetSBStatus(SB, 1, lStatus1); });
}

void TConThread::PostStatus2(const QString &text)
{
    lStatus2 = cutTo(text, 100);
    synchronize([this](ConnectionHost &host) { host.SetSBStatus(SB, 2, lStatus2); });
}
