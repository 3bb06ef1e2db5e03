// The soak's rules on made-up records: each row is a short run with one
// thing right or wrong in it.

#include "rules.h"

#include <QDateTime>
#include <QTimeZone>
#include <QtTest>

#include <functional>

namespace {

// The time limits written into the rows of events_data depend on this value. A line stamped
// 06:00:05 leaves until 06:00:21.000 (5 s, plus the whole logged second, plus 15 s), and a device
// back at 30 s has until 06:00:45.000.
constexpr qint64 GraceMs = 15000;

// A run connected from 05:59:40 to 06:02:51 on all eight devices; times in
// the rows are seconds after 06:00:00.
struct Scenario
{
    Journal journal;
    QList<LogLine> lines;
    // Indexed by device from 0. Sign s owns entries 2s and 2s + 1, and its log line names their
    // readings in that order.
    DeviceRecords devices;
};

// Milliseconds since the epoch, as the journal and the devices' records hold them. Negative
// seconds fall before 06:00:00, so at(-19) is 05:59:41.
qint64 at(double seconds)
{
    // Fixed in UTC, so that the clock times spelled out in the expected failures do not depend on
    // the time zone of the machine.
    static const qint64 base = QDateTime(QDate(2024, 3, 5), QTime(6, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    return base + qint64(seconds * 1000);
}

// The starting point that the events and zeroes rows edit. It has no clicks, shift starts, log
// lines, answers or resets, so a row has to add both the event and everything that should follow
// from it.
Scenario connectedRun()
{
    Scenario s;
    // The devices' connections below end with this session, at 171 s. A row that cuts the session
    // short changes the journal alone and leaves those connections as they are.
    s.journal.sessions.append({1, at(-20), at(-19), at(170), at(171)});
    s.journal.end = at(180);
    for (int d = 0; d < DeviceCount; ++d) {
        s.devices[d].label = QStringLiteral("127.0.0.1:%1").arg(4001 + d);
        s.devices[d].connections.append({at(-19), at(171)});
    }
    return s;
}

// Signs count from 0 here and from 1 in the log and in the failures: a click on sign 2 is reported
// as sign 3.
void click(Scenario &s, int sign, double second)
{
    s.journal.clicks.append({1, at(second), sign});
}

void shiftStart(Scenario &s, int sign, int minute)
{
    // Falls on the full minute, as in the program's schedule: minute 1 is at(60), 06:01:00.
    s.journal.shiftStarts.append({1, at(minute * 60), sign});
}

// The sign's line, stamped with the whole second it names.
void logged(Scenario &s, int sign, double second, const QString &elapsed = QStringLiteral("01:00:00"),
            const QString &uptime = QStringLiteral("00:10:00"))
{
    // Integer division drops the milliseconds, because the log holds whole seconds only. A click
    // at 10.3 s logged at 10.4 s is therefore stamped 10.000, earlier than the click itself, and
    // the rules have to match the two all the same.
    const qint64 t = at(second) / 1000 * 1000;
    // The text has no line ending, just as readShiftLog hands lines on. For sign 1 at 10.4 s it
    // reads 2,2024-03-05,06:00:10 followed by the two quoted readings.
    s.lines.append({t, sign,
                    QStringLiteral("%1,2024-03-05,%2,\"%3\",\"%4\"")
                        .arg(sign + 1)
                        .arg(QDateTime::fromMSecsSinceEpoch(t, QTimeZone::utc()).toString(QStringLiteral("HH:mm:ss")),
                             elapsed, uptime)});
}

// Takes a device index, not a sign, as reset does.
void answered(Scenario &s, int device, double second)
{
    s.devices[device].answers.append(at(second));
}

// A click and its line a moment later.
void clickLogged(Scenario &s, int sign, double second)
{
    // The tenth of a second keeps the line in the click's own second unless the click comes in the
    // last tenth: one at 10.95 s would be stamped 11.
    click(s, sign, second);
    logged(s, sign, second + 0.1);
}

void reset(Scenario &s, int device, double second)
{
    s.devices[device].resets.append(at(second));
}

void resetSign(Scenario &s, int sign, double second)
{
    // Sign 1 resets devices 2 and 3, the ports 4003 and 4004.
    reset(s, sign * 2, second);
    reset(s, sign * 2 + 1, second);
}

using Edit = std::function<void(Scenario &)>;

} // namespace

// Lets the test data tables hold an Edit, which both addColumn and QFETCH need. It has to stand
// outside the unnamed namespace, because the macro specializes a Qt template, and ahead of the
// first use.
Q_DECLARE_METATYPE(Edit)

class TestSoakRules : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs these by name: a slot ending in _data fills the table for the slot without the
    // ending, and that one then runs once per row.
    void events_data();
    void events();
    void shiftLog_data();
    void shiftLog();
    void zeroes_data();
    void zeroes();
    void memoryGrowth_data();
    void memoryGrowth();
    void clockPanel_data();
    void clockPanel();
    void workersGone_data();
    void workersGone();
};

// The resets required are counted from the log lines, two per line, and not from the events. An
// event that was not logged requires none, while a line that no event explains still requires both
// of its resets.
void TestSoakRules::events_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QStringList>("failures"); // each the start of one failure, in order
    QTest::addColumn<QString>("resets");       // the figure of the resets at the devices

