// The link supervisor under the monitor window: workers for the configured
// slots against simulated devices on the loopback, with shortened time-outs
// and pauses; the monitor disconnecting itself; the workers' calls; the
// close countdown; the status lines; and a whole program run that closes
// under busy workers.

#include "app/application.h"
#include "app/runmonitor.h"
#include "link/deviceworker.h"
#include "link/linksupervisor.h"
#include "link/signlink.h"
#include "link/tcpclient.h"
#include "model/configfile.h"
#include "model/errors.h"
#include "model/shiftlog.h"
#include "model/signnames.h"
#include "model/signtable.h"
#include "model/timetext.h"
#include "ui/filenameedit.h"
#include "ui/mainwindow.h"
#include "app/monitor.h"
#include "ui/signconfigdialog.h"
#include "tests/signsimprocess.h"
#include "tests/testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSessionManager>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <thread>

using testsupport::TestFloor;

namespace {

const QString ChildArgument = QStringLiteral("--close-child");

// A device's running time at the start, distinct per slot: slot s reads
// (s + 1) hours and (s + 1) minutes.
int startSeconds(int slot)
{
    return (slot + 1) * 3600 + (slot + 1) * 60;
}

int secondsOf(const QString &hhmmss)
{
    const QTime t = QTime::fromString(hhmmss, QStringLiteral("HH:mm:ss"));
    return t.isValid() ? t.msecsSinceStartOfDay() / 1000 : -1;
}

void configure(SignTable &signs, int slot, const QString &address)
{
    signs[slot / 2].config.setAddress(slot % 2, address);
}

#ifndef QT_NO_SESSIONMANAGER
QSessionManager *sessionManager()
{
    return qApp->findChild<QSessionManager *>();
}
#endif

} // namespace

class TestSupervisor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void connectStartsConfiguredSlots_data();
    void connectStartsConfiguredSlots();
    void creationFailureStopsAtItsSlot();
    void resetGoesOnTheWire_data();
    void resetGoesOnTheWire();
    void reconnectBeforeOldWorkersEnd_data();
    void reconnectBeforeOldWorkersEnd();
    void lastWorkerGivingUpDisconnectsOnce();
    void handlerErrorOnAWorkersMessage();
    void tryAgainRenewsOnlyItsSlot();
    void retryPeriodTriesAgainAndStaysConnected();
    void noticesAfterUserDisconnect();
    void strayNoticeStillChecksForWorkers();
    void eachDeviceShowsItsOwnState();
    void namedSignInEveryText();
    void hangingShiftLineHoldsNoDevice();

    void requestTimer();
    void storeReading_data();
    void storeReading();
    void replyKinds_data();
    void replyKinds();
    void shiftLineInSilence_data();
    void shiftLineInSilence();
    void statusLines();

    void closeSequence_data();
    void closeSequence();
    void programEndsCleanlyUnderBusyWorkers_data();
    void programEndsCleanlyUnderBusyWorkers();
    void closeEndsWhileLookUpsHang();

private:
    template<typename T = QWidget>
    T *control(const QString &name) const
    {
        return testsupport::control<T>(m_form, name);
    }
    // This test program again, as a child in the floor's folder, offscreen.
    void startChild(QProcess &child, const QStringList &args) const
    {
        child.setWorkingDirectory(m_floor->path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), args);
    }
    QLineEdit *field(int slot) const { return control<QLineEdit>(QStringLiteral("Edit%1").arg(slot + 1)); }
    // A device's status line, and its tooltip, which has the line in full.
    QLabel *statusLabel(int slot) const { return control<QLabel>(QStringLiteral("lblStatus%1").arg(slot + 1)); }
    QString statusLine(int slot) const { return statusLabel(slot)->text(); }
    QString statusTip(int slot) const { return statusLabel(slot)->toolTip(); }
    bool stale(int slot) const { return field(slot)->property("stale").toBool(); }
    void click(const char *button) { control<QPushButton>(QLatin1String(button))->click(); }
    // What slot s's worker stored last.
    int seconds(int s) const { return m_links->snapshot().signs[s / 2][s % 2].seconds; }
    // A tick, and the shift lines it raised written. Only the shift log's
    // writer: the journal's is kept busy by the workers' messages.
    void tick()
    {
        m_form->tick();
        QTRY_VERIFY(testsupport::settled(m_monitor->shiftWriter()));
    }
    // Ticks, 50 ms apart, until the window shows what is asked; false if it
    // does not within ms. Each look is a tick, so not a QTRY_* condition:
    // QTRY looks again right after the first hold, and a tick with no reply
    // since the last shows a new connection as its phase left it, stale,
    // when the phase was told before the first reply but served after it.
    bool tickUntil(const std::function<bool()> &shown, int ms)
    {
        const QDeadlineTimer deadline(ms);
        for (;;) {
            tick();
            if (QTest::currentTestFailed())
                return false;
            if (shown())
                return true;
            if (deadline.hasExpired())
                return false;
            QTest::qWait(50);
        }
    }
    QStringList listLines() const;
    int lines(const QString &text) const { return int(listLines().count(text)); }
    void play(const QStringList &steps);
    QList<int> activeSlots() const;
    QList<int> workerSlots() const;
    // Ticks until every listed slot's field shows its device's time.
    bool fieldsFollow(const QList<int> &configured);
    // A fresh monitor over the floor's table, as at the next start.
    void restartMonitor();
    // Sign's "Configure...", with the name typed and "Ok" clicked.
    void nameThroughDialog(int sign, const QString &name);

    std::unique_ptr<TestFloor> m_floor;
    std::unique_ptr<Monitor> m_monitor;
    MainWindow *m_form = nullptr;
    LinkSupervisor *m_links = nullptr;
    QDateTime m_now;
};

void TestSupervisor::init()
{
    m_floor = std::make_unique<TestFloor>();
    QVERIFY(m_floor->isValid());
    m_now = QDateTime(QDate(2024, 3, 5), QTime(5, 59, 0));

    m_monitor = std::make_unique<Monitor>(m_floor->signs, testsupport::fastLinkTiming());
    m_monitor->setClock([this] { return m_now; });
    m_form = &m_monitor->window();
    m_links = &m_monitor->supervisor();
    control<QTimer>(QStringLiteral("tickTimer"))->stop(); // only the test ticks
    control<FilenameEdit>(QStringLiteral("csvFileEdit"))->setText(QStringLiteral("shift.csv"));
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form));
}

void TestSupervisor::cleanup()
{
    // The monitor's end stops its workers; they are gone before the next test.
    m_form = nullptr;
    m_links = nullptr;
    m_monitor.reset();
    QVERIFY(DeviceWorker::waitForWorkers(10000));
    // Their finish notices, and with them their deletion.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_floor.reset();
}

