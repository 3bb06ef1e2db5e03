// The journal's lines for devices that come back and lines that go down
// and run again, told from tick to tick.

#include "link/devicestate.h"
#include "link/floorevents.h"

#include <QTest>

#include <array>

namespace {

// Feeds FloorEvents scripted seconds and checks which events it returns and how they are worded.
// In the two scripted tests each character of a script is one tick: it sets the device or line
// state, then update() is called with that second's time, and the returned events are collected
// for comparison with the row. FloorEvents remembers earlier ticks, so each row starts with a new
// object and must run its script in order. The text tests call the static formatting functions
// directly, without ticks.
const QDateTime Start(QDate(2024, 3, 5), QTime(13, 0));
const QString Address = QStringLiteral("127.0.0.1:4000");

} // namespace

// Qt Test runs each slot once per row of the _data slot that bears its name, so a case is added by
// adding a row.
class TestFloorEvents : public QObject
{
    Q_OBJECT

private slots:
    void deviceBack_data();
    void deviceBack();
    void lineChanges_data();
    void lineChanges();
    void texts_data();
    void texts();
};

// The Elapsed device of sign 2 a second at a time: 'L' a reply, 'n' no
// reply, 'g' its worker gave up, 's' a new worker, 'x' disconnected by the
// user; the seconds at which it is told back and after how long.
void TestFloorEvents::deviceBack_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QList<int>>("backAt");
    QTest::addColumn<QList<int>>("awaySeconds");

    QTest::newRow("always live") << "LLLLL" << QList<int>() << QList<int>();
    QTest::newRow("first answer is no return") << "nnnnnnnLL" << QList<int>() << QList<int>();
    // Silent from second 2 to 8 and answering at second 9, so the time away is 9 - 2 = 7 s,
    // counted from the first missed reply.
    QTest::newRow("outage") << "LLnnnnnnnLL" << QList<int>{9} << QList<int>{7};
    // Four missed replies, seconds 2 to 5, are not yet an outage; the five in "two outages" are.
    QTest::newRow("short silence") << "LLnnnnLL" << QList<int>() << QList<int>();
    QTest::newRow("gave up, tried again") << "LLngggsL" << QList<int>{7} << QList<int>{5};
    // A worker that gave up makes the next reply a return, even after only 4 s and with no reply
    // before it. Silence alone does not, as "first answer is no return" shows.
    QTest::newRow("never answered, gave up, tried again") << "nngsL" << QList<int>{4} << QList<int>{4};
    QTest::newRow("disconnected by the user") << "LLxxxxxxxLL" << QList<int>() << QList<int>();
    QTest::newRow("two outages") << "LnnnnnLnnnnnnL" << QList<int>{6, 13} << QList<int>{5, 6};
}

void TestFloorEvents::deviceBack()
{
    QFETCH(QString, script);
    QFETCH(QList<int>, backAt);
    QFETCH(QList<int>, awaySeconds);

    FloorEvents events;
    std::array<DeviceState, 2> devices;
    for (DeviceState &d : devices) {
        d.setAddress(Address);
        d.start();
    }
    // The second device stays live throughout, so the events come from the scripted one.
    devices[1].replied();
    QList<int> told;
    QList<int> away;
    for (int t = 0; t < script.size(); ++t) {
        const QDateTime now = Start.addSecs(t);
        DeviceState &device = devices[0];
        switch (script[t].unicode()) {
        case 'L':
            device.replied();
            break;
        case 'n':
        case 'x':
            device.noReply(now);
            break;
        case 'g':
            device.gaveUp(now);
            break;
        case 's':
            device.start();
            break;
        }
        // The last argument is false while the user has disconnected, which keeps that silence
        // from counting as an outage.
        const QList<FloorEvent> seen = events.update(now, 1, QStringLiteral("Press"), devices, {}, script[t] != u'x');
        for (const FloorEvent &e : seen) {
            QCOMPARE(e.kind, FloorEvent::DeviceBack);
            QCOMPARE(e.sign, 1);
            told << t;
            // "... after 00:00:07"
            const QTime after = QTime::fromString(e.text.section(u' ', -1), QStringLiteral("HH:mm:ss"));
            // QTime holds less than a day, so a script has to keep its outages under 24 hours to
            // be parsed here.
            QVERIFY2(after.isValid(), qPrintable(e.text));
            away << after.msecsSinceStartOfDay() / 1000;
            QVERIFY2(e.text.startsWith(QStringLiteral("Device back: Sign #2 (Press) IP:") + Address + u' '),
                     qPrintable(e.text));
        }
    }
    // Whole lists are compared, so an extra event fails the row just as a missing one does.
    QCOMPARE(told, backAt);
    QCOMPARE(away, awaySeconds);
}

