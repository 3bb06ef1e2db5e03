#pragma once

// The shift log read on a thread of its own, so that a long, slow or odd
// log never holds up the window: one plain loop that refreshes its history
// when asked and hands on what it found as a typed queued signal.

#include "model/shifthistory.h"

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class HistoryReader : public QThread
{
    Q_OBJECT

public:
    // The history set up (its clock, its observer) before start().
    explicit HistoryReader(std::unique_ptr<ShiftHistory> history, QObject *parent = nullptr);
    ~HistoryReader() override;

    // Returns at once. Asked while a read runs, one more follows it.
    void requestRead();
    // Ends the reader without waiting on the disk: an idle one at once, one
    // in the middle of a read after the chunk it reads, deleting itself
    // then. Nothing is handed on after it.
    static void dispose(HistoryReader *reader);

signals:
    // After each read asked for, in order; queued to the receiver's thread.
    // The records added come in time order (in file order where equal).
    // Shared, not copied, as it may hold millions of records: its one
    // receiver may take them.
    void readDone(std::shared_ptr<HistoryUpdate> update);

protected:
    void run() override;

private:
    std::unique_ptr<ShiftHistory> m_history;
    std::atomic_bool m_stop = false;
    // The standard library's, which the thread checker sees into.
    std::mutex m_mutex;
    std::condition_variable m_asked;
    // Under m_mutex, never held while reading.
    bool m_requested = false;
    bool m_busy = false;
};