QStringList TestSupervisor::listLines() const
{
    QStringList out;
    const auto *list = control<QListWidget>(QStringLiteral("messageList"));
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

QList<int> TestSupervisor::activeSlots() const
{
    QList<int> out;
    for (int s = 0; s < LinkSupervisor::SlotCount; ++s) {
        if (m_links->slotActive()[s])
            out << s;
    }
    return out;
}

QList<int> TestSupervisor::workerSlots() const
{
    QList<int> out;
    for (int s = 0; s < LinkSupervisor::SlotCount; ++s) {
        if (m_links->slotWorkers()[s])
            out << s;
    }
    return out;
}

bool TestSupervisor::fieldsFollow(const QList<int> &configured)
{
    tick();
    for (int s : configured) {
        const int shown = secondsOf(field(s)->text());
        if (shown < startSeconds(s) || shown > startSeconds(s) + 300)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- connecting

void TestSupervisor::connectStartsConfiguredSlots_data()
{
    QTest::addColumn<QList<int>>("configured");
    QTest::newRow("only sign 1's downtime device") << QList<int>{3};
    QTest::newRow("nothing configured") << QList<int>{};
    QTest::newRow("both channels of sign 2") << QList<int>{4, 5};
    QTest::newRow("all eight") << QList<int>{0, 1, 2, 3, 4, 5, 6, 7};
}

void TestSupervisor::connectStartsConfiguredSlots()
{
    QFETCH(QList<int>, configured);

    SignSimProcess sim;
    if (!configured.isEmpty()) {
        QStringList modes;
        for (int s : configured)
            modes << QStringLiteral("start=%1").arg(startSeconds(s));
        QVERIFY(sim.start(modes));
    }
    for (int i = 0; i < configured.size(); ++i)
        configure(m_floor->signs, configured[i], sim.address(i));
    m_floor->signs[0].config.startMinutes[0] = 6 * 60;

    click("connectButton");
    QCOMPARE(activeSlots(), configured);
    QCOMPARE(workerSlots(), configured);
    QCOMPARE(listLines(), QStringList{"Connecting to Scoreboards"});
    QVERIFY(m_links->isConnected());
    QVERIFY(control("disconnectButton")->isEnabled());
    QVERIFY(!control("connectButton")->isEnabled());

    // Each field follows its own device; the others stay at zero.
    QTRY_VERIFY_WITH_TIMEOUT(fieldsFollow(configured), 20000);
    {
        // The workers store on their own threads; the fields show the
        // snapshot they are given.
        const BoardSnapshot board = m_links->snapshot();
        m_form->showTimes(board);
        for (int s = 0; s < LinkSupervisor::SlotCount; ++s) {
            if (!configured.contains(s))
                QCOMPARE(field(s)->text(), QStringLiteral("00:00:00"));
            QCOMPARE(board.signs[s / 2][s % 2].seconds, secondsOf(field(s)->text()));
        }
    }

    // Each device's line has its own address and phase, and its field is
    // live; an unserved field stays stale.
    for (int s = 0; s < LinkSupervisor::SlotCount; ++s) {
        if (!configured.contains(s)) {
            QCOMPARE(statusLine(s), QString());
            QVERIFY(stale(s));
            continue;
        }
        const QString address = sim.address(int(configured.indexOf(s)));
        QVERIFY2(statusLine(s).endsWith(QStringLiteral(" Connected.")), qPrintable(statusLine(s)));
        QVERIFY2(statusTip(s).section(u'\n', 0, 1).endsWith(u' ' + address + QStringLiteral("\nConnected.")),
                 qPrintable(statusTip(s)));
        QVERIFY(!stale(s));
    }

    // Connected it stays, and the shift detection runs, also without
    // workers: every device's time moves on by two seconds as the workers
    // go on polling, longer than a failing worker of testsupport::fastLinkTiming() takes to give
    // up twice over (six pauses of 50 ms each time).
    const BoardSnapshot polled = m_links->snapshot();
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(configured.begin(), configured.end(),
                                         [&](int s) {
                                             return m_links->snapshot().signs[s / 2][s % 2].seconds
                                                 >= polled.signs[s / 2][s % 2].seconds + 2;
                                         }),
                             20000);
    QVERIFY(m_links->isConnected());
    QCOMPARE(activeSlots(), configured);
    m_now = QDateTime(m_now.date(), QTime(6, 0, 10));
    tick();
    QCOMPARE(lines(QStringLiteral("Reset Event for SB#0")), 1);
    QVERIFY(m_floor->reports.isEmpty());
}

void TestSupervisor::creationFailureStopsAtItsSlot()
{
    SignSimProcess sim;
    QVERIFY(sim.start({"start=3600", "start=3600", "start=3600"}));
    configure(m_floor->signs, 0, sim.address(0));
    configure(m_floor->signs, 1, sim.address(1));
    configure(m_floor->signs, 4, sim.address(2));
    m_links->setWorkerFactory([](int sign, int channel, const QString &address, const std::shared_ptr<WorkerGate> &gate,
                                 const LinkTiming &timing) {
        if (sign * 2 + channel == 1)
            throw Exception(QStringLiteral("Thread creation error"));
        return DeviceWorker::create(sign, channel, address, gate, timing);
    });

    click("connectButton");
    QCOMPARE(m_floor->reports, QStringList{"Thread creation error."});
    QCOMPARE(activeSlots(), QList<int>{0});
    QCOMPARE(workerSlots(), QList<int>{0});
    QVERIFY(!m_links->isConnected()); // as before
    QVERIFY(listLines().isEmpty());
    QVERIFY(control("connectButton")->isEnabled());

    // The worker started before the failure keeps running.
    QVERIFY(tickUntil([&] { return secondsOf(field(0)->text()) >= 3600; }, 20000));
}

// Both of sign 1's devices get the reset, and the log has its line.
void TestSupervisor::resetGoesOnTheWire_data()
{
    QTest::addColumn<bool>("button");
    QTest::newRow("Reset Now") << true;
    QTest::newRow("shift start") << false;
}

void TestSupervisor::resetGoesOnTheWire()
{
    QFETCH(bool, button);

    SignSimProcess sim;
    QVERIFY(sim.start({"start=7200", "start=7200"}));
    configure(m_floor->signs, 2, sim.address(0));
    configure(m_floor->signs, 3, sim.address(1));
    m_floor->signs[1].config.startMinutes[0] = 6 * 60;
    click("connectButton");
    QVERIFY(
        tickUntil([&] { return secondsOf(field(2)->text()) >= 7200 && secondsOf(field(3)->text()) >= 7200; }, 20000));
    QCOMPARE(sim.count(0, "RESET") + sim.count(1, "RESET"), 0);

    if (button) {
        click("Button3");
    } else {
        m_now = QDateTime(m_now.date(), QTime(6, 0, 5));
        tick();
    }
    QCOMPARE(lines(QStringLiteral("Reset Event for SB#1")), 1);
    QTRY_VERIFY_WITH_TIMEOUT(sim.count(0, "RESET") == 1 && sim.count(1, "RESET") == 1, 10000);
    const SignSnapshot sign2 = m_links->snapshot().signs[1];
    QVERIFY(!sign2[0].resetOwed && !sign2[1].resetOwed);

    // The line holds the times from before the reset.
    QFile log(QStringLiteral("shift.csv"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromLocal8Bit(log.readAll());
    const QRegularExpression line(QStringLiteral("^2,.*,\"(\\d\\d:\\d\\d:\\d\\d)\",\"(\\d\\d:\\d\\d:\\d\\d)\"\r\n$"));
    const QRegularExpressionMatch m = line.match(text);
    QVERIFY2(m.hasMatch(), qPrintable(text));
    QVERIFY(secondsOf(m.captured(1)) >= 7200 && secondsOf(m.captured(2)) >= 7200);

    // The devices count from zero again.
    QVERIFY(tickUntil([&] { return secondsOf(field(2)->text()) < 7200 && secondsOf(field(3)->text()) < 7200; }, 10000));
}

// "Disconnect" and "Connect" in one go: still-active configured keep their old,
// stopping workers and get no new ones.
void TestSupervisor::reconnectBeforeOldWorkersEnd_data()
{
    QTest::addColumn<bool>("newSlot");
    QTest::newRow("nothing else left") << false;
    QTest::newRow("a newly configured slot") << true;
}

void TestSupervisor::reconnectBeforeOldWorkersEnd()
{
    QFETCH(bool, newSlot);

    SignSimProcess sim;
    QVERIFY(sim.start({"start=3600", "start=3600", "start=3600"}));
    configure(m_floor->signs, 0, sim.address(0));
    configure(m_floor->signs, 1, sim.address(1));
    click("connectButton");
    QTRY_VERIFY_WITH_TIMEOUT(seconds(0) >= 3600 && seconds(1) >= 3600, 20000);
    const QPointer<DeviceWorker> old0 = m_links->slotWorkers()[0];
    const QPointer<DeviceWorker> old1 = m_links->slotWorkers()[1];
    QVERIFY(old0 && old1);

    if (newSlot)
        configure(m_floor->signs, 4, sim.address(2));
    click("disconnectButton");
    click("connectButton");
    QCOMPARE(activeSlots(), (newSlot ? QList<int>{0, 1, 4} : QList<int>{0, 1}));
    QCOMPARE(m_links->slotWorkers()[0].data(), old0.data());
    QCOMPARE(m_links->slotWorkers()[1].data(), old1.data());
    QVERIFY(m_links->isConnected());
    QCOMPARE(listLines().mid(listLines().size() - 2), (QStringList{"Disconnected.", "Connecting to Scoreboards"}));
    QCOMPARE(lines(QStringLiteral("Disconnected.")), 1);

    // The old workers end; their configured become free and stay unserved.
    QTRY_VERIFY_WITH_TIMEOUT(!m_links->slotActive()[0] && !m_links->slotActive()[1], 10000);
    QCOMPARE(workerSlots(), (newSlot ? QList<int>{4} : QList<int>{}));
    if (newSlot) {
        QVERIFY(m_links->isConnected());
        QCOMPARE(lines(QStringLiteral("Disconnected.")), 1);
    } else {
        // Nothing left: the monitor disconnects itself.
        QVERIFY(!m_links->isConnected());
        QCOMPARE(lines(QStringLiteral("Disconnected.")), 2);
        QCOMPARE(listLines().last(), QStringLiteral("Disconnected."));
        QVERIFY(control("connectButton")->isEnabled());
    }
    QVERIFY(m_floor->reports.isEmpty());
}

// A handler that raises on a worker's message: the application's error
// report has it, once, and the worker goes on to its end as if nothing had
// been.
void TestSupervisor::handlerErrorOnAWorkersMessage()
{
    SignSimProcess sim;
    QVERIFY(sim.start({"refuse"}));
    configure(m_floor->signs, 0, sim.address(0));
    bool raised = false;
    connect(m_links, &LinkSupervisor::messageAdded, this, [&raised](bool, const QString &text) {
        if (text.startsWith(QStringLiteral("Connection Failed for Sign#1")) && !std::exchange(raised, true))
            throw Exception(QStringLiteral("The list is full"));
    });
    QSignalSpy gaveUp(m_links, &LinkSupervisor::deviceGaveUp);
    click("connectButton");

    QTRY_COMPARE_WITH_TIMEOUT(gaveUp.size(), 1, 40000);
    QCOMPARE(m_floor->reports, QStringList{"The list is full."});
    QCOMPARE(lines(QStringLiteral("Connection Failed for Sign#1 IP:") + sim.address(0)), LinkTiming{}.maxAttempts);
    QCOMPARE(lines(QStringLiteral("Connection Completely Failed for Sign #1 IP:") + sim.address(0)), 1);
}

void TestSupervisor::lastWorkerGivingUpDisconnectsOnce()
{
    SignSimProcess sim;
    QVERIFY(sim.start({"refuse", "refuse"}));
    configure(m_floor->signs, 0, sim.address(0));
    configure(m_floor->signs, 5, sim.address(1));
    QSignalSpy gaveUpSpy(m_links, &LinkSupervisor::deviceGaveUp);
    click("connectButton");

    // Five failed attempts with their pauses each, at the same time.
    QTRY_VERIFY_WITH_TIMEOUT(!m_links->isConnected(), 40000);
    QCOMPARE(gaveUpSpy.size(), 2);
    QVERIFY(gaveUpSpy.contains(QVariantList{0, 0}) && gaveUpSpy.contains(QVariantList{2, 1}));
    const QStringList list = listLines();
    QCOMPARE(list.count(QStringLiteral("Disconnected.")), 1);
    QCOMPARE(list.last(), QStringLiteral("Disconnected."));
    const QString gaveUp = QStringLiteral("Connection Completely Failed for Sign #");
    QCOMPARE(list.count(gaveUp + "1 IP:" + sim.address(0)), 1);
    QCOMPARE(list.count(gaveUp + "3 IP:" + sim.address(1)), 1);
    QVERIFY(activeSlots().isEmpty());
    QVERIFY(workerSlots().isEmpty());
    QVERIFY(control("connectButton")->isEnabled());
    QVERIFY(!control("disconnectButton")->isEnabled());
    QVERIFY(!control("Button1")->isEnabled());
    QVERIFY(control("Button2")->isEnabled());
}

// Sign 1's Downtime device gives up while the others poll; its button gives
// that slot alone a fresh worker, and the device, back now, is polled.
void TestSupervisor::tryAgainRenewsOnlyItsSlot()
{
    SignSimProcess sim;
    QVERIFY(sim.start({"start=3600", "refuse", "start=3600"}));
    for (int s = 0; s < 3; ++s)
        configure(m_floor->signs, s, sim.address(s));
    QSignalSpy gaveUp(m_links, &LinkSupervisor::deviceGaveUp);
    auto *tryAgain = control<QPushButton>(QStringLiteral("lblStatus2TryAgain"));
    QVERIFY(!m_links->tryAgain(0, 1)); // not connected
    click("connectButton");

    QTRY_COMPARE_WITH_TIMEOUT(gaveUp.size(), 1, 40000);
    QCOMPARE(gaveUp[0], (QVariantList{0, 1}));
    QVERIFY(m_links->isConnected());
    QCOMPARE(activeSlots(), (QList<int>{0, 2}));
    QCOMPARE(workerSlots(), (QList<int>{0, 2}));
    const QPointer<DeviceWorker> worker0 = m_links->slotWorkers()[0];
    const QPointer<DeviceWorker> worker2 = m_links->slotWorkers()[2];
    tick();
    QVERIFY2(statusLine(1).endsWith(QStringLiteral(" Gave up at 05:59")), qPrintable(statusLine(1)));
    QVERIFY(tryAgain->isVisible());
    for (int s : {0, 2, 3})
        QVERIFY(!control<QPushButton>(QStringLiteral("lblStatus%1TryAgain").arg(s + 1))->isVisible());
    // Only a device that gave up.
    QVERIFY(!m_links->tryAgain(0, 0));
    QVERIFY(!m_links->tryAgain(1, 1));
    QCOMPARE(activeSlots(), (QList<int>{0, 2}));

    QVERIFY(sim.setMode(1, QStringLiteral("normal")));
    tryAgain->click();
    QCOMPARE(activeSlots(), (QList<int>{0, 1, 2}));
    QCOMPARE(workerSlots(), (QList<int>{0, 1, 2}));
    QCOMPARE(m_links->slotWorkers()[0].data(), worker0.data());
    QCOMPARE(m_links->slotWorkers()[2].data(), worker2.data());
    QVERIFY(!tryAgain->isVisible());
    QCOMPARE(lines(QStringLiteral("Trying again: Sign #1 IP:") + sim.address(1)), 1);
    QVERIFY(!m_links->tryAgain(0, 1)); // it runs again

    QVERIFY(tickUntil([&] { return !stale(1) && statusLine(1).endsWith(QStringLiteral(" Connected.")); }, 20000));
    QVERIFY(!statusTip(1).contains(QStringLiteral("Gave up")));
    QVERIFY(sim.count(1, QStringLiteral("CONNECT")) >= 1);
    // The others ran on undisturbed: the same workers, one connection each.
    QCOMPARE(m_links->slotWorkers()[0].data(), worker0.data());
    QCOMPARE(m_links->slotWorkers()[2].data(), worker2.data());
    QCOMPARE(sim.count(0, QStringLiteral("CONNECT")), 1);
    QCOMPARE(sim.count(2, QStringLiteral("CONNECT")), 1);
    QVERIFY(!stale(0) && !stale(2));
    QCOMPARE(gaveUp.size(), 1);
    QCOMPARE(lines(QStringLiteral("Disconnected.")), 0);
    QVERIFY(m_floor->reports.isEmpty());
}

// With a retry period every device that gave up is tried again, and the
// monitor stays connected while none runs; Disconnect ends the retries.
void TestSupervisor::retryPeriodTriesAgainAndStaysConnected()
{
    SignSimProcess sim;
    QVERIFY(sim.start({"refuse", "refuse"}));
    configure(m_floor->signs, 0, sim.address(0));
    configure(m_floor->signs, 3, sim.address(1));
    m_links->setRetryPeriod(std::chrono::milliseconds(300));
    QSignalSpy gaveUp(m_links, &LinkSupervisor::deviceGaveUp);
    click("connectButton");

    // Each gives up twice: tried again by itself, with five attempts again.
    const auto times = [&gaveUp](int sign, int channel) {
        return int(std::count(gaveUp.begin(), gaveUp.end(), QVariantList{sign, channel}));
    };
    QTRY_VERIFY_WITH_TIMEOUT(times(0, 0) >= 2 && times(1, 1) >= 2, 60000);
    QVERIFY(m_links->isConnected());
    QCOMPARE(lines(QStringLiteral("Disconnected.")), 0);
    QVERIFY(lines(QStringLiteral("Trying again: Sign #1 IP:") + sim.address(0)) >= 1);
    const QString gaveUpLine = QStringLiteral("Connection Completely Failed for Sign #2 IP:") + sim.address(1);
    QVERIFY(lines(gaveUpLine) >= 2);

    // The first comes back and is polled; the other goes on being retried.
    QVERIFY(sim.setMode(0, QStringLiteral("normal")));
    QVERIFY(tickUntil([&] { return !stale(0); }, 30000));
    const int before = times(1, 1);
    QTRY_VERIFY_WITH_TIMEOUT(times(1, 1) > before, 30000);
    QVERIFY(m_links->isConnected());
    QVERIFY(m_links->slotActive()[0]);

    // Disconnected, nothing starts again by itself.
    click("disconnectButton");
    QTRY_VERIFY_WITH_TIMEOUT(activeSlots().isEmpty(), 10000);
    const int tries = lines(QStringLiteral("Trying again: Sign #2 IP:") + sim.address(1));
    // No retry is due: every timer of the supervisor's has stopped.
    for (const QTimer *timer : m_links->findChildren<QTimer *>())
        QVERIFY(!timer->isActive());
    QCoreApplication::processEvents();
    QVERIFY(activeSlots().isEmpty());
    QCOMPARE(lines(QStringLiteral("Trying again: Sign #2 IP:") + sim.address(1)), tries);
    QVERIFY(!m_links->isConnected());
    QVERIFY(m_floor->reports.isEmpty());
}

// One worker gives up while another runs on; then the user disconnects.
void TestSupervisor::noticesAfterUserDisconnect()
{
    SignSimProcess sim;
    QVERIFY(sim.start({"refuse", "start=3600"}));
    configure(m_floor->signs, 0, sim.address(0));
    configure(m_floor->signs, 1, sim.address(1));
    click("connectButton");

    QTRY_VERIFY_WITH_TIMEOUT(!m_links->slotActive()[0], 40000);
    QVERIFY(m_links->isConnected());
    QCOMPARE(activeSlots(), QList<int>{1});
    QCOMPARE(lines(QStringLiteral("Disconnected.")), 0);

    click("disconnectButton");
    QCOMPARE(lines(QStringLiteral("Disconnected.")), 1);
    QTRY_VERIFY_WITH_TIMEOUT(activeSlots().isEmpty(), 10000);
    QCOMPARE(lines(QStringLiteral("Disconnected.")), 1);
    QVERIFY(!m_links->isConnected());

    // The last word of each worker is on its device's line; the device
    // that gave up says so, when, and why.
    tick();
    QVERIFY2(statusLine(0).endsWith(QStringLiteral(" Gave up at 05:59")), qPrintable(statusLine(0)));
    QVERIFY2(statusTip(0).contains(sim.address(0) + QStringLiteral("\nGave up at ")), qPrintable(statusTip(0)));
    QVERIFY2(statusTip(0).contains(QStringLiteral(" after 5 attempts.\n")), qPrintable(statusTip(0)));
    QVERIFY2(statusLine(1).endsWith(QStringLiteral(" Disconnected.")), qPrintable(statusLine(1)));
    QVERIFY(statusTip(1).contains(sim.address(1) + QStringLiteral("\nDisconnected.")));
    QVERIFY(stale(0) && stale(1));
    QVERIFY2(statusTip(0).contains(QStringLiteral(": refused\n")), qPrintable(statusTip(0)));
    QVERIFY(!statusTip(1).contains(QStringLiteral("Last failure")));
    QVERIFY(field(1)->toolTip().startsWith(QStringLiteral("No live reading since ")));
}

// A notice that names no slot frees none, yet the monitor still sees that
// nothing runs any more.
void TestSupervisor::strayNoticeStillChecksForWorkers()
{
    m_links->workerFinished(-1);
    QCOMPARE(lines(QStringLiteral("Disconnected.")), 0);

    m_links->connectDevices(); // nothing configured: no worker
    m_links->workerFinished(8);
    QVERIFY(!m_links->isConnected());
    QCOMPARE(lines(QStringLiteral("Disconnected.")), 1);
}

// A sign with a working and a refusing device, and a silent one: each line
// and field tells its own device's state, and why it failed.
void TestSupervisor::eachDeviceShowsItsOwnState()
{
    SignSimProcess sim;
    QVERIFY(sim.start({"start=3600", "refuse", "silent"}));
    for (int s = 0; s < 3; ++s)
        configure(m_floor->signs, s, sim.address(s));
    click("connectButton");

    QVERIFY(tickUntil([&] { return statusLine(1).contains(QStringLiteral(" Attempt ")); }, 20000));
    QVERIFY2(statusTip(1).contains(QStringLiteral(": refused\n")), qPrintable(statusTip(1)));
    QVERIFY(stale(1));
    // The working device's own worker tells of it, in its own time.
    QVERIFY(tickUntil([&] { return statusLine(0).endsWith(QStringLiteral(" Connected.")); }, 10000));
    QVERIFY(tickUntil([&] { return !stale(0); }, 10000));

    // Eleven empty replies, then a new connection.
    QVERIFY(tickUntil([&] { return statusTip(2).contains(QStringLiteral(": no reply\n")); }, 20000));

    click("disconnectButton");
    QTRY_VERIFY_WITH_TIMEOUT(activeSlots().isEmpty(), 10000);
    const QString last = field(0)->text();
    tick();
    for (int s = 0; s < 3; ++s) {
        // The refusing device may have given up before the disconnect.
        const bool ended = statusLine(s).endsWith(QStringLiteral(" Disconnected."))
                        || (s == 1 && statusLine(s).endsWith(QStringLiteral(" Gave up at 05:59")));
        QVERIFY2(ended, qPrintable(statusLine(s)));
        QVERIFY(stale(s));
    }
    QCOMPARE(field(0)->text(), last);
    QVERIFY(secondsOf(last) >= 3600);
    QVERIFY2(field(0)->toolTip().startsWith(QStringLiteral("No live reading since ")), qPrintable(field(0)->toolTip()));
}

void TestSupervisor::restartMonitor()
{
    m_form = nullptr;
    m_links = nullptr;
    m_monitor.reset();
    m_monitor = std::make_unique<Monitor>(m_floor->signs, testsupport::fastLinkTiming());
    m_monitor->setClock([this] { return m_now; });
    m_form = &m_monitor->window();
    m_links = &m_monitor->supervisor();
    control<QTimer>(QStringLiteral("tickTimer"))->stop();
    control<FilenameEdit>(QStringLiteral("csvFileEdit"))->setText(QStringLiteral("shift.csv"));
}

void TestSupervisor::nameThroughDialog(int sign, const QString &name)
{
    bool typed = false;
    QTimer::singleShot(0, this, [&] {
        auto *dialog = qobject_cast<SignConfigDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        testsupport::control<QLineEdit>(dialog, QStringLiteral("nameEdit"))->setText(name);
        testsupport::control<QPushButton>(dialog, QStringLiteral("okButton"))->click();
        typed = true;
    });
    click(qPrintable(QStringLiteral("Button%1").arg(2 * sign + 2)));
    QVERIFY(typed);
}

// A named sign's name follows its number wherever the sign is told of: the
// group's title, the list's lines from the workers, the supervisor and the
// shift clock, and the notifications. The names come from their file at
// the start and go there from the dialog.
void TestSupervisor::namedSignInEveryText()
{
    QFile names(QString::fromLatin1(SignNamesFileName));
    QVERIFY(names.open(QIODevice::WriteOnly));
    names.write("2=R&D Press\n2=again\n");
    names.close();
    restartMonitor();
    QCOMPARE(listLines(), QStringList{"Sign names not read from pilvo-names.txt: line 2 names sign 2 a second time"});
    QVERIFY(names.open(QIODevice::WriteOnly | QIODevice::Truncate));
    names.write("2=R&D Press\n");
    names.close();
    restartMonitor();
    QVERIFY(listLines().isEmpty());
    const QString named = QStringLiteral(" (R&D Press)");
    // The ampersand shows; it is no shortcut.
    QCOMPARE(control<QGroupBox>(QStringLiteral("GroupBox2"))->title(), QStringLiteral("Sign 2: R&&D Press"));
    QCOMPARE(control<QGroupBox>(QStringLiteral("GroupBox1"))->title(), QStringLiteral("Sign 1"));

    SignSimProcess sim;
    QVERIFY(sim.start({"refuse", "start=3600"}));
    configure(m_floor->signs, 2, sim.address(0));
    configure(m_floor->signs, 0, sim.address(1));
    QSignalSpy notices(m_form, &MainWindow::notificationRaised);
    click("connectButton");
    QTRY_COMPARE_WITH_TIMEOUT(m_links->devicesOf(1)[0].hasGivenUp(), true, 40000);
    const QString address = sim.address(0);
    QCOMPARE(lines("Connection Failed for Sign#2" + named + " IP:" + address),
             testsupport::fastLinkTiming().maxAttempts);
    QCOMPARE(lines("Connection Completely Failed for Sign #2" + named + " IP:" + address), 1);
    QTRY_COMPARE(notices.size(), 1);
    QCOMPARE(notices[0][1].toString(),
             "Sign 2" + named + ", Elapsed device " + address + ": no connection after every attempt");
    QVERIFY(m_links->tryAgain(1, 0));
    QCOMPARE(listLines().last(), "Trying again: Sign #2" + named + " IP:" + address);

    click("Button3");
    QCOMPARE(listLines().last(), "Reset Event for SB#1" + named);
    click("Button1");
    QCOMPARE(listLines().last(), QStringLiteral("Reset Event for SB#0")); // unnamed, as ever
    QVERIFY(QDir().mkdir(QStringLiteral("logs")));
    control<FilenameEdit>(QStringLiteral("csvFileEdit"))->setText(QStringLiteral("logs"));
    click("Button3");
    // Told when the writer has tried; the device's worker may tell in between.
    QTRY_VERIFY(
        listLines().contains(QStringLiteral("Shift log %1 not written for sign 2%2 (Reset Now): File access "
                                            "denied. No reset sent.")
                                 .arg(QDir::toNativeSeparators(m_floor->filePath(QStringLiteral("logs"))), named)));
    QCOMPARE(m_floor->reports, QStringList{"File access denied."});

    click("disconnectButton");
    m_floor->signs[1].config.startMinutes[0] = 6 * 60;
    m_now.setTime(QTime(6, 0, 0));
    tick();
    m_now.setTime(QTime(6, 1, 0));
    tick();
    QCOMPARE(listLines().last(),
             "Missed shift start 06:00 for sign 2" + named + ": not connected, neither reset nor logged");

    // From the dialog: the title at once, and the file with config5.sbc.
    nameThroughDialog(1, QStringLiteral("  Press B "));
    QCOMPARE(control<QGroupBox>(QStringLiteral("GroupBox2"))->title(), QStringLiteral("Sign 2: Press B"));
    QCOMPARE(testsupport::readAll(QString::fromLatin1(SignNamesFileName)), QByteArray("2=Press B\n"));
    QCOMPARE(QFileInfo(QString::fromLatin1(ConfigFileName)).size(), 272);
    // A names file that cannot be written is told as config5.sbc's is.
    QVERIFY(QFile::remove(QString::fromLatin1(SignNamesFileName)));
    QVERIFY(QDir().mkdir(QString::fromLatin1(SignNamesFileName)));
    m_floor->reports.clear();
    nameThroughDialog(0, QStringLiteral("Press A"));
    QCOMPARE(m_floor->reports, QStringList{"Sign names not written to pilvo-names.txt: File access denied."});
    QCOMPARE(control<QGroupBox>(QStringLiteral("GroupBox1"))->title(), QStringLiteral("Sign 1: Press A"));
}

// A shift line whose sync hangs: the other sign's devices go on being
// polled and the window's clock on ticking; the sign's resets go out once
// the line is on the disk, and not before.
void TestSupervisor::hangingShiftLineHoldsNoDevice()
{
    QSemaphore entered;
    QSemaphore released;
    const auto releaseAll = qScopeGuard([&] { released.release(1000); });
    m_form = nullptr;
    m_links = nullptr;
    m_monitor.reset();
    m_monitor = std::make_unique<Monitor>(m_floor->signs, testsupport::fastLinkTiming(), [&] {
        entered.release();
        released.acquire();
    });
    m_monitor->setClock([this] { return m_now; });
    m_form = &m_monitor->window();
    m_links = &m_monitor->supervisor();
    control<QTimer>(QStringLiteral("tickTimer"))->stop();
    control<FilenameEdit>(QStringLiteral("csvFileEdit"))->setText(QStringLiteral("shift.csv"));

    SignSimProcess sim;
    QVERIFY(sim.start({"start=3600", "start=3600", "start=7200", "start=7200"}));
    for (int i = 0; i < 4; ++i)
        configure(m_floor->signs, i < 2 ? i : i + 2, sim.address(i));
    click("connectButton");
    QTRY_VERIFY_WITH_TIMEOUT(seconds(0) >= 3600 && seconds(4) >= 7200, 20000);

    click("Button1");                      // sign 1's "Reset Now"
    QVERIFY(entered.tryAcquire(1, 10000)); // a writer is in its sync, held
    const int before = seconds(4);
    const QString clock = m_form->statusPanelText(1);
    m_now = m_now.addSecs(1);
    m_form->tick();
    QVERIFY(m_form->statusPanelText(1) != clock);
    // The device's running time, as its polls bring it in, while the disk hangs.
    QTRY_VERIFY_WITH_TIMEOUT(seconds(4) >= before + 2, 20000);
    QCOMPARE(sim.count(0, QStringLiteral("RESET")), 0);
    QVERIFY(!m_links->snapshot().signs[0][0].resetOwed);

    released.release(1000);
    QTRY_VERIFY_WITH_TIMEOUT(sim.count(0, QStringLiteral("RESET")) == 1 && sim.count(1, QStringLiteral("RESET")) == 1,
                             20000);
    QCOMPARE(sim.count(2, QStringLiteral("RESET")), 0);
    QVERIFY(m_floor->reports.isEmpty());
}

// ---------------------------------------------------------------- workers' calls

void TestSupervisor::requestTimer()
{
    m_links->requestResets(2);
    QCOMPARE(m_links->takeReset(2, 1), true);
    QCOMPARE(m_links->takeReset(2, 1), false);
    QCOMPARE(m_links->takeReset(2, 1), false);
    QVERIFY(m_links->snapshot().signs[2][0].resetOwed); // the other channel's stays
    QCOMPARE(m_links->takeReset(2, 0), true);
    QCOMPARE(m_links->takeReset(2, 0), false);
    m_links->requestResets(2);
    QCOMPARE(m_links->takeReset(2, 1), true);
    QCOMPARE(m_links->takeReset(2, 1), false);

    // A reset given back by a worker that could not send it is pending
    // again for that channel alone, once.
    QCOMPARE(m_links->takeReset(2, 0), true);
    m_links->giveBackReset(2, 0);
    QVERIFY(!m_links->snapshot().signs[2][1].resetOwed);
    QCOMPARE(m_links->takeReset(2, 0), true);
    QCOMPARE(m_links->takeReset(2, 0), false);
    m_links->giveBackReset(4, 0);
    m_links->giveBackReset(2, 2);
    for (const SignSnapshot &sign : m_links->snapshot().signs)
        QVERIFY(!sign[0].resetOwed && !sign[1].resetOwed);
}

void TestSupervisor::storeReading_data()
{
    QTest::addColumn<int>("sign");
    QTest::addColumn<int>("channel");
    QTest::addColumn<std::optional<qint32>>("reading");
    QTest::addColumn<int>("elapsed");
    QTest::addColumn<int>("downtime");
    // What the board does with readings is tst_deviceboard's; here, what
    // the supervisor hands on and what the window then shows.
    QTest::newRow("channel 1") << 0 << 1 << std::optional<qint32>(5405) << 0 << 5405;
    QTest::newRow("last sign") << 3 << 0 << std::optional<qint32>(86399) << 86399 << 0;
    // From a device that has never answered, an empty reply stores zero,
    // as a device that answers 000000.
    QTest::newRow("no reading") << 0 << 0 << std::optional<qint32>() << 0 << 0;
    QTest::newRow("channel 2") << 0 << 2 << std::optional<qint32>(5405) << 0 << 0;
    QTest::newRow("sign 4") << 4 << 0 << std::optional<qint32>(5405) << 0 << 0;
}

void TestSupervisor::storeReading()
{
    QFETCH(int, sign);
    QFETCH(int, channel);
    QFETCH(std::optional<qint32>, reading);
    QFETCH(int, elapsed);
    QFETCH(int, downtime);
    m_links->storeReading(sign, channel, reading);
    const BoardSnapshot board = m_links->snapshot();
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(board.signs[i][0].seconds, i == sign ? elapsed : 0);
        QCOMPARE(board.signs[i][1].seconds, i == sign ? downtime : 0);
    }
    // A stored reading makes the device's field live with the next look.
    tick();
    const int slot = sign * 2 + channel;
    for (int s = 0; s < LinkSupervisor::SlotCount; ++s)
        QCOMPARE(stale(s), !(s == slot && channel < 2));
}

// Steps for sign 1's Elapsed device (slot 0) as its worker makes them:
// "valid DIGITS" (a frame), "empty" (a lone STX), "garbage" (no STX),
// "silent" (nothing came), each read as the worker reads it; "reset" (a
// shift start's reset, taken by the worker); "at HH:MM:SS" sets the clock.
void TestSupervisor::play(const QStringList &steps)
{
    for (const QString &step : steps) {
        const QString arg = step.section(u' ', 1);
        QString read;
        if (step.startsWith(u"at ")) {
            m_now = QDateTime(m_now.date(), QTime::fromString(arg, QStringLiteral("HH:mm:ss")));
            continue;
        }
        if (step == u"reset") {
            m_links->requestResets(0);
            QVERIFY(m_links->takeReset(0, 0));
            QVERIFY(m_links->takeReset(0, 1));
            continue;
        }
        if (step.startsWith(u"valid "))
            read = QChar(SignLink::Stx) + arg;
        else if (step == u"empty")
            read = QChar(SignLink::Stx);
        else if (step == u"garbage")
            read = QStringLiteral("012345");
        else
            QCOMPARE(step, QStringLiteral("silent"));
        m_links->storeReading(0, 0, SignLink::secondsOf(SignLink::KeptReply(read)));
        tick(); // the window looks once a second
    }
}

// What a reply leaves in the table and in the field: no reply is not a
// reading.
void TestSupervisor::replyKinds_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("stale");
    QTest::addColumn<QString>("since"); // the moment of "No reply since", empty for none

    const QStringList answered{"at 10:05:30", "valid 020140", "at 10:05:35"};
    QTest::newRow("valid") << answered << 7300 << false << "";
    QTest::newRow("empty") << answered + QStringList{"empty"} << 7300 << true << "10:05:35";
    QTest::newRow("garbage") << answered + QStringList{"garbage"} << 7300 << true << "10:05:35";
    QTest::newRow("silent") << answered + QStringList{"silent", "at 10:05:36", "silent"} << 7300 << true << "10:05:35";
    QTest::newRow("valid again") << answered + QStringList{"silent", "at 10:05:40", "valid 020150"} << 7310 << false
                                 << "";
    // A device that has never answered reads as before: 0, live.
    QTest::newRow("never answered, empty") << QStringList{"empty"} << 0 << false << "";
    QTest::newRow("never answered, silent") << QStringList{"silent", "silent"} << 0 << false << "";
    // The time from before a reset is over once the worker takes it.
    QTest::newRow("reset, silent") << answered + QStringList{"reset", "silent"} << 0 << true << "10:05:35";
    QTest::newRow("reset, answered") << answered + QStringList{"reset", "valid 000001"} << 1 << false << "";
    QTest::newRow("silent, then a reset")
        << answered + QStringList{"silent", "at 10:05:37", "reset", "silent"} << 0 << true << "10:05:35";
}

void TestSupervisor::replyKinds()
{
    QFETCH(QStringList, steps);
    QFETCH(int, stored);
    QFETCH(bool, stale);
    QFETCH(QString, since);
    configure(m_floor->signs, 0, QStringLiteral("10.1.1.2"));
    m_links->setDevicePhase(0, 0, DevicePhase::Connected);
    play(steps);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(seconds(0), stored);
    QCOMPARE(field(0)->text(), secondsToHhmmss(stored));
    QCOMPARE(this->stale(0), stale);
    if (since.isEmpty()) {
        QCOMPARE(field(0)->toolTip(), QString());
    } else {
        const QLocale locale = QLocale::system();
        const QString moment = locale.toString(QTime::fromString(since, QStringLiteral("HH:mm:ss")),
                                               ShiftLog::timeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat)));
        QCOMPARE(field(0)->toolTip(),
                 QStringLiteral("No reply since %1.\nThe field keeps the last reading; a shift start logs it.")
                     .arg(moment));
    }
}

