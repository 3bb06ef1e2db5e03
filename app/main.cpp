#include "app/application.h"
#include "app/commandline.h"
#include "app/runmonitor.h"

int main(int argc, char *argv[])
{
    MonitorHooks run;
    if (const std::optional<int> status = CommandLine::handle(argc, argv, &run.options))
        return *status;
    PilvoApplication app(argc, argv);
    app.catchTerminationRequests(); // before an error box of the window's making
    return runMonitor(app, run);
}
