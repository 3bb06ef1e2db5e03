// The lines' stops as the window's tick makes them: in the stop store
// through the disk writer, a store that cannot be written told once, the
// reasons list's threshold, and the reasons given at the line, changeable
// until the stop is a shift old.

#include "app/application.h"
#include "app/monitor.h"
#include "link/linksupervisor.h"
#include "model/diskwriter.h"
#include "model/stopstore.h"
#include "shift/shiftclock.h"
#include "ui/floorstops.h"
#include "ui/mainwindow.h"

#include <QDir>
#include <QPoint>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "tests/testsupport.h"

namespace {

const QDateTime Start(QDate(2024, 3, 5), QTime(12, 0));

using testsupport::readAll;
using testsupport::TestFloor;

} // namespace

class TestFloorStops : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void stopLandsInStore_data();
    void stopLandsInStore();
    void unwritableStoreToldOnce();
    void reasonsFileMessage();
    void reasonUntilShiftOld();
    void stopOffered_data();
    void stopOffered();
    void endedStopReasonStored();
    void reasonOverShiftStart();

private:
    MainWindow &newForm();
    // Sign 1's line, both devices live; its Downtime device counts from
    // second downFrom to downTo. Ticks from second from to to.
    void run(int from, int to, int downFrom, int downTo);
    // The same with the Downtime device counting through each of downs,
    // from its x to its y.
    void run(int from, int to, const QList<QPoint> &downs);
    // "Reset Now" for sign 1, its line written: the sign's shift starts.
    void resetNow();
    QStringList listLines() const;
    std::vector<Stop> stored() const;

    std::unique_ptr<TestFloor> m_floor;
    std::unique_ptr<Monitor> m_monitor;
    MainWindow *m_form = nullptr;
    QDateTime m_now;
    // What the window showed of sign 1's line: the Down's start, and the
    // first moment it showed the line running again after it.
    QDateTime m_downSince;
    QDateTime m_runningAgain;
};

void TestFloorStops::init()
{
    m_floor = std::make_unique<TestFloor>();
    QVERIFY(m_floor->isValid());
    m_now = Start;
    m_downSince = {};
    m_runningAgain = {};
}

void TestFloorStops::cleanup()
{
    m_form = nullptr;
    m_monitor.reset();
    m_floor.reset();
}

MainWindow &TestFloorStops::newForm()
{
    m_monitor = std::make_unique<Monitor>(m_floor->signs);
    m_monitor->setClock([this] { return m_now; });
    m_form = &m_monitor->window();
    testsupport::control<QTimer>(m_form, QStringLiteral("tickTimer"))->stop();
    testsupport::control<QPushButton>(m_form, QStringLiteral("connectButton"))->click();
    LinkSupervisor &links = m_monitor->supervisor();
    for (int channel = 0; channel < 2; ++channel) {
        m_floor->signs[0].config.setAddress(channel, QStringLiteral("127.0.0.1"));
        links.setDeviceAddress(0, channel, QStringLiteral("127.0.0.1"));
        links.setDevicePhase(0, channel, DevicePhase::Connected);
    }
    return *m_form;
}

void TestFloorStops::run(int from, int to, int downFrom, int downTo)
{
    run(from, to, {QPoint(downFrom, downTo)});
}

void TestFloorStops::run(int from, int to, const QList<QPoint> &downs)
{
    LinkSupervisor &links = m_monitor->supervisor();
    for (int t = from; t <= to; ++t) {
        m_now = Start.addSecs(t);
        int downtime = 600;
        for (const QPoint &down : downs)
            downtime += std::clamp(t - down.x() + 1, 0, down.y() - down.x() + 1);
        links.storeReading(0, 0, 3600 + t);
        links.storeReading(0, 1, downtime);
        m_form->tick();
        testsupport::control<QTimer>(m_form, QStringLiteral("tickTimer"))->stop();
        const LineStatus &line = m_form->lineStatus(0);
        if (line.state == LineState::Down)
            m_downSince = line.downSince;
        else if (line.state == LineState::Running && m_downSince.isValid() && !m_runningAgain.isValid())
            m_runningAgain = m_now;
    }
    QTRY_VERIFY(m_monitor->settled());
}

void TestFloorStops::resetNow()
{
    m_now = m_now.addSecs(1);
    QSignalSpy logged(&m_monitor->shiftClock(), &ShiftClock::shiftLogged);
    m_monitor->shiftClock().resetNow(0, QDir::current().absoluteFilePath(QStringLiteral("shift.csv")),
                                     m_monitor->supervisor().snapshot());
    QTRY_COMPARE(logged.size(), 1);
}