    QTest::newRow("click logged, both devices reset") << Edit([](Scenario &s) {
        clickLogged(s, 1, 10.3);
        resetSign(s, 1, 10.5);
    }) << QStringList() << "2 required, 2 reached, 0 stray";
    QTest::newRow("shift start logged, both devices reset") << Edit([](Scenario &s) {
        shiftStart(s, 0, 1);
        logged(s, 0, 60.2);
        resetSign(s, 0, 60.4);
    }) << QStringList() << "2 required, 2 reached, 0 stray";
    // The missing line is the only failure; without a line no reset is owed, so the devices'
    // silence is not held against them.
    QTest::newRow("shift start not logged")
        << Edit([](Scenario &s) { shiftStart(s, 0, 1); })
        << QStringList{"no log line for the shift start of sign 1 at 06:01"} << "0 required, 0 reached, 0 stray";
    QTest::newRow("click not logged") << Edit([](Scenario &s) { click(s, 2, 30); })
                                      << QStringList{"no log line for the Reset Now of sign 3 at 06:00:30.000"}
                                      << "0 required, 0 reached, 0 stray";
    // One click accounts for one line, so the second line is left over. Each device has a single
    // reset at 11.5 s, which lies in the time allowed for both lines and so counts for both: 4
    // required, 4 reached.
    QTest::newRow("one event logged twice") << Edit([](Scenario &s) {
        clickLogged(s, 1, 10.3);
        logged(s, 1, 11.0);
        resetSign(s, 1, 11.5);
    }) << QStringList{"log line without an event: 2,2024-03-05,06:00:11"}
                                            << "4 required, 4 reached, 0 stray";
    // A line never matches an event of another sign, so one mix-up gives two failures. The resets
    // are judged by the line's sign, here devices 4 and 5, and are in order.
    QTest::newRow("line of the wrong sign") << Edit([](Scenario &s) {
        click(s, 1, 10.3);
        logged(s, 2, 10.4);
        resetSign(s, 2, 10.5);
    }) << QStringList{"no log line for the Reset Now of sign 2", "log line without an event: 3,"}
                                            << "2 required, 2 reached, 0 stray";
    // The shift start at 120 s falls after the session's end at 21 s, so it cannot explain the
    // line. The resets still count as reached, since the devices' connections run on to 171 s.
    QTest::newRow("shift start while disconnected, logged") << Edit([](Scenario &s) {
        s.journal.sessions.first().disconnect = at(20);
        s.journal.sessions.first().disconnected = at(21);
        shiftStart(s, 3, 2);
        logged(s, 3, 120.1);
        resetSign(s, 3, 120.2);
    }) << QStringList{"log line without an event: 4,"} << "2 required, 2 reached, 0 stray";
    // Connected for the minute's first seconds only: it may fire or not.
    QTest::newRow("shift start at a session's edge, not logged") << Edit([](Scenario &s) {
        s.journal.sessions.first().disconnect = at(62);
        s.journal.sessions.first().disconnected = at(63);
        shiftStart(s, 0, 1);
    }) << QStringList() << "0 required, 0 reached, 0 stray";
    // A shift start that may or may not fire still explains a line if there is one, and the line
    // then requires its two resets as usual.
    QTest::newRow("shift start at a session's edge, logged") << Edit([](Scenario &s) {
        s.journal.sessions.first().disconnect = at(62);
        s.journal.sessions.first().disconnected = at(63);
        shiftStart(s, 0, 1);
        logged(s, 0, 60.1);
        resetSign(s, 0, 60.3);
    }) << QStringList() << "2 required, 2 reached, 0 stray";
    // The time allowed opens at the click itself, 5.100, and not at the line's stamp of 5.000. It
    // closes 15 s after the logged second is over.
    QTest::newRow("reset at one device only") << Edit([](Scenario &s) {
        clickLogged(s, 0, 5.1);
        reset(s, 0, 5.3);
    }) << QStringList{"no RESET at 127.0.0.1:4002 (connected at the event) between 06:00:05.100 and 06:00:21.000"}
                                              << "2 required, 1 reached, 0 stray";
    // At 21.5 s the reset is half a second past the limit of 21.000. It fails twice, once as the
    // reset that is missing and once as one that nobody asked for.
    QTest::newRow("reset past the grace time") << Edit([](Scenario &s) {
        clickLogged(s, 0, 5.1);
        reset(s, 0, 5.3);
        reset(s, 1, 21.5);
    }) << QStringList{"no RESET at 127.0.0.1:4002 (connected", "RESET at 127.0.0.1:4002 at 06:00:21.500 that no event"}
                                               << "2 required, 1 reached, 1 stray";
    // The reset at 5.2 s lies within the second the line names but ahead of the click at 5.5 s, so
    // it cannot be the click's.
    QTest::newRow("reset before the event") << Edit([](Scenario &s) {
        clickLogged(s, 0, 5.5);
        reset(s, 0, 5.7);
        reset(s, 1, 5.2);
    }) << QStringList{"no RESET at 127.0.0.1:4002", "RESET at 127.0.0.1:4002 at 06:00:05.200"}
                                            << "2 required, 1 reached, 1 stray";
    // Device 3 belongs to sign 1. Its reset does not make up for the one missing at device 1 and
    // is stray on its own account.
    QTest::newRow("reset at a device of another sign") << Edit([](Scenario &s) {
        clickLogged(s, 0, 5.5);
        reset(s, 0, 5.7);
        reset(s, 3, 5.7);
    }) << QStringList{"no RESET at 127.0.0.1:4002", "RESET at 127.0.0.1:4004 at 06:00:05.700"}
                                                       << "2 required, 1 reached, 1 stray";
    QTest::newRow("reset with no event at all")
        << Edit([](Scenario &s) { reset(s, 6, 40); })
        << QStringList{"RESET at 127.0.0.1:4007 at 06:00:40.000 that no event asked for"}
        << "0 required, 0 reached, 1 stray";
    // Away at the event: the reset is owed on the next connection.
    QTest::newRow("device away, reset on its next connection") << Edit([](Scenario &s) {
        // The link is down from 8 s to 30 s, across the click at 10 s. The time allowed then runs
        // from the new connection, 30 s to 45 s, and the reset at 30.4 s is within it.
        s.devices[1].connections = {{at(-19), at(8)}, {at(30), at(171)}};
        clickLogged(s, 0, 10.0);
        reset(s, 0, 10.2);
        reset(s, 1, 30.4);
    }) << QStringList() << "2 required, 2 reached, 0 stray";
    // A silent device gets its reset again on each new connection until it
    // answers after one; a reset after that answer is stray.
    QTest::newRow("silent device, its reset repeated until it answers") << Edit([](Scenario &s) {
        // The repeats at 17 s and 24 s come right as a connection opens and are neither stray nor
        // counted again, so the figure stays at 2 reached. The reset at 31 s is within 15 s of the
        // last connection, so only the answer at 25 s makes it stray.
        s.devices[1].connections = {{at(-19), at(16)}, {at(17), at(23)}, {at(24), at(171)}};
        clickLogged(s, 0, 10.0);
        reset(s, 0, 10.2);
        reset(s, 1, 10.3);
        reset(s, 1, 17.0);
        reset(s, 1, 24.0);
        answered(s, 1, 25.0);
        reset(s, 1, 31.0);
    }) << QStringList{"RESET at 127.0.0.1:4002 at 06:00:31.000 that no event asked for"}
                                                                        << "2 required, 2 reached, 1 stray";
    // The reset came, and then the link dropped before the second was out.
    QTest::newRow("device dropped just after its reset") << Edit([](Scenario &s) {
        // The link drops at 10.5 s, inside the second the line names. The reset at 10.3 s settles
        // the debt, and none is expected on the connection that opens at 13 s.
        s.devices[1].connections = {{at(-19), at(10.5)}, {at(13), at(171)}};
        clickLogged(s, 0, 10.0);
        reset(s, 0, 10.2);
        reset(s, 1, 10.3);
    }) << QStringList() << "2 required, 2 reached, 0 stray";
    QTest::newRow("device away, reset too long after it came back")
        << Edit([](Scenario &s) {
               // The device is back at 30 s, so its limit is 45 s and the reset at 46 s is too
               // late. The failure says that it was not connected at the event, which tells this
               // case from a plain late reset.
               s.devices[1].connections = {{at(-19), at(8)}, {at(30), at(171)}};
               clickLogged(s, 0, 10.0);
               reset(s, 0, 10.2);
               reset(s, 1, 46);
           })
        << QStringList{"no RESET at 127.0.0.1:4002 (not connected at the event) between 06:00:10.000 and 06:00:45.000",
                       "RESET at 127.0.0.1:4002 at 06:00:46.000"}
        << "2 required, 1 reached, 1 stray";
    // With no later connection there is no time span to name, so the failure quotes the log line
    // instead. The reset still counts as required.
    QTest::newRow("device away for good") << Edit([](Scenario &s) {
        s.devices[1].connections = {{at(-19), at(8)}};
        clickLogged(s, 0, 10.0);
        reset(s, 0, 10.2);
    }) << QStringList{"device 127.0.0.1:4002 never connected again after the event of: 1,"}
                                          << "2 required, 1 reached, 0 stray";
}

