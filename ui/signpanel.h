#pragma once

#include "model/boardsnapshot.h"

#include <QColor>
#include <QObject>
#include <QRect>

#include <array>
#include <span>

class DeviceState;
class QDateTime;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class Sign;
struct LineStatus;
struct Stop;

// One sign group of the main window: its controls, found once from the
// form, and how they show the sign and its two devices. The group box's tag
// is the sign's index and the time fields' tags, 11 and 12, their channel;
// of the group's buttons the one whose caption begins with "Reset" resets,
// the other configures; the label "lblStatusN" tells the state of the
// device shown in "EditN", its address whole where the group has room
// (from further left, next to the time field, if it must), elided in its
// middle where not, dark red once its worker has given up, and then,
// while connected, a small "Try again" button shows at the line's end.
// Every control has a name for screen readers that says its sign ("Sign 1
// Press Elapsed", "Reset Now, sign 1", "Configure sign 1"); a focused time
// field has a bright frame.
// Under the captions, in the group's free corner, the line's state shows
// as a word on its colour ("lineStateN", N the sign's number). While the
// stop the floor offers (see FloorStops::offeredStop) lacks a reason,
// "Reason?" ("reasonN") shows in the group's top right corner, beside the
// title, with the stop in its tooltip; while it has one, the same button
// offers "Change reason". The panel lives as long as its group box.
class SignPanel : public QObject
{
    Q_OBJECT

public:
    // The sign's two devices, Elapsed first, then UpTime (Downtime).
    using Devices = std::span<const DeviceState, 2>;

    explicit SignPanel(QGroupBox *box);
    // A panel for each group box in form whose tag is a sign's index.
    static std::array<SignPanel *, 4> findAll(QWidget *form);

    // The frame of a focused time field, bright on its black.
    static QColor focusFrameColour() { return {0x00, 0xb4, 0xff}; }

    // The sign of a control inside a sign group: the tag of its group box.
    static int signOf(const QObject *control);

    QPushButton *resetButton() const { return m_reset; }
    QPushButton *configureButton() const { return m_configure; }
    // Beside a device's status line; shown only while it may be pressed.
    QPushButton *tryAgainButton(int channel) const { return m_tryAgain.at(channel); }

    // While connected a sign can be reset, and not configured.
    void setConnected(bool connected);
    // The sign's times; a field whose device is not live reads grey and
    // tells why in its tooltip.
    void showTimes(const Sign &sign, const SignSnapshot &readings, Devices devices, const QDateTime &now);
    // A line per device: its address and phase, the whole state in the
    // tooltip; tryAgain: which of the two may be tried again now.
    void showStatusLines(Devices devices, const QDateTime &now, std::array<bool, 2> tryAgain = {});
    // The line's state, and in the tooltip since when it is down.
    void showLine(const LineStatus &line, const QDateTime &now);
    QLabel *lineLabel() const { return m_line; }
    // "Reason?" for the offered stop without a reason, "Change reason" for
    // one with it, the stop (and its reason) in the tooltip and the
    // accessible description; hidden where none is offered.
    void showReason(const Stop *offered, const QDateTime &now);
    QPushButton *reasonButton() const { return m_reason; }

protected:
    // Keeps the time fields from selecting their digits on focus.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::array<QLineEdit *, 2> m_times{};
    QPushButton *m_reset = nullptr;
    QPushButton *m_configure = nullptr;
    std::array<QLabel *, 2> m_status{};
    std::array<QPushButton *, 2> m_tryAgain{};
    std::array<QRect, 2> m_statusDesign{}; // the lines as drawn, without the button
    std::array<int, 2> m_statusWideLeft{}; // where a long line may start
    QLabel *m_line = nullptr;
    QPushButton *m_reason = nullptr;
    QRect m_reasonRoom; // where the reason button may stand

    void fitReasonButton();
};
