// What the monitor leaves behind for someone who was not watching: missed
// shift starts, shift-log lines that failed, the journal of every message,
// and the floor's state for the tray.

#include "app/application.h"
#include "link/linksupervisor.h"
#include "link/signlink.h"
#include "model/journal.h"
#include "model/timetext.h"
#include "ui/filenameedit.h"
#include "ui/mainwindow.h"
#include "app/monitor.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "tests/testsupport.h"

namespace {

// Fixed date that init() starts the clock from. The journal stamps expected in
// journalTakesEveryMessage spell it out as 2024-03-05, so a change here has to be made there too.
const QDate Day(2024, 3, 5);

using testsupport::readAll;
using testsupport::TestFloor;

// Builds the expected list line, which the tests compare whole. signNumber counts from 1, while
// setStarts and the "Reset Event" lines use the index from 0, so "2=06:00" goes with
// missed("06:00", 3).
QString missed(const char *hhmm, int signNumber)
{
    return QStringLiteral("Missed shift start %1 for sign %2: not connected, neither reset nor logged")
        .arg(QLatin1String(hhmm))
        .arg(signNumber);
}

} // namespace

// Drives a complete monitor by hand and reads back the traces it leaves: list lines, files,
// notifications and the floor's state. A test with a window first calls newForm(), which builds
// the Monitor over m_floor's signs and lets it read the time from m_now. It then moves m_now,
// ticks the window, and waits for background work before comparing. Settings changed in
// m_floor->signs after newForm() still reach the monitor, and the tests rely on that. control(),
// listLines() and tick() go through m_form, so they need newForm() to have run.
class TestEventTrace : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void missedStarts_data();
    void missedStarts();
    void logFailuresShareOneBox();
    void journalTakesEveryMessage();
    void unwritableJournalIsToldOnce();
    void floorState_data();
    void floorState();
    void trayNotifications();
    void linesAndDevicesTold();
    void trayCountsLinesDown_data();
    void trayCountsLinesDown();

private:
    MainWindow &newForm();
    template<typename T = QWidget>
    T *control(const char *name) const
    {
        return testsupport::control<T>(m_form, QLatin1String(name));
    }
    QStringList listLines() const;
    void tick(const QTime &t);
    void setStarts(const QStringList &starts);

    // Declared before m_monitor, which is built over this floor's signs, so that destruction in
    // reverse order also ends the monitor first.
    std::unique_ptr<TestFloor> m_floor;
    std::unique_ptr<Monitor> m_monitor;
    // Not owned: it points at the window that m_monitor holds and is null until newForm() has run.
    MainWindow *m_form = nullptr;
    // The clock function reads this on each call, so assigning to it moves the program's time at
    // once, with no real waiting.
    QDateTime m_now;
};

void TestEventTrace::init()
{
    m_floor = std::make_unique<TestFloor>();
    QVERIFY(m_floor->isValid());
    // Noon is the starting time; linesAndDevicesTold counts its seconds from the same moment.
    m_now = QDateTime(Day, QTime(12, 0));
}

void TestEventTrace::cleanup()
{
    // Torn down in the order of dependence: the pointer into the monitor, then the monitor, then
    // the floor whose signs it works on.
    m_form = nullptr;
    m_monitor.reset();
    m_floor.reset();
}

// A window on the test's clock; only the test ticks it.
MainWindow &TestEventTrace::newForm()
{
    m_monitor = std::make_unique<Monitor>(m_floor->signs);
    // The lambda captures this and not a copy of the time, so later changes of m_now are seen. The
    // clock is set before the first tick, so no tick runs on the real time.
    m_monitor->setClock([this] { return m_now; });
    m_form = &m_monitor->window();
    // The waits in the tests run the event loop. With this timer running, they would let in ticks
    // that no step asked for.
    control<QTimer>("tickTimer")->stop();
    return *m_form;
}

QStringList TestEventTrace::listLines() const
{
    QStringList lines;
    // Copies the texts top to bottom. New messages are appended, so last() is the newest one.
    const auto *list = control<QListWidget>("messageList");
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}

