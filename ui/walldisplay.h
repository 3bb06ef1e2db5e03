#pragma once

// The large display, for a screen on the wall: the configured signs' tiles
// (see WallTile) over the whole screen, on black: four two by two, three,
// two or one side by side; a sign without a device takes no room, and with
// none configured all four show, dim. It shows
// only what it is given, once a second by the main window's tick; it
// connects nothing and changes nothing. Opened, it fills the screen it is
// opened on and takes the keyboard; Escape or F11 closes it, and closed it
// says so, for its opener to take the focus back. The one thing it can
// ask for is a reason for the stop the floor offers of a sign (see
// FloorStops::offeredStop): a touch on the tile's "Reason?", which shows
// while that stop lacks a reason, or the sign's number, 1 to 4, while a
// stop is offered at all, so that a reason given can be changed by the
// keyboard here too (reasonRequested); the picker then takes the
// reason's keys. A change has no button of its own: the display stays
// read-only otherwise.

#include "model/boardsnapshot.h"

#include <QWidget>

#include <array>
#include <span>

class DeviceState;
class QGridLayout;
struct LineStatus;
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
    // The sign's line state, on its tile.
    void showLine(int sign, const LineStatus &line, const QDateTime &now);
    // What the floor offers of the sign's stops: none, one with a reason
    // (a change, by the sign's number alone), or one without ("Reason?").
    enum class ReasonOffer { None, Change, Asked };
    void showReasonOffer(int sign, ReasonOffer offer);
    WallTile *tile(int sign) const { return m_tiles.at(size_t(sign)); }

signals:
    void closed();
    void reasonRequested(int sign);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // The shown tiles in the grid, in the order of their signs.
    void arrange();

    QGridLayout *m_grid;
    std::array<WallTile *, 4> m_tiles{};
    std::array<bool, 4> m_configured{};
    std::array<ReasonOffer, 4> m_offers{};
};
