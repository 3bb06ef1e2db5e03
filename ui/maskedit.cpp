#include "ui/maskedit.h"

#include "model/errors.h"
#include "ui/errorreport.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>

#include <vector>

namespace {

struct MaskPosition
{
    bool separator = false;
    bool required = false;
};

// The positions of a QLineEdit input mask ("09:99;_"): which are literal
// separators and which must be filled.
std::vector<MaskPosition> maskPositions(const QString &inputMask)
{
    static const QString requiredChars = QStringLiteral("ANX9DHB");
    static const QString optionalChars = QStringLiteral("anx0dhb#");
    static const QString metaChars = QStringLiteral("<>!{}[]");

    const qsizetype end = inputMask.indexOf(u';');
    const QString mask = end < 0 ? inputMask : inputMask.left(end);
    std::vector<MaskPosition> positions;
    bool escaped = false;
    for (const QChar c : mask) {
        if (escaped) {
            positions.push_back({true, false});
            escaped = false;
        } else if (c == u'\\') {
            escaped = true;
        } else if (requiredChars.contains(c)) {
            positions.push_back({false, true});
        } else if (optionalChars.contains(c)) {
            positions.push_back({false, false});
        } else if (!metaChars.contains(c)) {
            positions.push_back({true, false});
        }
    }
    return positions;
}

QChar blankChar(const QString &inputMask)
{
    const qsizetype sep = inputMask.lastIndexOf(u';');
    return sep >= 0 && sep + 1 < inputMask.size() ? inputMask.at(sep + 1) : QChar(u' ');
}

bool focusLeavesWindow(Qt::FocusReason reason)
{
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
}

} // namespace

MaskEdit::MaskEdit(QWidget *parent) : QLineEdit(parent) {}

QString MaskEdit::maskedText() const
{
    QString s = displayText();
    const QChar blank = blankChar(inputMask());
    const auto positions = maskPositions(inputMask());
    for (qsizetype i = 0; i < s.size() && i < qsizetype(positions.size()); ++i) {
        if (!positions[i].separator && s.at(i) == blank)
            s[i] = u' ';
    }
    return s;
}

int MaskEdit::firstUnfilledPosition() const
{
    const QString shown = displayText();
    const QChar blank = blankChar(inputMask());
    const auto positions = maskPositions(inputMask());
    for (qsizetype i = 0; i < qsizetype(positions.size()); ++i) {
        if (positions[i].required && (i >= shown.size() || shown.at(i) == blank))
            return int(i);
    }
    return -1;
}

QString MaskEdit::invalidInputMessage()
{
    return QStringLiteral("Invalid input value.  Use escape key to abandon changes");
}

void MaskEdit::focusInEvent(QFocusEvent *event)
{
    // Coming back from another window in the middle of a change keeps the
    // text that the change started from.
    const bool resumed = focusLeavesWindow(event->reason()) && isModified();
    if (!m_reentering && !resumed)
        m_enterText = displayText();
    QLineEdit::focusInEvent(event);
}

void MaskEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // Another window taking over is not leaving the field.
    if (focusLeavesWindow(event->reason()) || !isModified() || firstUnfilledPosition() < 0)
        return;
    holdFocus(event->reason());
}

void MaskEdit::holdFocus(Qt::FocusReason reason)
{
    QApplication::beep();
    // While the focus-out is delivered, the focus widget is already the
    // one that tried to take it.
    QWidget *taker = QApplication::focusWidget();
    m_reentering = true;
    setFocus(Qt::OtherFocusReason);
    m_reentering = false;
    setCursorPosition(firstUnfilledPosition());

    // The mouse press that moved the focus is still on its way to its
    // target: swallow it, so that a refused click on a button clicks
    // nothing.
    if (reason == Qt::MouseFocusReason && taker && taker != this && !m_clickTarget) {
        m_clickTarget = taker;
        qApp->installEventFilter(this);
    }
    if (m_errorPending)
        return;
    // Raised once the focus change has unwound, as an event of its own, so
    // that the error box does not open in the middle of it. Input already
    // queued behind the refused move comes first and may settle it: a
    // close of the window, Escape or the missing digits leave nothing to
    // report.
    m_errorPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_errorPending = false;
            if (m_clickTarget) {
                qApp->removeEventFilter(this);
                m_clickTarget = nullptr;
            }
            if (!isVisible() || !isModified() || firstUnfilledPosition() < 0)
                return;
            ErrorReport::guard([] { throw Exception(invalidInputMessage()); });
        },
        Qt::QueuedConnection);
}

bool MaskEdit::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        if (m_clickTarget && watched->isWidgetType()) {
            auto *w = static_cast<QWidget *>(watched);
            if (w == m_clickTarget || m_clickTarget->isAncestorOf(w))
                return true;
        }
        break;
    default:
        break;
    }
    return QLineEdit::eventFilter(watched, event);
}

void MaskEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && isModified()) {
        setText(m_enterText);
        event->accept();
        return;
    }
    const QString before = displayText();
    const int caret = cursorPosition();
    QLineEdit::keyPressEvent(event);
    // A character that the mask has no place for is refused audibly.
    const QString typed = event->text();
    if (!inputMask().isEmpty() && typed.size() == 1 && typed.at(0).isPrint()
        && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && displayText() == before
        && cursorPosition() == caret)
        QApplication::beep();
}