// Sign 1's line a second at a time, 'R', 'D' (down since second 2), 'S',
// 'U', 'x' (Unknown while disconnected); what is told, and when.
void TestFloorEvents::lineChanges_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("told");

    const QString down = QStringLiteral("3 down: Sign 1 down at 13:00");
    QTest::newRow("running") << "RRRR" << QStringList();
    QTest::newRow("down once") << "RRRDDDD" << QStringList{down};
    // Down is first seen at second 3 but began at second 2, so running at second 7 gives 7 - 2 = 5
    // s.
    QTest::newRow("down and running again")
        << "RRRDDDDRR" << QStringList{down, QStringLiteral("7 running: Sign 1 running again at 13:00, down 5 s")};
    QTest::newRow("unread while down is the same down")
        << "RRRDDUUUDDR" << QStringList{down, QStringLiteral("10 running: Sign 1 running again at 13:00, down 8 s")};
    QTest::newRow("stopped ends a down") << "RRRDDSSRR" << QStringList{down};
    // The stop closed the first down, so the second is told again although its start is the same.
    QTest::newRow("down again after a stop")
        << "RRRDDSSDD" << QStringList{down, QStringLiteral("7 down: Sign 1 down at 13:00")};
    QTest::newRow("a disconnect forgets the down") << "RRRDDxxRR" << QStringList{down};
    QTest::newRow("never down") << "UUSSRRSS" << QStringList();
}

void TestFloorEvents::lineChanges()
{
    QFETCH(QString, script);
    QFETCH(QStringList, told);

    FloorEvents events;
    const std::array<DeviceState, 2> devices;
    QStringList seen;
    for (int t = 0; t < script.size(); ++t) {
        // A fresh status each tick: 'U' and 'x' match no case below and leave it at its default.
        LineStatus line;
        switch (script[t].unicode()) {
        case 'R':
            line.state = LineState::Running;
            break;
        case 'D':
            line = {LineState::Down, Start.addSecs(2)};
            break;
        case 'S':
            line.state = LineState::Stopped;
            break;
        }
        for (const FloorEvent &e : events.update(Start.addSecs(t), 0, QString(), devices, line, script[t] != u'x')) {
            QCOMPARE(e.sign, 0);
            QVERIFY(e.kind != FloorEvent::DeviceBack);
            seen << QStringLiteral("%1 %2: %3")
                        .arg(t)
                        .arg(e.kind == FloorEvent::LineDown ? QStringLiteral("down") : QStringLiteral("running"),
                             e.text);
        }
    }
    QCOMPARE(seen, told);
}

void TestFloorEvents::texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    const QDateTime at(QDate(2024, 3, 5), QTime(13, 12, 40));
    // The seconds are cut off, not rounded: 13:05:59 shows as 13:05.
    QTest::newRow("down") << FloorEvents::downText(0, QStringLiteral("Press"), QDateTime(at.date(), QTime(13, 5, 59)))
                          << "Sign 1 (Press) down at 13:05";
    QTest::newRow("down, no name") << FloorEvents::downText(3, QString(), at) << "Sign 4 down at 13:12";
    // 440 s shows as 7 min, the remaining 20 s dropped.
    QTest::newRow("running again") << FloorEvents::runningText(0, QStringLiteral("Press"), at, 7 * 60 + 20)
                                   << "Sign 1 (Press) running again at 13:12, down 7 min";
    QTest::newRow("running again after hours") << FloorEvents::runningText(1, QString(), at, 2 * 3600 + 5 * 60)
                                               << "Sign 2 running again at 13:12, down 2 h 05 min";
    QTest::newRow("running again within a minute")
        << FloorEvents::runningText(1, QString(), at, 45) << "Sign 2 running again at 13:12, down 45 s";
    QTest::newRow("back") << FloorEvents::backText(0, QStringLiteral("Press"), Address, 130)
                          << "Device back: Sign #1 (Press) IP:127.0.0.1:4000 after 00:02:10";
    // Hours run on past a day instead of wrapping: 93661 s is 26:01:01.
    QTest::newRow("back after a day") << FloorEvents::backText(2, QString(), QStringLiteral("plc-7"), 26 * 3600 + 61)
                                      << "Device back: Sign #3 IP:plc-7 after 26:01:01";
}

void TestFloorEvents::texts()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

// No application object is needed, since the times are passed in and nothing waits on an event
// loop.
QTEST_APPLESS_MAIN(TestFloorEvents)
#include "tst_floorevents.moc"
