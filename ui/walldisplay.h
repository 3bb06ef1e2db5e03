#pragma once

// The large display, for a screen on the wall: the four signs' tiles (see
// WallTile), two by two, over the whole screen, on black. It shows
// only what it is given, once a second by the main window's tick; it
// connects nothing and changes nothing. Opened, it fills the screen it is
// opened on and takes the keyboard; Escape or F11 closes it, and closed it
// says so, for its opener to take the focus back.

#include "model/boardsnapshot.h"

#include <QWidget>

#include <array>
#include <span>

class DeviceState;
class QScreen;
class Sign;
class WallTile;

class WallDisplay : public QWidget
{
    Q_OBJECT

public:
    // A window of its own, over parent's.
    explicit WallDisplay(QWidget *parent = nullptr);

    // Full screen on screen (none: where it is), raised and active.
    void open(QScreen *screen = nullptr);
    // One sign's tile: its title as the main window has it, and the times
    // of its two devices, Elapsed first, as the window's sign groups show
    // them.
    void showSign(int sign, const QString &title, const Sign &signValues, const SignSnapshot &readings,
                  std::span<const DeviceState, 2> devices);
    WallTile *tile(int sign) const { return m_tiles.at(size_t(sign)); }

signals:
    void closed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    std::array<WallTile *, 4> m_tiles{};
};
