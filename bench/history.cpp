/*
 * Measures what a long shift log costs: it writes made-up logs into a temporary folder and then
 * times either a bare ShiftHistory with its chart or the whole history window. Both ways take the
 * resident memory and reset the kernel's peak just before the work, so that the differences read
 * afterwards belong to it; that order has to stay. The window's run needs an application object,
 * as runFor() spins the event loop and takes the gaps between its ticks as stalls. A log that
 * cannot be written ends a run early, with the reason in its error.
 */
#include "history.h"

#include "measure.h"

#include "model/shifthistory.h"
#include "model/shiftlog.h"
#include "model/shiftentry.h"
#include "ui/historywindow.h"
#include "ui/shiftchart.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>

#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <memory>

namespace {

// Four signs, three shifts a day, each reset one line; the counters vary
// as real ones do, so that no line is a copy of another.
QByteArray logOf(const QLocale &locale, int lines, int first = 0)
{
    QStringEncoder encoder(QStringConverter::System);
    QByteArray out;
    const QDateTime start(QDate(2001, 1, 1), QTime(6, 0, 0));
    ShiftEntry entry;
    for (int i = first; i < first + lines; ++i) {
        const int shift = i / 4;
        const QDateTime at = start.addDays(shift / 3).addSecs((shift % 3) * 8 * 3600 + i % 4 * 7 + i % 53);
        entry.sign = i % 4;
        entry.at = at;
        entry.elapsedSeconds = 8 * 3600 - i % 900;
        // 37 and 7200 share no factor, so the downtime runs through 7200 different values before
        // it repeats.
        entry.downtimeSeconds = (i * 37) % 7200;
        out += encoder.encode(ShiftLog::line(entry, locale));
    }
    return out;
}

double mbOf(qint64 kb)
{
    // /proc counts in units of 1024 bytes, the figures in 10^6 bytes: 1000 kB become 1.024 MB.
    return double(kb) * 1024 / 1e6;
}

// Peak resident memory back to the present one, so that VmHWM tells about
// what comes next (Linux 4.0 on); false where it cannot.
bool resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// Runs the event loop for ms, or until done() holds; the window thread's
// longest gap between two 5 ms ticks meanwhile.
double runFor(int ms, const std::function<bool()> &done = {})
{
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(5);
    qint64 last = Bench::monotonicNs();
    qint64 longest = 0;
    const qint64 end = last + qint64(ms) * 1000000;
    // done() and the end are looked at in the tick alone, so a wait may end about 5 ms late, and
    // later still when the thread is blocked. The tick's own 5 ms are part of each gap, so a
    // thread with nothing to do still shows about 5.
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 now = Bench::monotonicNs();
        longest = std::max(longest, now - last);
        last = now;
        if (now >= end || (done && done()))
            loop.quit();
    });
    tick.start();
    loop.exec();
    return double(longest) / 1e6;
}

} // namespace

