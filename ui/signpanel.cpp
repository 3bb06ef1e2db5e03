#include "ui/signpanel.h"

#include "model/stop.h"

#include "link/devicestate.h"
#include "link/floorevents.h"
#include "model/signtable.h"
#include "model/linestate.h"
#include "ui/devicelook.h"
#include "ui/linelook.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPalette>
#include <QStyle>

#include <algorithm>

namespace {

constexpr int ElapsedTag = 11;
constexpr int UpTimeTag = 12;
// The try-again button at the end of a status line.
constexpr int TryAgainWidth = 18;
constexpr int FocusFrameWidth = 2;

int tagOf(const QObject *control)
{
    return control->property("tag").toInt();
}

QString deviceName(int channel)
{
    return channel == 0 ? QStringLiteral("Elapsed device") : QStringLiteral("UpTime (Downtime) device");
}

// "address phase" as far as the label holds it; the address gives way
// first, in its middle, so that its port and the phase stay whole.
QString statusLine(const QLabel *label, const DeviceState &device)
{
    const QString phase = device.phaseText();
    if (device.address().isEmpty())
        return phase;
    const QString &address = device.address();
    const QFontMetrics metrics = label->fontMetrics();
    QString tail = phase.isEmpty() ? QString() : u' ' + phase;
    if (metrics.horizontalAdvance(address + tail) <= label->contentsRect().width())
        return address + tail;
    // The port goes with the phase; the host gives way.
    const qsizetype colon = address.lastIndexOf(u':');
    QString host = address;
    if (colon > 0 && !address.contains(u']') && address.indexOf(u':') == colon) {
        host = address.left(colon);
        tail.prepend(address.mid(colon));
    }
    const int room = label->contentsRect().width() - metrics.horizontalAdvance(tail);
    return metrics.elidedText(host, Qt::ElideMiddle, std::max(room, 0)) + tail;
}

// A field reads stale in grey; its style sheet keys on the property.
void setStale(QLineEdit *field, bool stale)
{
    if (field->property("stale").toBool() == stale)
        return;
    field->setProperty("stale", stale);
    field->style()->unpolish(field);
    field->style()->polish(field);
}

void setGaveUpColour(QLabel *label, bool gaveUp)
{
    if (label->property("gaveUp").toBool() == gaveUp)
        return;
    label->setProperty("gaveUp", gaveUp);
    QPalette palette; // nothing of its own: the group box's
    if (gaveUp) {
        palette = label->palette();
        palette.setColor(QPalette::WindowText, DeviceLook::gaveUpColour());
    }
    label->setPalette(palette);
}

void setToolTip(QWidget *widget, const QString &tip)
{
    if (widget->toolTip() != tip)
        widget->setToolTip(tip);
}

// "Sign 1", or "Sign 1: Press A" for a named sign. An ampersand in the name
// is shown, not taken for a shortcut.
void showTitle(QGroupBox *box, const QString &name)
{
    QString title = QStringLiteral("Sign ") + QString::number(tagOf(box) + 1);
    if (!name.isEmpty())
        title += QStringLiteral(": ") + QString(name).replace(u'&', QStringLiteral("&&"));
    if (box->title() != title)
        box->setTitle(title);
}

// What a screen reader calls the channel's time field: "Sign 1 Elapsed",
// or "Sign 1 Press Elapsed" for a named sign.
QString timeFieldName(int sign, const QString &name, int channel)
{
    QString text = QStringLiteral("Sign ") + QString::number(sign + 1);
    if (!name.isEmpty())
        text += u' ' + name;
    return text + (channel == 0 ? QStringLiteral(" Elapsed") : QStringLiteral(" Downtime"));
}

// The state's word in the font of the group's labels, and some air.
int lineLabelHeight(const QWidget *box)
{
    return box->fontMetrics().height() + 4;
}

} // namespace

