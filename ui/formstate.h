#pragma once

// The monitor window's placement and CSV file name, kept between runs in
// HKEY_CURRENT_USER\Software\Pilvo\MainForm on Windows and in Pilvo.conf
// under [MainForm] elsewhere.

#include <QPoint>
#include <QRect>
#include <QString>
#include <Qt>

#include <memory>
#include <optional>

class QSettings;
class QWidget;

namespace FormState {

// What the store gives the window at its first showing.
struct Restored
{
    // None keeps the design size, centred. On Windows the outer frame of the
    // placement record in workspace coordinates, elsewhere the client area.
    std::optional<QRect> normalGeometry;
    // Windows only: the record's flags and minimised and maximised
    // positions ("-1,-1" for none).
    int flags = 0;
    QPoint minPosition{-1, -1};
    QPoint maxPosition{-1, -1};
    // No state leaves the window as it is shown.
    Qt::WindowStates windowState = Qt::WindowNoState;
    // Only a name the file field can use.
    std::optional<QString> fileName;
};

// Both raise Exception when the store cannot be read or written.
Restored restore();
void save(QWidget *window, const QString &fileName);

// Puts a restored placement on the window; on Windows through the window's
// placement record, elsewhere through its geometry and state.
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
