#pragma once

// The monitor's parts over one sign table, made in their order and wired:
// the disk writers (one for the journal, one for the shift log, so that a
// shift line never waits for the journal's sync), the link supervisor, the
// shift clock, and the window with its dialog; then the configuration is loaded into the table, and
// what the last run could not write is told. At the end the workers' way
// in is closed first, then the parts go the other way round; the writers
// are to be finished (finishWriting) before. The table is the caller's and
// outlives the monitor.

#include "link/linksupervisor.h"
#include "link/linktiming.h"
#include "model/diskwriter.h"
#include "model/signtable.h"
#include "model/syncpause.h"
#include "shift/shiftclock.h"
#include "ui/mainwindow.h"

#include <QDateTime>
#include <QStringList>

#include <functional>

class Monitor
{
public:
    // syncPause: run before each sync of the journal and the shift log; the
    // bench's and the tests' slow disk.
    explicit Monitor(SignTable &signs, const LinkTiming &timing = {}, SyncPause syncPause = {});
    ~Monitor();
    Monitor(const Monitor &) = delete;
    Monitor &operator=(const Monitor &) = delete;

    SignTable &signs() const { return m_signs; }
    LinkSupervisor &supervisor() { return m_supervisor; }
    ShiftClock &shiftClock() { return m_shiftClock; }
    DiskWriter &journalWriter() { return m_journalWriter; }
    DiskWriter &shiftWriter() { return m_shiftWriter; }
    // Both writers have written all they were handed, and what they told
    // has reached the window's thread (its posted events are sent); for
    // the tests' waits.
    bool settled();
    MainWindow &window() { return m_window; }

    // Where every part reads local time; tests set a fixed one.
    void setClock(const std::function<QDateTime()> &clock);

    // Waits up to ms in all for the lines still queued; those not on the
    // disk by then, described (see DiskWriter::finish). With any left a
    // writer may still hang in the disk, and the monitor must not be
    // destroyed.
    QStringList finishWriting(int ms);

private:
    SignTable &m_signs;
    DiskWriter m_journalWriter;
    DiskWriter m_shiftWriter;
    LinkSupervisor m_supervisor;
    ShiftClock m_shiftClock;
    MainWindow m_window;
};
