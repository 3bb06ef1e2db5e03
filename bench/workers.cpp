/*
 * Runs the device workers against a host that does little but count, to measure polling without a
 * window. The workers are tied to BenchHost by its gate; WorkerSet clears, watches and sums the
 * host's counters, runWorkers takes the difference of two snapshots, and measureTicks times a
 * one-second timer while the workers poll. Waiting is done with spin, whose event loop lets timers
 * and queued calls run. A host must outlive its worker sets, as their destructor still reads it.
 */
#include "workers.h"

#include <QEventLoop>
#include <QTimer>

BenchHost::BenchHost() : m_gate(WorkerGate::open(this)) {}

BenchHost::~BenchHost()
{
    m_gate->close();
}

bool BenchHost::takeReset(int, int)
{
    return false;
}

void BenchHost::giveBackReset(int, int) {}

// Sign 2, channel 1 is slot 5, the same order in which WorkerSet hands out the addresses. A reply
// without a time counts in both replies and badReplies, so the bad ones are part of the total.
void BenchHost::storeReading(int sign, int channel, std::optional<qint32> seconds)
{
    if (sign < 0 || sign > 3 || channel < 0 || channel > 1)
        return;
    const int slot = sign * 2 + channel;
    ++replies[slot];
    // A working device always answers with its time.
    if (!seconds)
        ++badReplies[slot];
}

void BenchHost::setDeviceAddress(int, int, const QString &) {}

void BenchHost::setDevicePhase(int, int, DevicePhase) {}

void BenchHost::deviceFailed(int, int, const DeviceFailure &) {}

void BenchHost::addMessage(bool, const QString &text)
{
    if (messages.size() < 20)
        messages.append(text);
}

void BenchHost::workerFinished(int)
{
    ++finished;
}

// None of the calls above raises; should one, the notes say so.
void BenchHost::callFailed(const std::exception_ptr &)
{
    if (messages.size() < 20)
        messages.append(QStringLiteral("A host call raised"));
}

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The counters are cleared before the first worker exists, so no reply is lost. finished runs on
// from set to set, so its old value is remembered instead. One host therefore serves one set at a
// time. Addresses after the eighth get no worker.
WorkerSet::WorkerSet(BenchHost &host, const QStringList &addresses) : m_host(host), m_finishedBefore(host.finished)
{
    for (int slot = 0; slot < 8; ++slot) {
        m_host.replies[slot] = 0;
        m_host.badReplies[slot] = 0;
    }
    for (int slot = 0; slot < addresses.size() && slot < 8; ++slot)
        m_workers.append(DeviceWorker::create(slot / 2, slot % 2, addresses.at(slot), m_host.gate()));
}

WorkerSet::~WorkerSet()
{
    // All workers are told to stop before any is waited for, so they wind down together. A
    // QPointer is null once its worker has been deleted.
    for (const QPointer<DeviceWorker> &worker : std::as_const(m_workers)) {
        if (worker)
            worker->requestInterruption();
    }
    // A stopped worker finishes within a read time-out.
    const qint64 deadline = Bench::monotonicNs() + qint64(5000) * 1000000;
    while (m_host.finished - m_finishedBefore < m_workers.size() && Bench::monotonicNs() < deadline)
        spin(10);
    // Their deleteLater() runs here.
    spin(10);
    DeviceWorker::waitForWorkers(2000);
}

bool WorkerSet::waitForReplies(int timeoutMs)
{
    const qint64 deadline = Bench::monotonicNs() + qint64(timeoutMs) * 1000000;
    for (;;) {
        // A set without workers succeeds at once.
        bool all = true;
        for (int slot = 0; slot < m_workers.size(); ++slot)
            all = all && m_host.replies[slot] > 0;
        if (all)
            return true;
        if (Bench::monotonicNs() >= deadline)
            return false;
        spin(10);
    }
}

qint64 WorkerSet::totalReplies() const
{
    qint64 n = 0;
    for (int slot = 0; slot < m_workers.size(); ++slot)
        n += m_host.replies[slot];
    return n;
}

qint64 WorkerSet::totalBad() const
{
    qint64 n = 0;
    for (int slot = 0; slot < m_workers.size(); ++slot)
        n += m_host.badReplies[slot];
    return n;
}

// Takes at most eight addresses, one for each counter slot. The workers are stopped when the set
// is destroyed on return, after the figures are taken, so their winding down is not measured.
PollRun runWorkers(BenchHost &host, const QStringList &addresses, int warmupMs, int durationMs)
{
    PollRun run;
    run.devices = int(addresses.size());
    WorkerSet workers(host, addresses);
    if (!workers.waitForReplies(5000)) {
        run.error = QStringLiteral("not every worker got a reply within 5 s");
        return run;
    }
    spin(warmupMs);

    std::array<qint64, 8> before{};
    for (int slot = 0; slot < 8; ++slot)
        before[slot] = host.replies[slot];
    const qint64 polls0 = workers.totalReplies();
    const qint64 bad0 = workers.totalBad();
    const Bench::CpuTime cpu0 = Bench::cpuTime();
    const qint64 main0 = Bench::threadCpuUs();
    const qint64 t0 = Bench::monotonicNs();
    spin(durationMs);
    const qint64 t1 = Bench::monotonicNs();
    const Bench::CpuTime cpu1 = Bench::cpuTime();
    run.cpuUs = cpu1.totalUs() - cpu0.totalUs();
    run.sysUs = cpu1.sysUs - cpu0.sysUs;
    run.mainThreadUs = Bench::threadCpuUs() - main0;
    run.polls = workers.totalReplies() - polls0;
    run.badReplies = workers.totalBad() - bad0;
    // The time really taken, not durationMs, so that a late end of spin does not raise the rate.
    run.seconds = double(t1 - t0) / 1e9;
    for (int slot = 0; slot < run.devices; ++slot)
        run.perDevice.append(host.replies[slot] - before[slot]);
    return run;
}

// Without addresses no worker is made, and the timer is measured with no polling beside it.
TickRun measureTicks(BenchHost &host, const QStringList &addresses, int ticks, int warmupMs)
{
    TickRun run;
    WorkerSet workers(host, addresses);
    if (!addresses.isEmpty()) {
        if (!workers.waitForReplies(5000)) {
            run.error = QStringLiteral("not every worker got a reply within 5 s");
            return run;
        }
        spin(warmupMs);
    }

    // A precise timer: a coarse one (the default) may move each timeout by
    // up to 5% on purpose, and that slack would read as lateness. The next
    // timeout is due one interval after the last due time, so tick k is
    // measured against start + k seconds.
    constexpr qint64 IntervalNs = qint64(1000) * 1000000;
    QList<double> lateness;
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1000);
    qint64 start = 0;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        const qint64 now = Bench::monotonicNs();
        // At the third fire the list holds two values, so the due time is start + 3 s; a fire at
        // 3.002 s is 2 ms late.
        const qint64 due = start + IntervalNs * (lateness.size() + 1);
        lateness.append(double(now - due) / 1e6);
        if (lateness.size() >= ticks)
            loop.quit();
    });
    const qint64 polls0 = workers.totalReplies();
    start = Bench::monotonicNs();
    timer.start();
    loop.exec();
    timer.stop();
    run.polls = workers.totalReplies() - polls0;
    run.lateness = Bench::statsOf(lateness);
    return run;
}