SignPanel::SignPanel(QGroupBox *box) : QObject(box)
{
    for (QLineEdit *field : box->findChildren<QLineEdit *>(Qt::FindDirectChildrenOnly)) {
        const int tag = tagOf(field);
        if (tag == ElapsedTag || tag == UpTimeTag) {
            m_times[tag - ElapsedTag] = field;
            field->installEventFilter(this);
            // The focus on a black field: a bright frame, not the style's
            // thin one that hardly shows there.
            field->setStyleSheet(field->styleSheet() + u'\n'
                                 + QStringLiteral("QLineEdit:focus { border: %1px solid %2; }")
                                       .arg(FocusFrameWidth)
                                       .arg(focusFrameColour().name()));
        }
    }
    for (QPushButton *button : box->findChildren<QPushButton *>(Qt::FindDirectChildrenOnly))
        (button->text().startsWith(QStringLiteral("Reset")) ? m_reset : m_configure) = button;
    // Names only: the captions stay as drawn.
    const QString number = QString::number(tagOf(box) + 1);
    if (m_reset)
        m_reset->setAccessibleName(QStringLiteral("Reset Now, sign ") + number);
    if (m_configure)
        m_configure->setAccessibleName(QStringLiteral("Configure sign ") + number);
    for (size_t channel = 0; channel < 2; ++channel) {
        if (m_times[channel])
            m_times[channel]->setAccessibleName(timeFieldName(tagOf(box), QString(), int(channel)));
    }
    const QString statusPrefix = QStringLiteral("lblStatus");
    for (QLabel *label : box->findChildren<QLabel *>(Qt::FindDirectChildrenOnly)) {
        if (!label->objectName().startsWith(statusPrefix))
            continue;
        const QString field = QStringLiteral("Edit") + label->objectName().mid(statusPrefix.size());
        for (size_t channel = 0; channel < 2; ++channel) {
            if (m_times[channel] && m_times[channel]->objectName() == field)
                m_status[channel] = label;
        }
    }
    for (size_t channel = 0; channel < 2; ++channel) {
        QLabel *label = m_status[channel];
        if (!label)
            continue;
        m_statusDesign[channel] = label->geometry();
        // A line too long for its design may take the room back to the
        // time field beside it.
        m_statusWideLeft[channel] = label->x();
        for (const QLineEdit *field : m_times) {
            const QRect f = field ? field->geometry() : QRect();
            if (field && f.right() < label->x() && f.top() <= label->geometry().bottom() && f.bottom() >= label->y())
                m_statusWideLeft[channel] = std::min(m_statusWideLeft[channel], f.right() + 5);
        }
        auto *button = new QPushButton(box);
        button->setObjectName(label->objectName() + QStringLiteral("TryAgain"));
        button->setIcon(box->style()->standardIcon(QStyle::SP_BrowserReload));
        button->setToolTip(QStringLiteral("Try again"));
        button->setAccessibleName(QStringLiteral("Try again, ")
                                  + timeFieldName(tagOf(box), QString(), int(channel)).replace(0, 1, u's'));
        // As "Reset Now": a click leaves the focus where it was, so a later
        // Enter does not press it again; Tab reaches it.
        button->setFocusPolicy(Qt::TabFocus);
        button->setGeometry(label->x() + label->width() - TryAgainWidth, label->y(), TryAgainWidth, label->height());
        button->hide();
        m_tryAgain[channel] = button;
    }
    if (QLineEdit *field = m_times[1]) {
        // Left of the Downtime field, under the captions there, which the
        // window has grown to their text.
        int top = field->y();
        for (QLabel *label : box->findChildren<QLabel *>(Qt::FindDirectChildrenOnly)) {
            if (label->x() < field->x())
                top = std::max(top, label->geometry().bottom() + 3);
        }
        const int height = std::min(lineLabelHeight(box), box->height() - top - 4);
        m_line = new QLabel(box);
        m_line->setObjectName(QStringLiteral("lineState%1").arg(tagOf(box) + 1));
        m_line->setAlignment(Qt::AlignCenter);
        m_line->setAutoFillBackground(true);
        QFont bold = m_line->font();
        bold.setBold(true);
        m_line->setFont(bold);
        m_line->setGeometry(6, top, field->x() - 10, std::max(height, 1));
        showLine({}, QDateTime());
    }
    if (m_reset && m_configure) {
        // Over the two buttons, above them, right of the title.
        const QRect buttons = m_reset->geometry().united(m_configure->geometry());
        const int titleEnd = box->fontMetrics().horizontalAdvance(box->title()) + 16;
        const int left = std::max(buttons.left(), titleEnd);
        const int height = std::min(buttons.top() - 2, box->fontMetrics().height() + 6);
        m_reason = new QPushButton(QStringLiteral("Reason?"), box);
        m_reason->setObjectName(QStringLiteral("reason%1").arg(tagOf(box) + 1));
        m_reason->setAccessibleName(QStringLiteral("Reason for the stop, sign %1").arg(tagOf(box) + 1));
        m_reason->setFocusPolicy(Qt::TabFocus);
        // A title that reaches over the buttons leaves it their width.
        const int room = buttons.right() + 1 - left;
        const int roomWidth = room > buttons.width() / 2 ? room : buttons.width();
        m_reasonRoom = QRect(buttons.right() + 1 - roomWidth, std::max(0, buttons.top() - 2 - height), roomWidth,
                             height);
        fitReasonButton();
        m_reason->hide();
    }
    if (m_configure && m_tryAgain[0] && m_tryAgain[1]) {
        QWidget::setTabOrder(m_configure, m_tryAgain[0]);
        QWidget::setTabOrder(m_tryAgain[0], m_tryAgain[1]);
    }
}