void TestEventTrace::tick(const QTime &t)
{
    // The time of day changes but the date and UTC offset stay. Crossing midnight therefore takes
    // a "next day" step before the tick, as in the 23:59 row.
    m_now.setTime(t);
    m_form->tick();
    // Stopped again in case the tick has started it; the wait below would otherwise let it fire.
    control<QTimer>("tickTimer")->stop();
    // The shift lines of the tick written, and their resets asked for.
    QTRY_VERIFY(m_monitor->settled());
}

// "b=HH:MM", b the sign's index.
void TestEventTrace::setStarts(const QStringList &starts)
{
    // Counts the start slots already filled for each of the four signs, so b must be 0 to 3. With
    // "0=06:00" and "0=07:00", sign 0 gets 06:00 in startMinutes[0] and 07:00 in startMinutes[1].
    // Slots that are not named keep their value.
    QList<int> used(4);
    for (const QString &s : starts) {
        const int sign = s.section(u'=', 0, 0).toInt();
        m_floor->signs[sign].config.startMinutes[used[sign]++] = hhmmToMinutes(s.section(u'=', 1));
    }
}

// Steps: "HH:MM:SS" ticks at that time, "HH:MM:SS-HH:MM:SS" every second
// from one to the other, "connect" and "disconnect" click those buttons,
// "next day" moves the clock a day on.
void TestEventTrace::missedStarts_data()
{
    QTest::addColumn<QStringList>("starts");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("missedLines");
    QTest::addColumn<QStringList>("events");

    // The ticks run on to 06:01:30 and still one line is expected: a start is told once, after its
    // minute is over.
    QTest::newRow("disconnected through its minute")
        << QStringList{"2=06:00"} << QStringList{"05:59:59", "06:00:00-06:00:59", "06:01:00", "06:01:01-06:01:30"}
        << QStringList{missed("06:00", 3)} << QStringList{};
    // The event names the sign by its index, hence "2" and not "3".
    QTest::newRow("connected: the usual event")
        << QStringList{"2=06:00"} << QStringList{"connect", "05:59:59", "06:00:00-06:00:59", "06:01:00"}
        << QStringList{} << QStringList{"2"};
    QTest::newRow("two signs with the same start")
        << QStringList{"1=06:00", "3=06:00"} << QStringList{"06:00:00-06:00:59", "06:01:00-06:01:05"}
        << QStringList{missed("06:00", 2), missed("06:00", 4)} << QStringList{};
    // Ten seconds of the minute pass disconnected, but the tick at 06:00:30 finds the monitor
    // connected, which is enough for the event.
    QTest::newRow("connected within the minute")
        << QStringList{"1=06:00"} << QStringList{"06:00:00-06:00:10", "connect", "06:00:30", "06:01:00"}
        << QStringList{} << QStringList{"1"};
    // The clock still reads 06:00:10 at the click, but the next tick comes at 06:01:00. No tick
    // within the minute saw a connection, so the start counts as missed.
    QTest::newRow("connected a minute late")
        << QStringList{"1=06:00"} << QStringList{"06:00:10", "connect", "06:01:00", "06:01:01"}
        << QStringList{missed("06:00", 2)} << QStringList{};
    // Once the event has been raised at 06:00:00, the 59 disconnected ticks that follow must not
    // turn the same start into a missed one.
    QTest::newRow("disconnected after its event")
        << QStringList{"0=06:00"} << QStringList{"connect", "06:00:00", "disconnect", "06:00:01-06:00:59", "06:01:00"}
        << QStringList{} << QStringList{"0"};
    // No tick lies between 06:00:00 and 07:00:00, so nothing gets a chance to clear what the first
    // event left behind. The second start must still be judged by itself.
    QTest::newRow("an hour later, still latched from the last event")
        << QStringList{"0=06:00", "0=07:00"} << QStringList{"connect", "06:00:00", "disconnect", "07:00:00", "07:01:00"}
        << QStringList{missed("07:00", 1)} << QStringList{"0"};
    // The second pass through 06:00:30 and 06:01:00 has the same date, so the start already told
    // stays silent.
    QTest::newRow("once a day, also when the clock goes back")
        << QStringList{"0=06:00"} << QStringList{"06:00:30", "06:01:00", "06:00:30", "06:01:00"}
        << QStringList{missed("06:00", 1)} << QStringList{};
    // The same ticks as in the row above, but on a new date, so the line is expected twice.
    QTest::newRow("the next day again") << QStringList{"0=06:00"}
                                        << QStringList{"06:00:30", "06:01:00", "next day", "06:00:30", "06:01:00"}
                                        << QStringList{missed("06:00", 1), missed("06:00", 1)} << QStringList{};
    // The minute after 23:59 belongs to the next date. A comparison by time of day alone would not
    // see that 00:00:00 comes after it.
    QTest::newRow("the last minute of the day")
        << QStringList{"0=23:59"} << QStringList{"23:59:30", "next day", "00:00:00"} << QStringList{missed("23:59", 1)}
        << QStringList{};
}

