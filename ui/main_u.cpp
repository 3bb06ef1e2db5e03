#include "ui/main_u.h"
#include "ui_main_u.h"

#include "app/application.h"
#include "model/globs_u.h"

TMainForm *MainForm = nullptr;

TMainForm::TMainForm(QWidget *parent) : QMainWindow(parent), ui(std::make_unique<Ui::TMainForm>())
{
    ui->setupUi(this);
    // An error in the creation handler is reported before the window shows;
    // the window still appears and the rest of the handler is skipped.
    try {
        FormCreate();
    } catch (...) {
        PilvoApplication::reportCurrentException();
    }
}

TMainForm::~TMainForm() = default;

void TMainForm::FormCreate()
{
    LoadConfig();
}
