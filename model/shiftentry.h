#pragma once

// One shift's line as the monitor wrote it to the shift log: what the shift
// clock hands on once the line is on the disk, for whoever reports shifts
// beyond the log.

#include <QDateTime>
#include <QString>

#include <optional>

struct ShiftEntry
{
    int sign = 0; // 0 to 3
    QString name; // the sign's name; empty for none
    QDateTime at; // the moment of the line, local time
    qint32 elapsedSeconds = 0;
    qint32 downtimeSeconds = 0;
    // The start time (minute of the day) that raised it; none for "Reset Now".
    std::optional<int> startMinute;
};