void TestSoakRules::events()
{
    QFETCH(Edit, edit);
    QFETCH(QStringList, failures);
    QFETCH(QString, resets);

    Scenario s = connectedRun();
    edit(s);
    const EventVerdict verdict = checkEvents(s.journal, s.lines, s.devices, GraceMs);
    // Comparing the counts first keeps the loop below within both lists, since QVERIFY2 leaves the
    // function when it fails. On a mismatch it prints all the failures found.
    QVERIFY2(verdict.failures.size() == failures.size(), qPrintable(verdict.failures.join(u'\n')));
    for (qsizetype i = 0; i < failures.size(); ++i)
        QVERIFY2(verdict.failures.at(i).startsWith(failures.at(i)), qPrintable(verdict.failures.at(i)));
    // Comparing with a list of one also checks that the figure is given exactly once.
    QCOMPARE(verdict.figures.filter(QStringLiteral("Resets at the devices")),
             QStringList{figure(QStringLiteral("Resets at the devices"), resets)});
}

// The times and signs describe the lines that are read, index by index. A line can be reported and
// still be read, or be reported and dropped.
void TestSoakRules::shiftLog_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<QList<int>>("signs");
    QTest::addColumn<QStringList>("failures");

    const QByteArray good = "2,2024-03-05,06:00:01,\"07:30:00\",\"01:02:05\"\r\n";
    QTest::newRow("good lines") << good + "4,2024-03-05,06:01:00,\"00:00:00\",\"99:59:59\"\r\n"
                                << QList<qint64>{at(1), at(60)} << QList<int>{1, 3} << QStringList();
    QTest::newRow("empty") << QByteArray() << QList<qint64>() << QList<int>() << QStringList();
    // A wrong line ending is reported, but the line itself is kept, so the later rules can still
    // match it to its event.
    QTest::newRow("LF alone") << QByteArray("2,2024-03-05,06:00:01,\"07:30:00\",\"01:02:05\"\n") << QList<qint64>{at(1)}
                              << QList<int>{1} << QStringList{"log line not ended by CR LF: 2,2024-03-05,06:00:01"};
    // Cuts off the CR LF, as when the log ends in the middle of a write.
    QTest::newRow("no end of line") << good.chopped(2) << QList<qint64>{at(1)} << QList<int>{1}
                                    << QStringList{"log line not ended by CR LF"};
    // Signs run from 1 to 4 in the log. The bad line is dropped and reading goes on with the good
    // one after it.
    QTest::newRow("sign 5") << QByteArray("5,2024-03-05,06:00:01,\"07:30:00\",\"01:02:05\"\r\n") + good
                            << QList<qint64>{at(1)} << QList<int>{1}
                            << QStringList{"log line of an unexpected form: 5,"};
    QTest::newRow("time unquoted") << QByteArray("1,2024-03-05,06:00:01,07:30:00,\"01:02:05\"\r\n") << QList<qint64>()
                                   << QList<int>() << QStringList{"log line of an unexpected form"};
    // The form is right but 32 March does not exist, so this gets a failure of its own and the
    // line is dropped.
    QTest::newRow("date that does not read")
        << QByteArray("1,2024-03-32,06:00:01,\"07:30:00\",\"01:02:05\"\r\n") << QList<qint64>() << QList<int>()
        << QStringList{"log line with a date that does not read"};
}

