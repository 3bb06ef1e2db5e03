#include "app/monitor.h"

#include "model/configfile.h"
#include "model/signnames.h"
#include "model/stopreasons.h"
#include "model/unwrittenlines.h"
#include "ui/errorreport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

Monitor::Monitor(SignTable &signs, const LinkTiming &timing, SyncPause syncPause)
    : m_signs(signs),
      m_supervisor(signs, timing),
      m_shiftClock(signs, m_supervisor, m_shiftWriter),
      m_window(signs, m_supervisor, m_shiftClock, m_journalWriter)
{
    m_journalWriter.setSyncPause(syncPause);
    m_shiftWriter.setSyncPause(std::move(syncPause));
    m_journalWriter.start();
    m_shiftWriter.start();
    // What a handler raised on a worker's signal is the application's
    // error, as any handler's.
    QObject::connect(&m_supervisor, &LinkSupervisor::handlerFailed, &m_supervisor,
                     [](const std::exception_ptr &error) { ErrorReport::reportException(error); });
    m_shiftClock.setNotifier([this](const QString &title, const QString &text) { m_window.notify(title, text); });
    // What the last run could not write before it ended.
    for (const QString &line : takeUnwrittenLines())
        m_supervisor.addMessage(true, QStringLiteral("Not written before the last end: ") + line);
    // Never raises: a damaged file names no sign and says so in the list.
    if (const std::optional<QString> problem = loadSignNames(m_signs))
        m_supervisor.addMessage(true, *problem);
    // Without the file stops are still recorded, and no reason is asked.
    const LoadedStopReasons reasons = loadStopReasons();
    if (reasons.message)
        m_supervisor.addMessage(true, *reasons.message);
    m_window.floorStops().setReasons(reasons.list);
    // An error here is reported before the window shows; the window still
    // appears, with the rest of this skipped.
    try {
        loadConfig(m_signs);
        m_window.showTimes();
        m_window.updateControls();
    } catch (...) {
        ErrorReport::reportCurrentException();
    }
}

Monitor::~Monitor()
{
    // First of all: no worker may reach the monitor any more.
    m_supervisor.closeGate();
    // What is still queued is written; the program's run has waited a
    // bounded while for it already (finishWriting).
    m_shiftWriter.finish(0);
    m_journalWriter.finish(0);
    m_shiftWriter.wait();
    m_journalWriter.wait();
}

bool Monitor::settled()
{
    if (!m_shiftWriter.isIdle() || !m_journalWriter.isIdle())
        return false;
    QCoreApplication::sendPostedEvents();
    return m_shiftWriter.isIdle() && m_journalWriter.isIdle();
}

QStringList Monitor::finishWriting(int ms)
{
    const QDeadlineTimer deadline(ms);
    QStringList left = m_shiftWriter.finish(int(deadline.remainingTime()));
    left += m_journalWriter.finish(int(deadline.remainingTime()));
    return left;
}

void Monitor::setClock(const std::function<QDateTime()> &clock)
{
    m_supervisor.setClock(clock);
    m_shiftClock.setClock(clock);
    m_window.setClock(clock);
}
