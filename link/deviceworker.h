#pragma once

// The connection worker: one thread per configured device address that
// connects, polls, sends pending resets, reconnects, gives up after repeated
// failures, and passes on everything it learns as typed values: its
// readings and reset queries through the gate on its own thread, its
// address, phase, failures and messages as its signals, which the gate
// delivers queued, in order, to the host on the main thread. It never
// waits for the main thread.
//
// A reset is done only once a valid reply follows it on the same
// connection (the protocol does not answer resets, but TCP keeps the
// order); a connection that ends before that sends it again first on the
// next one, a worker that ends gives it back to the board.
//
// Use, all on the main thread:
//
//     // the host (the link supervisor), once:
//     m_gate = WorkerGate::open(this);
//     // start slot s (starts at once; the worker owns itself):
//     m_slotWorkers[s] = DeviceWorker::create(s / 2, s % 2, address, m_gate, timing, name);
//     // stop request (only sets the flag, never waits):
//     if (m_slotWorkers[s])
//         m_slotWorkers[s]->requestInterruption();
//     // in the host's destructor:
//     m_gate->close();
//
//     // end of main(), after the monitor is gone:
//     DeviceWorker::waitForAll(2000);
//
// with m_slotWorkers a std::array<QPointer<DeviceWorker>, 8>.
//
// Lifetime:
// - A worker is deleted only by deleteLater() on its finished() signal, so
//   on the main thread, from its event loop. A QPointer to it, read on the
//   main thread, therefore turns null at a point where nobody on that thread
//   is using it. Between the end of the body and that deletion a stop
//   request reaches a finished QThread, where it has no effect. Nobody else
//   may delete a worker (its destructor is private).
// - The same finished() signal, through the gate, is the host's notice that
//   the slot's worker has ended (link/handoff.h); it comes after everything
//   the worker told.
// - waitForAll() at the end of main() makes sure no worker still runs while
//   the process tears down its statics.

#include "link/handoff.h"
#include "link/linktiming.h"
#include "link/tcpclient.h"

#include <QString>
#include <QThread>

#include <memory>
#include <optional>
#include <utility>

class DeviceWorker : public QThread
{
    Q_OBJECT

public:
    // On the main thread. sign 0..3, channel 0..1, address: an IPv4 address
    // or host name, optionally with ":port"; signName: the sign's name for
    // the worker's messages, empty for none (the worker keeps a copy). The
    // worker starts at once and waits and retries as timing says; it
    // deletes itself after it has finished.
    static DeviceWorker *create(int sign, int channel, const QString &address, const std::shared_ptr<WorkerGate> &gate,
                                const LinkTiming &timing = {}, const QString &signName = {});

    int slot() const { return m_sign * 2 + m_channel; }

    // Waits up to ms for every worker to end; true when none is left.
    static bool waitForWorkers(int ms);
    // For the end of main(): as waitForWorkers(), but when a worker still
    // runs after ms, or a name look-up that a stopped worker gave up on
    // still runs (the resolver has no time-out and cannot be interrupted),
    // the process ends at once with status 0 through std::_Exit, so
    // that no static destructor runs under a live thread and no running
    // QThread is ever destroyed.
    static void waitForAll(int ms);

signals:
    // Emitted on the worker's thread, for the gate, which connects them
    // queued to the host: the address it connects to, what it is doing, why
    // the last connection failed or ended (as it is about to try again),
    // and a message for the list.
    void addressChanged(const QString &address);
    void phaseChanged(DevicePhase phase);
    void failed(const DeviceFailure &failure);
    void messageAdded(bool isError, const QString &text);

protected:
    void run() override;

private:
    DeviceWorker(int sign, int channel, const QString &address, const std::shared_ptr<WorkerGate> &gate,
                 const LinkTiming &timing, const QString &signName);
    ~DeviceWorker() override;

    void exchange();
    bool stopOrClosed();
    // Sleeps ms in slices of at most 100 ms; true as soon as a stop is
    // asked for.
    bool pause(int ms);

    [[noreturn]] void hostGone();
    template<typename Call>
    void underGateLock(Call &&call)
    {
        if (!m_gate->underGateLock(m_sign, std::forward<Call>(call)))
            hostGone();
    }
    template<typename Signal, typename... Args>
    void tell(Signal signal, const Args &...args)
    {
        m_gate->beforeTelling();
        emit(this->*signal)(args...);
    }
    void fetchReset();
    void keepUnprovenReset();
    void giveBackReset();
    void postReading(std::optional<qint32> seconds);
    void postMessage(const QString &text);
    void postAddress();
    void postPhase(DevicePhase phase);
    void postFailure();
    QString signAndAddress() const;

    const int m_sign;
    const int m_channel;
    const QString m_address;
    const QString m_signName;
    const LinkTiming m_timing;
    std::unique_ptr<TcpClient> m_client;
    // A reset taken from the board and not sent yet.
    bool m_resetOwed = false;
    // A reset sent on this connection that no reply has proven yet: owed
    // again if the connection ends first.
    bool m_resetUnproven = false;
    // Polls in a row without a reply on this connection.
    int m_silentPolls = 0;
    // The connection attempt under way: 1 for the first and after every
    // connect, one more for every failure.
    int m_attempt = 0;
    // Connections that ended in silence.
    int m_silentConnections = 0;
    // Why the last connection ended.
    DeviceFailure m_failure;

    std::shared_ptr<WorkerGate> m_gate;
};
