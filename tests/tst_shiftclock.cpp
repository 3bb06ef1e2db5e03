// The shift clock in the window: the start times, the latch, the lines and
// their resets through the disk writer, the lines that fail, the starts
// missed while disconnected.

#include "tests/formsuite.h"

using namespace formsuite;
using testsupport::readAll;
using testsupport::TestFloor;

// Drives the window's shift clock with chosen times and follows each start from the tick to its
// message, its line in the log file and the resets owed to the sign. The base suite supplies the
// form, the monitor and the links that the tests share, and newForm comes first because the start
// times, readings and controls are set on what it leaves behind. A test then fills in start
// minutes and a file name, connects, and ticks second by second. List lines count signs from 0,
// while the log file and the failure messages count them from 1.
class TestShiftClock : public FormSuite
{
    Q_OBJECT

private slots:
    // Both are declared again here as private slots, which is what Qt Test looks for; it calls
    // them before and after each data row, not once per test function.
    void init() { FormSuite::init(); }
    void cleanup() { FormSuite::cleanup(); }

    void clockWhileDisconnected();
    void shiftClock_data();
    void shiftClock();
    void logFailure();
    void failingStartOncePerMinute_data();
    void failingStartOncePerMinute();
};

// ---------------------------------------------------------------- shift clock

void TestShiftClock::clockWhileDisconnected()
{
    newForm();
    // Start times are minutes since midnight, so these two are 00:00 and 23:59, adjacent minutes
    // on either side of the change of day.
    m_floor->signs[0].config.startMinutes[0] = 0;
    m_floor->signs[0].config.startMinutes[1] = 23 * 60 + 59;
    // 61 seconds in the second counter of sign 1 must show as 00:01:01 in Edit4, connected or not.
    m_links->storeReading(1, 1, 61);
    tick(QTime(23, 59, 59));
    QCOMPARE(m_form->statusPanelText(1), QStringLiteral("23:59:59"));
    QCOMPARE(control<QLineEdit>("Edit4")->text(), QStringLiteral("00:01:01"));
    tick(QTime(0, 0, 0));
    QCOMPARE(m_form->statusPanelText(1), QStringLiteral("0:00:00"));
    // This tick also leaves the minute 00:00. A missed start is told only once its minute is over,
    // so without it the second message below would not be there yet.
    tick(QTime(9, 5, 7));
    QCOMPARE(m_form->statusPanelText(1), QStringLiteral("9:05:07"));
    // No event, but each start that passed is told once, after its minute.
    QCOMPARE(listLines(),
             (QStringList{"Missed shift start 23:59 for sign 1: not connected, neither reset nor logged",
                          "Missed shift start 00:00 for sign 1: not connected, neither reset nor logged"}));
    // A start missed while disconnected raises no event, and so must not latch the sign either.
    QVERIFY(!m_monitor->shiftClock().isLatched(0));
    QVERIFY(!timer()->isActive()); // left as it was
}