void TestSoakRules::shiftLog()
{
    QFETCH(QByteArray, log);
    QFETCH(QList<qint64>, times);
    QFETCH(QList<int>, signs);
    QFETCH(QStringList, failures);

    QStringList found;
    const QList<LogLine> lines = readShiftLog(log, &found);
    QCOMPARE(lines.size(), times.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QCOMPARE(lines.at(i).at, times.at(i));
        QCOMPARE(lines.at(i).sign, signs.at(i));
        QVERIFY(!lines.at(i).text.endsWith(u'\r'));
    }
    QVERIFY2(found.size() == failures.size(), qPrintable(found.join(u'\n')));
    for (qsizetype i = 0; i < failures.size(); ++i)
        QVERIFY2(found.at(i).startsWith(failures.at(i)), qPrintable(found.at(i)));
}

// A 0 in a line is a device's only when it has not answered since its
// last reset, the sign's line before, or the run's start.
void TestSoakRules::zeroes_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QStringList>("failures"); // how each begins

    const QString zero = QStringLiteral("00:00:00");
    // The failure names the device's last answer before the line, so rows that expect this text
    // answer at 2 s.
    const QString caught = QStringLiteral("00:00:00 for 127.0.0.1:4001, which answered at 06:00:02.000");
    QTest::newRow("silent, the last reading logged") << Edit([](Scenario &s) {
        answered(s, 0, 2);
        logged(s, 0, 30);
    }) << QStringList{};
    QTest::newRow("silent, a 0 logged") << Edit([zero](Scenario &s) {
        answered(s, 0, 2);
        logged(s, 0, 30, zero);
    }) << QStringList{caught};
    // The second quoted reading is the sign's second device, so this 0 is held against port 4002
    // although both devices answered.
    QTest::newRow("the other device's 0") << Edit([zero](Scenario &s) {
        answered(s, 0, 2);
        answered(s, 1, 2);
        logged(s, 0, 30, "01:00:00", zero);
    }) << QStringList{QStringLiteral("00:00:00 for 127.0.0.1:4002,")};
    QTest::newRow("never answered") << Edit([zero](Scenario &s) { logged(s, 0, 30, zero, zero); }) << QStringList{};
    // The answer at -30 s is older than the session's start at -20 s, and what a device said
    // before the run does not count.
    QTest::newRow("answered only before the run") << Edit([zero](Scenario &s) {
        answered(s, 0, -30);
        logged(s, 0, 30, zero);
    }) << QStringList{};
    QTest::newRow("reset, not answered since") << Edit([zero](Scenario &s) {
        answered(s, 0, 2);
        logged(s, 0, 10);
        resetSign(s, 0, 10.2);
        logged(s, 0, 30, zero);
    }) << QStringList{};
    // No reset is recorded at the device here; the sign's line at 10 s is enough to excuse a 0 in
    // its next line.
    QTest::newRow("the line before's reset still on its way") << Edit([zero](Scenario &s) {
        answered(s, 0, 2);
        logged(s, 0, 10);
        logged(s, 0, 30, zero);
    }) << QStringList{};
    // The answer at 11.3 s comes after both the line and the reset, so the device has a reading
    // again and a 0 is wrong once more.
    QTest::newRow("reset, answered since") << Edit([zero](Scenario &s) {
        answered(s, 0, 2);
        logged(s, 0, 10);
        resetSign(s, 0, 10.2);
        answered(s, 0, 11.3);
        logged(s, 0, 30, zero);
    }) << QStringList{QStringLiteral("00:00:00 for 127.0.0.1:4001, which answered at 06:00:11.300")};
    // The line is stamped 30.000 and the answer came 0.2 s before that, too close to be held
    // against the 0.
    QTest::newRow("answered in the line's own second") << Edit([zero](Scenario &s) {
        logged(s, 0, 30.5, zero);
        answered(s, 0, 29.8);
    }) << QStringList{};
}

