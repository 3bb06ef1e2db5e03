// The live-link benchmark: the real connection workers and monitor window
// against signsim devices on the loopback, next to a bare blocking poll
// loop; and, needing no devices, the shift history reading a long log. It
// prints figures and targets side by side and asserts nothing.

#include "devices.h"
#include "history.h"
#include "measure.h"
#include "monitor.h"
#include "plant.h"
#include "program.h"
#include "reference.h"
#include "slowdisk.h"
#include "workers.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Targets, printed beside the figures. Rates and CPU per poll are against
// the reference loops on as many devices in the same block.
constexpr double MaxCpuRatio = 1.5; // devices that take 2 or 10 ms
// As a share of the reference's polls per second: against a reference of 10000, a row needs at
// least 8000.
constexpr double MinFlatOutRatio = 0.8;
constexpr double MinDelayedRatio = 0.98;      // 2 ms devices
constexpr double MaxProgramCorePercent = 5.0; // the program, eight 10 ms devices
// Lateness of the one-second timer with eight workers flat out; the idle run is printed without a
// target.
constexpr double MaxTickP99Ms = 20.0;
constexpr double MaxShownMs = 300.0;
constexpr double MaxPeakMB = 60.0;
constexpr double MaxHistoryMs = 300.0; // the first refresh of the log, and the chart once drawn
constexpr double MaxHistoryMB = 50.0;
// Lines per locale for the bare ShiftHistory; the window's log is sized in bytes instead
// (historyWindowBytes).
constexpr int HistoryLines = 100000;
constexpr double MaxPlantShownP99Ms = 1500.0; // a reading's change to the plant page, 100 monitors
// The window over a long log: the records' memory, and what its thread
// waits; the CPU of a log left as it is.
constexpr double MaxHistoryWindowMB = 300.0;
constexpr double MaxHistoryStallMs = 100.0;
constexpr double MaxIdleCpuMs = 40.0; // over the 4 s shown, 1 %
// A shift start of two signs with every sync this much slower.
constexpr int SlowSyncMs = 2000;
// These three are judged together for the run with slow syncs: the gap has to stay below its
// limit, while delay and stall may reach theirs.
constexpr double MaxOtherGapMs = 700;
constexpr double MaxResetDelayMs = 5000;
constexpr double MaxStallMs = 100;

#ifdef PILVO_BENCH_SANITIZED
// Goes onto the end of the machine line, so that a pasted table carries the warning with it.
const QString BuildNote = QStringLiteral(" with sanitizers: these figures say nothing about the program");
#else
const QString BuildNote;
#endif

// The values here are those of a full run. main() puts the shorter ones of --quick over them first
// and single options after that; sections stays empty until main() fills it.
struct Settings
{
    int durationMs = 5000;
    int warmupMs = 500;
    int ticks = 60;
    int idleTicks = 10;
    int startupRuns = 5;
    int holdMs = 5000;
    int rounds = 3;
    int historyRounds = 5;
    int plantSeconds = 20;
    int plantChanges = 30;
    qint64 historyWindowBytes = 200000000;
    int slowDiskMs = 12000;
    QStringList sections;
    // "ref": the reference loop; "ref8": eight of them at once; a number:
    // that many workers in this process; "pilvo": the program itself.
    QStringList rows = {QStringLiteral("ref"), QStringLiteral("1"), QStringLiteral("8"), QStringLiteral("ref8"),
                        QStringLiteral("pilvo")};
    QString signsim;
    QString program;
    bool has(const char *section) const { return sections.contains(QLatin1String(section)); }
};

// The names that --only accepts and the default selection. The order here does not set the order
// of the run, which is fixed in runBench().
const QStringList AllSections = {QStringLiteral("flat"),    QStringLiteral("delay"),   QStringLiteral("ticks"),
                                 QStringLiteral("startup"), QStringLiteral("memory"),  QStringLiteral("history"),
                                 QStringLiteral("plant"),   QStringLiteral("slowdisk")};

void out(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    // Flushed line by line, so that what is measured already can be read while a long section
    // runs, and is out should a later one end the program.
    std::fflush(stdout);
}

// Progress goes to standard error, so the table stays whole on its own.
void progress(const QString &text)
{
    std::fputs(("... " + text + '\n').toLocal8Bit().constData(), stderr);
}

// Without a key the first line; with one, what follows the colon of the first line that starts
// with it, so "model name : X" gives "X". A file that cannot be opened, or has no such line, gives
// an empty string.
QString firstLineOf(const QString &path, const QByteArray &key = {})
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Read whole rather than until atEnd(): files under /proc report a size of 0, which makes the
    // end hard to tell beforehand.
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (key.isEmpty())
            return QString::fromLatin1(line).trimmed();
        if (line.startsWith(key))
            return QString::fromLatin1(line.mid(line.indexOf(':') + 1)).trimmed();
    }
    return {};
}

QString verdict(bool met)
{
    // A word for the table and nothing more; a missed target does not change the exit status.
    return met ? QStringLiteral("met") : QStringLiteral("MISSED");
}