// A shift start while the device gives no reply logs its last reading; one
// after a reset that it has not answered since logs 0.
void TestSupervisor::shiftLineInSilence_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("elapsed");
    QTest::newRow("silent") << QStringList{"valid 020140", "silent", "empty"} << "02:01:40";
    QTest::newRow("silent after a reset") << QStringList{"valid 020140", "reset", "silent"} << "00:00:00";
}

void TestSupervisor::shiftLineInSilence()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, elapsed);
    m_floor->signs[0].config.startMinutes[0] = 6 * 60;
    m_links->connectDevices(); // nothing configured: connected, no worker
    QVERIFY(m_links->isConnected());
    m_links->setDevicePhase(0, 0, DevicePhase::Connected);
    play(steps);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(stale(0));
    m_now = QDateTime(m_now.date(), QTime(6, 0, 5));
    tick();
    QCOMPARE(lines(QStringLiteral("Reset Event for SB#0")), 1);

    QFile log(QStringLiteral("shift.csv"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromLocal8Bit(log.readAll());
    const QRegularExpression line(QStringLiteral("^1,.*,\"(\\d\\d:\\d\\d:\\d\\d)\",\"00:00:00\"\r\n$"));
    const QRegularExpressionMatch m = line.match(text);
    QVERIFY2(m.hasMatch(), qPrintable(text));
    QCOMPARE(m.captured(1), elapsed);
}

void TestSupervisor::statusLines()
{
    // Each device's line says what the device said itself, from the next
    // tick on; the address is kept to its first 30 characters.
    const QString address = QStringLiteral("127.0.0.1:") + QString(30, u'9'); // 40 characters
    m_links->setDeviceAddress(1, 0, QStringLiteral("10.1.1.2"));
    m_links->setDevicePhase(1, 0, DevicePhase::Connecting);
    m_links->setDeviceAddress(1, 1, address);
    m_links->setDevicePhase(1, 1, DevicePhase::Connected);
    m_links->setDevicePhase(2, 2, DevicePhase::Connected);       // no such channel
    m_links->setDeviceAddress(4, 0, QStringLiteral("10.1.1.4")); // no such sign
    for (int s = 0; s < LinkSupervisor::SlotCount; ++s)
        QCOMPARE(statusLine(s), QString());
    tick();
    QStringList lines;
    for (int s = 0; s < LinkSupervisor::SlotCount; ++s)
        lines << statusLine(s);
    QCOMPARE(lines.mid(0, 3), (QStringList{"", "", "10.1.1.2 Connecting..."}));
    QVERIFY2(lines[3].endsWith(QStringLiteral(" Connected.")), qPrintable(lines[3]));
    QCOMPARE(lines.mid(4), (QStringList{"", "", "", ""}));
    QVERIFY2(statusTip(3).startsWith(QStringLiteral("UpTime (Downtime) device ") + address.left(30) + u'\n'),
             qPrintable(statusTip(3)));

    // Two lines to a group, one per time field, clear of the layout's tags.
    for (int s = 0; s < LinkSupervisor::SlotCount; ++s) {
        QLabel *label = statusLabel(s);
        QCOMPARE(label->parentWidget(), field(s)->parentWidget());
        QCOMPARE(label->parentWidget()->property("tag").toInt(), s / 2);
        QVERIFY(!label->property("tag").isValid());
    }
}

// ---------------------------------------------------------------- closing

// Steps: c "Connect", x a close request, s a log-off or shutdown request,
// t a tick. After each step: the countdown, or "closed".
void TestSupervisor::closeSequence_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("disconnects");

    QTest::newRow("disconnected: at once") << "x" << QStringList{"closed"} << 0;
    QTest::newRow("connected: on the fourth tick") << "cxtttt" << QStringList{"0", "4", "3", "2", "1", "closed"} << 1;
    QTest::newRow("second request refused") << "cxtxttt" << QStringList{"0", "4", "3", "3", "2", "1", "closed"} << 1;
    QTest::newRow("Connect during the countdown")
        << "cxttctttttt" << QStringList{"0", "4", "3", "2", "2", "1", "4", "3", "2", "1", "closed"} << 2;
#ifndef QT_NO_SESSIONMANAGER
    QTest::newRow("session end while connected") << "cstttt" << QStringList{"0", "4", "3", "2", "1", "closed"} << 1;
    QTest::newRow("session end while disconnected") << "st" << QStringList{"0", "0"} << 0;
#endif
}

