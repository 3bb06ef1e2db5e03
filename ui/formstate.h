#pragma once

// The monitor window's placement and CSV file name, kept between runs in
// HKEY_CURRENT_USER\Software\Pilvo\MainForm on Windows and in Pilvo.conf
// under [MainForm] elsewhere.

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <Qt>

#include <memory>
#include <optional>

class QSettings;
class QWidget;

namespace FormState {

// Where the window goes: its normal rectangle as stored, or lifted onto
// the screen it shows on (see placement()), or, when that would not show on
// any screen, the rectangle it was moved to; then its corner is where the
// window's frame goes, so that the title bar shows.
struct Placement
{
    QRect rect;
    bool moved = false;
};

// What the store gives the window at its first showing.
struct Restored
{
    // None keeps the design size, centred. On Windows the rectangle is the
    // outer frame of the placement record in workspace coordinates,
    // elsewhere the client area.
    std::optional<Placement> placement;
    // Windows only: the record's flags and its minimised and maximised
    // positions ("-1,-1" for none).
    int flags = 0;
    QPoint minPosition{-1, -1};
    QPoint maxPosition{-1, -1};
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
// usable part on any screen is moved into the nearest work area; one that
// shows its top there but runs off the bottom of the work areas (by more
// than a frame's edge) is lifted onto that area, and made no taller than
// it; it may hang off a side.
std::optional<Placement> placement(const QString &normPos, const QList<ScreenArea> &screens);

// Both raise Exception when the store cannot be read or written.
Restored restore();
void save(QWidget *window, const QString &fileName);

// Puts a restored placement on the window; on Windows through the window's
// placement record, elsewhere through its geometry.
void place(QWidget *window, const Restored &restored);

// The store, opened at the group of the window's values.
std::unique_ptr<QSettings> openSettings();
#ifdef Q_OS_WIN
// The key below which the group lies, HKEY_CURRENT_USER\Software\Pilvo
// unless a test moves it to a key of its own.
void setRegistryKey(const QString &key);
QString registryKey();
#endif

} // namespace FormState
