#pragma once

// The stop store and the reasons file read, and the reasons given later
// written, on a thread of its own, so that the history window never waits
// on the disk: one plain loop that first writes the reasons queued, in
// order, then reads when asked, and hands on what it found or what failed
// as typed queued signals.

#include "model/stopreasons.h"
#include "model/stopstore.h"

#include <QDateTime>
#include <QList>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

struct StopReading
{
    // Neither the store nor the reasons file changed since the last
    // reading, nor was a reason written: the rest is empty.
    bool unchanged = false;
    StopRecords records;
    QString error; // why the store could not be read; empty when it could
    LoadedStopReasons reasons;
};

class StopReader : public QThread
{
    Q_OBJECT

public:
    // The store by its name; the reasons file from the working folder.
    explicit StopReader(const QString &storeName, QObject *parent = nullptr);
    ~StopReader() override;

    QString storeName() const { return m_store.fileName(); }

    // Both return at once. Asked while a read runs, one more follows it; a
    // reason given is read back by the read that follows its write.
    void requestRead();
    void giveReason(const QString &id, const QString &reason, const QDateTime &givenAt);
    // Ends the reader without waiting on the disk, the reasons queued
    // still written; it deletes itself once done. Nothing is handed on
    // after it.
    static void dispose(StopReader *reader);

signals:
    // After each read asked for, in order; queued to the receiver's thread.
    void readDone(std::shared_ptr<StopReading> reading);
    // A reason could not be written: the store's message, naming the file.
    void reasonFailed(const QString &stopId, const QString &message);

protected:
    void run() override;

private:
    struct Given
    {
        QString id;
        QString reason;
        QDateTime at;
    };

    const StopStore m_store;
    std::atomic_bool m_stop = false;
    std::mutex m_mutex;
    std::condition_variable m_asked;
    // Under m_mutex, never held on the disk.
    bool m_requested = false;
    bool m_busy = false;
    std::deque<Given> m_given;
    // The files' sizes and times at the last reading handed on; the
    // reader's thread's alone.
    QList<QVariant> m_lastSeen;
};