void TestEventTrace::missedStarts()
{
    QFETCH(QStringList, starts);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, missedLines);
    QFETCH(QStringList, events);

    newForm();
    control<FilenameEdit>("csvFileEdit")->setText(QStringLiteral("shift.csv"));
    setStarts(starts);
    // Made before the first step, since a spy records only what is raised after its construction.
    QSignalSpy notices(m_form, &MainWindow::notificationRaised);

    const auto timeOf = [](const QString &s) { return QTime::fromString(s, QStringLiteral("HH:mm:ss")); };
    for (const QString &step : steps) {
        // The words are tested before the '-' of a range, and whatever is left is read as a single
        // time.
        if (step == u"connect")
            control<QPushButton>("connectButton")->click();
        else if (step == u"disconnect")
            control<QPushButton>("disconnectButton")->click();
        else if (step == u"next day")
            m_now = m_now.addDays(1);
        else if (step.contains(u'-')) {
            // Both ends are included, so "06:00:00-06:00:59" makes 60 ticks. A range has to end
            // before 23:59:59, because addSecs wraps to 00:00:00 and t would never pass last.
            const QTime last = timeOf(step.section(u'-', 1));
            for (QTime t = timeOf(step.section(u'-', 0, 0)); t <= last; t = t.addSecs(1))
                tick(t);
        } else {
            tick(timeOf(step));
        }
    }

    // The text after this prefix is the sign's index, which is the form the events column has.
    const QString event = QStringLiteral("Reset Event for SB#");
    QStringList raised;
    for (const QString &line : listLines()) {
        if (line.startsWith(event))
            raised << line.mid(event.size());
    }
    // Compared as whole lists, so a line too many, too few or out of order fails the row.
    QCOMPARE(listLines().filter(QStringLiteral("Missed shift start")), missedLines);
    QCOMPARE(raised, events);
    // A missed start is neither logged nor reset.
    QCOMPARE(readAll(QStringLiteral("shift.csv")).count('\n'), events.size());
    // All four signs are checked, so a reset owed to a sign without an event fails too. A later
    // disconnect does not cancel it: the row "disconnected after its event" still expects sign 0
    // to be owed one.
    for (int b = 0; b < 4; ++b)
        QCOMPARE(m_monitor->supervisor().snapshot().signs[b][0].resetOwed, events.contains(QString::number(b)));
    // Each also pops up.
    QStringList popped;
    // Argument 1 of the signal is the text; argument 0 is the title.
    for (const QList<QVariant> &n : notices)
        popped << n.at(1).toString();
    // Equality also shows that the ordinary events raised no notification.
    QCOMPARE(popped, missedLines);
    QVERIFY(m_floor->reports.isEmpty());
}