std::array<SignPanel *, 4> SignPanel::findAll(QWidget *form)
{
    std::array<SignPanel *, 4> panels{};
    for (QGroupBox *box : form->findChildren<QGroupBox *>(Qt::FindDirectChildrenOnly)) {
        const int b = tagOf(box);
        if (b >= 0 && b < int(panels.size()))
            panels[b] = new SignPanel(box);
    }
    return panels;
}

int SignPanel::signOf(const QObject *control)
{
    Q_ASSERT(control && control->parent());
    return tagOf(control->parent());
}

void SignPanel::setConnected(bool connected)
{
    m_reset->setEnabled(connected);
    m_configure->setEnabled(!connected);
    if (!connected) {
        for (size_t channel = 0; channel < 2; ++channel) {
            if (m_tryAgain[channel] && m_tryAgain[channel]->isVisibleTo(m_tryAgain[channel]->parentWidget())) {
                m_tryAgain[channel]->hide();
                m_status[channel]->setGeometry(m_statusDesign[channel]);
            }
        }
    }
}

void SignPanel::showTimes(const Sign &sign, const SignSnapshot &readings, Devices devices, const QDateTime &now)
{
    if (auto *box = qobject_cast<QGroupBox *>(parent())) {
        showTitle(box, sign.name);
        for (size_t channel = 0; channel < 2; ++channel) {
            const QString name = timeFieldName(tagOf(box), sign.name, int(channel));
            if (m_times[channel]->accessibleName() != name)
                m_times[channel]->setAccessibleName(name);
        }
    }
    for (size_t channel = 0; channel < 2; ++channel) {
        QLineEdit *field = m_times[channel];
        const DeviceState &device = devices[channel];
        const DeviceLook look = DeviceLook::of(sign, int(channel), readings[channel].seconds, device);
        // Rewriting an unchanged field would drop the user's selection.
        if (field->text() != look.time)
            field->setText(look.time);
        setStale(field, look.stale);
        setToolTip(field, device.staleToolTip(now, look.configured));
    }
}

