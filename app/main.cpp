#include "app/application.h"
#include "app/commandline.h"
#include "link/deviceworker.h"
#include "model/globs_u.h"
#include "ui/mainwindow.h"

int main(int argc, char *argv[])
{
    if (const std::optional<int> status = CommandLine::handle(argc, argv))
        return *status;
    PilvoApplication app(argc, argv);
    {
        SignTable signs{}; // before the window, freed after it

        {
            MainWindow mainForm(signs);
            app.closeOnTerminationSignals(&mainForm);
            app.lockWorkingFolder(mainForm);
            mainForm.show();

            app.exec();
        }
    }

    // Workers still finishing can no longer reach the window or the table;
    // they must still be gone before the statics are torn down.
    DeviceWorker::waitForAll(2000);
    // They delete themselves through the event loop, which has ended.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