QStringList TestFloorStops::listLines() const
{
    QStringList lines;
    const auto *list = testsupport::control<QListWidget>(m_form, QStringLiteral("messageList"));
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}

std::vector<Stop> TestFloorStops::stored() const
{
    return StopStore(m_form->floorStops().storeFile()).read().stops;
}

// A down of the line, from the readings of each tick to the record in the
// store: the start the window showed, the end the moment it showed the
// line running again, short or not by the reasons file's threshold.
void TestFloorStops::stopLandsInStore_data()
{
    QTest::addColumn<QByteArray>("reasonsFile"); // none where empty
    QTest::addColumn<int>("downTo");
    QTest::addColumn<bool>("isShort");

    QTest::newRow("no file: 60 s") << QByteArray() << 30 << true;
    QTest::newRow("file's threshold, long") << QByteArray("short-stop=10\nMaterial\n") << 30 << false;
    QTest::newRow("file's threshold, short") << QByteArray("short-stop=40\nMaterial\n") << 30 << true;
    QTest::newRow("no file, long") << QByteArray() << 90 << false;
}

void TestFloorStops::stopLandsInStore()
{
    QFETCH(QByteArray, reasonsFile);
    QFETCH(int, downTo);
    QFETCH(bool, isShort);

    if (!reasonsFile.isEmpty())
        testsupport::writeAll(QStringLiteral("pilvo-reasons.txt"), reasonsFile);
    MainWindow &form = newForm();
    QSignalSpy ended(&form.floorStops(), &FloorStops::stopEnded);
    run(0, downTo + 10, 5, downTo);
    QVERIFY(m_downSince.isValid());
    QVERIFY(m_runningAgain.isValid());
    QCOMPARE(ended.size(), 1);

    const std::vector<Stop> stops = stored();
    QCOMPARE(stops.size(), size_t(1));
    const Stop &stop = stops.front();
    QCOMPARE(stop.sign, 1);
    QCOMPARE(stop.start, m_downSince);
    QCOMPARE(stop.end, m_runningAgain);
    QCOMPARE(stop.isShort, isShort);
    QVERIFY(stop.reason.isEmpty());
    QCOMPARE(stop, ended[0][0].value<Stop>());
    QVERIFY(!form.floorStops().openStop(0));
}

// A store that cannot be written: told once in the list and the journal
// however many stops fail, and the ticks go on.
void TestFloorStops::unwritableStoreToldOnce()
{
    QVERIFY(QDir().mkdir(QStringLiteral("pilvo-stops.txt"))); // no regular file
    newForm();
    run(0, 20, 3, 6);
    run(21, 40, 24, 27);
    QTRY_VERIFY(testsupport::settled(m_monitor->journalWriter()));
    const QStringList told = listLines().filter(QStringLiteral("Stops cannot be written to"));
    QCOMPARE(told.size(), 1);
    QVERIFY2(told[0].contains(QStringLiteral("pilvo-stops.txt")), qPrintable(told[0]));
    QCOMPARE(readAll(QStringLiteral("pilvo-journal.txt")).count("Stops cannot be written to"), 1);
    QCOMPARE(m_form->lineStatus(0).state, LineState::Running);
}

// A damaged reasons file: its message once in the list, and no reason is
// asked of a stop, however long.
void TestFloorStops::reasonsFileMessage()
{
    testsupport::writeAll(QStringLiteral("pilvo-reasons.txt"), "Material\nTooling:\n");
    MainWindow &form = newForm();
    QCOMPARE(listLines().filter(QStringLiteral("pilvo-reasons.txt")).size(), 1);
    QVERIFY(!form.floorStops().reasons());
    run(0, 80, 5, 200);
    QVERIFY(form.floorStops().openStop(0));
    QVERIFY(!form.floorStops().offeredStop(0, m_now));
}

