#include "app/application.h"
#include "model/globs_u.h"
#include "ui/configdialog_u.h"
#include "ui/main_u.h"

int main(int argc, char *argv[])
{
    PilvoApplication app(argc, argv);
    SignTable signs; // before any window, freed after both

    {
        TMainForm mainForm;
        MainForm = &mainForm;
        mainForm.show();

        TConfigDialog configDialog(&mainForm);
        ConfigDialog = &configDialog;

        app.exec();

        ConfigDialog = nullptr; // the dialog goes first, then the window
    }
    MainForm = nullptr;
    return 0;
}
