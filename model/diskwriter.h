#pragma once

// The disk writer: the journal's lines and the shift log's lines, written
// in the order they were handed in, on a thread of its own, so that neither
// the window's thread nor any lock ever waits on the disk. Each pass takes
// everything queued: the shift lines first, those for one file as one
// block with one sync, then the journal's lines, one block and one sync.
// Then the stop store's records, each appended and synced by the store.
// What became of each line goes out as queued signals, in the order of the
// lines; a shift line handed in together with others (the signs of one
// minute) is written in the same pass as they are.
//
// Use, on the main thread: make it, start() it, hand in lines, and at the
// end finish() it, which waits a bounded while and tells what is left.

#include "model/journal.h"
#include "model/shiftentry.h"
#include "model/stop.h"
#include "model/syncpause.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <condition_variable>
#include <mutex>

// A shift line for the log named.
struct ShiftJob
{
    ShiftEntry entry;
    QString logFile;
};

// A record for the stop store named: an ended stop, or, with givenAt
// valid, the reason of stop.id given then (stop.reason, empty for none).
struct StopJob
{
    Stop stop;
    QDateTime givenAt;
    QString storeFile;
};

class DiskWriter : public QThread
{
    Q_OBJECT

public:
    // The journal, made on the main thread, is used on the writer's alone
    // from start() on; its file name may still be read anywhere.
    explicit DiskWriter(EventJournal journal = EventJournal(), QObject *parent = nullptr);
    // Waits for the thread; finish() first, where it may hang.
    ~DiskWriter() override;

    // Before start(): the pause before each sync (none by default).
    void setSyncPause(SyncPause pause);

    // The message, with the moment it was made, for the journal. Its line
    // is made here, on the caller's thread: the writer only writes, and
    // keeps out of libc's time-zone state, which the other threads use.
    void writeJournal(const QDateTime &at, const QString &message);
    // Shift lines, written in one pass.
    void writeShiftLines(const QList<ShiftJob> &jobs);
    // A stop's or a reason's record for its store (see StopStore).
    void writeStopRecord(const StopJob &job);

    // From here on nothing new is taken; waits up to ms for what is queued
    // and being written. Returns a description of each line that is not
    // on the disk by then ("shift log <file>: <line>", "journal: <line>"),
    // empty when all are. The thread may still run after a non-empty
    // answer: the process must then end without destroying it.
    QStringList finish(int ms);

    const EventJournal &journal() const { return m_journal; }
    // Nothing queued and nothing being written: every line handed in so far
    // has had its signals sent.
    bool isIdle() const;

signals:
    void shiftLineWritten(const ShiftEntry &entry);
    // reason: the error's message, as the error box shows it.
    void shiftLineFailed(const ShiftEntry &entry, const QString &logFile, const QString &reason);
    // Each journal line as written, without its line end.
    void journalLineWritten(const QString &line);
    void stopRecordWritten(const StopJob &job);
    // reason: the store's message ("Stops cannot be written to ...").
    void stopRecordFailed(const StopJob &job, const QString &reason);
    // The journal has just begun to fail (EventJournal::Result::notice).
    void journalFailed(const QString &notice);

protected:
    void run() override;

private:
    struct Batch
    {
        QList<ShiftJob> shifts;
        QList<StopJob> stops;
        QStringList journal; // the lines, without their line ends
        bool isEmpty() const { return shifts.isEmpty() && stops.isEmpty() && journal.isEmpty(); }
    };

    void writeShifts(const QList<ShiftJob> &jobs);
    void writeStops(const QList<StopJob> &jobs);
    void writeJournalLines(const QStringList &lines);
    static void describe(const Batch &batch, QStringList &out);
    // After wait() has returned true.
    void joined() const;

    EventJournal m_journal;
    SyncPause m_pause;

    // The queue's, never held while writing; the standard library's, which
    // ThreadSanitizer sees through.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    Batch m_queue;
    Batch m_inFlight;
    bool m_stopping = false;
};
