#include "app/monitor.h"

#include "model/configfile.h"
#include "model/signnames.h"
#include "model/unwrittenlines.h"
#include "ui/errorreport.h"

Monitor::Monitor(SignTable &signs, const LinkTiming &timing, SyncPause syncPause)
    : m_signs(signs),
      m_supervisor(signs, timing),
      m_shiftClock(signs, m_supervisor, m_writer),
      m_window(signs, m_supervisor, m_shiftClock, m_writer)
{
    m_writer.setSyncPause(std::move(syncPause));
    m_writer.start();
    m_shiftClock.setNotifier([this](const QString &title, const QString &text) { m_window.notify(title, text); });
    // What the last run could not write before it ended.
    for (const QString &line : takeUnwrittenLines())
        m_supervisor.addMessage(true, QStringLiteral("Not written before the last end: ") + line);
    // Never raises: a damaged file names no sign and says so in the list.
    if (const std::optional<QString> problem = loadSignNames(m_signs))
        m_supervisor.addMessage(true, *problem);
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
    m_writer.finish(0);
    m_writer.wait();
}

void Monitor::setClock(const std::function<QDateTime()> &clock)
{
    m_supervisor.setClock(clock);
    m_shiftClock.setClock(clock);
    m_window.setClock(clock);
}
