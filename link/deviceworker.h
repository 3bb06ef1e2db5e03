#pragma once

// The connection worker: one thread per configured device address that
// connects, polls, sends pending resets, reconnects, gives up after repeated
// failures, and passes on everything it learns: its reports and reset
// queries under the gate's table lock, its messages and status texts to the
// main thread.
//
// Use, all on the main thread:
//
//     // the host (the main window), once:
//     m_gate = WorkerGate::open(this);
//     // start slot s (starts at once; the worker owns itself):
//     m_slotWorkers[s] = DeviceWorker::CreateCon(s / 2, s % 2, address, m_gate);
//     // stop request (only sets the flag, never waits):
//     if (m_slotWorkers[s])
//         m_slotWorkers[s]->requestInterruption();
//     // in the host's destructor:
//     m_gate->close();
//
//     // end of main(), after both windows are gone:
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
// - The gate (link/handoff.h) stands between the workers and the host.
// - waitForAll() at the end of main() makes sure no worker still runs while
//   the process tears down its statics.

#include "link/handoff.h"
#include "link/tcpclient.h"

#include <QByteArray>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

class DeviceWorker : public QThread
{
    Q_OBJECT

public:
    // Connection attempts before the worker gives up.
    static constexpr int MaxAttempts = 5;
    // On the main thread. s: sign 0..3, s2: channel 0..1, i: the address
    // (an IPv4 address or host name, optionally with ":port"). The worker
    // starts at once; it deletes itself after it has finished.
    static DeviceWorker *CreateCon(int s, int s2, const QString &i,
                                 const std::shared_ptr<WorkerGate> &gate);

    int slot() const { return SB * 2 + IPNum; }

    // Waits up to ms for every worker to end; true when none is left.
    static bool waitForWorkers(int ms);
    // For the end of main(): as waitForWorkers(), but when a worker still
    // runs after ms, or a name look-up that a stopped worker gave up on
    // still runs (the resolver has no time-out and cannot be interrupted),
    // the process ends at once with status 0 through std::_Exit, so
    // that no static destructor runs under a live thread and no running
    // QThread is ever destroyed.
    static void waitForAll(int ms);

protected:
    void run() override;

private:
    DeviceWorker(int s, int s2, const QString &i, const std::shared_ptr<WorkerGate> &gate);
    ~DeviceWorker() override;

    void exchange();
    bool stopOrClosed();
    bool SleepCheck(int n);

    [[noreturn]] void hostGone();
    void underTableLock(const std::function<void(ConnectionHost &)> &call);
    void synchronize(std::function<void(ConnectionHost &)> call);
    void FetchReset();
    void giveBackReset();
    void PostReply(const QString &text);
    void PostError(bool isError, const QString &text);
    void PostStatus1(const QString &text);
    void PostStatus2(const QString &text);
    void PostFailure();
    QString signAndAddress() const;

    qint32 SB = 0;
    qint32 IPNum = 0;
    std::unique_ptr<TcpClient> Con;
    QString IP;
    QByteArray o;
    QString Reply;
    QString lReply;
    bool lIsError = false;
    QString lErrStr;
    QString lStatus1;
    QString lStatus2;
    QString lFailure;
    bool GottenResetFlagTimer = false;
    qint32 NoResponseCount = 0;
    qint32 FailureRetries = 0;
    qint32 RetriesDueToNoResponse = 0;

    std::shared_ptr<WorkerGate> m_gate;
};
