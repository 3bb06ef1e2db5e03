#pragma once

#include <QDialog>
#include <QPoint>

#include <memory>
#include <optional>

namespace Ui {
class TConfigDialog;
}

// The modal dialog that edits one sign's two addresses and three start
// times in the sign table. One instance serves every sign in turn.
class TConfigDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TConfigDialog(QWidget *parent = nullptr);
    ~TConfigDialog() override;

    // Edits sign i (0 to 3) and returns when the dialog has closed.
    void AskConfig(int i);
    // Sign sbn's record into the fields.
    void LoadControls();
    // The fields into sign sbn's record. Raises, changing nothing, when a
    // start field is not a time of day.
    void SaveControls();
    // "Ok": saves and closes with Accepted.
    void OKBtnClick();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void fitToFont();
    std::unique_ptr<Ui::TConfigDialog> ui;
    int sbn = 0;
    // Where the dialog was when it last closed; unset before its first
    // showing.
    std::optional<QPoint> m_lastPos;
};

extern TConfigDialog *ConfigDialog;
