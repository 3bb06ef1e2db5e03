// The stop tracker: readings of one line in time against the stops they
// make, the reason asked for and given while a stop is open, and the ids.

#include "model/stoptracker.h"

#include <QTest>

namespace {

// In UTC, so that no change to summer time shifts the offsets and the ids' text is the same on
// every machine.
const QDateTime Base(QDate(2024, 3, 5), QTime(6, 0), Qt::UTC);

QDateTime at(int seconds)
{
    return Base.addSecs(seconds);
}

// The inverse of at(): seconds since Base, so results read like the script that made them.
QString offsetOf(const QDateTime &t)
{
    return QString::number(Base.secsTo(t));
}

// "start-end", "s" after a short one, ":reason" where it has one.
QString describe(const Stop &stop)
{
    // An open stop has nothing after the dash: one begun at 5 seconds gives "5-".
    QString text = offsetOf(stop.start) + u'-' + (stop.isOpen() ? QString() : offsetOf(stop.end));
    if (stop.isShort)
        text += u's';
    if (!stop.reason.isEmpty())
        text += u':' + stop.reason;
    return text;
}

// Plays a script of readings, each "t:what" at t seconds: "R" not Down,
// "D@s" Down since s ("D" alone: no start known), "S" silent, "T" a shift
// start, "?reason" a reason given. Returns the ended stops.
QStringList play(StopTracker &tracker, const QString &script)
{
    QStringList stops;
    // The tracker hands back a stop when a reading ends one and nothing otherwise, so the list
    // holds ended stops in the order they ended.
    const auto note = [&](const std::optional<Stop> &stop) {
        if (stop)
            stops << describe(*stop);
    };
    // Steps are separated by spaces, so a reason in a script has to be a single word.
    for (const QString &step : script.split(u' ', Qt::SkipEmptyParts)) {
        const qsizetype colon = step.indexOf(u':');
        const QDateTime now = at(step.left(colon).toInt());
        const QString what = step.mid(colon + 1);
        // "D" is compared whole before "D@" is tried as a prefix. For "S" and "?reason" the time
        // is for the reader alone, as neither call takes one.
        if (what == u"R")
            note(tracker.update(now, false, {}));
        else if (what == u"D")
            note(tracker.update(now, true, {}));
        else if (what.startsWith(u"D@"))
            note(tracker.update(now, true, at(what.mid(2).toInt())));
        else if (what == u"S")
            tracker.silent();
        else if (what == u"T")
            note(tracker.shiftStarted(now));
        else if (what.startsWith(u'?'))
            tracker.setOpenReason(what.mid(1));
        else
            qWarning("bad step %s", qPrintable(step));
    }
    return stops;
}

} // namespace

class TestStopTracker : public QObject
{
    Q_OBJECT

private slots:
    void readingsMakeStops_data();
    void readingsMakeStops();
    void asksForReasonOnceLongEnough();
    void idsAreTheSignAndTheStart();
};

void TestStopTracker::readingsMakeStops_data()
{
    QTest::addColumn<int>("shortStop");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("stops");
    QTest::addColumn<QString>("open");

    // Splitting with SkipEmptyParts turns an empty text into an empty list, which stands for no
    // ended stop.
    const auto row = [](const char *name, int shortStop, const char *script, const char *stops, const char *open) {
        QTest::newRow(name) << shortStop << QString::fromUtf8(script)
                            << QString::fromUtf8(stops).split(u' ', Qt::SkipEmptyParts) << QString::fromUtf8(open);
    };
    row("running, no stop", 60, "0:R 10:R 20:R", "", "");
    // The stop begins when the device says it did, at 5, not at the reading that first told of it,
    // at 10.
    row("a stop, from the device's start", 60, "0:R 10:D@5 20:D@5 100:D@5 130:R", "5-130", "");
    // 40 - 8 = 32 seconds, less than 60.
    row("a short stop", 60, "0:R 10:D@8 40:R", "8-40s", "");
    // Exactly 60 seconds: short means less than the threshold, not equal to it.
    row("just the threshold is not short", 60, "10:D@0 60:R", "0-60", "");
    row("a longer threshold", 120, "10:D@5 100:R", "5-100s", "");
    // With a threshold of 0 even these 4 seconds are no short stop.
    row("no threshold", 0, "10:D@8 12:R", "8-12", "");
    row("a reason given while open", 60, "10:D@5 20:?Material 100:R", "5-100:Material", "");
    row("still open", 60, "10:D@5 50:D@5", "", "5-");
    // The first start stands as long as the line stays Down; the later 15 neither moves it nor
    // begins a second stop.
    row("the start moving while Down", 60, "10:D@5 20:D@15 100:R", "5-100", "");
    // The device gives 20 while it is only 10, so the moment of the reading is taken instead.
    row("a start not yet reached", 60, "10:D@20 100:R", "10-100", "");
    row("no start known", 60, "10:D 100:R", "10-100", "");
    row("two stops", 60, "10:D@5 100:R 200:D@190 300:R", "5-100 190-300", "");

    // The shift start ends the stop and opens the next at the same moment. The device still gives
    // 5, which lies before the new part's start and must not pull it back.
    row("over a shift start", 60, "10:D@5 100:D@5 3600:T 3610:D@5 3700:R", "5-3600 3600-3700", "");
    // Both parts carry the reason, so nobody is asked again after the shift start.
    row("over a shift start, the reason kept", 60, "10:D@5 20:?Breakdown 3600:T 3610:D@3600 3700:R",
        "5-3600:Breakdown 3600-3700:Breakdown", "");
    // Each part is measured by itself: 35 - 5 = 30 seconds is short, 200 - 35 = 165 is not.
    row("a shift start just after the start", 60, "10:D@5 35:T 200:R", "5-35s 35-200", "");
    row("a shift start, still open", 60, "10:D@5 3600:T 3610:D@3600", "5-3600", "3600-");
    row("a shift start without a stop", 60, "10:R 20:T 30:R", "", "");

    row("silent, back Down", 60, "10:D@5 20:S 30:S 40:D@5 100:R", "5-100", "");
    // Nobody knows when the line started again during the silence, so the stop ends at the last
    // reading that was Down, 100, not at 200.
    row("silent, back running", 60, "10:D@5 100:D@5 110:S 200:R", "5-100", "");
    // The new start 150 lies after the last Down reading at 100, so the line must have run in
    // between: two stops, not one.
    row("silent, back Down from later", 60, "10:D@5 100:D@5 110:S 200:D@150 300:R", "5-100 150-300", "");
    row("silent, stays open", 60, "10:D@5 100:D@5 110:S 120:S", "", "5-");
    // Begun unseen, but the device knows its start, so the stop counts from 25.
    row("a stop begun while silent", 60, "10:R 20:S 30:S 40:D@25 100:R", "25-100", "");
    row("silent alone", 60, "10:S 20:S 30:R", "", "");
    // A shift start is not allowed to cut or lengthen a stop while the device is silent. The first
    // ends at 100, the last Down reading, and not at 3600.
    row("a shift start while silent", 60, "10:D@5 100:D@5 110:S 3600:T 3700:D@3650 3800:R", "5-100 3650-3800", "");
}

