#include "ui/monitor.h"

#include "model/configfile.h"
#include "model/signnames.h"
#include "ui/errorreport.h"

Monitor::Monitor(SignTable &signs, const LinkTiming &timing)
    : m_signs(signs),
      m_supervisor(signs, timing),
      m_shiftClock(signs, m_supervisor),
      m_window(signs, m_supervisor, m_shiftClock)
{
    m_shiftClock.setNotifier([this](const QString &title, const QString &text) { m_window.notify(title, text); });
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
}

void Monitor::setClock(const std::function<QDateTime()> &clock)
{
    m_supervisor.setClock(clock);
    m_shiftClock.setClock(clock);
    m_window.setClock(clock);
}