// Steps: "HH:MM:SS" ticks at that time, "reset b" clicks sign b's "Reset
// Now", "connect" and "disconnect" click those buttons. Fired lists, per
// step, the signs whose event was raised in it.
void TestShiftClock::shiftClock_data()
{
    QTest::addColumn<QStringList>("starts");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("fired");

    // The event comes with the first tick inside the minute and latches the sign, so the later
    // ticks of 06:00 raise nothing.
    QTest::newRow("once in its minute") << QStringList{"2=06:00"}
                                        << QStringList{"connect",  "05:59:59", "06:00:00", "06:00:01",
                                                       "06:00:59", "06:01:00", "06:01:01"}
                                        << QStringList{"", "", "2", "", "", "", ""};
    // The starts are given with sign 1 first, yet the events must come as 0,1: the order is that
    // of the signs, not that of the settings.
    QTest::newRow("two signs in one tick, in sign order")
        << QStringList{"1=06:00", "0=06:00", "3=07:00"} << QStringList{"connect", "06:00:05", "06:00:06"}
        << QStringList{"", "0,1", ""};
    // The tick at 06:01:00 finds the sign still latched from 06:00 and only releases it; the
    // second start therefore fires one tick later, at 06:01:01.
    QTest::newRow("consecutive start minutes")
        << QStringList{"2=06:00", "2=06:01"}
        << QStringList{"connect", "06:00:10", "06:00:40", "06:01:00", "06:01:01", "06:01:30"}
        << QStringList{"", "2", "", "", "2", ""};
    // The tick at 06:00:10 comes before the connection and must not use up the start: it still
    // fires at 06:00:30, inside the same minute.
    QTest::newRow("connected at 6:00:30")
        << QStringList{"1=06:00"} << QStringList{"06:00:10", "connect", "06:00:30", "06:00:31"}
        << QStringList{"", "", "1", ""};
    // Connecting does not fire by itself, and the first connected tick is already outside 06:00,
    // so this start is lost.
    QTest::newRow("connected at 6:01") << QStringList{"1=06:00"}
                                       << QStringList{"06:00:10", "connect", "06:01:00", "06:01:01"}
                                       << QStringList{"", "", "", ""};
    // Reset Now latches the sign just as a start does. Pressed at 05:59:59, it makes the tick at
    // 06:00:00 a mere release, and the start follows at 06:00:01.
    QTest::newRow("Reset Now before the minute's first tick")
        << QStringList{"2=06:00"} << QStringList{"connect", "05:59:59", "reset 2", "06:00:00", "06:00:01", "06:00:02"}
        << QStringList{"", "", "2", "", "2", ""};
    // Here the latch is set in 06:00, holds through 06:00:30 and is released at 06:01:00, so the
    // 06:01 start fires at 06:01:01.
    QTest::newRow("Reset Now after the minute's first tick")
        << QStringList{"2=06:01"} << QStringList{"connect", "06:00:00", "reset 2", "06:00:30", "06:01:00", "06:01:01"}
        << QStringList{"", "", "2", "", "", "2"};
    // The latch holds back ticks, not the button: two presses in one minute give two events, while
    // the tick that follows gives none.
    QTest::newRow("Reset Now twice") << QStringList{}
                                     << QStringList{"connect", "06:00:00", "reset 1", "reset 1", "06:00:01"}
                                     << QStringList{"", "", "1", "1", ""};
    // Neither disconnecting nor connecting clears the latch. The tick at 07:00:10 spends itself on
    // releasing it, and as no second tick falls inside 07:00, that start raises no event.
    QTest::newRow("still latched when reconnected an hour later")
        << QStringList{"0=06:00", "0=07:00"}
        << QStringList{"connect", "06:00:00", "disconnect", "connect", "07:00:10", "07:01:00", "07:01:01"}
        << QStringList{"", "0", "", "", "", "", ""};
    // 24:00 is taken as no start time, so it must match neither midnight nor the last minute of
    // the day.
    QTest::newRow("no start time") << QStringList{"0=24:00"} << QStringList{"connect", "00:00:00", "23:59:59"}
                                   << QStringList{"", "", ""};
}

void TestShiftClock::shiftClock()
{
    QFETCH(QStringList, starts);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, fired);
    // The loop below reads fired by the step's index, so a row with lists of unequal length has to
    // stop here.
    QCOMPARE(fired.size(), steps.size());

    newForm();
    // Each line on the disk is told, with the sign and the readings it holds.
    QSignalSpy told(&m_monitor->shiftClock(), &ShiftClock::shiftLogged);
    // Each sign gets its own elapsed time, 100 to 103, so that an entry told with another sign's
    // reading shows up below.
    for (int b = 0; b < 4; ++b)
        m_links->storeReading(b, 0, 100 + b);
    control<FilenameEdit>("csvFileEdit")->setText(QStringLiteral("shift.csv"));
    // Counts the start slots already filled for each sign: "2=06:00" followed by "2=06:01" fills
    // slots 0 and 1 of sign 2.
    QList<int> used(4);
    for (const QString &s : starts) {
        const int sign = s.section(u'=', 0, 0).toInt();
        m_floor->signs[sign].config.startMinutes[used[sign]++] = hhmmToMinutes(s.section(u'=', 1));
    }

    const QString event = QStringLiteral("Reset Event for SB#");
    QStringList allFired;
    for (int i = 0; i < steps.size(); ++i) {
        const QString &step = steps[i];
        // The list keeps growing through the run; only the lines added after this point belong to
        // the step.
        const qsizetype before = listLines().size();
        if (step == u"connect")
            control<QPushButton>("connectButton")->click();
        else if (step == u"disconnect")
            control<QPushButton>("disconnectButton")->click();
        else if (step.startsWith(u"reset "))
            control<QPushButton>(("Button" + QByteArray::number(2 * step.mid(6).toInt() + 1)).constData())->click();
        else
            tick(QTime::fromString(step, QStringLiteral("HH:mm:ss")));
        // The log line is written apart from the tick, so the step has to settle before its
        // messages are read and the next one starts.
        QTRY_VERIFY(m_monitor->settled());

        QStringList signs;
        for (const QString &m : listLines().mid(before)) {
            if (m.startsWith(event))
                signs << m.mid(event.size());
        }
        QVERIFY2(signs.join(u',') == fired[i],
                 qPrintable(QStringLiteral("step %1 (%2) fired \"%3\"").arg(i).arg(step, signs.join(u','))));
        allFired << signs;
    }

    // One log line per event, for the sign number; both resets raised.
    QStringList logged;
    // The first field holds the sign counted from 1, so a line starting with 3 is compared as sign
    // 2. The split leaves an empty piece after the last line end, which is skipped.
    for (const QByteArray &line : readAll(QStringLiteral("shift.csv")).split('\n')) {
        if (!line.isEmpty())
            logged << QString::number(line.split(',').value(0).toInt() - 1);
    }
    QCOMPARE(logged, allFired);
    QStringList toldSigns;
    for (const QList<QVariant> &args : std::as_const(told)) {
        const auto entry = args.at(0).value<ShiftEntry>();
        toldSigns << QString::number(entry.sign);
        QCOMPARE(entry.elapsedSeconds, 100 + entry.sign);
        QVERIFY(entry.at.isValid());
    }
    QCOMPARE(toldSigns, allFired);
    const BoardSnapshot board = m_links->snapshot();
    // A written line owes a reset to both counters of its sign; signs without an event must owe
    // none.
    for (int b = 0; b < 4; ++b) {
        const bool raised = allFired.contains(QString::number(b));
        QCOMPARE(board.signs[b][0].resetOwed, raised);
        QCOMPARE(board.signs[b][1].resetOwed, raised);
    }
    QVERIFY(m_floor->reports.isEmpty());
}