void TestSoakRules::zeroes()
{
    QFETCH(Edit, edit);
    QFETCH(QStringList, failures);
    Scenario s = connectedRun();
    edit(s);
    const QStringList seen = zeroFailures(s.journal, s.lines, s.devices);
    QVERIFY2(seen.size() == failures.size(), qPrintable(seen.join(u'\n')));
    for (qsizetype i = 0; i < failures.size(); ++i)
        QVERIFY2(seen.at(i).startsWith(failures.at(i)), qPrintable(seen.at(i)));
}

void TestSoakRules::memoryGrowth_data()
{
    QTest::addColumn<qint64>("maxKb");
    QTest::addColumn<bool>("sanitized");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("note");

    // From 30000 kB after warm-up, bound 8192 kB.
    QTest::newRow("within") << qint64(38192) << false << QString() << QString();
    // One kB past the bound. Growth of exactly 8192 kB, as in the row above, still passes.
    QTest::newRow("over") << qint64(38193) << false
                          << "run 2: resident memory grew 8193 kB after warm-up (bound 8192 kB)" << QString();
    // Under the sanitizers the growth goes into the remark and is no failure, however large it is.
    QTest::newRow("over, sanitized") << qint64(50000) << true << QString()
                                     << "  (grew 20000 kB; not judged under the sanitizers)";
}

