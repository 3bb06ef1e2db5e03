#pragma once

#include "model/signtable.h"

#include <QDialog>
#include <QPoint>

#include <array>
#include <initializer_list>
#include <memory>
#include <optional>

class QLabel;

namespace Ui {
class SignConfigDialog;
}

// The modal dialog that edits one sign's two addresses, three start times
// and name in the sign table it is given. One instance serves every sign in
// turn. "Ok" stores the changed fields, or none and stays open, naming the
// field, when one of them cannot be stored as entered; the close box stores
// none.
class SignConfigDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SignConfigDialog(SignTable &signs, QWidget *parent = nullptr);
    ~SignConfigDialog() override;

    // Edits sign i (0 to 3) and returns when the dialog has closed.
    void editSign(int i);
    // Sign m_sign's record and name into the fields.
    void loadFields();
    // The fields into sign m_sign's record and name. A field left as it was
    // loaded keeps the stored value. The name is stored trimmed, empty for
    // none. Raises, changing nothing, when a changed start field is blank,
    // incomplete or not a time of day, a changed address takes more bytes
    // in the ANSI code page than the file holds, or a changed name holds a
    // control character.
    void saveFields();
    // "Ok": saves and closes with Accepted.
    void okClicked();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void fitToFont();
    // Lays out a row of labels standing left of field, nearest first.
    void fitRow(std::initializer_list<QLabel *> labels, const QWidget *field);
    // Between a label and the field or label it stands beside.
    static constexpr int LabelGap = 4;
    std::unique_ptr<Ui::SignConfigDialog> ui;
    SignTable &m_signs;
    int m_sign = 0;
    // The fields' texts as loaded, to tell a changed field.
    std::array<QString, 2> m_loadedAddresses;
    std::array<QString, 3> m_loadedTimes;
    QString m_loadedName;
    // Where the dialog was when it last closed; unset before its first
    // showing.
    std::optional<QPoint> m_lastPos;
};
