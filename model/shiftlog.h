#pragma once

// The shift log: one CSV line per reset event, in the regional formats,
// appended to the file the user names.

#include "model/syncpause.h"

#include <QString>

struct ShiftEntry;
class QLocale;

namespace ShiftLog {

// The entry's line: the sign's number, the short date and the long time of
// its local moment, and both counters quoted, ended by CR LF.
QString line(const ShiftEntry &entry);
// The same in the formats of the given locale.
QString line(const ShiftEntry &entry, const QLocale &locale);

// Appends the line in the system's encoding to the named file, created when
// missing and closed on every way out, so that the next event can open it
// again. The line goes in whole or not at all and is on the disk when this
// returns. Only a regular file is a log; anything else of that name (a
// FIFO, device or socket) is refused as "File access denied" without
// waiting on it, and so is a symbolic link of another user's (Unix).
// Raises EInOutError; an empty name stands for standard
// output, which this windowed program does not have.
// lines may be several lines, which then go in as one block. pause, when
// set, runs just before the sync (model/syncpause.h).
void append(const QString &fileName, const QString &line, const SyncPause &pause = {});

// A long time format without its time-zone field: regional settings show
// no zone, Qt's long format adds one.
QString timeFormatWithoutZone(const QString &format);

// The short date format as Windows has it: four-digit years, where Qt's
// data elsewhere mostly give two; on Windows the user's own format as it
// stands. ISO 8601 for the C locale, which has no regional format; on
// Windows the system locale is never that, whatever the POSIX locale
// variables make Qt call it.
QString shortDateFormat(const QLocale &locale);

} // namespace ShiftLog
