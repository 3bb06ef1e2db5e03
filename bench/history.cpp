#include "history.h"

#include "measure.h"

#include "model/shifthistory.h"
#include "model/shiftlog.h"
#include "model/shiftentry.h"
#include "ui/shiftchart.h"

#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <memory>

namespace {

// Four signs, three shifts a day, each reset one line; the counters vary
// as real ones do, so that no line is a copy of another.
QByteArray logOf(const QLocale &locale, int lines)
{
    QStringEncoder encoder(QStringConverter::System);
    QByteArray out;
    const QDateTime start(QDate(2001, 1, 1), QTime(6, 0, 0));
    ShiftEntry entry;
    for (int i = 0; i < lines; ++i) {
        const int shift = i / 4;
        const QDateTime at = start.addDays(shift / 3).addSecs((shift % 3) * 8 * 3600 + i % 4 * 7 + i % 53);
        entry.sign = i % 4;
        entry.at = at;
        entry.elapsedSeconds = 8 * 3600 - i % 900;
        entry.downtimeSeconds = (i * 37) % 7200;
        out += encoder.encode(ShiftLog::line(entry, locale));
    }
    return out;
}

double mbOf(qint64 kb)
{
    return double(kb) * 1024 / 1e6;
}

// Peak resident memory back to the present one, so that VmHWM tells about
// what comes next (Linux 4.0 on); false where it cannot.
bool resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

} // namespace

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
        const QByteArray log = logOf(locale, lines);
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly) || f.write(log) != log.size()) {
            run.error = QStringLiteral("cannot write %1: %2").arg(name, f.errorString());
            return run;
        }
        run.bytes = log.size();
    }

    for (int round = 0; round < rounds; ++round) {
        const bool first = round == 0;
        const qint64 residentBefore = first ? Bench::procStatusKb("VmRSS") : -1;
        const bool peakKnown = first && resetPeak();
        const qint64 peakBefore = peakKnown ? Bench::procStatusKb("VmHWM") : -1;

        const qint64 t0 = Bench::monotonicNs();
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
