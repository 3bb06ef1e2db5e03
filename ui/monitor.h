#pragma once

// The monitor's parts over one sign table, made in their order and wired:
// the link supervisor, the shift clock, and the window with its dialog;
// then the configuration is loaded into the table. At the end the workers'
// way in is closed first, then the parts go the other way round. The table
// is the caller's and outlives the monitor.

#include "link/linksupervisor.h"
#include "link/linktiming.h"
#include "link/shiftclock.h"
#include "model/signtable.h"
#include "ui/mainwindow.h"

#include <QDateTime>

#include <functional>

class Monitor
{
public:
    explicit Monitor(SignTable &signs, const LinkTiming &timing = {});
    ~Monitor();
    Monitor(const Monitor &) = delete;
    Monitor &operator=(const Monitor &) = delete;

    SignTable &signs() const { return m_signs; }
    LinkSupervisor &supervisor() { return m_supervisor; }
    MainWindow &window() { return m_window; }
    ShiftClock &shiftClock() { return m_shiftClock; }

    // Where every part reads local time; tests set a fixed one.
    void setClock(const std::function<QDateTime()> &clock);

private:
    SignTable &m_signs;
    LinkSupervisor m_supervisor;
    ShiftClock m_shiftClock;
    MainWindow m_window;
};
