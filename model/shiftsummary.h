#pragma once

// Shifts taken together: grouped by shift, day or week, and the totals and
// averages of a range, as the history shows them.

#include "model/shiftline.h"

#include <QDate>

#include <array>
#include <optional>
#include <vector>

// The sums of some shifts. A downtime above its shift's elapsed time counts
// in full in the downtime, and as no time up in the up share.
struct ShiftTotals
{
    qint64 shifts = 0;
    qint64 elapsed = 0;  // seconds
    qint64 downtime = 0; // seconds
    qint64 up = 0;       // seconds: elapsed less downtime, shift by shift, never below 0

    void add(const ShiftRecord &record);
    // The downtime per shift in seconds; none without shifts.
    std::optional<double> meanDowntime() const;
    // up over elapsed, 0 to 1; none when nothing elapsed.
    std::optional<double> upShare() const;
};

ShiftTotals totalsOf(const std::vector<ShiftRecord> &records);

enum class ShiftGrouping { Shift, Day, Week };

// One group: its shifts by sign (sign 1 first) and all together.
struct ShiftGroup
{
    QDate first; // the day of its first shift, or the week's first day
    std::array<ShiftTotals, 4> bySign;
    ShiftTotals all;
};

// The records in time order grouped: by shift one group each, by day the
// shifts of each local date that has some, by week those of each week that
// starts on firstDay (the locale's first day of the week). Groups in time
// order.
std::vector<ShiftGroup> groupShifts(const std::vector<ShiftRecord> &records, ShiftGrouping grouping,
                                    Qt::DayOfWeek firstDay);
