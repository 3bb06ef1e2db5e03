#pragma once

// The demo's made-up stops: days of ended stops of the given signs in the
// folder's pilvo-stops.txt, through the monitor's own store, for the
// history's Stops view to show. Most have one of the demo's reasons, some
// none, a few are short stops. The same each time but for today's date.

#include <QString>

// Writes only where the folder has no store yet; an error's text, or empty.
QString writeDemoStops(const QString &folder, int signCount, int days);
