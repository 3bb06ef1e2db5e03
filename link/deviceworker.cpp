#include "link/deviceworker.h"

#include "link/signaddress.h"
#include "link/signlink.h"
#include "model/timetext.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// Texts are kept as short strings of these lengths.
constexpr int ReadLength = 30;
constexpr int TextLength = 100;

} // namespace

DeviceWorker *DeviceWorker::create(int sign, int channel, const QString &address,
                                   const std::shared_ptr<WorkerGate> &gate, const LinkTiming &timing,
                                   const QString &signName)
{
    Q_ASSERT(gate);
    auto *worker = new DeviceWorker(sign, channel, address, gate, timing, signName);
    // Queued to the main thread, so the worker is deleted there.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    gate->attach(worker);
    worker->start(QThread::NormalPriority);
    return worker;
}

void DeviceWorker::run()
{
    try {
        postAddress();
        while (!isInterruptionRequested()) {
            try {
                keepUnprovenReset();
                m_client->Disconnect();
                m_client->setHost(m_address);
                ++m_attempt;
                if (m_attempt > 1) {
                    postFailure();
                    postMessage(QStringLiteral("Connection Failed for Sign#") + signAndAddress());
                    if (pause(m_timing.retryPauseMs))
                        break;
                    if (m_attempt > m_timing.maxAttempts || m_silentConnections >= m_timing.maxSilentConnections) {
                        postMessage(QStringLiteral("Connection Completely Failed for Sign #") + signAndAddress());
                        break;
                    }
                }

                postAddress();
                postPhase(DevicePhase::Connecting);
                m_client->Connect();
                postPhase(DevicePhase::Connected);
                m_attempt = 1;
                m_silentPolls = 0;

                m_failure = {LinkFailure::Lost, QStringLiteral("Connection closed")};
                exchange();
            } catch (const ELinkError &e) {
                // Whatever failed, the next cycle reconnects and says why.
                m_failure = {e.kind(), cutTo(e.message(), TextLength)};
            } catch (const Exception &e) {
                m_failure = {LinkFailure::Other, cutTo(e.message(), TextLength)};
            } catch (...) {
            }
        }
    } catch (...) {
        // Nothing told raises; only a failure to tell (out of memory) gets
        // here: the worker finishes at once.
    }

    // A board call that raises does not keep the worker from finishing.
    try {
        giveBackReset();
    } catch (...) {
    }
    try {
        postPhase(DevicePhase::Disconnected);
    } catch (...) {
    }
    m_client.reset(); // on this thread, where its socket lives; closes an open link
    m_gate->leave(this);
}

// Polls, or sends a pending reset, until the connection is to be renewed.
void DeviceWorker::exchange()
{
    for (;;) {
        if (isInterruptionRequested())
            return;
        fetchReset();

        if (m_resetOwed) {
            if (stopOrClosed())
                return; // still owed: goes out once connected again
            m_client->Write(SignLink::ResetCommand());
            // Taken by the socket is not yet at the device: a dying
            // connection takes the bytes with it.
            m_resetOwed = false;
            m_resetUnproven = true;
            msleep(m_timing.afterResetMs);
            continue;
        }

        if (stopOrClosed())
            return;
        m_client->Write(SignLink::PollCommand());

        if (stopOrClosed())
            return;
        const QString read = cutTo(QString::fromLatin1(m_client->ReadLn(SignLink::Etx, m_client->ReadTimeout(),
                                                                        SignLink::MaxLineLength)),
                                   ReadLength);

        if (stopOrClosed())
            return; // what was just read is dropped
        const std::optional<qint32> seconds = SignLink::secondsOf(SignLink::KeptReply(read));

        if (!seconds) {
            if (++m_silentPolls >= m_timing.silenceLimit) {
                postMessage(QStringLiteral("No response. Reconnecting. Sign#") + signAndAddress());
                ++m_silentConnections;
                m_failure = {LinkFailure::NoReply, QStringLiteral("No response")};
                return;
            }
        } else {
            m_silentPolls = 0;
            // TCP keeps the order: the device read the reset before it
            // answered this poll.
            m_resetUnproven = false;
        }

        postReading(seconds);
    }
}

DeviceWorker::DeviceWorker(int sign, int channel, const QString &address, const std::shared_ptr<WorkerGate> &gate,
                           const LinkTiming &timing, const QString &signName)
    : m_sign(sign),
      m_channel(channel),
      m_address(cutTo(address, AddressLength)),
      // A copy of its own: the table's is the main thread's.
      m_signName(signName),
      m_timing(timing),
      m_client(std::make_unique<TcpClient>()),
      m_gate(gate)
{
    setObjectName(QStringLiteral("DeviceWorker %1").arg(slot()));
    m_client->setPort(SignLink::DefaultPort);
    m_client->setConnectTimeout(m_timing.connectTimeoutMs);
    m_client->setReadTimeout(m_timing.readTimeoutMs);
    // A stop request does not wait for a name look-up.
    m_client->setInterruptCheck([this] { return isInterruptionRequested(); });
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
    return isInterruptionRequested() || !m_client->Connected();
}

bool DeviceWorker::pause(int ms)
{
    for (int left = ms; left > 0; left -= 100) {
        if (isInterruptionRequested())
            return true;
        msleep(std::min(left, 100));
    }
    return false;
}

QString DeviceWorker::signAndAddress() const
{
    return ::signAndAddress(m_sign, m_signName, m_address);
}

// A closed gate means the host is gone: stop, and let the caller's error
// path take us out without another call getting through.
void DeviceWorker::hostGone()
{
    requestInterruption();
    throw ELinkError(QStringLiteral("The monitor is gone"));
}

// A reset taken up but not sent yet stays owed; a new request joins it.
void DeviceWorker::fetchReset()
{
    underGateLock([this](ConnectionHost &host) { m_resetOwed = host.takeReset(m_sign, m_channel) || m_resetOwed; });
}

// A reset sent on a connection that ended before the device answered may
// have died with it: the next connection sends it first. The device may
// then get it twice.
void DeviceWorker::keepUnprovenReset()
{
    m_resetOwed = m_resetOwed || std::exchange(m_resetUnproven, false);
}

// A reset still owed as the worker ends is pending again, so that the next
// worker of this slot sends it.
void DeviceWorker::giveBackReset()
{
    keepUnprovenReset();
    if (!m_resetOwed)
        return;
    underGateLock([this](ConnectionHost &host) { host.giveBackReset(m_sign, m_channel); });
    m_resetOwed = false;
}

void DeviceWorker::postReading(std::optional<qint32> seconds)
{
    underGateLock([this, seconds](ConnectionHost &host) { host.storeReading(m_sign, m_channel, seconds); });
}

void DeviceWorker::postMessage(const QString &text)
{
    tell(&DeviceWorker::messageAdded, true, cutTo(text, TextLength));
}

void DeviceWorker::postAddress()
{
    tell(&DeviceWorker::addressChanged, m_address);
}

void DeviceWorker::postPhase(DevicePhase phase)
{
    tell(&DeviceWorker::phaseChanged, phase);
}

void DeviceWorker::postFailure()
{
    tell(&DeviceWorker::failed, m_failure);
}