// Two signs fail in one minute while the first box is still open: one box,
// with the program's title and the file error, and a line for each sign.
// A later start with a good file logs as usual.
void TestEventTrace::logFailuresShareOneBox()
{
    newForm();
    // A folder used as the log file: it exists but cannot be opened for writing, which makes the
    // shift log fail.
    QVERIFY(QDir().mkdir(QStringLiteral("logs")));
    auto *field = control<FilenameEdit>("csvFileEdit");
    field->setText(QStringLiteral("logs"));
    // The third entry lands in the second slot of index 2, which gives that sign a later start for
    // the good file at the end.
    setStarts({"1=06:00", "2=06:00", "2=06:01"});
    control<QPushButton>("connectButton")->click();
    tick(QTime(5, 59, 59));

    // The real box, not the test's reporter.
    ErrorReport::setReporter({});
    QStringList boxes;
    bool secondTickDone = false;
    // The message box runs its own event loop inside tick(), so the test's next statement is not
    // reached while it is open. This timer fires inside that loop and acts from there.
    QTimer watcher;
    watcher.setInterval(20);
    connect(&watcher, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // The mark sits on the box itself. A box polled many times at 20 ms is counted once, and a
        // new box, having no such property, counts as unseen.
        if (!box->property("seen").toBool()) {
            box->setProperty("seen", true);
            boxes << box->windowTitle() + u'|' + box->text();
            if (boxes.size() == 1) {
                // While it is open, the next tick finds sign 3 failing too.
                QTimer::singleShot(0, this, [&] {
                    m_now.setTime(QTime(6, 0, 1));
                    m_form->tick();
                    secondTickDone = true;
                });
                return;
            }
        }
        // A second box is closed at once, so that the test goes on.
        if (secondTickDone || boxes.size() > 1)
            box->button(QMessageBox::Ok)->click();
    });
    watcher.start();
    // The window is ticked directly here and in the watcher, since the helper tick() would start
    // waiting for the monitor to settle while the box is still open.
    m_now.setTime(QTime(6, 0, 0));
    // Queued, so the tick starts from the event loop of the wait below, with the watcher already
    // running.
    QMetaObject::invokeMethod(
        m_form, [this] { m_form->tick(); }, Qt::QueuedConnection);
    // All three matter: the second tick has returned, no box is left open, and background work is
    // finished. Earlier, the list and the snapshot could still change.
    QTRY_VERIFY(secondTickDone && !QApplication::activeModalWidget() && m_monitor->settled());
    watcher.stop();
    control<QTimer>("tickTimer")->stop();

    // A second box would have added a second entry, so this proves that the failures shared one.
    QCOMPARE(boxes, QStringList{"Pilvo|File access denied."});
    const QString file = QDir::toNativeSeparators(m_floor->filePath(QStringLiteral("logs")));
    QCOMPARE(listLines().filter(QStringLiteral("Shift log ")),
             (QStringList{QStringLiteral("Shift log %1 not written for sign 2 (start 06:00): File access denied. No "
                                         "reset sent.")
                              .arg(file),
                          QStringLiteral("Shift log %1 not written for sign 3 (start 06:00): File access denied. No "
                                         "reset sent.")
                              .arg(file)}));
    // A line that could not be logged must not lead to a reset, on either channel of either sign.
    const BoardSnapshot board = m_monitor->supervisor().snapshot();
    for (int b : {1, 2})
        QVERIFY(!board.signs[b][0].resetOwed && !board.signs[b][1].resetOwed);
    QCOMPARE(m_form->floorState(), FloorState::ShiftLogFailing);

    field->setText(QStringLiteral("shift.csv"));
    tick(QTime(6, 1, 0));
    // One more tick in the same minute. The event for SB#2 must still be the last line, so the
    // start does not bring anything further.
    tick(QTime(6, 1, 1));
    QCOMPARE(listLines().last(), QStringLiteral("Reset Event for SB#2"));
    QCOMPARE(listLines().filter(QStringLiteral("Shift log ")).size(), 2);
    // The log file has the sign's number, 3, where the event line has its index, 2.
    QVERIFY(readAll(QStringLiteral("shift.csv")).startsWith("3,"));
    const SignSnapshot sign3 = m_monitor->supervisor().snapshot().signs[2];
    QVERIFY(sign3[0].resetOwed && sign3[1].resetOwed);
    // One successful write is enough to end the failing state that was checked above.
    QCOMPARE(m_form->floorState(), FloorState::AllLive);
}