void TestShiftClock::logFailure()
{
    newForm();
    // A folder under the chosen name makes the log impossible to open, which gives "File access
    // denied." below.
    QVERIFY(QDir().mkdir(QStringLiteral("logs")));
    auto *field = control<FilenameEdit>("csvFileEdit");
    field->setText(QStringLiteral("logs"));
    // 360 is 06:00 and 361 is 06:01: signs 2 and 3 fail together, and sign 3 alone has a second
    // start to recover with.
    m_floor->signs[2].config.startMinutes[0] = 360;
    m_floor->signs[3].config.startMinutes[0] = 360;
    m_floor->signs[3].config.startMinutes[1] = 361;
    control<QPushButton>("connectButton")->click();
    tick(QTime(5, 59, 59));

    // The tick runs from the event loop, where the handler reports.
    m_now = QDateTime(Day, QTime(6, 0, 0));
    timer()->start();
    QMetaObject::invokeMethod(
        m_form, [this] { m_form->tick(); }, Qt::QueuedConnection);
    // The queued tick runs only when the next line enters the event loop, so a spy set up here
    // still catches its notices.
    QSignalSpy notices(m_form, &MainWindow::notificationRaised);
    QTRY_COMPARE(m_floor->reports, (QStringList{"File access denied.", "File access denied."}));
    // The events' messages, then what became of them.
    const auto failed = [this](int sign) {
        return QStringLiteral("Shift log %1 not written for sign %2 (start 06:00): File access denied. No reset sent.")
            .arg(QDir::toNativeSeparators(m_floor->filePath(QStringLiteral("logs"))))
            .arg(sign);
    };
    // Both events are raised within the tick, before either failure is told, so the failures
    // follow as a pair instead of alternating with them.
    QCOMPARE(listLines().mid(listLines().size() - 4),
             (QStringList{"Reset Event for SB#2", "Reset Event for SB#3", failed(3), failed(4)}));
    QCOMPARE(notices.size(), 2);
    QCOMPARE(notices[0][1].toString(), failed(3));
    QCOMPARE(m_form->floorState(), FloorState::ShiftLogFailing);
    // The latch is set although nothing was written; otherwise each further second of 06:00 would
    // try again and report again.
    QVERIFY(m_monitor->shiftClock().isLatched(2));
    QVERIFY(m_monitor->shiftClock().isLatched(3));
    QVERIFY(!m_links->snapshot().signs[2][0].resetOwed);
    QVERIFY(!m_links->snapshot().signs[2][1].resetOwed);
    QVERIFY(timer()->isActive()); // the clock runs on
    // From here the test alone decides when the clock ticks.
    timer()->stop();

    // The failed signs keep their latch for the rest of the minute; the
    // next start, now with a file that takes the line, logs and resets.
    field->setText(QStringLiteral("shift.csv"));
    tick(QTime(6, 0, 1));
    tick(QTime(6, 0, 59));
    QCOMPARE(listLines().last(), failed(4));
    tick(QTime(6, 1, 0)); // released
    tick(QTime(6, 1, 1));
    QCOMPARE(listLines().last(), QStringLiteral("Reset Event for SB#3"));
    // Sign 2 has no start at 06:01, and its failed one is not made up for once the file can be
    // written.
    const BoardSnapshot board = m_links->snapshot();
    QVERIFY(!board.signs[2][0].resetOwed && !board.signs[2][1].resetOwed);
    QVERIFY(board.signs[3][0].resetOwed && board.signs[3][1].resetOwed);
    QCOMPARE(readAll(QStringLiteral("shift.csv")).count('\n'), 1);
    QCOMPARE(m_floor->reports.size(), 2);
    QCOMPARE(listLines().filter(QStringLiteral("Shift log ")), (QStringList{failed(3), failed(4)})); // lasting
    QCOMPARE(m_form->floorState(), FloorState::AllLive); // no device configured, the log written

    // From "Reset Now" the failure is reported the same way.
    field->setText(QString());
    QTest::mouseClick(control("Button1"), Qt::LeftButton);
    QTRY_COMPARE(m_floor->reports.size(), 3);
    QCOMPARE(m_floor->reports.last(), QStringLiteral("I/O error 105."));
    QCOMPARE(listLines().mid(listLines().size() - 2),
             (QStringList{"Reset Event for SB#0", "Shift log (no file chosen) not written for sign 1 (Reset Now): I/O "
                                                  "error 105. No reset sent."}));
    QVERIFY(!m_links->snapshot().signs[0][0].resetOwed);
    QCOMPARE(m_form->floorState(), FloorState::ShiftLogFailing);
    QCOMPARE(notices.size(), 3);
}

