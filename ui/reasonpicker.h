#pragma once

// ReasonPicker: the reasons for one sign's stop as large buttons, for a
// touch screen next to the line and for the keyboard alone. Opened for the
// stop (open, or ended for a reason given later), it shows the sign, since
// when and how long, and the reasons of the list, under their groups where
// the list has any. One touch or click on a reason chooses it and closes
// the picker.
//
// Keys: with up to nine reasons each has its digit, 1 to 9; with more,
// each has two, 01 to 40, typed one after the other (the first shows until
// the second comes; Backspace takes it back). The key stands on the
// button. Tab and Space or Enter reach and press any button; Escape or
// "Cancel" closes the picker without a reason.

#include "model/stop.h"
#include "model/stopreasons.h"

#include <QDialog>
#include <QList>

class QLabel;
class QPushButton;

class ReasonPicker : public QDialog
{
    Q_OBJECT

public:
    ReasonPicker(const Stop &stop, const QString &signName, const StopReasons &list, QWidget *parent = nullptr);

    // The moment the stop's time is shown at; the caller's clock, at each
    // tick while the picker is open.
    void setNow(const QDateTime &now);

    const Stop &stop() const { return m_stop; }
    // The picker's stop ended while it is open: its end shows. A stop of
    // another id changes nothing.
    void showEnded(const Stop &stop);
    // The reason chosen (its name, "Group: reason"); empty until one is.
    QString chosenReason() const { return m_chosen; }
    // The buttons in the list's order; button i has key keyOf(i, count).
    const QList<QPushButton *> &reasonButtons() const { return m_buttons; }
    static QString keyOf(int index, int count);

signals:
    // A reason was chosen for the stop of stopId; the picker closes.
    void reasonChosen(const QString &stopId, const QString &reason);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void choose(int index);
    void showStop();
    void showTypedKey();

    Stop m_stop;
    QString m_signName;
    QStringList m_names;
    QList<QPushButton *> m_buttons;
    QLabel *m_stopLine = nullptr;
    QLabel *m_typedKey = nullptr;
    QDateTime m_now;
    QString m_typed;
    QString m_chosen;
};
