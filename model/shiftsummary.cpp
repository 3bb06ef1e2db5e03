/*
 * Sums shift records in one pass, into one total or into consecutive groups; ShiftTotals::add()
 * does all the summing, and averages are derived from the sums on request.
 */
#include "model/shiftsummary.h"

#include <algorithm>

void ShiftTotals::add(const ShiftRecord &record)
{
    ++shifts;
    elapsed += record.elapsed;
    downtime += record.downtime;
    // Clamped per record: 100 s elapsed with 150 s down adds 0, not -50, which would eat into
    // other shifts' time.
    up += std::max(0, record.elapsed - record.downtime);
}

std::optional<double> ShiftTotals::meanDowntime() const
{
    if (shifts == 0)
        return std::nullopt;
    return double(downtime) / double(shifts);
}

std::optional<double> ShiftTotals::upShare() const
{
    if (elapsed <= 0)
        return std::nullopt;
    return double(up) / double(elapsed);
}

ShiftTotals totalsOf(const std::vector<ShiftRecord> &records)
{
    ShiftTotals totals;
    for (const ShiftRecord &r : records)
        totals.add(r);
    return totals;
}

namespace {

QDate groupDay(const QDate &day, ShiftGrouping grouping, Qt::DayOfWeek firstDay)
{
    if (grouping != ShiftGrouping::Week)
        return day;
    // The + 7 avoids a negative remainder: Monday (1) with weeks from Sunday (7) gives 1 day back.
    return day.addDays(-((day.dayOfWeek() - int(firstDay) + 7) % 7));
}

} // namespace

std::vector<ShiftGroup> groupShifts(const std::vector<ShiftRecord> &records, ShiftGrouping grouping,
                                    Qt::DayOfWeek firstDay)
{
    std::vector<ShiftGroup> groups;
    for (const ShiftRecord &r : records) {
        const QDate first = groupDay(r.at.date(), grouping, firstDay);
        // Compares with the last group alone, so unsorted records would split a day or week into
        // several groups.
        if (grouping == ShiftGrouping::Shift || groups.empty() || groups.back().first != first)
            groups.push_back({first, {}, {}});
        ShiftGroup &group = groups.back();
        // Any other sign would index outside bySign; its record counts in the group's total alone.
        if (r.sign >= 1 && r.sign <= 4)
            group.bySign[size_t(r.sign - 1)].add(r);
        group.all.add(r);
    }
    return groups;
}
