#pragma once

// The monitor window's placement and CSV file name, kept between runs in
// HKEY_CURRENT_USER\Software\Pilvo\MainForm on Windows and in Pilvo.conf
// under [MainForm] elsewhere.

#include <QRect>
#include <QString>
#include <Qt>

#include <optional>

namespace FormState {

// What the store gives the window at its first showing.
struct Restored
{
    // None keeps the design size, centred.
    std::optional<QRect> normalGeometry;
    // No state leaves the window as it is shown.
    Qt::WindowStates windowState = Qt::WindowNoState;
    // Only a name the file field can use.
    std::optional<QString> fileName;
};

// Both raise Exception when the store cannot be read or written.
Restored restore();
void save(Qt::WindowStates windowState, const QRect &normalGeometry, const QString &fileName);

} // namespace FormState
