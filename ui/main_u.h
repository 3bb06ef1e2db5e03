#pragma once

#include <QMainWindow>

#include <memory>

namespace Ui {
class TMainForm;
}

// The monitor window.
class TMainForm : public QMainWindow
{
    Q_OBJECT

public:
    explicit TMainForm(QWidget *parent = nullptr);
    ~TMainForm() override;

private:
    void FormCreate();

    std::unique_ptr<Ui::TMainForm> ui;
};

extern TMainForm *MainForm;
