#pragma once

#include <QLineEdit>
#include <QPointer>

// A line edit with an input mask that holds the focus while the user's
// change leaves a required position blank: leaving it then beeps, keeps
// the caret on the first blank required position and raises an error for
// the application-wide handler. Escape gives back the text the field had
// when it got the focus. Text set by the program is never tested.
class MaskEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit MaskEdit(QWidget *parent = nullptr);

    // The shown text with every blank as a space; one character for every
    // position of the mask, separators included.
    QString maskedText() const;
    // The first required position left blank, or -1 when there is none.
    int firstUnfilledPosition() const;

    static QString invalidInputMessage();

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void holdFocus(Qt::FocusReason reason);

    QString m_enterText;
    bool m_reentering = false;
    bool m_errorPending = false;
    // The widget that a refused click tried to focus; its mouse buttons
    // are swallowed until the error has been raised.
    QPointer<QWidget> m_clickTarget;
};