// A reason given to the open stop goes with it into the store; changed
// after the stop ended, the store takes the change; once the sign's shift
// has started again after the stop's end, the stop is a shift old and a
// reason for it is refused, the store as it was.
void TestFloorStops::reasonUntilShiftOld()
{
    testsupport::writeAll(QStringLiteral("pilvo-reasons.txt"), "short-stop=10\nMaterial\nTooling: Breakdown\n");
    MainWindow &form = newForm();
    FloorStops &stops = form.floorStops();
    QSignalSpy given(&stops, &FloorStops::reasonGiven);
    run(0, 8, 5, 100);
    QVERIFY(stops.openStop(0));
    QVERIFY(!stops.offeredStop(0, m_now)); // not yet the threshold's length
    run(9, 30, 5, 100);
    QVERIFY(stops.offeredStop(0, m_now));
    const QString id = stops.openStop(0)->id;
    QVERIFY(!stops.giveReason(0, QStringLiteral("1@nothing"), QStringLiteral("Material"), m_now));
    QVERIFY(stops.giveReason(0, id, QStringLiteral("Material"), m_now));
    QCOMPARE(stops.openStop(0)->reason, QStringLiteral("Material"));
    run(31, 110, 5, 100);
    QVERIFY(!stops.openStop(0));
    QCOMPARE(stored().size(), size_t(1));
    QCOMPARE(stored().front().reason, QStringLiteral("Material"));

    QVERIFY(stops.giveReason(0, id, QStringLiteral("Tooling: Breakdown"), m_now));
    QTRY_VERIFY(m_monitor->settled());
    QCOMPARE(stored().front().reason, QStringLiteral("Tooling: Breakdown"));
    QCOMPARE(given.size(), 2);

    resetNow();
    QVERIFY(!stops.giveReason(0, id, QStringLiteral("Material"), m_now.addSecs(2)));
    QTRY_VERIFY(m_monitor->settled());
    QCOMPARE(stored().front().reason, QStringLiteral("Tooling: Breakdown"));
    QCOMPARE(given.size(), 2);
}

// The one stop the floor offers of a sign: the open one once it asks,
// else the newest of the shift that ended without a reason (not a short
// one), else the newest with a reason, for a change; nothing of the shift
// before once the sign's shift has started again. The stops are counted
// in the order they began, the open one last.
void TestFloorStops::stopOffered_data()
{
    QTest::addColumn<QList<QPoint>>("downs"); // the Downtime device counts from x to y
    QTest::addColumn<int>("until");           // the last tick
    QTest::addColumn<QList<int>>("given");    // the stops given a reason then
    QTest::addColumn<bool>("reset");          // and then "Reset Now"
    QTest::addColumn<int>("offered");         // -1 for none
    QTest::addColumn<bool>("asks");

    const QList<QPoint> one{{5, 40}};
    const QList<QPoint> two{{5, 40}, {60, 200}};
    QTest::newRow("open, not yet the threshold")
        << QList<QPoint>{{5, 200}} << 15 << QList<int>{} << false << -1 << false;
    QTest::newRow("open, asking") << QList<QPoint>{{5, 200}} << 40 << QList<int>{} << false << 0 << true;
    QTest::newRow("open, given: a change") << QList<QPoint>{{5, 200}} << 40 << QList<int>{0} << false << 0 << false;
    QTest::newRow("ended without a reason") << one << 60 << QList<int>{} << false << 0 << true;
    QTest::newRow("ended, given: a change") << one << 60 << QList<int>{0} << false << 0 << false;
    QTest::newRow("ended, the open one not yet asking") << two << 65 << QList<int>{} << false << 0 << true;
    QTest::newRow("ended, the open one asking") << two << 100 << QList<int>{} << false << 1 << true;
    QTest::newRow("the open one given, the ended not") << two << 100 << QList<int>{1} << false << 0 << true;
    QTest::newRow("both given: the open one to change") << two << 100 << QList<int>{0, 1} << false << 1 << false;
    QTest::newRow("the newest given, an older without")
        << QList<QPoint>{{5, 40}, {50, 80}} << 100 << QList<int>{1} << false << 0 << true;
    QTest::newRow("a short one newer than one without")
        << QList<QPoint>{{5, 40}, {60, 63}} << 90 << QList<int>{} << false << 0 << true;
    QTest::newRow("short alone") << QList<QPoint>{{5, 8}} << 30 << QList<int>{} << false << -1 << false;
    QTest::newRow("short, given") << QList<QPoint>{{5, 8}} << 30 << QList<int>{0} << false << -1 << false;
    QTest::newRow("ended before the shift start") << one << 60 << QList<int>{} << true << -1 << false;
    QTest::newRow("given, ended before the shift start") << one << 60 << QList<int>{0} << true << -1 << false;
    QTest::newRow("open over the shift start") << QList<QPoint>{{5, 200}} << 60 << QList<int>{} << true << -1 << false;
}

