#pragma once

// The program's run, from the sign table to the last worker: the table, the
// monitor over it (ui/monitor.h) with the command line's options (the retry
// period, a connect once the loop runs), the termination signals and the working
// folder's lock, the window on the screen, the event loop, and the
// teardown in order, with the wait for the workers at the very end. main()
// runs it, and so do the programs that play the monitor in the tests and
// the bench, with their own additions at the points the run offers.
//
// Header only, so that every program that links the library may run it.

#include "app/application.h"
#include "app/commandline.h"
#include "app/plantwiring.h"
#include "link/deviceworker.h"
#include "link/linktiming.h"
#include "model/signtable.h"
#include "ui/errorreport.h"
#include "ui/monitor.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QTimer>

#include <chrono>
#include <functional>

struct MonitorHooks
{
    LinkTiming timing;
    // From the command line: --connect, --retry-minutes.
    CommandLine::MonitorOptions options;
    // Once the monitor is made, before its window shows,
    std::function<void(Monitor &)> made;
    // once the window shows, before the event loop runs,
    std::function<void(Monitor &)> shown;
    // and once the event loop has ended, before anything is torn down.
    std::function<void(Monitor &)> ended;
    // The plant link's pauses; tests shorten them.
    PlantTiming plantTiming;
};

// Runs the monitor in app until its event loop ends; returns the exit
// status.
inline int runMonitor(PilvoApplication &app, const MonitorHooks &run = {})
{
    {
        SignTable signs{}; // before the monitor, freed after it
        Monitor monitor(signs, run.timing);
        if (run.options.retryMinutes)
            monitor.supervisor().setRetryPeriod(
                std::chrono::milliseconds(qint64(*run.options.retryMinutes) * run.options.minuteMs));
        app.closeOnTerminationSignals(&monitor.window());
        app.lockWorkingFolder(monitor.window());
        // After the monitor, so gone before it; "offline" goes out at its end.
        PlantWiring plant(monitor, QDir::currentPath(), run.options.broker, run.plantTiming);
        if (run.made)
            run.made(monitor);
        monitor.window().show();
        if (run.shown)
            run.shown(monitor);
        // As a click on "Connect" once the loop runs, the window up.
        if (run.options.connectAtStart) {
            QTimer::singleShot(0, &monitor.window(),
                               [&monitor] { ErrorReport::guard([&monitor] { monitor.window().connectClicked(); }); });
        }

        app.exec();

        if (run.ended)
            run.ended(monitor);
    }

    // Workers still finishing can no longer reach the monitor or the table;
    // they must still be gone before the statics are torn down.
    DeviceWorker::waitForAll(2000);
    // They delete themselves through the event loop, which has ended.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
