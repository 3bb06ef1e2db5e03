#pragma once

// The floor's state in the system tray: the program's icon with a badge of
// its own shape and colour per state (so that it reads without colour too),
// a tooltip that says it in words, balloon messages for what needs someone
// now, and a click that asks for the window. Where the desktop has no tray
// nothing is made and nothing changes; a tray that comes up later (a panel
// that starts after the program at sign-in) is taken at the next state or
// message. The look is a pure function of the state, so that it can be
// checked where no tray exists.

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

// From good to bad; the window passes the worst that holds.
enum class FloorState {
    Disconnected,       // not connected: nothing is watched
    AllLive,            // connected, every device answering
    SomeStaleOrGivenUp, // connected, a device not answering, retrying or given up
    ShiftLogFailing,    // the last shift-log line could not be written
};

class FloorTrayIcon : public QObject
{
    Q_OBJECT

public:
    // The icon is the program's own; it is shown at once where there is a
    // tray, as Disconnected.
    explicit FloorTrayIcon(QObject *parent = nullptr);

    // Whether an icon is in the tray.
    bool isShown() const { return m_tray != nullptr; }
    FloorState state() const { return m_state; }

    // The detail, when given, is a second line of the tooltip (for example
    // "7 of 8 devices live"). Setting the same state again costs nothing.
    void setState(FloorState state, const QString &detail = {});

    // A balloon or notification: a device that gives up, a missed start, a
    // failed log line. Nothing where there is no tray.
    void notify(const QString &title, const QString &text,
                QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Warning);

    // The state of a floor with that many devices configured, that many of
    // them live, and the shift log failing or not.
    static FloorState stateOf(bool connected, int devices, int live, bool shiftLogFailing);

    // "Pilvo: ..." and the detail on a second line, cut to the 127
    // characters that Windows shows.
    static QString toolTip(FloorState state, const QString &detail = {});
    static constexpr int MaxToolTipLength = 127;
    // The badge's colour; none (invalid) for Disconnected, which dims the
    // whole icon instead.
    static QColor badgeColor(FloorState state);
    // The badge lies in the lower right square of this many pixels out of
    // an icon of the given size; its centre is of the badge's colour.
    static int badgeSize(int iconSize);
    // The icon for a state, drawn over the given one at the tray's sizes.
    static QIcon icon(FloorState state, const QIcon &base);
    // Whether a tray activation asks for the window: a click or a double
    // click, not the context menu or the middle button.
    static bool asksForWindow(QSystemTrayIcon::ActivationReason reason);

signals:
    void showWindowRequested();

private:
    void takeTray();
    void showLook();

    QSystemTrayIcon *m_tray = nullptr;
    QIcon m_base;
    FloorState m_state = FloorState::Disconnected;
    QString m_detail;
};
