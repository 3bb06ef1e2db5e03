#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TConfigDialog;
}

// The dialog that edits one sign's addresses and start times.
class TConfigDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TConfigDialog(QWidget *parent = nullptr);
    ~TConfigDialog() override;

private:
    std::unique_ptr<Ui::TConfigDialog> ui;
};

extern TConfigDialog *ConfigDialog;