void TestSupervisor::closeSequence()
{
    QFETCH(QString, steps);
    QFETCH(QStringList, after);
    QFETCH(int, disconnects);
    QCOMPARE(after.size(), steps.size());

    for (int i = 0; i < steps.size(); ++i) {
        const QChar step = steps[i];
        if (step == u'c') {
            click("connectButton");
        } else if (step == u'x') {
            m_form->close();
        } else if (step == u's') {
#ifndef QT_NO_SESSIONMANAGER
            QSessionManager *manager = sessionManager();
            QVERIFY(manager);
            emit qApp->commitDataRequest(*manager);
#endif
        } else {
            // Countdown ticks touch neither the fields nor the clock.
            const bool countdown = m_form->closeCountdown() > 0;
            const QString shown = field(0)->text();
            const QString clock = m_form->statusPanelText(1);
            m_links->storeReading(0, 0, seconds(0) + 61);
            m_now = m_now.addSecs(1);
            tick();
            if (countdown) {
                QCOMPARE(field(0)->text(), shown);
                QCOMPARE(m_form->statusPanelText(1), clock);
            } else {
                QCOMPARE(field(0)->text(), secondsToHhmmss(seconds(0)));
                QCOMPARE(m_form->statusPanelText(1), m_now.time().toString(QStringLiteral("H:mm:ss")));
            }
        }
        const QString state = m_form->isVisible() ? QString::number(m_form->closeCountdown())
                                                  : QStringLiteral("closed");
        QVERIFY2(state == after[i], qPrintable(QStringLiteral("step %1 (%2): %3").arg(i).arg(step).arg(state)));
    }
    QCOMPARE(lines(QStringLiteral("Disconnected.")), disconnects);
    QVERIFY(m_floor->reports.isEmpty());
}