QString fixed(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

// One row of the polling table, measured in one or more rounds.
struct Row
{
    // Reference and ManyReferences are what the others are measured against, and get no ratio of
    // their own; Workers run in this process, Program in one of its own.
    enum Kind { Reference, ManyReferences, Workers, Program };

    Row(Kind k, const QString &l, int n = 1) : kind(k), label(l), devices(n) {}

    Kind kind;
    QString label;
    int devices;
    QList<PollRun> rounds;

    QString error() const
    {
        // The first error of any round stands for the whole row, and a row with no rounds counts
        // as an error too. So ok() also promises at least one round, which the medians and spreads
        // rely on.
        for (const PollRun &r : rounds) {
            if (!r.error.isEmpty())
                return r.error;
        }
        return rounds.isEmpty() ? QStringLiteral("not run") : QString();
    }
    bool ok() const { return error().isEmpty(); }
    template<typename F>
    double median(F figure) const
    {
        // The figure is worked out for each round and the median taken of the results; two figures
        // of one row may therefore come from different rounds.
        QList<double> v;
        for (const PollRun &r : rounds)
            v.append(figure(r));
        return Bench::statsOf(v).median;
    }
    double pps() const
    {
        return median([](const PollRun &r) { return r.pollsPerSecondPerDevice(); });
    }
    double cpu() const
    {
        return median([](const PollRun &r) { return r.cpuUsPerPoll(); });
    }
    double sys() const
    {
        return median([](const PollRun &r) { return r.sysUsPerPoll(); });
    }
    double busy() const
    {
        return median([](const PollRun &r) { return r.mainThreadBusy(); });
    }
    // Percent of one core, all devices together.
    double core() const
    {
        // Microseconds to percent of a core: 250000 us of CPU over 5 s are 25 / 5 = 5 %. Eight
        // devices count together here, unlike in the figures per device. A round without a
        // duration gives 0 instead of a division by it.
        return median([](const PollRun &r) { return r.seconds > 0 ? double(r.cpuUs) / 1e4 / r.seconds : 0; });
    }
};

// The rows measured against devices of one kind: rates and CPU per poll
// are taken against the reference loops on as many devices.
struct Block
{
    QString what;
    int delayMs = 0;
    QList<Row> rows;
    double minRatio = 0; // polls/s target; 0: none
    double maxCpu = 0;   // CPU/poll target; 0: none
    double maxCore = 0;  // percent of a core for the program; 0: none

    const Row *referenceFor(const Row &row) const
    {
        const Row *single = nullptr;
        // A row of several devices takes the row of as many reference loops at once, wherever it
        // stands in the list; without one it falls back to the single loop. Eight workers are held
        // against "ref8" when that was run, four workers against the single loop. The pointer
        // leads into rows and holds while that list is unchanged.
        for (const Row &r : rows) {
            if (r.kind == Row::ManyReferences && r.devices == row.devices && row.devices > 1)
                return &r;
            if (r.kind == Row::Reference)
                single = &r;
        }
        return single;
    }
};

QStringList addressesOf(const std::vector<std::unique_ptr<SignsimDevice>> &devices, int n)
{
    QStringList list;
    // Fewer than n addresses come back when fewer devices run.
    for (int i = 0; i < n && i < int(devices.size()); ++i)
        list.append(devices[i]->address());
    return list;
}

std::vector<std::unique_ptr<SignsimDevice>> startDevices(const Settings &s, const QString &mode, int n)
{
    progress(QStringLiteral("starting %1 signsim devices (%2)").arg(n).arg(mode));
    std::vector<std::unique_ptr<SignsimDevice>> devices;
    // When one device fails to start, its constructor throws and the vector ends those already
    // running on the way out; main() reports the error.
    for (int i = 0; i < n; ++i)
        devices.push_back(std::make_unique<SignsimDevice>(s.signsim, mode));
    return devices;
}

// The rounds go over all rows in turn, so that a slow spell of the machine
// spreads over the rows rather than landing on one.
Block measureBlock(const Settings &s, BenchHost &host, const XServer *x,
                   const std::vector<std::unique_ptr<SignsimDevice>> &devices, Block block)
{
    const QString what = block.what;
    // Added even when "ref" was not asked for, so that each block has a row for it. It is then
    // skipped in the rounds below, prints as "not run", and gives no ratios.
    block.rows.append(Row(Row::Reference, QStringLiteral("reference loop, 1 device, %1").arg(what)));
    for (const QString &item : s.rows) {
        if (item == QLatin1String("ref8"))
            block.rows.append(Row(Row::ManyReferences, QStringLiteral("8 reference loops at once, %1").arg(what), 8));
        else if (item == QLatin1String("pilvo"))
            block.rows.append(Row(Row::Program, QStringLiteral("build/pilvo, 8 devices, %1").arg(what), 8));
        else if (item != QLatin1String("ref"))
            block.rows.append(Row(Row::Workers, QStringLiteral("DeviceWorker x%1, %2").arg(item, what), item.toInt()));
    }
    QList<quint16> ports;
    for (const auto &device : devices)
        ports.append(device->port());

    for (int round = 1; round <= s.rounds; ++round) {
        for (Row &row : block.rows) {
            if (row.kind == Row::Reference && !s.rows.contains(QLatin1String("ref")))
                continue;
            progress(QStringLiteral("%1 (round %2 of %3)").arg(row.label).arg(round).arg(s.rounds));
            switch (row.kind) {
            case Row::Reference:
                row.rounds.append(runReferenceLoop(ports.first(), s.warmupMs, s.durationMs));
                break;
            case Row::ManyReferences:
                // The loops run in other processes started from this same executable, which main()
                // recognises by ReferenceChildFlag.
                row.rounds.append(runReferenceLoops(QCoreApplication::applicationFilePath(), ports.mid(0, row.devices),
                                                    s.warmupMs, s.durationMs));
                break;
            case Row::Workers:
                row.rounds.append(runWorkers(host, addressesOf(devices, row.devices), s.warmupMs, s.durationMs));
                break;
            case Row::Program:
                // x may be null, but not for this row: runBench() starts the X server whenever a
                // polling section runs with "pilvo" among the rows, and that name is what creates
                // a Program row.
                row.rounds.append(runProgram(s.program, *x, addressesOf(devices, row.devices),
                                             ports.mid(0, row.devices), s.warmupMs, s.durationMs));
                break;
            }
        }
    }
    return block;
}

QString spread(const Row &row, double (PollRun::*figure)() const, int decimals)
{
    // Needs at least one round, since the smallest and largest of an empty list cannot be
    // dereferenced; the callers have passed row.ok() by then.
    QList<double> v;
    for (const PollRun &r : row.rounds)
        v.append((r.*figure)());
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return QStringLiteral("%1 to %2").arg(fixed(*lo, decimals), fixed(*hi, decimals));
}

void printPolling(const Settings &s, const QList<Block> &blocks, const QStringList &messages)
{
    out(QStringLiteral("Polling: medians of %1 round(s) taken in turn over the rows, each row measured for %2 s "
                       "after %3 s warm-up per round. DeviceWorker rows: the workers in this process, their calls "
                       "served by its main thread; build/pilvo: the program in a fresh process on an Xvfb, "
                       "connected with Enter, its CPU from /proc, its polls from the kernel's byte counts. Ratios "
                       "are against the reference loops on as many devices (x8 and pilvo against 8 loops at once).")
            .arg(s.rounds)
            .arg(fixed(s.durationMs / 1000.0, 1), fixed(s.warmupMs / 1000.0, 1)));
    // Pads each cell to its column. Longer text is not cut but pushes the rest of its line to the
    // right, as an error in the target column may do.
    const auto line = [](const QString &a, const QString &b, const QString &c, const QString &sys, const QString &core,
                         const QString &d, const QString &e, const QString &f, const QString &g) {
        out(a.leftJustified(40) + b.rightJustified(8) + c.rightJustified(10) + sys.rightJustified(8)
            + core.rightJustified(8) + d.rightJustified(9) + e.rightJustified(10) + QStringLiteral("   ")
            + f.leftJustified(16) + g);
    };
    line({}, QStringLiteral("polls/s"), QStringLiteral("CPU us"), QStringLiteral("of it"), QStringLiteral("% of"),
         QStringLiteral("polls/s"), QStringLiteral("CPU/poll"), QStringLiteral("target"), QStringLiteral("target"));
    line({}, QStringLiteral("per dev"), QStringLiteral("per poll"), QStringLiteral("sys us"), QStringLiteral("a core"),
         QStringLiteral("vs ref"), QStringLiteral("vs ref"), QStringLiteral("polls/s"), QStringLiteral("CPU/poll"));

    // Remarks are collected while the rows are printed and come out after the table, which so
    // stays in one piece.
    QStringList notes;
    for (const Block &block : blocks) {
        for (const Row &row : block.rows) {
            // A failed row shows its error where the target would be and takes no part in the
            // notes: its medians and spreads might have nothing to work on.
            if (!row.ok()) {
                line(row.label, QStringLiteral("-"), QStringLiteral("-"), {}, {}, {}, {}, row.error(), {});
                continue;
            }
            const Row *ref = block.referenceFor(row);
            const bool isRef = row.kind == Row::Reference || row.kind == Row::ManyReferences;
            // True when a ratio can be formed: the row is no reference itself, and its reference
            // ran without error and has figures above zero to divide by. When false, the ratio and
            // target cells stay empty.
            const bool haveRef = !isRef && ref && ref->ok() && ref->pps() > 0 && ref->cpu() > 0;
            const double pps = haveRef ? row.pps() / ref->pps() : 0;
            const double cpu = haveRef ? row.cpu() / ref->cpu() : 0;
            QString ppsTarget = isRef ? QStringLiteral("(reference)") : QString();
            QString cpuTarget;
            // A row at 9000 polls/s against a reference at 10000 has the ratio 0.900, which meets
            // a target of 0.80 and misses one of 0.98. A target of 0 means that the block sets
            // none.
            if (haveRef && block.minRatio > 0)
                ppsTarget = QStringLiteral(">= %1 %2").arg(fixed(block.minRatio, 2), verdict(pps >= block.minRatio));
            // The CPU target is judged for eight devices alone; rows with fewer show their ratio
            // without a verdict.
            if (haveRef && block.maxCpu > 0 && row.devices == 8)
                cpuTarget = QStringLiteral("<= %1 %2").arg(fixed(block.maxCpu, 1), verdict(cpu <= block.maxCpu));
            line(row.label, fixed(row.pps(), 0), fixed(row.cpu(), 2), fixed(row.sys(), 2), fixed(row.core(), 1),
                 haveRef ? fixed(pps, 3) : QString(), haveRef ? fixed(cpu, 2) : QString(), ppsTarget, cpuTarget);

            if (row.kind == Row::Workers || row.kind == Row::Program)
                notes.append(
                    QStringLiteral("%1: main thread busy %2% of the time").arg(row.label, fixed(row.busy() * 100, 1)));
            // With a single round the spread would repeat the table's own figures.
            if (s.rounds > 1)
                notes.append(QStringLiteral("%1: rounds gave %2 polls/s, %3 CPU us per poll")
                                 .arg(row.label, spread(row, &PollRun::pollsPerSecondPerDevice, 0),
                                      spread(row, &PollRun::cpuUsPerPoll, 2)));
            if (row.devices > 1) {
                QList<double> v;
                // All devices of all rounds go into one list, so the range below is that of the
                // single worst and best device in any round, not of medians. It shows a device
                // left behind that the row's mean would hide.
                for (const PollRun &r : row.rounds) {
                    for (const qint64 n : r.perDevice)
                        v.append(r.seconds > 0 ? double(n) / r.seconds : 0);
                }
                const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
                QString each;
                // The rows of several reference loops are held against themselves: their slowest
                // loop against their own mean. That tells how uneven the machine is without the
                // program's doing.
                const Row *against = haveRef ? ref : (row.kind == Row::ManyReferences ? &row : nullptr);
                // The rounds are paired by index below, so both rows need the same number of them.
                if (against && block.minRatio > 0 && against->rounds.size() == row.rounds.size()) {
                    // The slowest device of a round against the reference
                    // of the same round, the median over the rounds.
                    QList<double> least;
                    for (qsizetype i = 0; i < row.rounds.size(); ++i) {
                        const PollRun &r = row.rounds.at(i);
                        const double refPps = against->rounds.at(i).pollsPerSecondPerDevice();
                        // A round without counts or with nothing to divide by is left out rather
                        // than counted as 0, which would pull the median down.
                        if (r.perDevice.isEmpty() || r.seconds <= 0 || refPps <= 0)
                            continue;
                        // With 4900 polls in 5 s the slowest device made 980 a second; against a
                        // reference mean of 1000 in that round this gives 0.980.
                        const qint64 slowest = *std::min_element(r.perDevice.begin(), r.perDevice.end());
                        least.append(double(slowest) / r.seconds / refPps);
                    }
                    if (!least.isEmpty()) {
                        const double m = Bench::statsOf(least).median;
                        const auto [llo, lhi] = std::minmax_element(least.begin(), least.end());
                        // The reference loops get the figures without a target, since the verdict
                        // is about the program and its workers.
                        each = QStringLiteral(" (the slowest at %1 of the reference's mean in its round, rounds "
                                              "%2 to %3%4)")
                                   .arg(fixed(m, 3), fixed(*llo, 3), fixed(*lhi, 3),
                                        haveRef ? QStringLiteral("; target >= %1 %2")
                                                      .arg(fixed(block.minRatio, 2), verdict(m >= block.minRatio))
                                                : QString());
                    }
                }
                notes.append(QStringLiteral("%1: single devices %2 to %3 polls/s%4")
                                 .arg(row.label, fixed(*lo, 0), fixed(*hi, 0), each));
            }
            if (row.kind == Row::Program && block.maxCore > 0)
                notes.append(QStringLiteral("%1: %2% of one core, target <= %3% %4")
                                 .arg(row.label, fixed(row.core(), 1), fixed(block.maxCore, 0),
                                      verdict(row.core() <= block.maxCore)));
            // Summed over all rounds, not a median: a single empty reply in one round is to show.
            qint64 bad = 0;
            qint64 polls = 0;
            for (const PollRun &r : row.rounds) {
                bad += r.badReplies;
                polls += r.polls;
            }
            if (bad > 0)
                notes.append(QStringLiteral("%1: %2 empty replies among %3").arg(row.label).arg(bad).arg(polls));
        }
    }
    // The host has served all blocks by the time this is printed, so its messages stand once after
    // the last of them and do not name a block.
    for (const QString &m : messages)
        notes.append(QStringLiteral("worker message: ") + m);
    for (const QString &n : std::as_const(notes))
        out(QStringLiteral("  ") + n);
    out({});
}

void tickSection(const Settings &s, BenchHost &host, const QStringList &addresses)
{
    progress(QStringLiteral("timer ticks, idle (%1 s)").arg(s.idleTicks));
    // The idle run goes first and without addresses or warm-up; it tells how late the timer is on
    // this machine before any worker adds to it.
    const TickRun idle = measureTicks(host, {}, s.idleTicks, 0);
    progress(QStringLiteral("timer ticks, eight workers flat out (%1 s)").arg(s.ticks));
    const TickRun busy = measureTicks(host, addresses, s.ticks, s.warmupMs);

    out(QStringLiteral("Main-thread timer: lateness of a 1000 ms precise QTimer against its due time, ms"));
    const auto line = [](const QString &a, const QString &b, const QString &c, const QString &d, const QString &e,
                         const QString &f, const QString &g) {
        out(a.leftJustified(38) + b.rightJustified(7) + c.rightJustified(9) + d.rightJustified(9) + e.rightJustified(9)
            + f.rightJustified(10) + QStringLiteral("   ") + g);
    };
    line({}, QStringLiteral("ticks"), QStringLiteral("median"), QStringLiteral("p99"), QStringLiteral("max"),
         QStringLiteral("polls/s"), QStringLiteral("target"));
    const auto row = [&](const QString &label, const TickRun &r, int devices, bool target) {
        if (!r.error.isEmpty()) {
            line(label, {}, {}, {}, {}, {}, r.error);
            return;
        }
        // The count stands in for the duration: 480000 polls over 60 ticks and 8 devices are 1000
        // polls/s each. The idle row passes 0 devices and shows a dash, which also keeps the
        // division away from zero.
        const double seconds = r.lateness.count; // one tick a second
        line(label, QString::number(r.lateness.count), fixed(r.lateness.median, 2), fixed(r.lateness.p99, 2),
             fixed(r.lateness.max, 2),
             devices > 0 && seconds > 0 ? fixed(double(r.polls) / seconds / devices, 0) : QStringLiteral("-"),
             target ? QStringLiteral("p99 <= %1 ms %2")
                          .arg(fixed(MaxTickP99Ms, 0), verdict(r.lateness.p99 <= MaxTickP99Ms))
                    : QString());
    };
    row(QStringLiteral("idle main thread, no workers"), idle, 0, false);
    row(QStringLiteral("eight TConThreads flat out"), busy, 8, true);
    out(QStringLiteral("  polls/s is per device over the ticks; p99 is by nearest rank, so below 100 ticks it is the "
                       "maximum"));
    out({});
}

void slowDiskSection(const Settings &s)
{
    out(QStringLiteral("Shift start of signs 1 and 2 in one minute, the monitor in this process, eight devices on a "
                       "thread of their own, every sync of the journal and the shift log slower by the sync pause"));
    const auto line = [](const QString &a, const QString &b, const QString &c, const QString &d, const QString &e) {
        out(a.leftJustified(24) + b.rightJustified(16) + c.rightJustified(34) + d.rightJustified(12)
            + QStringLiteral("   ") + e);
    };
    line({}, QStringLiteral("other gap ms"), QStringLiteral("reset delays ms (1E 1D 2E 2D)"),
         QStringLiteral("stall ms"), QStringLiteral("target"));
    // The run without a pause comes first as the comparison; the verdict is given for the slowed
    // one.
    for (const int extra : {0, SlowSyncMs}) {
        progress(QStringLiteral("shift start, every sync %1 ms slower (%2 s)").arg(extra).arg(s.slowDiskMs / 1000));
        const SlowDiskRun r = runSlowDisk(extra, s.slowDiskMs);
        const QString label = QStringLiteral("sync +%1 ms").arg(extra);
        // An error drops the row only when no gap was measured either; with a gap at hand the
        // figures are still printed.
        if (!r.error.isEmpty() && r.otherGapMs < 0) {
            line(label, {}, {}, {}, r.error);
            continue;
        }
        QStringList delays;
        bool resetsMet = true;
        for (const double d : r.resetDelayMs) {
            // A negative delay means that no reset was seen. It prints as "none" and misses the
            // target, however good the other delays are.
            delays << (d < 0 ? QStringLiteral("none") : fixed(d, 0));
            resetsMet = resetsMet && d >= 0 && d <= MaxResetDelayMs;
        }
        const bool met = r.otherGapMs < MaxOtherGapMs && resetsMet && r.stallMs <= MaxStallMs;
        // The figure in brackets is the gap before the start minute, so the reader can tell what
        // the shift start added to it.
        line(label, QStringLiteral("%1 (%2)").arg(fixed(r.otherGapMs, 0), fixed(r.quietGapMs, 0)), delays.join(u' '),
             fixed(r.stallMs, 0),
             extra == SlowSyncMs
                 ? QStringLiteral("gap < %1, resets <= %2, stall <= %3 %4")
                       .arg(fixed(MaxOtherGapMs, 0), fixed(MaxResetDelayMs, 0), fixed(MaxStallMs, 0), verdict(met))
                 : r.error);
    }
    out(QStringLiteral("  other gap: the largest between two polls of a device of signs 3 and 4 from the start minute "
                       "on, and the second before it (in brackets: the 2 s before that); reset delay: from the start "
                       "minute to the device's "
                       "reset; stall: the window thread's longest, between two fires of a 5 ms timer"));
    out({});
}

void monitorSection(const Settings &s, const QStringList &addresses)
{
    const QString self = QCoreApplication::applicationFilePath();
    QList<double> shown, spawn, painted;
    QStringList errors;
    MonitorRun memory;
    // The memory is read in the last start-up run, or in a run of its own.
    const int runs = s.has("startup") ? s.startupRuns : 0;
    // The two sections share their runs. With both chosen and five start-up runs there are five,
    // the last of which also holds the devices; with memory alone there is one, and with start-up
    // alone none of them holds.
    const int total = s.has("memory") && runs == 0 ? 1 : runs;
    for (int i = 0; i < total; ++i) {
        // A hold of 0 asks for start-up figures only and also marks the run as one whose memory is
        // not kept below.
        const int hold = s.has("memory") && i == total - 1 ? s.holdMs : 0;
        progress(QStringLiteral("monitor window, run %1 of %2%3")
                     .arg(i + 1)
                     .arg(total)
                     .arg(hold ? QStringLiteral(", with eight devices connected") : QString()));
        const MonitorRun r = runMonitorProcess(self, addresses, hold);
        // Kept for good runs too, so that what the child complained about is printed even when its
        // figures are used.
        errors.append(r.childErrors);
        // Taken over before the error is looked at; whether there is a memory figure to print is
        // decided by measuredMemory further down.
        if (hold)
            memory = r;
        if (!r.error.isEmpty()) {
            errors.append(r.error);
            // One failed run ends the series, but the times of the earlier ones stay and are
            // printed with their own count.
            break;
        }
        shown.append(r.shownMs);
        spawn.append(r.spawnMs);
        painted.append(r.paintedMs);
    }

    if (s.has("startup")) {
        out(QStringLiteral("Start-up: the real MainWindow (offscreen) in a fresh process, made as the program's main() "
                           "makes it, with config5.sbc naming the eight devices; runs: %1; ms")
                .arg(shown.size()));
        const auto line = [&](const QString &label, const QList<double> &v, bool target) {
            // After a first run that failed there are no times, and the line is left out.
            if (v.isEmpty())
                return;
            // The range is printed beside the median because a single slow start does not move the
            // median; the target is judged on the median.
            const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
            const Bench::Stats st = Bench::statsOf(v);
            out(label.leftJustified(50)
                + QStringLiteral("median %1  (min %2, max %3)").arg(fixed(st.median, 1), fixed(*lo, 1), fixed(*hi, 1))
                + (target ? QStringLiteral("   target <= %1 ms %2")
                                .arg(fixed(MaxShownMs, 0), verdict(st.median <= MaxShownMs))
                          : QString()));
        };
        line(QStringLiteral("process start to window shown (first expose)"), shown, true);
        line(QStringLiteral("process start to first frame painted"), painted, false);
        line(QStringLiteral("parent's spawn call to window shown"), spawn, false);
        out(QStringLiteral("  process start is read from /proc/self/stat in 10 ms clock ticks, so those figures may be "
                           "up to 10 ms high; the spawn figure is taken on the parent's monotonic clock"));
    }
    if (s.has("memory")) {
        if (memory.measuredMemory) {
            // From units of 1024 bytes to 10^6 bytes: a peak of 50000 kB is 51.2 MB, below the 60
            // allowed.
            const double mb = double(memory.peakKb) * 1024 / 1e6;
            // Tells how the workers came to run, since the fallback starts them beside the window,
            // and its figure is then not that of a monitor connected by its own button.
            const QString how = memory.how == QLatin1String("connectButton")
                                  ? QStringLiteral("connectButton pressed")
                                  : QStringLiteral(
                                      "FALLBACK: connectButton started no workers, so the bench started eight "
                                      "TConThreads beside the window");
            out(QStringLiteral("Peak memory (VmHWM) of the monitor with eight devices connected for %1 s: %2 MB "
                               "(VmRSS then %3 MB)   target < %4 MB %5")
                    .arg(fixed(s.holdMs / 1000.0, 1), fixed(mb, 1), fixed(double(memory.residentKb) * 1024 / 1e6, 1),
                         fixed(MaxPeakMB, 0), verdict(mb < MaxPeakMB)));
            out(QStringLiteral("  %1; %2 worker threads, %3 sockets, %4 of 8 time fields showing a device time; "
                               "MB = 10^6 bytes")
                    .arg(how)
                    .arg(memory.workers)
                    .arg(memory.sockets)
                    .arg(memory.fieldsShowingTime));
        } else {
            out(QStringLiteral("Peak memory: not measured"));
        }
    }
    for (const QString &e : std::as_const(errors))
        out(QStringLiteral("  monitor said: ") + e);
    out({});
}

// Each locale's forms read at their own cost: ISO (C), a numeric one and a
// 12-hour one with AM/PM texts.
void historySection(const Settings &s)
{
    QList<HistoryRun> runs;
    for (const char *name : {"C", "de_DE", "en_US"}) {
        progress(QStringLiteral("shift history, %1 lines in %2 (%3 rounds)")
                     .arg(HistoryLines)
                     .arg(name)
                     .arg(s.historyRounds));
        // One history after the other in this same process; the memory line below therefore uses
        // the first locale alone, whose figures no earlier history has touched.
        runs.append(runHistory(QLocale(QString::fromLatin1(name)), HistoryLines, s.historyRounds));
    }
    out(QStringLiteral(
            "Shift history: a log of %1 lines (four signs, three shifts a day) as ShiftLog::line writes them "
            "in the locale's formats, in a temporary folder and the page cache, read whole by the first "
            "refresh() of a new ShiftHistory; medians of %2 rounds, ms")
            .arg(HistoryLines)
            .arg(s.historyRounds));
    const auto line = [](const QString &a, const QString &b, const QString &c, const QString &d, const QString &e,
                         const QString &f, const QString &g) {
        out(a.leftJustified(10) + b.rightJustified(9) + c.rightJustified(8) + d.rightJustified(11)
            + e.rightJustified(18) + f.rightJustified(10) + QStringLiteral("   ") + g);
    };
    line(QStringLiteral("locale"), QStringLiteral("records"), QStringLiteral("unread"), QStringLiteral("refresh"),
         QStringLiteral("(min to max)"), QStringLiteral("chart"), QStringLiteral("target"));
    for (const HistoryRun &r : std::as_const(runs)) {
        // A run that failed, or has no round to take a median of, shows its error in place of the
        // figures.
        if (!r.error.isEmpty() || r.refreshMs.isEmpty()) {
            line(r.locale, QStringLiteral("-"), QStringLiteral("-"), {}, {}, {}, r.error);
            continue;
        }
        const auto [lo, hi] = std::minmax_element(r.refreshMs.begin(), r.refreshMs.end());
        const double refresh = Bench::statsOf(r.refreshMs).median;
        // No chart counts as 0 ms and prints as a dash; the target is then judged on the refresh
        // alone. With one, both are added: 220 ms and 60 ms make 280, which meets 300.
        const double chart = r.chartMs.isEmpty() ? 0 : Bench::statsOf(r.chartMs).median;
        line(r.locale, QString::number(r.records), QString::number(r.unread), fixed(refresh, 1),
             QStringLiteral("(%1 to %2)").arg(fixed(*lo, 1), fixed(*hi, 1)),
             r.chartMs.isEmpty() ? QStringLiteral("-") : fixed(chart, 1),
             QStringLiteral("<= %1 ms %2").arg(fixed(MaxHistoryMs, 0), verdict(refresh + chart <= MaxHistoryMs)));
    }
    // The list has one entry per locale, failed or not, so there is always a first one; its error
    // and its memory figure are checked before they are printed.
    const HistoryRun &first = runs.first();
    if (first.error.isEmpty() && first.addedMB >= 0) {
        // Judged on the larger of the two figures. An unknown peak is -1 and prints as a question
        // mark; the larger one is then the resident memory, so the verdict still rests on a
        // measured figure.
        out(QStringLiteral("  memory, first round in %1 (%2 MB of log): VmRSS +%3 MB with the records kept, peak "
                           "(VmHWM) +%4 MB while reading   target < %5 MB %6")
                .arg(first.locale, fixed(double(first.bytes) / 1e6, 1), fixed(first.addedMB, 1),
                     first.peakAddedMB >= 0 ? fixed(first.peakAddedMB, 1) : QStringLiteral("?"), fixed(MaxHistoryMB, 0),
                     verdict(std::max(first.addedMB, first.peakAddedMB) < MaxHistoryMB)));
    }
    out(QStringLiteral("  chart: %1; the target is for the refresh and the chart together; MB = 10^6 bytes")
            .arg(first.chartMs.isEmpty() ? QStringLiteral("not drawn yet (drawChart() in bench/history.cpp)")
                                         : QStringLiteral("drawChart() from the records, after the refresh")));

    progress(QStringLiteral("the history window over a log of %1 MB").arg(double(s.historyWindowBytes) / 1e6));
    // After the bare histories, in the same process: the window's memory is counted from what is
    // resident when its run begins, not from the program's start.
    const HistoryWindowRun w = runHistoryWindow(s.historyWindowBytes);
    out(QStringLiteral("History window with \"All\" over a log of %1 MB (%2 lines), read on its own thread:")
            .arg(fixed(double(w.bytes) / 1e6, 1))
            .arg(w.lines));
    if (!w.error.isEmpty()) {
        out(QStringLiteral("  ") + w.error);
    } else {
        // The stall covers the reading, the idle time after it and the idle time on the log with
        // CR ends, whichever was the longest.
        out(QStringLiteral("  shown %1 shifts %2 ms after the log was named; the window's thread's longest stall "
                           "%3 ms   target <= %4 ms %5")
                .arg(w.shown)
                .arg(fixed(w.firstShownMs, 0), fixed(w.longestStallMs, 1), fixed(MaxHistoryStallMs, 0),
                     verdict(w.longestStallMs <= MaxHistoryStallMs)));
        out(QStringLiteral("  memory: VmRSS +%1 MB shown, peak (VmHWM) +%2 MB   target < %3 MB %4")
                .arg(fixed(w.addedMB, 1), w.peakAddedMB >= 0 ? fixed(w.peakAddedMB, 1) : QStringLiteral("?"),
                     fixed(MaxHistoryWindowMB, 0), verdict(std::max(w.addedMB, w.peakAddedMB) < MaxHistoryWindowMB)));
        // One verdict for both logs, on the more costly of them. A log that nobody changes should
        // cost next to nothing, whether its lines can be read or it is one long line without an
        // end.
        out(QStringLiteral("  CPU over %1 s shown, the log unchanged: %2 ms; with CR line ends alone: %3 ms "
                           "(VmRSS +%4 MB, unread: %5)   target <= %6 ms %7")
                .arg(IdleMs / 1000)
                .arg(fixed(w.idleCpuMs, 1), fixed(w.crOnlyCpuMs, 1), fixed(w.crOnlyAddedMB, 1), w.crOnlyUnread,
                     fixed(MaxIdleCpuMs, 0), verdict(std::max(w.idleCpuMs, w.crOnlyCpuMs) <= MaxIdleCpuMs)));
    }
    out({});
}

void plantSection(const Settings &s)
{
    QList<PlantRun> runs;
    // Rising numbers of monitors, so that the table shows how the delay grows; the target belongs
    // to the 100 alone.
    for (const int n : {1, 10, 100}) {
        progress(QStringLiteral("plant, %1 monitors (at least %2 s, %3 changes)")
                     .arg(n)
                     .arg(s.plantSeconds)
                     .arg(s.plantChanges));
        // The seconds are the least a run lasts, and the changes are how many delays it collects,
        // so few changes make a coarse p99.
        runs.append(runPlant(n, s.plantSeconds, s.plantChanges));
    }
    out(QStringLiteral("Plant: N monitors publishing as Pilvo does (four running signs each, PlantLink) to a local "
                       "Mosquitto, a subscriber on pilvo/#, the plant page in headless Chromium; shown: a reading's "
                       "change at one monitor to the page drawing it, ms"));
    const auto line = [](const QString &a, const QString &b, const QString &c, const QString &d, const QString &e,
                         const QString &f, const QString &g) {
        out(a.leftJustified(12) + b.rightJustified(10) + c.rightJustified(12) + d.rightJustified(9)
            + e.rightJustified(9) + f.rightJustified(9) + QStringLiteral("   ") + g);
    };
    line(QStringLiteral("monitors"), QStringLiteral("msgs/s"), QStringLiteral("broker CPU"), QStringLiteral("median"),
         QStringLiteral("p99"), QStringLiteral("max"), QStringLiteral("target"));
    for (const PlantRun &r : std::as_const(runs)) {
        // A failed run keeps its line, with the error in the last column, and the others are still
        // shown.
        if (!r.error.isEmpty()) {
            line(QString::number(r.monitors), {}, {}, {}, {}, {}, r.error);
            continue;
        }
        const Bench::Stats shown = Bench::statsOf(r.shownMs);
        // A negative broker share means that it could not be read; it prints as a question mark
        // rather than as a figure.
        line(QString::number(r.monitors), fixed(r.messagesPerSecond, 0),
             r.brokerCorePercent >= 0 ? fixed(r.brokerCorePercent, 1) + u'%' : QStringLiteral("?"),
             fixed(shown.median, 0), fixed(shown.p99, 0), fixed(shown.max, 0),
             r.monitors == 100 ? QStringLiteral("p99 < %1 ms %2")
                                     .arg(fixed(MaxPlantShownP99Ms, 0), verdict(shown.p99 < MaxPlantShownP99Ms))
                               : QString());
    }
    out(QStringLiteral("  broker CPU is of one core over the run; %1 changes a row, p99 by nearest rank (below 100 "
                       "values the maximum)")
            .arg(s.plantChanges));
    out({});
}

int runBench(const Settings &s)
{
    out(QStringLiteral("Pilvo live-link benchmark"));
    out(QStringLiteral("machine: %1 CPUs (%2), load average at start %3; Qt %4; %5 build%6")
            .arg(QThread::idealThreadCount())
            .arg(firstLineOf(QStringLiteral("/proc/cpuinfo"), "model name"))
            .arg(firstLineOf(QStringLiteral("/proc/loadavg")).section(u' ', 0, 2))
            .arg(QString::fromLatin1(qVersion()))
            .arg(QStringLiteral(PILVO_BUILD_TYPE), BuildNote));
    out(QStringLiteral("devices: signsim on 127.0.0.1, one process per device, each started on port 0"));
    out(QStringLiteral(
        "CPU: of this process only (getrusage, user+sys, all threads); signsim's own CPU is not counted"));
    out({});

    // Before any device or window, so that its memory is its own.
    if (s.has("history"))
        historySection(s);

    // These eight serve four sections and live until the function returns. They are started once,
    // and not at all when none of those sections was chosen.
    std::vector<std::unique_ptr<SignsimDevice>> normal;
    if (s.has("flat") || s.has("ticks") || s.has("startup") || s.has("memory"))
        normal = startDevices(s, QStringLiteral("normal"), 8);

    std::unique_ptr<XServer> x;
    // Started only when a polling section is to measure the program itself; otherwise x stays
    // null, and no Program row exists that would use it.
    if ((s.has("flat") || s.has("delay")) && s.rows.contains(QLatin1String("pilvo"))) {
        progress(QStringLiteral("starting Xvfb for build/pilvo"));
        x = std::make_unique<XServer>();
    }
    // Declared after the devices and the X server, so it is destroyed before them. One host serves
    // all sections and gathers the workers' messages.
    BenchHost host;
    QList<Block> blocks;
    if (s.has("flat")) {
        Block b;
        b.what = QStringLiteral("flat out");
        b.minRatio = MinFlatOutRatio;
        blocks.append(measureBlock(s, host, x.get(), normal, b));
    }
    if (s.has("delay")) {
        for (const int ms : {2, 10}) {
            // Made inside the loop, so the 2 ms devices have ended before those of 10 ms start and
            // take no CPU from their measurement.
            const auto delayed = startDevices(s, QStringLiteral("delay=%1").arg(ms), 8);
            Block b;
            b.what = QStringLiteral("%1 ms device").arg(ms);
            b.delayMs = ms;
            // A rate is asked of the 2 ms devices and a share of a core of the 10 ms ones; a 0
            // leaves the target out of the table. The CPU per poll is judged for both.
            b.minRatio = ms == 2 ? MinDelayedRatio : 0;
            b.maxCpu = MaxCpuRatio;
            b.maxCore = ms == 10 ? MaxProgramCorePercent : 0;
            blocks.append(measureBlock(s, host, x.get(), delayed, b));
        }
    }
    // The table comes after all blocks are measured, so that it is in one piece and its messages
    // are complete.
    if (!blocks.isEmpty())
        printPolling(s, blocks, host.messages);
    if (s.has("ticks"))
        tickSection(s, host, addressesOf(normal, 8));
    if (s.has("startup") || s.has("memory"))
        monitorSection(s, addressesOf(normal, 8));
    if (s.has("plant"))
        plantSection(s);
    if (s.has("slowdisk"))
        slowDiskSection(s);
    // Reaching the end is success, with targets missed or met; failures that stop the bench arrive
    // in main() as exceptions.
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // The bench runs itself again for the monitor window and the reference loops. The flag has to
    // be the first argument, and it is looked at before an application object or the options exist
    // here, so that a child sets up its own and its arguments never meet the parser below.
    if (argc > 1 && qstrcmp(argv[1], MonitorChildFlag) == 0)
        return monitorChildMain(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], ReferenceChildFlag) == 0)
        return referenceChildMain(argc, argv);

    // Nothing here needs a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform has to be in the environment by now, as the constructor picks the plugin. One
    // set by the caller is kept, so the bench can still be run on a real screen.
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Measures the live link against signsim devices on the loopback and prints a table.\n"
                       "A benchmark, not a test: it asserts nothing."));
    parser.addHelpOption();
    const QCommandLineOption quick(QStringLiteral("quick"), QStringLiteral("Shorten everything, for a smoke run."));
    const QCommandLineOption duration(QStringLiteral("duration"),
                                      QStringLiteral(
                                          "Milliseconds measured per polling row and round (5000; quick 1000)."),
                                      QStringLiteral("ms"));
    const QCommandLineOption rounds(QStringLiteral("rounds"),
                                    QStringLiteral(
                                        "Rounds over the polling rows; the table shows medians (3; quick 1)."),
                                    QStringLiteral("n"));
    const QCommandLineOption ticks(QStringLiteral("ticks"),
                                   QStringLiteral("Timer ticks measured under load (60; quick 5)."),
                                   QStringLiteral("n"));
    const QCommandLineOption runs(QStringLiteral("startup-runs"), QStringLiteral("Start-up runs (5; quick 1)."),
                                  QStringLiteral("n"));
    const QCommandLineOption hold(QStringLiteral("hold"),
                                  QStringLiteral("Milliseconds the monitor holds eight devices before its memory is "
                                                 "read (5000; quick 1500)."),
                                  QStringLiteral("ms"));
    const QCommandLineOption only(QStringLiteral("only"),
                                  QStringLiteral("Comma-separated sections to run: %1 (all).")
                                      .arg(AllSections.join(u',')),
                                  QStringLiteral("list"));
    const QCommandLineOption signsim(QStringLiteral("signsim"), QStringLiteral("The sign simulator to run."),
                                     QStringLiteral("path"), QStringLiteral(SIGNSIM_BIN));
    const QCommandLineOption programOption(QStringLiteral("program"),
                                           QStringLiteral("The program measured in the pilvo rows."),
                                           QStringLiteral("path"), QStringLiteral(PILVO_BIN));
    const QCommandLineOption rowsOption(QStringLiteral("rows"),
                                        QStringLiteral("Polling rows: ref for the reference loop, ref8 for eight of "
                                                       "them at once, a number for that many workers, pilvo for the "
                                                       "program (ref,1,8,ref8,pilvo)."),
                                        QStringLiteral("list"));
    parser.addOptions({quick, duration, rounds, ticks, runs, hold, only, rowsOption, signsim, programOption});
    // Ends the program itself on --help and on options it does not know.
    parser.process(app);

    Settings s;
    // Applied before the single options, so that these win: --quick --duration 3000 measures 3000
    // ms per row but keeps the short warm-up of 200 ms.
    if (parser.isSet(quick)) {
        s.durationMs = 1000;
        s.warmupMs = 200;
        s.ticks = 5;
        s.idleTicks = 3;
        s.startupRuns = 1;
        s.holdMs = 1500;
        s.rounds = 1;
        s.historyRounds = 3;
        s.plantSeconds = 3;
        s.plantChanges = 5;
        s.historyWindowBytes = 20000000;
        s.slowDiskMs = 8000;
    }
    // An option not given leaves the value as it is, be it the default or the one of --quick. Text
    // that is no number, or one below the least, ends the program with status 2: --duration 50 is
    // refused, since 100 is the least.
    const auto number = [&](const QCommandLineOption &option, int *value, int least) {
        if (!parser.isSet(option))
            return;
        bool ok = false;
        const int v = parser.value(option).toInt(&ok);
        if (!ok || v < least) {
            std::fprintf(stderr, "--%s wants a number of at least %d\n", qPrintable(option.names().first()), least);
            std::exit(2);
        }
        *value = v;
    };
    number(duration, &s.durationMs, 100);
    number(rounds, &s.rounds, 1);
    number(ticks, &s.ticks, 1);
    number(runs, &s.startupRuns, 1);
    number(hold, &s.holdMs, 100);
    s.sections = AllSections;
    if (parser.isSet(only)) {
        // Empty parts are dropped, so "flat,,ticks" names two sections. An unknown name ends the
        // program before anything is measured, rather than leaving a section out without a word
        // after minutes of running.
        s.sections = parser.value(only).split(u',', Qt::SkipEmptyParts);
        for (const QString &section : std::as_const(s.sections)) {
            if (!AllSections.contains(section)) {
                std::fprintf(stderr, "unknown section %s (%s)\n", qPrintable(section),
                             qPrintable(AllSections.join(u',')));
                return 2;
            }
        }
    }
    if (parser.isSet(rowsOption)) {
        s.rows = parser.value(rowsOption).split(u',', Qt::SkipEmptyParts);
        for (const QString &item : std::as_const(s.rows)) {
            bool ok = false;
            const int n = item.toInt(&ok);
            // Eight is the limit because eight devices are started for a block; a higher count
            // would find fewer addresses than the row divides its polls by.
            if (item != QLatin1String("ref") && item != QLatin1String("ref8") && item != QLatin1String("pilvo")
                && (!ok || n < 1 || n > 8)) {
                std::fprintf(stderr, "--rows takes ref, ref8, pilvo and worker counts 1 to 8\n");
                return 2;
            }
        }
    }
    s.signsim = parser.value(signsim);
    s.program = parser.value(programOption);

    int status = 0;
    try {
        // When something throws inside, the devices, the X server and the host are destroyed on
        // the way out, so no simulator is left running when the message is printed.
        status = runBench(s);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "pilvo_bench: %s\n", e.what());
        status = 1;
    }
    // Reached after success and failure alike: workers still finishing get up to 2 s to be gone
    // before the application object and the statics are torn down. The earlier returns need no
    // wait, as no worker has been started by then.
    DeviceWorker::waitForAll(2000);
    return status;
}
