#pragma once

// How a line's state shows, the same in the window's sign groups and on
// the large display: its word, and white on a colour that tells it from
// the others at a glance (green Running, red Down, blue Stopped, grey
// Unknown); a Down says for how long.

#include "model/linestate.h"

#include <QColor>
#include <QString>

namespace LineLook {

QColor colour(LineState state);
// "Running", "Stopped", "Unknown", or "Down 7 min" (the time since the
// Downtime device began to advance, as the journal tells it).
QString text(const LineStatus &status, const QDateTime &now);

} // namespace LineLook