// The program with eight busy workers, with what they told queued and not
// yet served when the window goes, in a child process: it must end with
// status 0.
void TestSupervisor::programEndsCleanlyUnderBusyWorkers_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("closed at once after a disconnect") << "disconnect";
    QTest::newRow("closed by the countdown") << "countdown";
    QTest::newRow("event loop ended while connected") << "quit";
}

void TestSupervisor::programEndsCleanlyUnderBusyWorkers()
{
    QFETCH(QString, how);

    SignSimProcess sim;
    QVERIFY(sim.start(QStringList(8, QStringLiteral("start=3600"))));
    QStringList args{ChildArgument, how};
    for (int s = 0; s < 8; ++s)
        args << sim.address(s);

    QProcess child;
    startChild(child, args);
    QVERIFY(child.waitForStarted(10000));
    const bool finished = child.waitForFinished(60000);
    if (!finished)
        child.kill();
    // A Windows console program ends its lines with CR LF.
    const QByteArray out = child.readAllStandardOutput().replace("\r\n", "\n");
    QVERIFY2(finished, out.constData());
    QVERIFY2(out.contains("polling\n") && out.contains("closing\n"), out.constData());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

// Eight host names whose look-ups never return while the program runs: the
// close takes the countdown's four ticks and at most the end's two-second
// wait, not the look-ups' time.
void TestSupervisor::closeEndsWhileLookUpsHang()
{
    QStringList args{ChildArgument, QStringLiteral("lookups")};
    for (int s = 0; s < 8; ++s)
        args << QStringLiteral("sign-%1.invalid").arg(s);
    QProcess child;
    startChild(child, args);
    QVERIFY(child.waitForStarted(10000));
    QByteArray out;
    QElapsedTimer sinceClose;
    // The child's console ends its lines in CR LF on Windows.
    while (!out.contains("closing\n") && child.waitForReadyRead(30000))
        out += child.readAllStandardOutput().replace('\r', QByteArray());
    sinceClose.start();
    QVERIFY2(out.contains("looking up\n") && out.contains("closing\n"), out.constData());
    const bool finished = child.waitForFinished(60000);
    const qint64 took = sinceClose.elapsed();
    if (!finished)
        child.kill();
    QVERIFY2(finished, "still running a minute after the close");
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // Four ticks and two seconds, with room for a busy machine; a look-up
    // blocks for 120 s.
    qInfo("the close took %lld ms", took);
    QVERIFY2(took < 15000, qPrintable(QStringLiteral("the close took %1 ms").arg(took)));
}

// The child: the program's own run (runMonitor), with a script that connects to the given devices and ends the run in the way
// asked for while what every worker told waits on the main thread (or, for
// "lookups", in a name look-up that does not return).
static int runChild(int argc, char *argv[])
{
    PilvoApplication app(argc, argv);
    const QStringList args = app.arguments().mid(2);
    if (args.size() != 9)
        return 2;
    const QString how = args[0];
    static std::atomic<int> lookingUp = 0;
    if (how == u"lookups") {
        TcpClient::setNameLookup([](const QString &) {
            ++lookingUp;
            std::this_thread::sleep_for(std::chrono::seconds(120));
            return QList<QHostAddress>();
        });
    }
    MonitorHooks run;
    run.shown = [&](Monitor &monitor) {
        MainWindow &mainForm = monitor.window();
        for (int s = 0; s < 8; ++s)
            configure(monitor.signs(), s, args[s + 1]);
        mainForm.connectClicked();

        auto *poll = new QTimer(&mainForm);
        QObject::connect(poll, &QTimer::timeout, [&monitor, &mainForm, poll, how] {
            if (how == u"lookups") {
                if (lookingUp < 8)
                    return;
                poll->stop();
                std::cout << "looking up" << std::endl << "closing" << std::endl;
                mainForm.close();
                return;
            }
            for (const SignSnapshot &sign : monitor.supervisor().snapshot().signs) {
                if (sign[0].seconds == 0 || sign[1].seconds == 0)
                    return;
            }
            poll->stop();
            std::cout << "polling" << std::endl;
            // The workers go on polling while this thread serves nothing,
            // so what they tell is still queued at the close request.
            QThread::msleep(300);
            std::cout << "closing" << std::endl;
            if (how == u"disconnect") {
                mainForm.disconnectClicked();
                mainForm.close();
            } else if (how == u"countdown") {
                mainForm.close();
            } else {
                QCoreApplication::quit();
            }
        });
        poll->start(50);
    };
    return runMonitor(app, run);
}

int main(int argc, char *argv[])
{
    // A child keeps its parent's settings place.
    if (argc >= 2 && ChildArgument == QLatin1String(argv[1]))
        return runChild(argc, argv);
    // The window saves its state when destroyed; keep it out of the user's.
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
    PilvoApplication app(argc, argv);
    TestSupervisor t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_supervisor.moc"
