/*
 * Callers put work into one queue under a mutex, and a single thread swaps the whole queue out,
 * writes it with the mutex released and reports the results by signal. A copy of the batch being
 * written stays in shared state, so that isIdle() and finish() can account for work that has left
 * the queue. Once stopping is set, new work is dropped, but what is already queued is still
 * written before the thread ends.
 */
#include "model/diskwriter.h"

#include "model/errors.h"
#include "model/shiftlog.h"
#include "model/stopstore.h"

#include <QDeadlineTimer>

#include <utility>

DiskWriter::DiskWriter(EventJournal journal, QObject *parent) : QThread(parent), m_journal(std::move(journal))
{
    // Qt gives the thread this name when it starts, so it has to be set before start().
    setObjectName(QStringLiteral("DiskWriter"));
}

DiskWriter::~DiskWriter()
{
    {
        const std::lock_guard lock(m_mutex);
        // Set under the lock: otherwise the writer could find the flag false, miss the
        // notification and sleep on, and wait() would never return.
        m_stopping = true;
    }
    m_wake.notify_all();
    wait();
    joined();
}

// QThread::wait() learns of the end through Qt's own lock, which
// ThreadSanitizer does not see. The writer's last act is to let go of
// m_mutex: taking it once more shows all the writer did as done before what
// follows, such as freeing what its sync pause used.
void DiskWriter::joined() const
{
    const std::lock_guard lock(m_mutex);
}

void DiskWriter::setSyncPause(SyncPause pause)
{
    // The running thread reads m_pause and m_journal without a lock, so neither may change after
    // start().
    Q_ASSERT(!isRunning());
    m_pause = pause;
    m_journal.setSyncPause(std::move(pause));
}

void DiskWriter::writeJournal(const QDateTime &at, const QString &message)
{
    QString line = EventJournal::line(at, message);
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_queue.journal.append(std::move(line));
    }
    m_wake.notify_all();
}

void DiskWriter::writeShiftLines(const QList<ShiftJob> &jobs)
{
    if (jobs.isEmpty())
        return;
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        // One append under one lock keeps the list together, since run() takes the queue whole.
        m_queue.shifts.append(jobs);
    }
    m_wake.notify_all();
}

void DiskWriter::writeStopRecord(const StopJob &job)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_queue.stops.append(job);
    }
    m_wake.notify_all();
}

void DiskWriter::run()
{
    for (;;) {
        Batch batch;
        {
            std::unique_lock lock(m_mutex);
            // Cleared only when the last batch's signals have been emitted, so isIdle() cannot be
            // true before then.
            m_inFlight = {};
            m_wake.wait(lock, [this] { return !m_queue.isEmpty() || m_stopping; });
            // The queue can be empty here only when stopping; a stop with work still queued does
            // one more pass first.
            if (m_queue.isEmpty())
                return;
            batch = std::exchange(m_queue, {});
            // Taken in the same locked step as the swap, so no job is ever missing from both
            // places.
            m_inFlight = batch;
        }
        // The shift lines first: the resets wait for them.
        writeShifts(batch.shifts);
        writeStops(batch.stops);
        writeJournalLines(batch.journal);
    }
}

void DiskWriter::writeShifts(const QList<ShiftJob> &jobs)
{
    // One block per file, in the order of the files' first lines.
    QStringList files;
    for (const ShiftJob &job : jobs) {
        // Jobs for files A, B, A give the list A, B: A's block holds the first and third lines,
        // and their signals go out before B's.
        if (!files.contains(job.logFile))
            files << job.logFile;
    }
    for (const QString &file : std::as_const(files)) {
        QList<ShiftEntry> entries;
        QString lines;
        for (const ShiftJob &job : jobs) {
            if (job.logFile == file) {
                entries << job.entry;
                lines += ShiftLog::line(job.entry);
            }
        }
        // Stays null on success. One append covers the block, so its entries share one outcome,
        // and a failure does not keep the next file from being tried.
        QString reason;
        try {
            ShiftLog::append(file, lines, m_pause);
        } catch (const Exception &e) {
            reason = e.message();
        } catch (const std::exception &e) {
            reason = QString::fromLocal8Bit(e.what());
        }
        for (const ShiftEntry &entry : std::as_const(entries)) {
            if (reason.isNull())
                emit shiftLineWritten(entry);
            else
                emit shiftLineFailed(entry, file, reason);
        }
    }
}

void DiskWriter::writeStops(const QList<StopJob> &jobs)
{
    for (const StopJob &job : jobs) {
        // Caught per record, so that later records are still tried and no exception leaves run(),
        // which would end the process.
        QString reason;
        try {
            const StopStore store(job.storeFile);
            if (job.givenAt.isValid())
                store.appendReason(job.stop.id, job.stop.reason, job.givenAt);
            else
                store.appendStop(job.stop);
        } catch (const Exception &e) {
            reason = e.message();
        } catch (const std::exception &e) {
            reason = QString::fromLocal8Bit(e.what());
        }
        if (reason.isNull())
            emit stopRecordWritten(job);
        else
            emit stopRecordFailed(job, reason);
    }
}

void DiskWriter::writeJournalLines(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    const EventJournal::Result result = m_journal.appendLines(lines);
    // Tested apart from the notice: a batch neither written nor bringing a notice sends no signal.
    if (result.written) {
        for (const QString &line : lines)
            emit journalLineWritten(line);
    }
    if (!result.notice.isEmpty())
        emit journalFailed(result.notice);
}

void DiskWriter::describe(const Batch &batch, QStringList &out)
{
    for (const ShiftJob &job : batch.shifts) {
        QString line = ShiftLog::line(job.entry);
        line.chop(2); // CR LF
        out << QStringLiteral("shift log %1: %2").arg(job.logFile, line);
    }
    for (const StopJob &job : batch.stops) {
        const QByteArray record = job.givenAt.isValid()
                                    ? StopStore::reasonRecord(job.stop.id, job.stop.reason, job.givenAt)
                                    : StopStore::stopRecord(job.stop);
        out << QStringLiteral("stops %1: %2").arg(job.storeFile, QString::fromUtf8(record).trimmed());
    }
    for (const QString &line : batch.journal)
        out << QStringLiteral("journal: ") + line;
}

bool DiskWriter::isIdle() const
{
    const std::lock_guard lock(m_mutex);
    return m_queue.isEmpty() && m_inFlight.isEmpty();
}

QStringList DiskWriter::finish(int ms)
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // A thread that was never started skips the wait, and its queued lines are then described as
    // left.
    if (isRunning() && wait(QDeadlineTimer(ms))) {
        joined();
        return {};
    }
    QStringList left;
    // After a timeout the writer may still be running and changing both batches.
    const std::lock_guard lock(m_mutex);
    describe(m_inFlight, left);
    describe(m_queue, left);
    return left;
}
