#pragma once

// The export of shown stops: UTF-8, LF line ends, the header line
// "sign,name,start,end,duration_seconds,short_stop,reason", then one line
// per stop in the order given: the sign's number, its name (always in
// double quotes, a quote in it doubled), start and end in ISO 8601 with
// their offset from UTC, the duration in whole seconds, 1 for a short stop
// and 0 otherwise, and the reason in double quotes, or nothing where it has
// none. An open stop has an empty end and lasts until now.

#include "model/signnames.h"
#include "model/stop.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace StopExport {
QByteArray csv(const std::vector<Stop> &stops, const SignNames &signNames, const QDateTime &now = {});
// Written whole or not at all; raises EInOutError (model/errors.h).
void writeCsv(const QString &fileName, const std::vector<Stop> &stops, const SignNames &signNames,
              const QDateTime &now = {});
} // namespace StopExport
