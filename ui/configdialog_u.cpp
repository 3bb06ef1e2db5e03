/*
 * Builds the dialog's widgets from the generated form; the global pointer starts null.
 */
#include "ui/configdialog_u.h"
#include "ui_configdialog_u.h"

TConfigDialog *ConfigDialog = nullptr;

TConfigDialog::TConfigDialog(QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::TConfigDialog>())
{
    ui->setupUi(this);
}

TConfigDialog::~TConfigDialog() = default;
