#include "app/application.h"
#include "app/commandline.h"
#include "link/deviceworker.h"
#include "model/globs_u.h"
#include "ui/signconfigdialog.h"
#include "ui/mainwindow.h"

int main(int argc, char *argv[])
{
    if (const std::optional<int> status = CommandLine::handle(argc, argv))
        return *status;
    PilvoApplication app(argc, argv);
    app.catchTerminationRequests(); // before an error box of the window's making
    {
        SignTable signs; // before any window, freed after both

        {
            MainWindow mainForm;
            app.closeOnTerminationSignals(&mainForm);
            app.lockWorkingFolder(mainForm);
            mainForm.show();

            SignConfigDialog configDialog(&mainForm);
            ConfigDialog = &configDialog;

            app.exec();

            ConfigDialog = nullptr; // the dialog goes first, then the window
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