void TestFloorStops::stopOffered()
{
    QFETCH(QList<QPoint>, downs);
    QFETCH(int, until);
    QFETCH(QList<int>, given);
    QFETCH(bool, reset);
    QFETCH(int, offered);
    QFETCH(bool, asks);

    testsupport::writeAll(QStringLiteral("pilvo-reasons.txt"), "short-stop=20\nMaterial\nTooling: Breakdown\n");
    MainWindow &form = newForm();
    FloorStops &stops = form.floorStops();
    QSignalSpy ended(&stops, &FloorStops::stopEnded);
    run(0, until, downs);
    std::vector<Stop> seen;
    for (const QList<QVariant> &args : ended)
        seen.push_back(args[0].value<Stop>());
    if (stops.openStop(0))
        seen.push_back(*stops.openStop(0));
    for (const int index : given) {
        QVERIFY(stops.giveReason(0, seen.at(size_t(index)).id, QStringLiteral("Material"), m_now));
        seen.at(size_t(index)).reason = QStringLiteral("Material");
    }
    if (reset)
        resetNow();

    const std::optional<Stop> stop = stops.offeredStop(0, m_now);
    QCOMPARE(stop.has_value(), offered >= 0);
    QCOMPARE(stops.asksReason(0, m_now), asks);
    if (!stop)
        return;
    const Stop &expected = seen.at(size_t(offered));
    QCOMPARE(stop->id, expected.id);
    QCOMPARE(stop->isOpen(), expected.isOpen());
    QCOMPARE(stop->reason, expected.reason);
}

// A reason for a stop that ended without one: a record after the stop's
// own in the store, through the disk writer, the stop read back with it;
// out for the plant link with the stop's end.
void TestFloorStops::endedStopReasonStored()
{
    testsupport::writeAll(QStringLiteral("pilvo-reasons.txt"), "short-stop=20\nMaterial\nTooling: Breakdown\n");
    MainWindow &form = newForm();
    FloorStops &stops = form.floorStops();
    QSignalSpy given(&stops, &FloorStops::reasonGiven);
    QSignalSpy written(&m_monitor->journalWriter(), &DiskWriter::stopRecordWritten);
    run(0, 60, 5, 40);
    QCOMPARE(stored().size(), size_t(1));
    const Stop stop = stored().front();
    QVERIFY(stop.reason.isEmpty());
    QCOMPARE(stops.offeredStop(0, m_now)->id, stop.id);
    written.clear();

    QVERIFY(stops.giveReason(0, stop.id, QStringLiteral("Tooling: Breakdown"), m_now));
    QTRY_COMPARE(written.size(), 1);
    const StopJob job = written[0][0].value<StopJob>();
    QCOMPARE(job.stop.id, stop.id);
    QCOMPARE(job.givenAt, m_now);
    const std::vector<Stop> back = stored();
    QCOMPARE(back.size(), size_t(1));
    QCOMPARE(back.front().id, stop.id);
    QCOMPARE(back.front().end, stop.end);
    QCOMPARE(back.front().reason, QStringLiteral("Tooling: Breakdown"));
    QCOMPARE(readAll(stops.storeFile()).count('\n'), 2); // the stop's record and the reason's
    QCOMPARE(given.size(), 1);
    const Stop published = given[0][0].value<Stop>();
    QCOMPARE(published.id, stop.id);
    QCOMPARE(published.end, stop.end);
    QCOMPARE(published.reason, QStringLiteral("Tooling: Breakdown"));
    // Given, it is offered for a change.
    QCOMPARE(stops.offeredStop(0, m_now)->reason, QStringLiteral("Tooling: Breakdown"));
    QVERIFY(!stops.asksReason(0, m_now));
}

// A reason chosen for the open stop after the shift start cut it (the
// picker open over the start): the first part takes it, and the rest,
// still open, too, so the standstill is not asked twice; a rest that has
// a reason of its own keeps it.
void TestFloorStops::reasonOverShiftStart()
{
    testsupport::writeAll(QStringLiteral("pilvo-reasons.txt"), "short-stop=20\nMaterial\nTooling: Breakdown\n");
    MainWindow &form = newForm();
    FloorStops &stops = form.floorStops();
    run(0, 40, 5, 200);
    const QString first = stops.openStop(0)->id;
    resetNow();
    QVERIFY(stops.openStop(0));
    const QString rest = stops.openStop(0)->id;
    QVERIFY(rest != first);
    QVERIFY(stops.giveReason(0, first, QStringLiteral("Material"), m_now));
    QCOMPARE(stops.openStop(0)->reason, QStringLiteral("Material"));
    QTRY_VERIFY(m_monitor->settled());
    QCOMPARE(stored().size(), size_t(1));
    QCOMPARE(stored().front().id, first);
    QCOMPARE(stored().front().reason, QStringLiteral("Material"));

    QVERIFY(stops.giveReason(0, rest, QStringLiteral("Tooling: Breakdown"), m_now));
    QVERIFY(stops.giveReason(0, first, QStringLiteral("Material"), m_now));
    QCOMPARE(stops.openStop(0)->reason, QStringLiteral("Tooling: Breakdown"));
}

int main(int argc, char *argv[])
{
    PilvoApplication app(argc, argv);
    TestFloorStops t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_floorstops.moc"