HistoryWindowRun runHistoryWindow(qint64 bytes)
{
    HistoryWindowRun run;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        run.error = QStringLiteral("no temporary folder");
        return run;
    }
    const QString name = dir.filePath(QStringLiteral("shifts.csv"));
    const QString crName = dir.filePath(QStringLiteral("cr.csv"));
    {
        QFile f(name);
        QFile cr(crName);
        if (!f.open(QIODevice::WriteOnly) || !cr.open(QIODevice::WriteOnly)) {
            run.error = QStringLiteral("cannot write %1: %2").arg(name, f.errorString());
            return run;
        }
        constexpr int Batch = 100000;
        // Whole batches are written, so the log ends up at or somewhat above the size asked for;
        // run.lines is the next batch's first line, which keeps the times rising across batches.
        while (run.bytes < bytes) {
            // Lines as the refresh's rows have them, going on in time.
            QByteArray batch = logOf(QLocale::system(), Batch, run.lines);
            f.write(batch);
            // replace() changes the batch in place, so the LF lines have to be written before it.
            // The length stays the same, and the size added below holds for both files.
            cr.write(batch.replace('\n', '\r'));
            run.bytes += batch.size();
            run.lines += Batch;
        }
    }
    // Read before the window exists, so that the window itself counts in the memory added.
    const qint64 residentBefore = Bench::procStatusKb("VmRSS");
    const bool peakKnown = resetPeak();
    const qint64 peakBefore = peakKnown ? Bench::procStatusKb("VmHWM") : -1;

    HistoryWindow window;
    window.findChild<QComboBox *>(QStringLiteral("rangeCombo"))->setCurrentIndex(HistoryWindow::AllDays);
    window.show();
    bool read = false;
    // A read that leaves no record shown does not end the wait; the first shown records do.
    QObject::connect(&window, &HistoryWindow::historyRead, [&] { read = window.shownRecords().size() > 0; });
    const qint64 t0 = Bench::monotonicNs();
    window.setLogFile(name);
    // Ten minutes are the limit, not the expected time; the wait ends with the first tick after
    // the records are shown.
    run.longestStallMs = runFor(600000, [&] { return read; });
    run.firstShownMs = double(Bench::monotonicNs() - t0) / 1e6;
    run.shown = window.shownRecords().size();
    run.addedMB = mbOf(Bench::procStatusKb("VmRSS") - residentBefore);
    if (peakBefore >= 0)
        run.peakAddedMB = mbOf(Bench::procStatusKb("VmHWM") - peakBefore);
    const Bench::CpuTime idle0 = Bench::cpuTime();
    run.longestStallMs = std::max(run.longestStallMs, runFor(IdleMs));
    run.idleCpuMs = double(Bench::cpuTime().totalUs() - idle0.totalUs()) / 1e3;

    // The CR-only log: read once, then its one long line stands.
    read = false;
    // The first handler would go on writing the same flag, by its own rule of records shown, and
    // could clear what the new one has set.
    QObject::disconnect(&window, &HistoryWindow::historyRead, nullptr, nullptr);
    QObject::connect(&window, &HistoryWindow::historyRead, [&] { read = true; });
    window.setLogFile(crName);
    runFor(600000, [&] { return read && !window.isReading(); });
    const Bench::CpuTime cr0 = Bench::cpuTime();
    run.longestStallMs = std::max(run.longestStallMs, runFor(IdleMs));
    run.crOnlyCpuMs = double(Bench::cpuTime().totalUs() - cr0.totalUs()) / 1e3;
    run.crOnlyAddedMB = mbOf(Bench::procStatusKb("VmRSS") - residentBefore);
    // Waits a second longer than TailStandMs before the unread label is read, so that the count is
    // the one shown after that time.
    runFor(int(ShiftHistory::TailStandMs) + 1000);
    const auto *unread = window.findChild<QLabel *>(QStringLiteral("unreadLabel"));
    run.crOnlyUnread = unread->isVisible() ? unread->text() : QStringLiteral("none");
    return run;
}

std::optional<double> drawChart(const std::vector<ShiftRecord> &records)
{
    // As the window does: its chart takes the records and draws them.
    const qint64 t0 = Bench::monotonicNs();
    ShiftChart chart;
    chart.setRecords(records);
    const QImage image = chart.image(QSize(900, 300));
    const qint64 t1 = Bench::monotonicNs();
    if (image.isNull())
        return std::nullopt;
    return double(t1 - t0) / 1e6;
}

HistoryRun runHistory(const QLocale &locale, int lines, int rounds)
{
    HistoryRun run;
    run.locale = locale.name();
    QTemporaryDir dir;
    if (!dir.isValid()) {
        run.error = QStringLiteral("no temporary folder");
        return run;
    }
    const QString name = dir.filePath(QStringLiteral("shift log.csv"));
    {
        // The log's bytes are dropped and the file closed at the end of this block, before the
        // first memory figure is taken.
        const QByteArray log = logOf(locale, lines);
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly) || f.write(log) != log.size()) {
            run.error = QStringLiteral("cannot write %1: %2").arg(name, f.errorString());
            return run;
        }
        run.bytes = log.size();
    }

    for (int round = 0; round < rounds; ++round) {
        // Memory is taken in the first round alone: later rounds can reuse the heap that earlier
        // histories gave back and would show too little.
        const bool first = round == 0;
        const qint64 residentBefore = first ? Bench::procStatusKb("VmRSS") : -1;
        const bool peakKnown = first && resetPeak();
        const qint64 peakBefore = peakKnown ? Bench::procStatusKb("VmHWM") : -1;

        const qint64 t0 = Bench::monotonicNs();
        // A new history each round, since the figure is that of a first refresh, which has the
        // whole log to read.
        auto history = std::make_unique<ShiftHistory>(name, locale);
        history->refresh();
        const qint64 t1 = Bench::monotonicNs();
        run.refreshMs.append(double(t1 - t0) / 1e6);
        if (const auto ms = drawChart(history->records()))
            run.chartMs.append(*ms);

        if (first) {
            if (residentBefore >= 0)
                run.addedMB = mbOf(Bench::procStatusKb("VmRSS") - residentBefore);
            if (peakBefore >= 0)
                run.peakAddedMB = mbOf(Bench::procStatusKb("VmHWM") - peakBefore);
            run.records = int(history->records().size());
            run.unread = int(history->unreadLines().size());
            if (!history->errorString().isEmpty())
                run.error = history->errorString();
        }
    }
    return run;
}