// Every second of a run through the start minutes, with a log that cannot
// be written: each start gives one message and one error box, and no reset.
void TestShiftClock::failingStartOncePerMinute_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("starts");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("reports");

    const QString noFile = QStringLiteral("I/O error 105.");
    QTest::newRow("no file chosen") << "" << QStringList{"0=06:00"} << QStringList{"0"} << QStringList{noFile};
    QTest::newRow("a folder") << "logs" << QStringList{"1=06:00"} << QStringList{"1"}
                              << QStringList{"File access denied."};
    // The starts are listed as 2 and 1 but must be raised as 1 and 2, with an error box for each.
    QTest::newRow("two signs in one minute")
        << "" << QStringList{"2=06:00", "1=06:00"} << QStringList{"1", "2"} << QStringList{noFile, noFile};
    QTest::newRow("consecutive minutes") << "" << QStringList{"3=06:00", "3=06:01"} << QStringList{"3", "3"}
                                         << QStringList{noFile, noFile};
}

void TestShiftClock::failingStartOncePerMinute()
{
    QFETCH(QString, file);
    QFETCH(QStringList, starts);
    QFETCH(QStringList, events);
    QFETCH(QStringList, reports);

    newForm();
    QVERIFY(QDir().mkdir(QStringLiteral("logs")));
    control<FilenameEdit>("csvFileEdit")->setText(file);
    QList<int> used(4);
    for (const QString &s : starts) {
        const int sign = s.section(u'=', 0, 0).toInt();
        m_floor->signs[sign].config.startMinutes[used[sign]++] = hhmmToMinutes(s.section(u'=', 1));
    }
    control<QPushButton>("connectButton")->click();

    // As from the timer: what a tick raises is reported and the clock goes on.
    for (QTime t(5, 59, 58); t != QTime(6, 2, 5); t = t.addSecs(1)) {
        m_now = QDateTime(Day, t);
        timer()->start();
        ErrorReport::guard([this] { m_form->tick(); });
        QTRY_VERIFY(m_monitor->settled());
        // The timer was started just before the tick, so this shows that the failure did not stop
        // the clock.
        QVERIFY(timer()->isActive());
        timer()->stop();
    }

    const QString event = QStringLiteral("Reset Event for SB#");
    QStringList raised;
    for (const QString &line : listLines()) {
        if (line.startsWith(event))
            raised << line.mid(event.size());
    }
    QCOMPARE(raised, events);
    QCOMPARE(m_floor->reports, reports);
    for (const SignSnapshot &sign : m_links->snapshot().signs)
        QVERIFY(!sign[0].resetOwed && !sign[1].resetOwed);
}

int main(int argc, char *argv[])
{
    // The locale is set before the application object exists, as Qt takes the system locale from
    // the environment.
    qputenv("LC_ALL", "ru_RU.UTF-8");
    PilvoApplication app(argc, argv);
    TestShiftClock t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_shiftclock.moc"