void SignPanel::showStatusLines(Devices devices, const QDateTime &now, std::array<bool, 2> tryAgain)
{
    for (size_t channel = 0; channel < 2; ++channel) {
        const DeviceState &device = devices[channel];
        QLabel *label = m_status[channel];
        // The button takes the line's end; the address gives way to it.
        QPushButton *button = m_tryAgain[channel];
        const bool buttonShown = button && tryAgain[channel];
        if (button && button->isVisibleTo(button->parentWidget()) != buttonShown)
            button->setVisible(buttonShown);
        // Where the design's line is too short for the whole of it, the line
        // starts further left, next to the time field.
        QRect line = m_statusDesign[channel];
        line.setRight(line.right() - (buttonShown ? TryAgainWidth : 0));
        const QString phase = device.phaseText();
        const QString whole = device.address().isEmpty() || phase.isEmpty() ? device.address() + phase
                                                                            : device.address() + u' ' + phase;
        const int frame = label->width() - label->contentsRect().width();
        if (label->fontMetrics().horizontalAdvance(whole) > line.width() - frame)
            line.setLeft(m_statusWideLeft[channel]);
        if (label->geometry() != line)
            label->setGeometry(line);
        setGaveUpColour(label, device.hasGivenUp());
        const QString text = statusLine(label, device);
        if (label->text() != text)
            label->setText(text);
        setToolTip(label, text.isEmpty() ? QString() : device.toolTip(deviceName(int(channel)), now));
    }
}

void SignPanel::showLine(const LineStatus &line, const QDateTime &now)
{
    if (!m_line)
        return;
    const QString word = lineStateName(line.state);
    const QColor colour = LineLook::colour(line.state);
    if (m_line->palette().color(QPalette::Window) != colour) {
        QPalette palette = m_line->palette();
        palette.setColor(QPalette::Window, colour);
        palette.setColor(QPalette::WindowText, Qt::white);
        m_line->setPalette(palette);
    }
    const QString text = m_line->fontMetrics().elidedText(word, Qt::ElideRight, m_line->contentsRect().width());
    if (m_line->text() != text)
        m_line->setText(text);
    QString tip = QStringLiteral("Line: ") + word;
    if (line.state == LineState::Down)
        tip += QStringLiteral(" since %1, for %2")
                   .arg(line.downSince.time().toString(QStringLiteral("HH:mm:ss")),
                        FloorEvents::durationText(line.downSeconds(now)));
    setToolTip(m_line, tip);
}

void SignPanel::showReason(const Stop *offered, const QDateTime &now)
{
    if (!m_reason)
        return;
    m_reason->setVisible(offered);
    if (!offered)
        return;
    const QString text = offered->reason.isEmpty() ? QStringLiteral("Reason?") : QStringLiteral("Change reason");
    if (m_reason->text() != text) {
        m_reason->setText(text);
        fitReasonButton();
    }
    const auto time = [](const QDateTime &t) { return t.toLocalTime().time().toString(QStringLiteral("HH:mm:ss")); };
    QString tip = offered->isOpen()
                    ? QStringLiteral("Stop since %1, for %2").arg(time(offered->start))
                    : QStringLiteral("Stop from %1 to %2, for %3").arg(time(offered->start), time(offered->end));
    tip = tip.arg(FloorEvents::durationText(offered->seconds(now)));
    if (!offered->reason.isEmpty())
        tip += QStringLiteral(": ") + offered->reason;
    setToolTip(m_reason, tip);
    if (m_reason->accessibleDescription() != tip)
        m_reason->setAccessibleDescription(tip);
}

void SignPanel::fitReasonButton()
{
    // Its right edge stays; as wide as its text needs, short of the room.
    const int width = std::min(m_reasonRoom.width(), m_reason->sizeHint().width());
    m_reason->setGeometry(m_reasonRoom.right() + 1 - width, m_reasonRoom.top(), width, m_reasonRoom.height());
}

bool SignPanel::eventFilter(QObject *watched, QEvent *event)
{
    // Reached by the keyboard, a line edit selects all its text, and the
    // digits turn white on blue as if something had changed. The time
    // fields show focus by their frame alone.
    if (event->type() == QEvent::FocusIn) {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason) {
            QFocusEvent plain(QEvent::FocusIn, Qt::OtherFocusReason);
            QCoreApplication::sendEvent(watched, &plain);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