void TestSoakRules::memoryGrowth()
{
    QFETCH(qint64, maxKb);
    QFETCH(bool, sanitized);
    QFETCH(QString, failure);
    QFETCH(QString, note);

    QString remark;
    // No failure becomes an empty string here, so a row with an empty failure column demands that
    // none was returned.
    QCOMPARE(memoryGrowthFailure(2, 30000, maxKb, 8192, sanitized, &remark).value_or(QString()), failure);
    QCOMPARE(remark, note);
}

void TestSoakRules::clockPanel_data()
{
    // Grabs as "SECONDS:PICTURE", "restart@SECONDS" starting afresh.
    QTest::addColumn<QStringList>("grabs");
    QTest::addColumn<QStringList>("failures");
    QTest::addColumn<int>("changes");
    QTest::addColumn<qint64>("longestMs");

    // The picture c counts as still from 2 s to 4 s, the last grab that showed it, and not up to
    // the change seen at 5 s. Going back to the earlier picture a is a change like the others,
    // which makes three.
    QTest::newRow("ticking") << QStringList{"0:a", "1:b", "2:c", "4:c", "5:a"} << QStringList() << 3 << qint64(2000);
    // From 1 s to 11 s is exactly the limit of 10 s, which still passes.
    QTest::newRow("still for ten seconds") << QStringList{"0:a", "1:b", "11:b"} << QStringList() << 1 << qint64(10000);
    // At 11.5 s the panel has stood for 10.5 s, reported in whole seconds as 10. The grabs at 14 s
    // and 20 s belong to the same stop and are not reported again, but they stretch the longest
    // still time to 19 s.
    QTest::newRow("stopped") << QStringList{"0:a", "1:b", "11.5:b", "14:b", "20:b"}
                             << QStringList{"the clock panel stood still for 10 s: the tick stopped"} << 1
                             << qint64(19000);
    // A restart makes the watch ready to report again, and the still time counts afresh from the
    // grab at 12 s.
    QTest::newRow("stopped again after a restart")
        << QStringList{"0:a", "11:a", "restart@12", "12:a", "23:a"}
        << QStringList{"the clock panel stood still for 11 s: the tick stopped",
                       "the clock panel stood still for 11 s: the tick stopped"}
        << 0 << qint64(11000);
    // The first picture after a restart is no change, whatever it shows.
    QTest::newRow("restart is no change")
        << QStringList{"0:a", "restart@1", "1:b", "2:c"} << QStringList() << 1 << qint64(0);
}

