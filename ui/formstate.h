#pragma once

// The monitor window's placement and CSV file name, kept between runs in
// HKEY_CURRENT_USER\Software\Pilvo\MainForm on Windows and in Pilvo.conf
// under [MainForm] elsewhere.

#include <QList>
#include <QRect>
#include <QString>
#include <Qt>

#include <optional>

namespace FormState {

// Where the window goes: its normal rectangle as stored, or, when that
// would not show on any screen, the rectangle it was moved to; then its
// corner is where the window's frame goes, so that the title bar shows.
struct Placement
{
    QRect rect;
    bool moved = false;
};

// What the store gives the window at its first showing.
struct Restored
{
    // None keeps the design size, centred.
    std::optional<Placement> placement;
    // No state leaves the window as it is shown.
    Qt::WindowStates windowState = Qt::WindowNoState;
    // Only a name the file field can use.
    std::optional<QString> fileName;
};

// A screen as placement sees it: all of it, and the part windows may use
// (without task bars and docks).
struct ScreenArea
{
    QRect geometry;
    QRect workArea;
};

// The placement that a stored "NormPos" text gives on these screens. None
// when the text is not four whole numbers, or when its size is not positive
// or larger than the virtual desktop. A rectangle that would not show a
// usable part on any screen is moved into the nearest work area.
std::optional<Placement> placement(const QString &normPos, const QList<ScreenArea> &screens);

// Both raise Exception when the store cannot be read or written.
Restored restore();
void save(Qt::WindowStates windowState, const QRect &normalGeometry, const QString &fileName);

} // namespace FormState
