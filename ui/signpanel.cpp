#include "ui/signpanel.h"

#include "link/devicestate.h"
#include "model/signtable.h"
#include "ui/devicelook.h"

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
    const QString tail = phase.isEmpty() ? QString() : u' ' + phase;
    const QFontMetrics metrics = label->fontMetrics();
    const int room = label->contentsRect().width() - metrics.horizontalAdvance(tail);
    return metrics.elidedText(device.address(), Qt::ElideMiddle, std::max(room, 0)) + tail;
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

} // namespace

SignPanel::SignPanel(QGroupBox *box) : QObject(box)
{
    for (QLineEdit *field : box->findChildren<QLineEdit *>(Qt::FindDirectChildrenOnly)) {
        const int tag = tagOf(field);
        if (tag == ElapsedTag || tag == UpTimeTag) {
            m_times[tag - ElapsedTag] = field;
            field->installEventFilter(this);
        }
    }
    for (QPushButton *button : box->findChildren<QPushButton *>(Qt::FindDirectChildrenOnly))
        (button->text().startsWith(QStringLiteral("Reset")) ? m_reset : m_configure) = button;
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
        m_statusWidth[channel] = label->width();
        auto *button = new QPushButton(box);
        button->setObjectName(label->objectName() + QStringLiteral("TryAgain"));
        button->setIcon(box->style()->standardIcon(QStyle::SP_BrowserReload));
        button->setToolTip(QStringLiteral("Try again"));
        button->setAccessibleName(QStringLiteral("Try again"));
        // As "Reset Now": a click leaves the focus where it was, so a later
        // Enter does not press it again; Tab reaches it.
        button->setFocusPolicy(Qt::TabFocus);
        button->setGeometry(label->x() + label->width() - TryAgainWidth, label->y(), TryAgainWidth, label->height());
        button->hide();
        m_tryAgain[channel] = button;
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
                m_status[channel]->resize(m_statusWidth[channel], m_status[channel]->height());
            }
        }
    }
}

void SignPanel::showTimes(const Sign &sign, const SignSnapshot &readings, Devices devices, const QDateTime &now)
{
    if (auto *box = qobject_cast<QGroupBox *>(parent()))
        showTitle(box, sign.name);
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
        if (button && button->isVisibleTo(button->parentWidget()) != tryAgain[channel]) {
            button->setVisible(tryAgain[channel]);
            label->resize(m_statusWidth[channel] - (tryAgain[channel] ? TryAgainWidth : 0), label->height());
        }
        setGaveUpColour(label, device.hasGivenUp());
        const QString text = statusLine(label, device);
        if (label->text() != text)
            label->setText(text);
        setToolTip(label, text.isEmpty() ? QString() : device.toolTip(deviceName(int(channel)), now));
    }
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
