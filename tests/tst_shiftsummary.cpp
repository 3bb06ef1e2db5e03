// Shifts taken together: the totals and means of a range, and the groups by
// shift, day and week, weeks starting on the locale's first day.

#include "model/shiftsummary.h"

#include <QTest>

namespace {

using Shifts = QList<QPair<int, int>>; // elapsed, downtime

// Builds a record that starts on the full hour of the given day. The sign comes third here but
// first in the record, so mind the order when adding calls. The record's last field is 0 for each
// shift in these tests.
ShiftRecord shift(const QDate &day, int hour, int sign, int elapsed, int downtime)
{
    return {sign, QDateTime(day, QTime(hour, 0)), elapsed, downtime, 0};
}

} // namespace

// Checks totalsOf() and groupShifts() on small hand-made ranges. The rows of totals_data() give
// shifts and the expected sums and means. Those of groups_data() regroup one fixed range in four
// ways, and groups() also adds the groups up again and compares them with the totals of the whole
// range.
class TestShiftSummary : public QObject
{
    Q_OBJECT

private slots:
    void totals_data();
    void totals();
    void groups_data();
    void groups();
};

void TestShiftSummary::totals_data()
{
    QTest::addColumn<Shifts>("shifts");
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<qint64>("downtime");
    QTest::addColumn<double>("meanDowntime"); // below 0: none
    QTest::addColumn<double>("upShare");      // below 0: none

    QTest::newRow("none") << Shifts{} << qint64(0) << qint64(0) << -1.0 << -1.0;
    QTest::newRow("one, never down") << Shifts{{28800, 0}} << qint64(28800) << qint64(0) << 0.0 << 1.0;
    // The sums are 28800 + 28800 + 14400 = 72000 and 3600 + 0 + 7200 = 10800, so the mean downtime
    // is 10800 / 3 = 3600. Up time is 25200 + 28800 + 7200 = 61200.
    QTest::newRow("three") << Shifts{{28800, 3600}, {28800, 0}, {14400, 7200}} << qint64(72000) << qint64(10800)
                           << 3600.0 << 61200.0 / 72000;
    // Counted whole in the downtime, as nothing up in the share.
    QTest::newRow("downtime above elapsed")
        << Shifts{{3600, 7200}, {3600, 0}} << qint64(7200) << qint64(7200) << 3600.0 << 0.5;
    // A mean needs only shifts, so 60 over two shifts gives 30. A share needs elapsed time to
    // divide by, and with a sum of 0 there is none.
    QTest::newRow("nothing elapsed") << Shifts{{0, 0}, {0, 60}} << qint64(0) << qint64(60) << 30.0 << -1.0;
}

void TestShiftSummary::totals()
{
    QFETCH(Shifts, shifts);
    QFETCH(qint64, elapsed);
    QFETCH(qint64, downtime);
    QFETCH(double, meanDowntime);
    QFETCH(double, upShare);
    std::vector<ShiftRecord> records;
    for (const auto &[e, d] : shifts)
        records.push_back(shift(QDate(2024, 3, 5), 6, 1, e, d));
    const ShiftTotals t = totalsOf(records);
    QCOMPARE(t.shifts, qint64(shifts.size()));
    QCOMPARE(t.elapsed, elapsed);
    QCOMPARE(t.downtime, downtime);
    // Presence is compared first, because the guarded comparison below would silently pass over a
    // mean that is missing.
    QCOMPARE(t.meanDowntime().has_value(), meanDowntime >= 0);
    if (t.meanDowntime())
        QCOMPARE(*t.meanDowntime(), meanDowntime);
    QCOMPARE(t.upShare().has_value(), upShare >= 0);
    if (t.upShare())
        QCOMPARE(*t.upShare(), upShare);
}