void TestEventTrace::journalTakesEveryMessage()
{
    MainWindow &form = newForm();
    // A fixed offset of 3600 seconds makes the stamps end in +01:00 whatever time zone the machine
    // is in. It is set after newForm(), which works because the clock reads m_now afresh.
    m_now = QDateTime(Day, QTime(6, 0, 5), Qt::OffsetFromUTC, 3600);
    form.addMessage(false, QStringLiteral("first"));
    setStarts({"0=06:00"});
    control<QPushButton>("connectButton")->click(); // "Connecting to Scoreboards"
    control<FilenameEdit>("csvFileEdit")->setText(QStringLiteral("shift.csv"));
    // Moves the clock on one second, so the last stamp differs from the two before it, which share
    // 06:00:05.
    tick(QTime(6, 0, 6));

    QCOMPARE(form.journal().fileName(), m_floor->filePath(QStringLiteral("pilvo-journal.txt")));
    const QByteArray end = EventJournal::lineEnd();
    // The whole file is compared, so a lost, repeated or reordered message fails. The line end
    // comes from the journal itself, which keeps the test independent of the platform.
    QCOMPARE(readAll(QStringLiteral("pilvo-journal.txt")),
             "2024-03-05T06:00:05+01:00 first" + end + "2024-03-05T06:00:05+01:00 Connecting to Scoreboards" + end
                 + "2024-03-05T06:00:06+01:00 Reset Event for SB#0" + end);
    // The list shows the same messages in the same order, without the time stamps.
    QCOMPARE(listLines(), (QStringList{"first", "Connecting to Scoreboards", "Reset Event for SB#0"}));
    QVERIFY(m_floor->reports.isEmpty());
}

void TestEventTrace::unwritableJournalIsToldOnce()
{
    // A folder where the file would be.
    QVERIFY(QDir().mkdir(QStringLiteral("pilvo-journal.txt")));
    // The folder is in place before the monitor is built, so no earlier write can have succeeded.
    MainWindow &form = newForm();
    for (int i = 0; i < 3; ++i)
        form.addMessage(false, QStringLiteral("m%1").arg(i));

    // The writer tells once it has tried.
    QTRY_COMPARE(listLines().size(), 4);
    // Waits for the remaining work before the list is read again; a second notice would have
    // arrived by then and made the count five.
    QTRY_VERIFY(m_monitor->settled());
    const QStringList lines = listLines();
    // The three messages are added without a return to the event loop, and the writer's notice
    // comes after them as the fourth line.
    QCOMPARE(lines.mid(0, 3), (QStringList{"m0", "m1", "m2"}));
    const QString notice = QStringLiteral("Journal %1 cannot be written: ")
                               .arg(QDir::toNativeSeparators(m_floor->filePath(QStringLiteral("pilvo-journal.txt"))));
    // The reason after the colon is left out of the comparison; the full line is printed if the
    // check fails.
    QVERIFY2(lines[3].startsWith(notice), qPrintable(lines[3]));
    QCOMPARE(listLines().size(), 4);     // once
    QVERIFY(m_floor->reports.isEmpty()); // no box: the monitor goes on
}

// Devices: "b.c" configured; "b.c live" configured and answering.
void TestEventTrace::floorState_data()
{
    QTest::addColumn<bool>("connect");
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<bool>("logFails");
    QTest::addColumn<FloorState>("state");

    QTest::newRow("disconnected") << false << QStringList{"0.0", "0.1"} << false << FloorState::Disconnected;
    QTest::newRow("every device live") << true << QStringList{"0.0 live", "2.1 live"} << false << FloorState::AllLive;
    // Device 2.1 has an address but gets neither a phase nor a reading, and that alone takes the
    // floor out of AllLive.
    QTest::newRow("one not answering") << true << QStringList{"0.0 live", "2.1"} << false
                                       << FloorState::SomeStaleOrGivenUp;
    // A failing log outranks live devices here, and in the next row it outranks being
    // disconnected.
    QTest::newRow("shift log failing") << true << QStringList{"0.0 live"} << true << FloorState::ShiftLogFailing;
    QTest::newRow("shift log failing, disconnected since")
        << false << QStringList{"0.0"} << true << FloorState::ShiftLogFailing;
}

