#pragma once

// The real connection workers against live devices, with the main thread
// serving what they tell the way the monitor does: from its event loop.

#include "measure.h"
#include "reference.h"

#include "link/deviceworker.h"

#include <QPointer>
#include <QStringList>

#include <array>
#include <atomic>
#include <memory>

// Serves the workers like the supervisor would, minus the display: no reset
// is ever pending, and each reading is counted (on the worker's thread, as
// the supervisor stores it).
class BenchHost : public ConnectionHost
{
public:
    BenchHost();
    ~BenchHost() override;

    const std::shared_ptr<WorkerGate> &gate() const { return m_gate; }

    bool takeReset(int sign, int channel) override;
    void giveBackReset(int sign, int channel) override;
    void storeReading(int sign, int channel, std::optional<qint32> seconds) override;
    void setDeviceAddress(int sign, int channel, const QString &address) override;
    void setDevicePhase(int sign, int channel, DevicePhase phase) override;
    void deviceFailed(int sign, int channel, const DeviceFailure &failure) override;
    void addMessage(bool isError, const QString &text) override;
    void workerFinished(int slot) override;
    void callFailed(const std::exception_ptr &error) override;

    // A cache line each, so that counting costs the workers no more than
    // the window's storing does.
    struct alignas(64) Counter
    {
        std::atomic<qint64> n{0};
        Counter &operator=(qint64 v)
        {
            n = v;
            return *this;
        }
        Counter &operator++()
        {
            ++n;
            return *this;
        }
        operator qint64() const { return n; }
    };
    std::array<Counter, 8> replies{};
    std::array<Counter, 8> badReplies{};
    int finished = 0;
    QStringList messages; // what the workers had to say, for the notes

private:
    std::shared_ptr<WorkerGate> m_gate;
};

// Workers on slots 0, 1, ... against the given addresses, for one measurement.
class WorkerSet
{
public:
    WorkerSet(BenchHost &host, const QStringList &addresses);
    ~WorkerSet(); // stops them and waits for their finish notices
    WorkerSet(const WorkerSet &) = delete;
    WorkerSet &operator=(const WorkerSet &) = delete;

    // Until every worker has had a reply, within timeoutMs.
    bool waitForReplies(int timeoutMs);
    qint64 totalReplies() const;
    qint64 totalBad() const;

private:
    BenchHost &m_host;
    QList<QPointer<DeviceWorker>> m_workers;
    int m_finishedBefore = 0;
};

// Runs the main thread's event loop for ms.
void spin(int ms);

// Workers flat out (or against slow devices): replies per second and this
// process's CPU per reply over durationMs after warmupMs.
PollRun runWorkers(BenchHost &host, const QStringList &addresses, int warmupMs, int durationMs);

// How late a 1000 ms timer on the main thread fires, in ms, over ticks
// ticks, while workers poll the given addresses (none: an idle thread).
struct TickRun
{
    Bench::Stats lateness;
    qint64 polls = 0;
    QString error;
};
TickRun measureTicks(BenchHost &host, const QStringList &addresses, int ticks, int warmupMs);
