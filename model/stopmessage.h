#pragma once

// The message of an ended stop or a reason given, as the plant view
// publishes it: compact JSON, UTF-8,
// {"sign":2,"name":"Press A","start":"2024-03-05T06:00:05+01:00",
//  "end":"2024-03-05T06:12:00+01:00","duration_s":715,"reason":"Material"},
// the times in ISO 8601 to the second with their offset from UTC, the name
// empty for a sign without one, and the reason null where there is none.

#include "model/stop.h"

#include <QByteArray>
#include <QString>

QByteArray stopMessage(const Stop &stop, const QString &signName);
