#include "link/deviceworker.h"

#include "link/signlink.h"
#include "model/timetext.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

constexpr int ConnectTimeoutMs = 500;

} // namespace

DeviceWorker *DeviceWorker::CreateCon(int s, int s2, const QString &i,
                                  const std::shared_ptr<WorkerGate> &gate)
{
    Q_ASSERT(gate);
    auto *worker = new DeviceWorker(s, s2, i, gate);
    // Queued to the main thread, so the worker is deleted there.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    gate->attach(worker);
    worker->start(QThread::NormalPriority);
    return worker;
}

void DeviceWorker::run()
{
    try {
        PostStatus1(IP);
        while (!isInterruptionRequested()) {
            try {
                Con->Disconnect();
                Con->setHost(IP);
                ++FailureRetries;
                if (FailureRetries > 1) {
                    PostFailure();
                    PostError(true, QStringLiteral("Connection Failed for Sign#") + signAndAddress());
                    if (SleepCheck(10))
                        break;
                    if (FailureRetries > MaxAttempts || RetriesDueToNoResponse > 5) {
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

                lFailure = QStringLiteral("Connection closed");
                exchange();
            } catch (const Exception &e) {
                // Whatever failed, the next cycle reconnects and says why.
                lFailure = cutTo(e.message(), 100);
            } catch (...) {
            }
        }
    } catch (...) {
        // Only the first status gets here (its call raised, or the host is
        // gone): the worker finishes at once.
    }

    // Neither of the last two calls may keep the worker from finishing.
    try {
        giveBackReset();
    } catch (...) {
    }
    try {
        PostStatus2(QStringLiteral("Disconnected."));
    } catch (...) {
    }
    Con.reset();  // on this thread, where its socket lives; closes an open link
    m_gate->postDone(this, slot());
}

// Polls, or sends a pending reset, until the connection is to be renewed.
void DeviceWorker::exchange()
{
    for (;;) {
        if (isInterruptionRequested())
            return;
        FetchReset();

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
                lFailure = QStringLiteral("No response");
                return;
            }
        } else {
            NoResponseCount = 0;
        }

        PostReply(SignLink::ReplyReport(IPNum, Reply));
        GottenResetFlagTimer = false;
    }
}

DeviceWorker::DeviceWorker(int s, int s2, const QString &i, const std::shared_ptr<WorkerGate> &gate)
    : SB(s), IPNum(s2), Con(std::make_unique<TcpClient>()), IP(cutTo(i, 30)), m_gate(gate)
{
    setObjectName(QStringLiteral("DeviceWorker %1").arg(slot()));
    Con->setPort(SignLink::DefaultPort);
    Con->setConnectTimeout(ConnectTimeoutMs);
    Con->setReadTimeout(SignLink::ReadTimeoutMs);
    // A stop request does not wait for a name look-up.
    Con->setInterruptCheck([this] { return isInterruptionRequested(); });
}

DeviceWorker::~DeviceWorker()
{
    m_gate->detach(this);
}

bool DeviceWorker::waitForWorkers(int ms)
{
    return WorkerGate::waitForWorkers(ms);
}

void DeviceWorker::waitForAll(int ms)
{
    // A look-up given up on still runs in the resolver, on a thread of its
    // own, and reaches Qt's statics when it returns; nothing waits for it.
    if (waitForWorkers(ms) && TcpClient::lookupsRunning() == 0)
        return;
    std::fflush(nullptr);
    // Nothing is registered with at_quick_exit, so _Exit does the same as
    // quick_exit, and MinGW's C runtime has only the former.
    std::_Exit(0);
}

// The stop flag first, the connection second.
bool DeviceWorker::stopOrClosed()
{
    return isInterruptionRequested() || !Con->Connected();
}

bool DeviceWorker::SleepCheck(int n)
{
    for (int i = 0; i < n; ++i) {
        if (isInterruptionRequested())
            return true;
        msleep(100);
    }
    return false;
}

QString DeviceWorker::signAndAddress() const
{
    return QString::number(SB + 1) + QStringLiteral(" IP:") + IP;
}

// A closed gate means the host is gone: stop, and let the caller's error
// path take us out without another call getting through.
void DeviceWorker::hostGone()
{
    requestInterruption();
    throw ELinkError(QStringLiteral("The monitor is gone"));
}

void DeviceWorker::underTableLock(const std::function<void(ConnectionHost &)> &call)
{
    if (!m_gate->underTableLock(SB, call))
        hostGone();
}

void DeviceWorker::synchronize(std::function<void(ConnectionHost &)> call)
{
    if (!m_gate->handOff(std::move(call)))
        hostGone();
}

// A reset taken up but not sent yet stays owed; a new request joins it.
void DeviceWorker::FetchReset()
{
    underTableLock([this](ConnectionHost &host) {
        GottenResetFlagTimer = host.takeReset(SB, IPNum) || GottenResetFlagTimer;
    });
}

// A reset still owed as the worker ends is pending again, so that the next
// worker of this slot sends it.
void DeviceWorker::giveBackReset()
{
    if (!GottenResetFlagTimer)
        return;
    underTableLock([this](ConnectionHost &host) { host.giveBackReset(SB, IPNum); });
    GottenResetFlagTimer = false;
}

void DeviceWorker::PostReply(const QString &text)
{
    lReply = cutTo(text, 30);
    underTableLock([this](ConnectionHost &host) { host.ReplyReceived(SB, lReply); });
}

void DeviceWorker::PostError(bool isError, const QString &text)
{
    lIsError = isError;
    lErrStr = cutTo(text, 100);
    synchronize([this](ConnectionHost &host) { host.addMessage(lIsError, lErrStr); });
}

void DeviceWorker::PostStatus1(const QString &text)
{
    lStatus1 = cutTo(text, 100);
    synchronize([this](ConnectionHost &host) { host.SetDeviceStatus(SB, IPNum, 1, lStatus1); });
}

void DeviceWorker::PostStatus2(const QString &text)
{
    lStatus2 = cutTo(text, 100);
    synchronize([this](ConnectionHost &host) { host.SetDeviceStatus(SB, IPNum, 2, lStatus2); });
}

void DeviceWorker::PostFailure()
{
    synchronize([this](ConnectionHost &host) { host.DeviceFailed(SB, IPNum, lFailure); });
}