void TestSoakRules::clockPanel()
{
    QFETCH(QStringList, grabs);
    QFETCH(QStringList, failures);
    QFETCH(int, changes);
    QFETCH(qint64, longestMs);

    ClockWatch watch(10000);
    watch.restart(at(0));
    QStringList found;
    for (const QString &grab : std::as_const(grabs)) {
        if (grab.startsWith(QLatin1String("restart@"))) {
            // Skips the eight characters of "restart@" to get at the seconds.
            watch.restart(at(grab.mid(8).toDouble()));
            continue;
        }
        const QStringList parts = grab.split(u':');
        if (const std::optional<QString> failure = watch.see(parts.at(1).toLatin1(), at(parts.at(0).toDouble())))
            found << *failure;
    }
    QCOMPARE(found, failures);
    QCOMPARE(watch.changes(), changes);
    QCOMPARE(watch.longestStill(), longestMs);
    // The counts of grabs and changes and the longest still time carry on across a restart; the
    // restart entries themselves are no grabs.
    QCOMPARE(watch.grabs(), int(grabs.size() - grabs.filter(QStringLiteral("restart@")).size()));
}

void TestSoakRules::workersGone_data()
{
    QTest::addColumn<int>("all");
    QTest::addColumn<int>("pooled");
    QTest::addColumn<int>("workers");
    QTest::addColumn<bool>("gone");

    // Idle, the program has four threads.
    QTest::newRow("back at idle") << 4 << 0 << 0 << true;
    // Pooled threads are taken off before the comparison: 7 - 3 leaves the idle 4.
    QTest::newRow("pooled threads yet to expire") << 7 << 3 << 0 << true;
    QTest::newRow("a worker left") << 5 << 0 << 1 << false;
    QTest::newRow("an extra thread") << 5 << 0 << 0 << false;
    // Here 8 - 3 leaves 5, one more than idle, so pooled threads do not hide an extra one.
    QTest::newRow("an extra thread among pooled ones") << 8 << 3 << 0 << false;
}

void TestSoakRules::workersGone()
{
    QFETCH(int, all);
    QFETCH(int, pooled);
    QFETCH(int, workers);
    QFETCH(bool, gone);

    // The leading :: is needed because this member function has the same name and would hide the
    // rule being tested.
    QCOMPARE(::workersGone({all, pooled, workers}, 4), gone);
}

// Creates no GUI application, so these tests run without a display. The moc output is included
// after it because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestSoakRules)
#include "tst_soakrules.moc"