void TestEventTrace::floorState()
{
    QFETCH(bool, connect);
    QFETCH(QStringList, devices);
    QFETCH(bool, logFails);
    QFETCH(FloorState, state);

    MainWindow &form = newForm();
    LinkSupervisor &links = m_monitor->supervisor();
    // The failure is produced before the final connection state is set up, so ShiftLogFailing has
    // to outlast the disconnect and, in one row, a new connect.
    if (logFails) {
        // "Reset Now" with no file chosen.
        control<QPushButton>("connectButton")->click();
        // The failure of the click is expected to end up in m_floor->reports, which the next line
        // waits for, so no box holds up the test.
        ErrorReport::guard([this] { control<QPushButton>("Button1")->click(); });
        QTRY_COMPARE(m_floor->reports.size(), 1);
        control<QPushButton>("disconnectButton")->click();
    }
    // Addresses after the connect: no worker is started for them.
    if (connect)
        control<QPushButton>("connectButton")->click();
    for (const QString &d : devices) {
        // "2.1 live" splits into sign 2 and "1 live"; the inner section cuts at the blank and
        // leaves channel 1.
        const int sign = d.section(u'.', 0, 0).toInt();
        const int channel = d.section(u'.', 1, 1).section(u' ', 0, 0).toInt();
        m_floor->signs[sign].config.setAddress(channel, QStringLiteral("127.0.0.1"));
        if (d.endsWith(u"live")) {
            // The supervisor is told directly what a worker would tell it, so no device has to
            // answer on the network.
            links.setDevicePhase(sign, channel, DevicePhase::Connected);
            links.storeReading(sign, channel, SignLink::secondsOf("000105"));
        }
    }
    // Ticked once after the supervisor has been filled, so that the window works from the new
    // phases and readings.
    form.tick();
    QCOMPARE(form.floorState(), state);
}

void TestEventTrace::trayNotifications()
{
    MainWindow &form = newForm();
    QSignalSpy notices(&form, &MainWindow::notificationRaised);
    m_floor->signs[1].config.setAddress(1, QStringLiteral("10.0.0.7:2323"));
    // Emitted by the test in place of real connection attempts. Index 1 and channel 1 come out as
    // "Sign 2" and "UpTime device" in the text. The spy is read without a wait, so the
    // notification has to be raised during the emit.
    emit m_monitor->supervisor().deviceGaveUp(1, 1);
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices[0][0].toString(), QStringLiteral("Device gave up"));
    QCOMPARE(notices[0][1].toString(),
             QStringLiteral("Sign 2, UpTime device 10.0.0.7:2323: no connection after every attempt"));
    // Offscreen has no tray: nothing is made.
    QCOMPARE(form.trayIcon() != nullptr, QSystemTrayIcon::isSystemTrayAvailable());

    // Asked for from the tray, a minimised window comes back.
    form.show();
    // The window has to be on screen before it is minimised. Window states change through the
    // platform, so the checks after this poll for them.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.showMinimized();
    QTRY_VERIFY(form.isMinimized());
    form.bringToFront();
    QTRY_VERIFY(!form.isMinimized());
    QVERIFY(form.isVisible());
}

