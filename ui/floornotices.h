#pragma once

// The floor for someone who may not be watching the window: its state
// (FloorState) from the devices configured, those of them live and the
// shift log, shown in the tray with "N of M devices live" while connected,
// and how many lines are down ("N of M devices live, 1 line down");
// and notifications, the tray's balloons where there is a tray and always
// notificationRaised. The tray is made where the desktop has one when the
// notices are; a click on it asks for the window.

#include "model/signtable.h"
#include "ui/trayicon.h"

#include <QObject>
#include <QString>

class LinkSupervisor;
class ShiftClock;

class FloorNotices : public QObject
{
    Q_OBJECT

public:
    FloorNotices(const SignTable &signs, const LinkSupervisor &supervisor, const ShiftClock &shiftClock,
                 QObject *parent);

    // The state as the table, the supervisor and the shift clock have it
    // now, kept and shown in the tray.
    void showState();
    // The lines down as of the last tick, for the next showState.
    void setLinesDown(int lines) { m_linesDown = lines; }
    // The tray's second line.
    static QString detailText(int live, int devices, int linesDown);
    FloorState state() const { return m_state; }
    // Null where the desktop had no tray.
    FloorTrayIcon *trayIcon() const { return m_tray; }

    // The text shown as one printable line (model/printable.h).
    void notify(const QString &title, const QString &text);
    // "Device gave up", with the sign, its name, the device and its address.
    void deviceGaveUp(int sign, int channel);

signals:
    void notificationRaised(const QString &title, const QString &text);
    void windowRequested();

private:
    const SignTable &m_signs;
    const LinkSupervisor &m_supervisor;
    const ShiftClock &m_shiftClock;
    FloorTrayIcon *m_tray = nullptr;
    FloorState m_state = FloorState::Disconnected;
    int m_linesDown = 0;
};
