/*
 * Offers the reasons for one stop as large buttons, sorted into groups, and reports the one
 * picked. A reason's index in the list ties everything together: its key from keyOf, its button in
 * m_buttons and its name in m_names. A click and a typed key both end in choose, which emits the
 * stop's id with the name and closes the dialog. While it is open, setNow and showEnded renew the
 * line about the stop without touching the buttons.
 */
#include "ui/reasonpicker.h"

#include "model/signnames.h"
#include "model/timetext.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace {

// A finger's width and more, whatever the font.
constexpr int MinButtonHeight = 56;
constexpr int MinButtonWidth = 160;

// The date is left out only when t falls on the local day of now: a stop from 23:50 read at 00:10
// carries its date, and so does each time when now is invalid.
QString timeText(const QDateTime &t, const QDateTime &now)
{
    const QDateTime local = t.toLocalTime();
    const QString time = local.time().toString(QStringLiteral("HH:mm:ss"));
    if (now.isValid() && local.date() == now.toLocalTime().date())
        return time;
    return QLocale().toString(local.date(), QLocale::ShortFormat) + u' ' + time;
}

// Counted over the whole list, not one group, so that the groups share one number of columns: 4
// reasons give 2, 5 to 12 give 3, more give 4.
int columnsFor(int count)
{
    return count <= 4 ? 2 : count <= 12 ? 3 : 4;
}

} // namespace

// The first of 9 reasons has key "1", the first of 12 has "01". keyPressEvent and showTypedKey use
// the same limit of 9, so the three must change together.
QString ReasonPicker::keyOf(int index, int count)
{
    return count <= 9 ? QString::number(index + 1) : QStringLiteral("%1").arg(index + 1, 2, 10, QChar(u'0'));
}