// Sign 1's line goes down and runs again, sign 2's Elapsed device falls
// silent and answers again: each told once in the list and the journal,
// the down in a notification too; the group shows the state meanwhile.
void TestEventTrace::linesAndDevicesTold()
{
    MainWindow &form = newForm();
    QSignalSpy notices(&form, &MainWindow::notificationRaised);
    LinkSupervisor &links = m_monitor->supervisor();
    // Connected before the addresses are set, so that no worker starts and overwrites the readings
    // stored below.
    control<QPushButton>("connectButton")->click();
    m_floor->signs[0].name = QStringLiteral("Press");
    for (int b = 0; b < 2; ++b) {
        for (int channel = 0; channel < 2; ++channel) {
            m_floor->signs[b].config.setAddress(channel, QStringLiteral("127.0.0.1"));
            // As the worker tells it.
            links.setDeviceAddress(b, channel, QStringLiteral("127.0.0.1"));
            links.setDevicePhase(b, channel, DevicePhase::Connected);
        }
    }
    const QLabel *state = control<QLabel>("lineState1");
    QStringList states;
    const QDateTime start(Day, QTime(12, 0));
    // One tick for each second from 12:00:00 to 12:00:24.
    for (int t = 0; t < 25; ++t) {
        // The clamp holds the value at 600 up to t = 4, raises it by one a second from 601 at t =
        // 5 to 611 at t = 15, and then keeps it at 611.
        m_now = start.addSecs(t);
        // Sign 1's Downtime device counts from second 5 to 15.
        const qint32 downtime = 600 + std::clamp(t - 4, 0, 11);
        links.storeReading(0, 0, 3600 + t);
        // Stored next to a channel 0 that rises throughout, so this channel's counting and
        // stopping is what tells the line's states apart.
        links.storeReading(0, 1, downtime);
        // Sign 2's Elapsed device is silent from second 3 to 11.
        links.storeReading(1, 0, t >= 3 && t <= 11 ? std::nullopt : std::optional<qint32>(7200 + t));
        // A steady reading keeps sign 2's other device answering, so its Elapsed device is the one
        // reported as back.
        links.storeReading(1, 1, 60);
        form.tick();
        control<QTimer>("tickTimer")->stop();
        // Records the label when it changes, so 25 ticks shrink to the sequence of states.
        if (states.isEmpty() || states.last() != state->text())
            states << state->text();
    }
    QCOMPARE(states, (QStringList{"Unknown", "Running", "Down", "Running"}));
    // In order of time. The device is silent at t = 3 and answers again at t = 12, hence 00:00:09.
    // Sign 1 runs again after that, so its line comes last.
    const QStringList told{QStringLiteral("Sign 1 (Press) down at 12:00"),
                           QStringLiteral("Device back: Sign #2 IP:127.0.0.1 after 00:00:09"),
                           QStringLiteral("Sign 1 (Press) running again at 12:00, down 14 s")};
    // Just the end of the list is compared, because connecting has put its own message there
    // earlier.
    QTRY_COMPARE(listLines().mid(listLines().size() - 3), told);
    // The journal is written in the background; without this wait the file might be read before
    // the last lines are in it.
    QTRY_VERIFY(testsupport::settled(m_monitor->journalWriter()));
    const QByteArray journal = readAll(QStringLiteral("pilvo-journal.txt"));
    for (const QString &line : told)
        QCOMPARE(journal.count(line.toUtf8()), 1);
    // The device's return and the line's restart go to the list and the journal but raise no
    // notification.
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices[0][0].toString(), QStringLiteral("Line down"));
    QCOMPARE(notices[0][1].toString(), told[0]);
    QCOMPARE(form.lineStatus(0).state, LineState::Running);
}

void TestEventTrace::trayCountsLinesDown_data()
{
    QTest::addColumn<int>("linesDown");
    QTest::addColumn<QString>("detail");
    // With no line down that part is left out altogether; the other rows tell the singular "line"
    // from the plural "lines".
    QTest::newRow("none") << 0 << "7 of 8 devices live";
    QTest::newRow("one") << 1 << "7 of 8 devices live, 1 line down";
    QTest::newRow("three") << 3 << "7 of 8 devices live, 3 lines down";
}

void TestEventTrace::trayCountsLinesDown()
{
    QFETCH(int, linesDown);
    QFETCH(QString, detail);
    // A static function of three numbers, so this test needs no window and never calls newForm().
    QCOMPARE(FloorNotices::detailText(7, 8, linesDown), detail);
}

int main(int argc, char *argv[])
{
    // Constructed before the test object and destroyed after it, since widgets need a living
    // application.
    PilvoApplication app(argc, argv);
    TestEventTrace t;
    // qExec returns the number of failed tests, which becomes the exit status: 0 when all have
    // passed.
    return QTest::qExec(&t, argc, argv);
}
#include "tst_eventtrace.moc"
