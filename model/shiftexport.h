#pragma once

// The export of shown records: UTF-8, LF line ends, the header line
// "sign,name,date,time,elapsed_seconds,downtime_seconds,up_percent", then one
// line per record: the sign's number, its name (always in double quotes, a
// quote in it doubled), the ISO 8601 date and time, both times in seconds and
// the up share in percent with one decimal and a point (empty when nothing
// elapsed).

#include "model/shiftline.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <vector>

namespace ShiftExport {
QByteArray csv(const std::vector<ShiftRecord> &records, const std::array<QString, 4> &signNames);
// Written whole or not at all; raises EInOutError (model/errors.h).
void writeCsv(const QString &fileName, const std::vector<ShiftRecord> &records,
              const std::array<QString, 4> &signNames);
} // namespace ShiftExport