// The time starts from the system clock and stays there until setNow gives another.
ReasonPicker::ReasonPicker(const Stop &stop, const QString &signName, const StopReasons &list, QWidget *parent)
    : QDialog(parent), m_stop(stop), m_signName(signName), m_now(QDateTime::currentDateTime())
{
    setWindowTitle(tr("Reason for the stop"));
    setObjectName(QStringLiteral("reasonPicker"));
    auto *layout = new QVBoxLayout(this);

    auto *sign = new QLabel(tr("Sign %1%2").arg(stop.sign).arg(signNameSuffix(signName)), this);
    QFont large = sign->font();
    large.setPointSizeF(large.pointSizeF() * 1.5);
    large.setBold(true);
    sign->setFont(large);
    layout->addWidget(sign);
    m_stopLine = new QLabel(this);
    m_stopLine->setObjectName(QStringLiteral("stopLine"));
    layout->addWidget(m_stopLine);
    m_typedKey = new QLabel(this);
    m_typedKey->setObjectName(QStringLiteral("typedKey"));
    layout->addWidget(m_typedKey);

    // The groups in the order they first come; reasons without one first.
    QStringList groups;
    for (const StopReason &r : list.reasons) {
        if (!groups.contains(r.group))
            groups << r.group;
    }
    // groups holds each name once, so at most one entry is empty. The stable form keeps the rest
    // in place: B, empty, A becomes empty, B, A.
    std::stable_partition(groups.begin(), groups.end(), [](const QString &g) { return g.isEmpty(); });

    auto *content = new QWidget;
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins({});
    const int count = int(list.reasons.size());
    QFont buttonFont = font();
    buttonFont.setPointSizeF(buttonFont.pointSizeF() * 1.3);
    // Sized beforehand, because the buttons are made group by group but stored by their index in
    // the list.
    m_buttons.resize(count);
    m_names.resize(count);
    for (const QString &group : groups) {
        QWidget *box = nullptr;
        if (group.isEmpty() || !list.hasGroups()) {
            box = new QWidget(content);
        } else {
            auto *groupBox = new QGroupBox(group, content);
            groupBox->setFont(buttonFont);
            box = groupBox;
        }
        auto *grid = new QGridLayout(box);
        if (group.isEmpty())
            grid->setContentsMargins({});
        int placed = 0;
        // i numbers the reason in the whole list, placed only its cell in this group. With groups
        // A, B, A, the box of A holds keys 1 and 3 side by side.
        for (int i = 0; i < count; ++i) {
            const StopReason &reason = list.reasons[size_t(i)];
            if (reason.group != group)
                continue;
            const QString key = keyOf(i, count);
            QString text = reason.text;
            // A single ampersand in a button's text marks a shortcut letter, so it is doubled to
            // be shown. replace changes the string in place, hence the copy in text.
            auto *button = new QPushButton(key + QStringLiteral("   ") + text.replace(u'&', QStringLiteral("&&")), box);
            button->setObjectName(QStringLiteral("reason%1").arg(i + 1));
            button->setFont(buttonFont);
            button->setMinimumSize(MinButtonWidth, std::max(MinButtonHeight, button->fontMetrics().height() * 3));
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            // Enter presses the reason that has the focus; Cancel, further down, is kept from
            // taking Enter this way.
            button->setAutoDefault(true);
            button->setAccessibleName(reason.name());
            button->setAccessibleDescription(tr("Key %1").arg(key));
            connect(button, &QPushButton::clicked, this, [this, i] { choose(i); });
            const int columns = columnsFor(count);
            grid->addWidget(button, placed / columns, placed % columns);
            ++placed;
            m_buttons[i] = button;
            m_names[i] = reason.name();
        }
        contentLayout->addWidget(box);
    }
    contentLayout->addStretch();

    auto *scroll = new QScrollArea(this);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // As large as the buttons need, short of the screen.
    const QSize need = content->sizeHint();
    // Past nine tenths of the screen's width or six tenths of its height the buttons scroll; on a
    // screen 1000 high the area asks for 600 at most.
    const QRect screen = (parent ? parent->screen() : this->screen())->availableGeometry();
    scroll->setMinimumSize(std::min(need.width() + 24, screen.width() * 9 / 10),
                           std::min(need.height(), screen.height() * 6 / 10));
    layout->addWidget(scroll, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    QPushButton *cancel = buttons->button(QDialogButtonBox::Cancel);
    cancel->setFont(buttonFont);
    cancel->setMinimumSize(MinButtonWidth, MinButtonHeight);
    cancel->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // The reason already given, if it is in the list, is where the keyboard
    // starts; otherwise the first.
    const qsizetype given = m_names.indexOf(stop.reason);
    if (!m_buttons.isEmpty())
        m_buttons[given >= 0 ? given : 0]->setFocus();
    showStop();
    showTypedKey();
}

void ReasonPicker::setNow(const QDateTime &now)
{
    m_now = now;
    showStop();
}

void ReasonPicker::showEnded(const Stop &stop)
{
    // Another stop's end is ignored. The id stays the same, so a reason chosen afterwards still
    // goes to this stop.
    if (stop.id != m_stop.id)
        return;
    m_stop = stop;
    showStop();
}

void ReasonPicker::showStop()
{
    const QString length = secondsToHhmmss(qint32(std::min<qint64>(m_stop.seconds(m_now), INT_MAX)));
    if (m_stop.isOpen())
        m_stopLine->setText(tr("Down since %1, for %2").arg(timeText(m_stop.start, m_now), length));
    else
        m_stopLine->setText(tr("Stopped from %1 to %2, for %3")
                                .arg(timeText(m_stop.start, m_now), timeText(m_stop.end, m_now), length));
}

void ReasonPicker::showTypedKey()
{
    // With up to nine reasons one digit chooses at once, so there is no half-typed key to show.
    m_typedKey->setVisible(m_buttons.size() > 9);
    m_typedKey->setText(m_typed.isEmpty() ? tr("Type a reason's two digits") : tr("Key %1_").arg(m_typed));
}

void ReasonPicker::keyPressEvent(QKeyEvent *event)
{
    const QString text = event->text();
    const int count = int(m_buttons.size());
    // Push buttons leave digits unhandled, so they arrive here whichever button has the focus.
    // With 12 reasons "0" waits and "7" then chooses index 6; "00" and "13" fall outside the list,
    // are forgotten, and the picker stays open.
    if (text.size() == 1 && text[0] >= u'0' && text[0] <= u'9' && count > 0) {
        m_typed += text;
        if (count <= 9 || m_typed.size() == 2) {
            const int index = m_typed.toInt() - 1;
            m_typed.clear();
            showTypedKey();
            if (index >= 0 && index < count)
                choose(index);
        } else {
            showTypedKey();
        }
        return;
    }
    if (event->key() == Qt::Key_Backspace && !m_typed.isEmpty()) {
        m_typed.clear();
        showTypedKey();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ReasonPicker::choose(int index)
{
    // The index must be within m_names; both callers see to that. m_chosen is set before the
    // signal and the dialog accepted after it, so a receiver already finds the choice in place.
    // Cancel does not come through here and emits no reason.
    m_chosen = m_names[index];
    emit reasonChosen(m_stop.id, m_chosen);
    accept();
}