void TestShiftSummary::groups_data()
{
    QTest::addColumn<int>("grouping");
    QTest::addColumn<int>("firstDay");
    // Each group: its first day, and its shifts of signs 1 to 4.
    QTest::addColumn<QList<QDate>>("firsts");
    QTest::addColumn<QList<QList<int>>>("shiftsBySign");

    // Sunday 3 March to Monday 11 March 2024.
    const QDate sun(2024, 3, 3);
    // Sunday appears twice, since its shifts at 6:00 and 22:00 each make a group of their own.
    QTest::newRow("by shift")
        << int(ShiftGrouping::Shift) << int(Qt::Monday)
        << QList<QDate>{sun, sun, sun.addDays(1), sun.addDays(7), sun.addDays(8)}
        << QList<QList<int>>{{1, 0, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}};
    QTest::newRow("by day") << int(ShiftGrouping::Day) << int(Qt::Monday)
                            << QList<QDate>{sun, sun.addDays(1), sun.addDays(7), sun.addDays(8)}
                            << QList<QList<int>>{{1, 0, 1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}};
    // 3 March is a Sunday and so closes the week begun on Monday 26 February, six days earlier.
    // The next week holds both Monday 4 and Sunday 10 March.
    QTest::newRow("by week from Monday") << int(ShiftGrouping::Week) << int(Qt::Monday)
                                         << QList<QDate>{sun.addDays(-6), sun.addDays(1), sun.addDays(8)}
                                         << QList<QList<int>>{{1, 0, 1, 0}, {1, 1, 0, 0}, {0, 0, 0, 1}};
    // The same shifts now fall into two weeks: 3 and 4 March share the first, 10 and 11 March the
    // second.
    QTest::newRow("by week from Sunday") << int(ShiftGrouping::Week) << int(Qt::Sunday)
                                         << QList<QDate>{sun, sun.addDays(7)}
                                         << QList<QList<int>>{{1, 1, 1, 0}, {1, 0, 0, 1}};
}

void TestShiftSummary::groups()
{
    QFETCH(int, grouping);
    QFETCH(int, firstDay);
    QFETCH(QList<QDate>, firsts);
    QFETCH(QList<QList<int>>, shiftsBySign);
    const QDate sun(2024, 3, 3);
    // The records stand in order of time. The third has more downtime than elapsed time, 9000
    // against 7200, so the summed up time cannot be had by subtracting the sums.
    const std::vector<ShiftRecord> records = {
        shift(sun, 6, 1, 28800, 600),
        shift(sun, 22, 3, 28800, 0),
        shift(sun.addDays(1), 6, 2, 7200, 9000),
        shift(sun.addDays(7), 14, 1, 3600, 60),
        shift(sun.addDays(8), 6, 4, 100, 10),
    };
    const std::vector<ShiftGroup> groups = groupShifts(records, ShiftGrouping(grouping), Qt::DayOfWeek(firstDay));
    QList<QDate> gotFirsts;
    QList<QList<int>> gotShifts;
    ShiftTotals sum;
    for (const ShiftGroup &g : groups) {
        gotFirsts << g.first;
        QList<int> bySign;
        qint64 elapsed = 0;
        for (const ShiftTotals &t : g.bySign) {
            bySign << int(t.shifts);
            elapsed += t.elapsed;
        }
        gotShifts << bySign;
        // Each group's whole is the sum of its signs.
        QCOMPARE(g.all.elapsed, elapsed);
        // Adding up the groups shows that no shift is lost or counted twice, whichever grouping
        // the row asks for.
        sum.elapsed += g.all.elapsed;
        sum.downtime += g.all.downtime;
        sum.up += g.all.up;
    }
    QCOMPARE(gotFirsts, firsts);
    QCOMPARE(gotShifts, shiftsBySign);
    const ShiftTotals whole = totalsOf(records);
    QCOMPARE(sum.elapsed, whole.elapsed);
    QCOMPARE(sum.downtime, whole.downtime);
    QCOMPARE(sum.up, whole.up);
}

// No application object is created, as these tests need neither widgets nor an event loop.
QTEST_APPLESS_MAIN(TestShiftSummary)
#include "tst_shiftsummary.moc"
