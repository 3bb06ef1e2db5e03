#pragma once

#include "model/boardsnapshot.h"

#include <QObject>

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

// One sign group of the main window: its controls, found once from the
// form, and how they show the sign and its two devices. The group box's tag
// is the sign's index and the time fields' tags, 11 and 12, their channel;
// of the group's buttons the one whose caption begins with "Reset" resets,
// the other configures; the label "lblStatusN" tells the state of the
// device shown in "EditN", dark red once its worker has given up, and then,
// while connected, a small "Try again" button shows at the line's end. The
// panel lives as long as its group box.
class SignPanel : public QObject
{
    Q_OBJECT

public:
    // The sign's two devices, Elapsed first, then UpTime (Downtime).
    using Devices = std::span<const DeviceState, 2>;

    explicit SignPanel(QGroupBox *box);
    // A panel for each group box in form whose tag is a sign's index.
    static std::array<SignPanel *, 4> findAll(QWidget *form);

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

protected:
    // Keeps the time fields from selecting their digits on focus.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::array<QLineEdit *, 2> m_times{};
    QPushButton *m_reset = nullptr;
    QPushButton *m_configure = nullptr;
    std::array<QLabel *, 2> m_status{};
    std::array<QPushButton *, 2> m_tryAgain{};
    std::array<int, 2> m_statusWidth{}; // the design's, without the button
};