void TestStopTracker::readingsMakeStops()
{
    QFETCH(int, shortStop);
    QFETCH(QString, script);
    QFETCH(QStringList, stops);
    QFETCH(QString, open);

    StopTracker tracker(2, shortStop);
    QCOMPARE(play(tracker, script), stops);
    QCOMPARE(tracker.openStop() ? describe(*tracker.openStop()) : QString(), open);
}

void TestStopTracker::asksForReasonOnceLongEnough()
{
    StopTracker tracker(1);
    // Without an open stop there is nothing to ask about, and a reason given is refused.
    QVERIFY(!tracker.asksReason(at(0)));
    QVERIFY(!tracker.setOpenReason(QStringLiteral("Material")));

    QVERIFY(!tracker.update(at(10), true, at(5)));
    // The stop began at 5, so at 64 it has lasted 59 seconds. At 65 it reaches the default
    // threshold of 60 and the question is due.
    QVERIFY(!tracker.asksReason(at(64)));
    QVERIFY(tracker.asksReason(at(65)));
    QVERIFY(tracker.setOpenReason(QStringLiteral("Material")));
    // Once a reason is given the question is gone, although the stop goes on.
    QVERIFY(!tracker.asksReason(at(70)));

    // A threshold read again applies to the open stop as well.
    const std::optional<Stop> given = tracker.update(at(80), false, {});
    QVERIFY(given);
    QCOMPARE(given->reason, QStringLiteral("Material"));
    QVERIFY(!tracker.update(at(90), true, at(90)));
    // Raised while the stop from 90 is open: at 200 it has lasted 110 of 300 seconds, at 390
    // exactly 300.
    tracker.setShortStopSeconds(300);
    QVERIFY(!tracker.asksReason(at(200)));
    QVERIFY(tracker.asksReason(at(390)));
    // 391 - 90 = 301 seconds, measured against the new threshold.
    QCOMPARE(tracker.update(at(391), false, {})->isShort, false);
}

void TestStopTracker::idsAreTheSignAndTheStart()
{
    StopTracker tracker(3);
    QVERIFY(!tracker.update(at(10), true, at(5)));
    // Splits the open stop at 100. The second part has that moment as its start and therefore an
    // id of its own.
    const std::optional<Stop> first = tracker.shiftStarted(at(100));
    QVERIFY(first);
    QCOMPARE(first->sign, 3);
    // The sign, an @ and the start in UTC with milliseconds; 5 seconds after Base is 06:00:05.
    QCOMPARE(first->id, QStringLiteral("3@2024-03-05T06:00:05.000Z"));
    const std::optional<Stop> second = tracker.update(at(200), false, {});
    QVERIFY(second);
    QCOMPARE(second->id, QStringLiteral("3@2024-03-05T06:01:40.000Z"));
    // The id follows from sign and start alone, so it can be worked out without the tracker.
    QCOMPARE(second->id, Stop::idFor(3, at(100)));
}

// Runs without an application object, as nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestStopTracker)
#include "tst_stoptracker.moc"
