// The monitor window: layout, tags, enabling, the display, Enter, the shift
// clock with its reset events, and the window state kept between runs.

#include "app/application.h"
#include "link/devicestate.h"
#include "link/linksupervisor.h"
#include "link/signlink.h"
#include "model/signtable.h"
#include "model/configfile.h"
#include "model/timetext.h"
#include "model/shiftentry.h"
#include "model/shiftlog.h"
#include "ui/filenameedit.h"
#include "ui/formstate.h"
#include "ui/historywindow.h"
#include "ui/mainwindow.h"
#include "app/monitor.h"
#include "ui/walldisplay.h"
#include "ui/walltile.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QWindow>

#include "tests/testsupport.h"
#include <QTimer>
#include <QWindow>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace {

const QDate Day(2024, 3, 5);
const QColor StaleColour(0x80, 0x80, 0x80);

using testsupport::readAll;
using testsupport::TestFloor;

QRect centredDesignRect()
{
    QRect r(0, 0, 411, 616);
    r.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
    return r;
}

// The screen density the store holds: the real one, which on Windows at
// 125 % is 120 where Qt's logical density stays 96.
int realDpi()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return qRound(screen->logicalDotsPerInch() * screen->devicePixelRatio());
}

// The rectangle "NormPos" describes for a window in its normal state: its
// client area; on Windows the outer frame around it, as Windows itself
// reports it (in screen coordinates, which are the workspace's here: the
// test screen has no task bar at its top or left).
QRect normalRect(QWidget &w)
{
#ifdef Q_OS_WIN
    RECT r;
    if (!GetWindowRect(reinterpret_cast<HWND>(w.winId()), &r))
        return {};
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
#else
    return w.geometry();
#endif
}

// The last row of the work area that w's frame is on, as the system tells
// it: what a frame that grew is lifted onto. (Qt's available geometry may
// lag behind a task bar that came later.)
int workAreaBottom(QWidget &w)
{
#ifdef Q_OS_WIN
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromWindow(reinterpret_cast<HWND>(w.winId()), MONITOR_DEFAULTTONEAREST), &monitor))
        return int(monitor.rcWork.bottom) - 1;
#endif
    return w.screen()->availableGeometry().bottom();
}

QString rectText(const QRect &r)
{
    return QStringLiteral("%1,%2,%3,%4").arg(r.left()).arg(r.top()).arg(r.left() + r.width()).arg(r.top() + r.height());
}

// A file name in the platform's own form; "/" is no character of a Windows
// name.
QString nativeName(const QString &unixName)
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:") + QDir::toNativeSeparators(unixName);
#else
    return unixName;
#endif
}

// A moment as the status tooltips give it: the system locale's long time,
// without its zone, and its short date for another day. These tests set a
// Russian locale on Linux ("05.03.2024 23:59:30"); on Windows the locale is
// the user's own and cannot be set for the process.
QString momentText(const QString &hhmmss, const QDate &date = {})
{
#ifdef Q_OS_WIN
    const QLocale locale = QLocale::system();
    const QString time = locale.toString(QTime::fromString(hhmmss, QStringLiteral("HH:mm:ss")),
                                         ShiftLog::timeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat)));
    return date.isValid() ? locale.toString(date, locale.dateFormat(QLocale::ShortFormat)) + u' ' + time : time;
#else
    return date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy ")) + hhmmss : hhmmss;
#endif
}

QString resolutionSuffix()
{
    const QSize s = QGuiApplication::primaryScreen()->size();
    return QStringLiteral("(%1x%2)").arg(s.width()).arg(s.height());
}

DevicePhase phaseOf(const QString &text)
{
    if (text == u"Connecting...")
        return DevicePhase::Connecting;
    return text == u"Connected." ? DevicePhase::Connected : DevicePhase::Disconnected;
}

// "KIND TEXT", KIND one of refused, timed-out, lost and no-reply.
DeviceFailure failureOf(const QString &step)
{
    const QString kind = step.section(u' ', 0, 0);
    const QString text = step.section(u' ', 1);
    if (kind == u"refused")
        return {LinkFailure::Refused, text};
    if (kind == u"timed-out")
        return {LinkFailure::TimedOut, text};
    if (kind == u"lost")
        return {LinkFailure::Lost, text};
    if (kind == u"no-reply")
        return {LinkFailure::NoReply, text};
    qWarning("no failure kind %s", qPrintable(kind));
    return {LinkFailure::Other, text};
}

// Runs an action when its object is shown, before the object's own handler.
class OnShow : public QObject
{
public:
    explicit OnShow(std::function<void()> action) : m_action(std::move(action)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            m_action();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_action;
};

} // namespace

Q_DECLARE_METATYPE(QList<FormState::ScreenArea>)
Q_DECLARE_METATYPE(LinkFailure)

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layout_data();
    void layout();
    void windowAndTabOrder();
    void tagsAndInvariants();
    void enabling_data();
    void enabling();
    void scoreboards();
    void deviceStates_data();
    void deviceStates();
    void givenUpDevice_data();
    void givenUpDevice();
    void failureReasons_data();
    void failureReasons();
    void longAddressKeepsPhase();
    void messages();
    void statusPanelElides_data();
    void statusPanelElides();
    void minimumSize_data();
    void minimumSize();
    void focus_data();
    void focus();
    void enterPressesConnect_data();
    void enterPressesConnect();
    void configureButton();
    void largeDisplay_data();
    void largeDisplay();
    void historyRequested_data();
    void historyRequested();
    void fitsTheScreen_data();
    void fitsTheScreen();

    void clockWhileDisconnected();
    void shiftClock_data();
    void shiftClock();
    void logFailure();
    void failingStartOncePerMinute_data();
    void failingStartOncePerMinute();

    void stateRoundTrip();
    void maximisedRoundTrip();
    void otherScreenDensity();
    void storedFileName_data();
    void storedFileName();
    void destructionSavesUnlessClosed();
    void closeBeforeFirstShowingEnds_data();
    void closeBeforeFirstShowingEnds();
    void settingsFailuresAreReported();
    void junkSettingsFile();
    void placement_data();
    void placement();
    void hostilePlacement_data();
    void hostilePlacement();
    void liftedOffTheBottom();

private:
    MainWindow &newForm();
    template<typename T = QWidget>
    T *control(const char *name) const
    {
        return testsupport::control<T>(m_form, QLatin1String(name));
    }
    QTimer *timer() const { return control<QTimer>("tickTimer"); }
    bool playStep(const QString &step);
    QStringList listLines() const;
    void tick(const QTime &t);
    std::unique_ptr<QSettings> settings() const;

    std::unique_ptr<TestFloor> m_floor;
    void dropForm();

    std::unique_ptr<Monitor> m_monitor;
    MainWindow *m_form = nullptr;
    LinkSupervisor *m_links = nullptr;
    QDateTime m_now;
};

void TestMainWindow::init()
{
    m_floor = std::make_unique<TestFloor>();
    QVERIFY(m_floor->isValid());
    m_now = QDateTime(Day, QTime(12, 0));
}

void TestMainWindow::cleanup()
{
    dropForm();
    m_floor.reset();
}

// A fresh window on the test's clock; its own timer is stopped so that
// only the test ticks.
MainWindow &TestMainWindow::newForm()
{
    dropForm();
    m_monitor = std::make_unique<Monitor>(m_floor->signs);
    m_monitor->setClock([this] { return m_now; });
    m_form = &m_monitor->window();
    m_links = &m_monitor->supervisor();
    timer()->stop();
    return *m_form;
}

void TestMainWindow::dropForm()
{
    m_form = nullptr;
    m_links = nullptr;
    m_monitor.reset();
}

QStringList TestMainWindow::listLines() const
{
    QStringList lines;
    const auto *list = control<QListWidget>("messageList");
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}

void TestMainWindow::tick(const QTime &t)
{
    m_now = QDateTime(Day, t);
    m_form->tick();
    // The shift lines of the tick written, and their resets asked for.
    QTRY_VERIFY(m_monitor->settled());
}

std::unique_ptr<QSettings> TestMainWindow::settings() const
{
    return FormState::openSettings();
}

// ---------------------------------------------------------------- layout

void TestMainWindow::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    const auto row = [](const QString &name, const char *kind, const QString &parent, const QRect &r,
                        const QString &text) {
        QTest::newRow(qPrintable(name)) << name << kind << parent << r << text;
    };
    for (int g = 0; g < 4; ++g) {
        const QString box = QStringLiteral("GroupBox%1").arg(g + 1);
        const int n = 2 * g + 1;
        row(box, "QGroupBox", "centralwidget", QRect(8, 8 + 104 * g, 381, 105), QStringLiteral("Sign %1").arg(g + 1));
        row(QStringLiteral("Label%1").arg(n), "QLabel", box, QRect(24, 24, 41, 13), "Elapsed:");
        row(QStringLiteral("Label%1").arg(n + 1), "QLabel", box, QRect(24, 60, 40, 13), "UpTime:");
        row(QStringLiteral("Edit%1").arg(n), "QLineEdit", box, QRect(84, 23, 121, 31), "00:00:00");
        row(QStringLiteral("Edit%1").arg(n + 1), "QLineEdit", box, QRect(84, 60, 121, 31), "00:00:00");
        row(QStringLiteral("Button%1").arg(n), "QPushButton", box, QRect(220, 27, 75, 25), "Reset Now");
        row(QStringLiteral("Button%1").arg(n + 1), "QPushButton", box, QRect(301, 27, 75, 25), "Configure...");
    }
    row("Label9", "QLabel", "centralwidget", QRect(8, 431, 43, 13), "CSV File:");
    row("csvFileEdit", "FilenameEdit", "centralwidget", QRect(63, 431, 245, 21), "");
    row("connectButton", "QPushButton", "centralwidget", QRect(314, 431, 75, 25), "Connect");
    row("disconnectButton", "QPushButton", "centralwidget", QRect(314, 462, 75, 25), "Disconnect");
    row("historyButton", "QPushButton", "centralwidget", QRect(8, 462, 75, 25), "History");
    row("largeDisplayButton", "QPushButton", "centralwidget", QRect(89, 462, 90, 25), "Large Display");
    row("messageList", "QListWidget", "centralwidget", QRect(8, 522, 381, 69), "");
}

void TestMainWindow::layout()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    newForm();
    auto *w = m_form->findChild<QWidget *>(name);
    QVERIFY(w);
    QCOMPARE(w->metaObject()->className(), kind.toLatin1());
    QCOMPARE(w->parentWidget()->objectName(), parent);
    if (qobject_cast<QLabel *>(w)) {
        // Labels keep their place and grow to fit their text.
        QCOMPARE(w->pos(), geometry.topLeft());
        QVERIFY(w->width() >= geometry.width() && w->height() >= geometry.height());
        QVERIFY(w->width() >= w->sizeHint().width() && w->height() >= w->sizeHint().height());
    } else {
        QCOMPARE(w->geometry(), geometry);
    }
    QString shown;
    if (auto *box = qobject_cast<QGroupBox *>(w))
        shown = box->title();
    else if (auto *label = qobject_cast<QLabel *>(w))
        shown = label->text();
    else if (auto *edit = qobject_cast<QLineEdit *>(w))
        shown = edit->text();
    else if (auto *button = qobject_cast<QPushButton *>(w))
        shown = button->text();
    else if (auto *file = qobject_cast<FilenameEdit *>(w))
        shown = file->text();
    QCOMPARE(shown, text);
}

void TestMainWindow::windowAndTabOrder()
{
    MainWindow &form = newForm();
    QCOMPARE(form.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Pilvo " PILVO_VERSION));
    QCOMPARE(form.font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form.font().pointSize(), 8);
    QCOMPARE(timer()->interval(), 1000);
    QCOMPARE(control<QPushButton>("connectButton")->isDefault(), true);

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.size(), QSize(411, 616));
    auto *bar = control<QStatusBar>("mainStatusBar");
    QCOMPARE(form.statusBar(), bar);
    QCOMPARE(bar->geometry(), QRect(0, 597, 411, 19));
    QCOMPARE(control<QLabel>("statusPanel0")->width(), 300);

    // Controls stay at the top left; the status bar stays at the bottom.
    form.resize(600, 800);
    QTRY_COMPARE(bar->geometry(), QRect(0, 781, 600, 19));
    QCOMPARE(control("GroupBox3")->geometry(), QRect(8, 216, 381, 105));
    QCOMPARE(control("disconnectButton")->geometry(), QRect(314, 462, 75, 25));

    QStringList order;
    QWidget *start = control("connectButton");
    QWidget *w = start;
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() && w->isVisibleTo(&form)) {
            const auto *file = qobject_cast<FilenameEdit *>(w->parentWidget());
            order << (file ? file->objectName() + u'/' + w->objectName() : w->objectName());
        }
        w = w->nextInFocusChain();
    } while (w != start && order.size() < 100);
    QStringList expected{"connectButton", "disconnectButton", "messageList"};
    for (int n = 1; n <= 8; n += 2) {
        expected << QStringLiteral("Edit%1").arg(n) << QStringLiteral("Edit%1").arg(n + 1)
                 << QStringLiteral("Button%1").arg(n) << QStringLiteral("Button%1").arg(n + 1);
    }
    expected << "csvFileEdit/edit"
             << "historyButton"
             << "largeDisplayButton";
    QCOMPARE(order, expected);
}

void TestMainWindow::tagsAndInvariants()
{
    newForm();
    QList<int> signTags;
    QStringList timeFields;
    for (QObject *child : control("centralwidget")->children()) {
        auto *box = qobject_cast<QGroupBox *>(child);
        if (!box)
            continue;
        signTags << box->property("tag").toInt();
        QList<int> channelTags;
        for (QObject *c : box->children()) {
            const int tag = c->property("tag").toInt();
            if (tag != 11 && tag != 12)
                continue;
            channelTags << tag;
            auto *edit = qobject_cast<QLineEdit *>(c);
            QVERIFY2(edit, qPrintable(c->objectName()));
            QVERIFY(edit->isReadOnly());
            QCOMPARE(edit->text(), QStringLiteral("00:00:00"));
            edit->ensurePolished();
            QCOMPARE(edit->font().family(), QStringLiteral("Courier New"));
            QVERIFY(edit->font().bold());
            QCOMPARE(edit->font().pixelSize(), 21);
            QCOMPARE(edit->palette().color(QPalette::Base), QColor(Qt::black));
            QCOMPARE(edit->palette().color(QPalette::Text), StaleColour); // no reading yet
            timeFields << QStringLiteral("%1:%2=%3").arg(box->property("tag").toInt()).arg(tag).arg(c->objectName());
        }
        std::sort(channelTags.begin(), channelTags.end());
        QCOMPARE(channelTags, (QList<int>{11, 12}));
    }
    QCOMPARE(signTags, (QList<int>{0, 1, 2, 3}));
    QCOMPARE(timeFields, (QStringList{"0:11=Edit1", "0:12=Edit2", "1:11=Edit3", "1:12=Edit4", "2:11=Edit5",
                                      "2:12=Edit6", "3:11=Edit7", "3:12=Edit8"}));

    // Only the time fields carry 11 and 12.
    int tagged = 0;
    for (QWidget *w : m_form->findChildren<QWidget *>()) {
        const int tag = w->property("tag").toInt();
        tagged += tag == 11 || tag == 12;
    }
    QCOMPARE(tagged, 8);
}

void TestMainWindow::enabling_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("connect");
    QTest::addColumn<bool>("disconnect");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<bool>("configure");
    QTest::newRow("at start") << "" << true << false << false << true;
    QTest::newRow("connected") << "c" << false << true << true << false;
    QTest::newRow("disconnected again") << "cd" << true << false << false << true;
    QTest::newRow("creation failed") << "!" << true << true << true << true;
}

void TestMainWindow::enabling()
{
    QFETCH(QString, steps);
    QFETCH(bool, connect);
    QFETCH(bool, disconnect);
    QFETCH(bool, reset);
    QFETCH(bool, configure);

    if (steps == u"!") {
        QFile f(ConfigFileName);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(100, '\0'));
    }
    newForm();
    for (QChar s : steps) {
        if (s == u'c')
            control<QPushButton>("connectButton")->click();
        else if (s == u'd')
            control<QPushButton>("disconnectButton")->click();
    }
    QCOMPARE(m_floor->reports, steps == u"!" ? QStringList{"Read beyond end of file."} : QStringList());
    QCOMPARE(control("connectButton")->isEnabled(), connect);
    QCOMPARE(control("disconnectButton")->isEnabled(), disconnect);
    for (int n = 1; n <= 8; ++n) {
        const QByteArray name = "Button" + QByteArray::number(n);
        QCOMPARE(control(name.constData())->isEnabled(), n % 2 ? reset : configure);
    }
    QVERIFY(control("csvFileEdit")->isEnabled());
}

void TestMainWindow::scoreboards()
{
    newForm();
    m_links->storeReading(2, 0, 3725);
    m_links->storeReading(2, 1, 27000);
    m_form->showTimes();
    QStringList shown;
    for (int n = 1; n <= 8; ++n)
        shown << control<QLineEdit>(("Edit" + QByteArray::number(n)).constData())->text();
    QCOMPARE(shown, (QStringList{"00:00:00", "00:00:00", "00:00:00", "00:00:00", "01:02:05", "07:30:00", "00:00:00",
                                 "00:00:00"}));

    // An unchanged field is left alone, so a selection in it survives.
    auto *edit = control<QLineEdit>("Edit5");
    edit->setSelection(0, 2);
    m_form->showTimes();
    QCOMPARE(edit->selectedText(), QStringLiteral("01"));
    m_links->storeReading(2, 0, 3726);
    m_form->showTimes();
    QCOMPARE(edit->text(), QStringLiteral("01:02:06"));
    QVERIFY(!edit->hasSelectedText());
}

// Steps for sign 2's UpTime device (slot 3) as its worker hands them over:
// "addr X", "phase X", "fail KIND TEXT" and "reply DIGITS"; "config X" sets its
// address in the sign table; "other X" is a phase
// of the sign's Elapsed device, "other-fail X" its failure; "at HH:MM:SS"
// sets the clock and "next day" moves it on by a day. One tick follows.
// Then: the device's status line and its tooltip, and its time field's
// text, whether it is stale and its tooltip.
// One step of deviceStates(), for sign 2's UpTime device; false when
// there is no such step.
bool TestMainWindow::playStep(const QString &step)
{
    LinkSupervisor &links = *m_links;
    const QString arg = step.section(u' ', 1);
    if (step.startsWith(u"addr "))
        links.setDeviceAddress(1, 1, arg);
    else if (step.startsWith(u"phase "))
        links.setDevicePhase(1, 1, phaseOf(arg));
    else if (step.startsWith(u"fail "))
        links.deviceFailed(1, 1, failureOf(arg));
    else if (step.startsWith(u"reply "))
        links.storeReading(1, 1, SignLink::secondsOf(arg));
    else if (step.startsWith(u"other "))
        links.setDevicePhase(1, 0, phaseOf(arg));
    else if (step.startsWith(u"other-fail "))
        links.deviceFailed(1, 0, failureOf(arg));
    else if (step.startsWith(u"config "))
        m_floor->signs[1].config.setAddress(1, arg);
    else if (step.startsWith(u"at "))
        m_now.setTime(QTime::fromString(arg, QStringLiteral("HH:mm:ss")));
    else if (step == u"next day")
        m_now = m_now.addDays(1);
    else if (step == u"gave up")
        links.workerFinished(3); // not asked to stop
    else
        return false;
    return true;
}

void TestMainWindow::deviceStates_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QString>("time");
    QTest::addColumn<bool>("stale");
    QTest::addColumn<QString>("fieldTip");

    const QStringList connected{"addr 10.1.1.2", "phase Connecting...", "phase Connected."};
    const QStringList live = connected + QStringList{"reply 013005"};
    const QString device = QStringLiteral("UpTime (Downtime) device 10.1.1.2\n");
    const QString refused = QStringLiteral("Could not connect to 10.1.1.2: Connection refused");
    const QString timedOut = QStringLiteral("Could not connect to 10.1.1.2: Connect timed out");
    const QString failRefused = "fail refused " + refused;
    const QString keeps = QStringLiteral("\nThe field keeps the last one; a shift start logs it.");
    const QString zero = QStringLiteral("00:00:00");
    const QString read = QStringLiteral("01:30:05");

    QTest::newRow("nothing configured") << QStringList{} << ""
                                        << "" << zero << true << "No device is configured for this field.";
    QTest::newRow("configured, not connected") << QStringList{"config 10.1.1.2"} << ""
                                               << "" << zero << true << "No reading yet.";
    QTest::newRow("first attempt") << QStringList{"addr 10.1.1.2", "phase Connecting..."} << "10.1.1.2 Connecting..."
                                   << device + "Connecting..." << zero << true << "No reading yet.";
    QTest::newRow("connected, no reply yet")
        << connected << "10.1.1.2 Connected." << device + "Connected." << zero << true << "No reading yet.";
    QTest::newRow("live") << live << "10.1.1.2 Connected." << device + "Connected." << read << false << "";
    QTest::newRow("refused, to retry") << QStringList{"addr 10.1.1.2", "phase Connecting...", "at 12:00:01",
                                                      failRefused}
                                       << "10.1.1.2 Attempt 2 of 5"
                                       << device + "Connecting... attempt 2 of 5\nLast failure at "
                                              + momentText("12:00:01") + ": refused\n" + refused
                                       << zero << true << "No reading yet.";
    QTest::newRow("third attempt") << QStringList{"addr 10.1.1.2",       "phase Connecting...", failRefused,
                                                  "phase Connecting...", "at 12:00:02",         failRefused,
                                                  "addr 10.1.1.2",       "phase Connecting..."}
                                   << "10.1.1.2 Attempt 3 of 5"
                                   << device + "Connecting... attempt 3 of 5\nLast failure at " + momentText("12:00:02")
                                          + ": refused\n" + refused
                                   << zero << true << "No reading yet.";
    QStringList fiveFailures{"addr 10.1.1.2"};
    for (int n = 1; n <= 5; ++n)
        fiveFailures << "phase Connecting..." << QStringLiteral("at 12:00:0%1").arg(n) << "fail timed-out " + timedOut;
    QTest::newRow("giving up") << fiveFailures << "10.1.1.2 Disconnected."
                               << device + "Disconnected.\nLast failure at " + momentText("12:00:05") + ": timed out\n"
                                      + timedOut
                               << zero << true << "No reading yet.";
    QTest::newRow("given up") << fiveFailures + QStringList{"phase Disconnected."} << "10.1.1.2 Disconnected."
                              << device + "Disconnected.\nLast failure at " + momentText("12:00:05") + ": timed out\n"
                                     + timedOut
                              << zero << true << "No reading yet.";
    QTest::newRow("lost while live") << live + QStringList{"at 12:03:07", "fail lost Connection closed"}
                                     << "10.1.1.2 Attempt 2 of 5"
                                     << device + "Connecting... attempt 2 of 5\nLast failure at "
                                            + momentText("12:03:07") + ": connection lost\nConnection closed"
                                     << read << true << "No live reading since " + momentText("12:03:07") + "." + keeps;
    const QStringList silentThenBack = connected
                                     + QStringList{"reply 000000", "at 12:03:07",         "fail no-reply No response",
                                                   "at 12:03:09",  "phase Connecting...", "phase Connected."};
    QTest::newRow("silent, connected again, before its reply")
        << silentThenBack << "10.1.1.2 Connected."
        << device + "Connected.\nLast failure at " + momentText("12:03:07") + ": no reply\nNo response" << zero << true
        << "No live reading since " + momentText("12:03:07") + "." + keeps;
    QTest::newRow("live again with the next reply")
        << silentThenBack + QStringList{"reply 000001"} << "10.1.1.2 Connected."
        << device + "Connected.\nLast failure at " + momentText("12:03:07") + ": no reply\nNo response"
        << "00:00:01" << false << "";
    QTest::newRow("stopped") << live + QStringList{"at 12:05:00", "phase Disconnected."} << "10.1.1.2 Disconnected."
                             << device + "Disconnected." << read << true
                             << "No live reading since " + momentText("12:05:00") + "." + keeps;
    QTest::newRow("stale since the day before") << live + QStringList{"at 23:59:30", "phase Disconnected.", "next day"}
                                                << "10.1.1.2 Disconnected." << device + "Disconnected." << read << true
                                                << "No live reading since " + momentText("23:59:30", Day) + "." + keeps;
    QTest::newRow("the sign's other device fails")
        << live + QStringList{"other Connecting...", "other-fail refused " + refused, "other Disconnected."}
        << "10.1.1.2 Connected." << device + "Connected." << read << false << "";
}

void TestMainWindow::deviceStates()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, line);
    QFETCH(QString, tip);
    QFETCH(QString, time);
    QFETCH(bool, stale);
    QFETCH(QString, fieldTip);

    MainWindow &form = newForm();
    for (const QString &step : steps)
        QVERIFY2(playStep(step), qPrintable(step));
    form.tick();

    auto *label = control<QLabel>("lblStatus4");
    QCOMPARE(label->text(), line);
    QCOMPARE(label->toolTip(), tip);
    auto *field = control<QLineEdit>("Edit4");
    QCOMPARE(field->text(), time);
    QCOMPARE(field->property("stale").toBool(), stale);
    QCOMPARE(field->toolTip(), fieldTip);
    // Stale reads grey, live red, in the same font.
    field->ensurePolished();
    QCOMPARE(field->palette().color(QPalette::Text), stale ? StaleColour : QColor(Qt::red));
    QCOMPARE(field->palette().color(QPalette::Base), QColor(Qt::black));
    QCOMPARE(field->font().family(), QStringLiteral("Courier New"));
    QVERIFY(field->font().bold());
    QCOMPARE(field->font().pixelSize(), 21);

    // The other devices' lines say only what was theirs.
    const bool otherSpoke = !steps.filter(QRegularExpression(QStringLiteral("^other "))).isEmpty();
    QCOMPARE(control<QLabel>("lblStatus3")->text(), otherSpoke ? QStringLiteral("Disconnected.") : QString());
    for (const char *name : {"lblStatus1", "lblStatus2", "lblStatus5", "lblStatus6", "lblStatus7", "lblStatus8"})
        QCOMPARE(control<QLabel>(name)->text(), QString());
}

// Sign 2's UpTime device, connected with a worker that runs no thread (as
// is the Elapsed device, which runs on), gives up after the steps of deviceStates(): its line says so in its own words
// and colour, its tooltip when, after what and why, and while connected the
// button beside it, reached by Tab and pressed with Enter as with the mouse,
// starts the slot afresh.
void TestMainWindow::givenUpDevice_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("line"); // after the address
    QTest::addColumn<QString>("tip");

    const QString device = QStringLiteral("UpTime (Downtime) device 10.1.1.2\n");
    const QString timedOut = QStringLiteral("Could not connect to 10.1.1.2: Connect timed out");
    QStringList fiveFailures{"addr 10.1.1.2"};
    for (int n = 1; n <= 5; ++n)
        fiveFailures << "phase Connecting..." << QStringLiteral("at 12:00:0%1").arg(n) << "fail timed-out " + timedOut;
    QTest::newRow("five attempts") << fiveFailures + QStringList{"phase Disconnected.", "at 12:00:06", "gave up"}
                                   << "Gave up at 12:00"
                                   << device + "Gave up at " + momentText("12:00:06")
                                          + " after 5 attempts.\nLast failure at " + momentText("12:00:05")
                                          + ": timed out\n" + timedOut;

    QStringList silent{"addr 10.1.1.2", "phase Connecting...", "phase Connected."};
    for (int n = 1; n <= 5; ++n)
        silent << "fail no-reply No response"
               << "phase Connecting..."
               << "phase Connected.";
    silent << "at 13:10:00"
           << "fail no-reply No response"
           << "phase Disconnected."
           << "at 13:10:01"
           << "gave up";
    QTest::newRow("six silent connections")
        << silent << "Gave up at 13:10"
        << device + "Gave up at " + momentText("13:10:01") + " after 6 silent connections.\nLast failure at "
               + momentText("13:10:00") + ": no reply\nNo response";

    QTest::newRow("the day before") << fiveFailures
                                           + QStringList{"at 23:59:30", "phase Disconnected.", "gave up", "next day"}
                                    << "Gave up at 23:59"
                                    << device + "Gave up at " + momentText("23:59:30", Day)
                                           + " after 5 attempts.\nLast failure at " + momentText("12:00:05", Day)
                                           + ": timed out\n" + timedOut;
}

void TestMainWindow::givenUpDevice()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, line);
    QFETCH(QString, tip);

    MainWindow &form = newForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QList<int> started;
    m_links->setWorkerFactory([&started](int sign, int channel, const QString &, const std::shared_ptr<WorkerGate> &,
                                         const LinkTiming &) -> DeviceWorker * {
        started << sign * 2 + channel;
        return nullptr;
    });
    m_floor->signs[1].config.setAddress(0, QStringLiteral("10.1.1.1"));
    m_floor->signs[1].config.setAddress(1, QStringLiteral("10.1.1.2"));
    QSignalSpy gaveUp(m_links, &LinkSupervisor::deviceGaveUp);
    form.connectClicked();
    QCOMPARE(started, (QList<int>{2, 3}));
    for (const QString &step : steps)
        QVERIFY2(playStep(step), qPrintable(step));
    QCOMPARE(gaveUp.size(), 1);
    QCOMPARE(gaveUp[0], (QVariantList{1, 1}));
    QVERIFY(m_links->isConnected()); // the Elapsed device's runs on
    form.tick();

    auto *label = control<QLabel>("lblStatus4");
    // The address gives way to the button, the words stay whole.
    QVERIFY2(label->text().startsWith(QStringLiteral("10")) && label->text().endsWith(u' ' + line),
             qPrintable(label->text()));
    QCOMPARE(label->toolTip(), tip);
    // Dark red, apart from a device that is merely disconnected.
    const QColor plain = control<QLabel>("lblStatus3")->palette().color(QPalette::WindowText);
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0x99, 0x00, 0x00));
    QVERIFY(plain != QColor(0x99, 0x00, 0x00));
    QVERIFY(control<QLineEdit>("Edit4")->property("stale").toBool());

    // The button, at the line's end, for this device alone.
    auto *tryAgain = control<QPushButton>("lblStatus4TryAgain");
    QVERIFY(tryAgain->isVisible());
    QCOMPARE(tryAgain->toolTip(), QStringLiteral("Try again"));
    QVERIFY(tryAgain->geometry().top() == label->geometry().top() && tryAgain->x() >= label->geometry().right());
    for (const char *name : {"lblStatus1TryAgain", "lblStatus2TryAgain", "lblStatus3TryAgain", "lblStatus5TryAgain"})
        QVERIFY(!control<QPushButton>(name)->isVisible());
    QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width());

    // By the keyboard: Tab reaches it, Enter presses it.
    QVERIFY(tryAgain->focusPolicy() & Qt::TabFocus);
    tryAgain->setFocus(Qt::TabFocusReason);
    QTest::keyClick(&form, Qt::Key_Return);
    QCOMPARE(started, (QList<int>{2, 3, 3}));
    QVERIFY(!tryAgain->isVisible());
    QVERIFY2(!label->text().contains(QStringLiteral("Gave up")), qPrintable(label->text()));
    QCOMPARE(label->palette().color(QPalette::WindowText), plain);
    QCOMPARE(listLines().last(), QStringLiteral("Trying again: Sign #2 IP:10.1.1.2"));

    // Given up again, and disconnected: the line keeps it, the button goes
    // until the next Connect, which starts afresh.
    QVERIFY(playStep(QStringLiteral("gave up")));
    form.tick();
    QVERIFY(tryAgain->isVisible());
    form.disconnectClicked();
    QVERIFY(!tryAgain->isVisible());
    m_links->workerFinished(2); // as asked: no giving up
    QCOMPARE(gaveUp.size(), 2);
    form.tick();
    QVERIFY(!tryAgain->isVisible());
    QVERIFY2(label->text().contains(QStringLiteral(" Gave up at ")), qPrintable(label->text()));
    QVERIFY(!m_links->tryAgain(1, 1));
    QCOMPARE(started, (QList<int>{2, 3, 3}));
    form.connectClicked();
    form.tick();
    QCOMPARE(started, (QList<int>{2, 3, 3, 2, 3}));
    QVERIFY(!label->text().contains(QStringLiteral("Gave up")));
    QVERIFY(m_floor->reports.isEmpty());
}

// The word or two of the tooltip comes from the kind alone; the text is
// shown below it, in whatever language the system wrote it.
void TestMainWindow::failureReasons_data()
{
    QTest::addColumn<LinkFailure>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");
    const auto row = [](const char *name, LinkFailure kind, const char *text, const char *reason) {
        QTest::newRow(name) << kind << QString::fromUtf8(text) << QString::fromLatin1(reason);
    };
    row("refused", LinkFailure::Refused, "Could not connect to 10.1.1.2:23: Connection refused", "refused");
    row("refused, in German", LinkFailure::Refused, "Could not connect to 10.1.1.2: Verbindungsaufbau abgelehnt",
        "refused");
    row("network unreachable", LinkFailure::NoRoute, "Could not connect to 10.1.1.2: Network unreachable", "no route");
    row("no route, in French", LinkFailure::NoRoute,
        "Could not connect to 10.1.1.2: Aucun chemin d'accès pour atteindre l'hôte cible", "no route");
    row("name not found", LinkFailure::NameNotFound, "Host not found: line3.example", "name not found");
    row("name not found, whatever the name", LinkFailure::NameNotFound, "Host not found: refused.example",
        "name not found");
    row("connect timed out", LinkFailure::TimedOut, "Could not connect to closed.example: Connect timed out",
        "timed out");
    row("no reply", LinkFailure::NoReply, "No response", "no reply");
    row("closed", LinkFailure::Lost, "Connection closed", "connection lost");
    row("send failed", LinkFailure::Lost, "Write failed: The remote host closed the connection", "connection lost");
    row("invalid address", LinkFailure::InvalidAddress, "Invalid address: 10.1.1.2:99999", "invalid address");
    row("overlong line", LinkFailure::Other, "Maximum line length exceeded", "Maximum line length exceeded");
    // Words in the text count for nothing.
    row("other, with a word of another kind", LinkFailure::Other, "Could not connect to x: Connection refused",
        "Could not connect to x: Connection refused");
    row("nothing", LinkFailure::Other, "", "");
}

void TestMainWindow::failureReasons()
{
    QFETCH(LinkFailure, kind);
    QFETCH(QString, text);
    QFETCH(QString, reason);
    QCOMPARE(DeviceState::reasonOf({kind, text}), reason);
}

// The address gives way, in its middle; the phase stays whole.
void TestMainWindow::longAddressKeepsPhase()
{
    MainWindow &form = newForm();
    const QString address = QStringLiteral("line3-downtime.plant.local:23");
    m_links->setDeviceAddress(2, 0, address);
    m_links->setDevicePhase(2, 0, DevicePhase::Connecting);
    m_links->deviceFailed(2, 0,
                          {LinkFailure::NameNotFound, QStringLiteral("Host not found: line3-downtime.plant.local")});
    form.tick();
    auto *label = control<QLabel>("lblStatus5");
    const QString shown = label->text();
    QVERIFY2(shown.endsWith(QStringLiteral(" Attempt 2 of 5")), qPrintable(shown));
    QVERIFY2(shown.startsWith(QStringLiteral("line")) && shown.contains(QStringLiteral(":23 ")), qPrintable(shown));
    QVERIFY(shown.size() < address.size() + 15);
    QVERIFY(label->fontMetrics().horizontalAdvance(shown) <= label->contentsRect().width());
    QVERIFY(label->toolTip().startsWith(QStringLiteral("Elapsed device ") + address + u'\n'));
    QVERIFY(label->toolTip().contains(QStringLiteral(": name not found\n")));
}

void TestMainWindow::messages()
{
    MainWindow &form = newForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.statusPanelText(0), QString());
    QCOMPARE(form.statusPanelText(1), QString());

    form.addMessage(false, QStringLiteral("first"));
    form.addMessage(true, QStringLiteral("Disconnected."));
    QCOMPARE(listLines(), (QStringList{"first", "Disconnected."}));
    QCOMPARE(form.statusPanelText(0), QStringLiteral("Last Status:Disconnected."));

    // The list grows and follows the newest, which is also in the status bar.
    for (int i = 0; i < 200; ++i)
        form.addMessage(false, QStringLiteral("m%1").arg(i));
    QCOMPARE(listLines().size(), 202);
    QCOMPARE(listLines().last(), QStringLiteral("m199"));
    auto *list = control<QListWidget>("messageList");
    QScrollBar *bar = list->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(form.statusPanelText(0), QStringLiteral("Last Status:m199"));

    // Scrolled back, it keeps its place; back at the end, it follows again.
    bar->setValue(3);
    form.addMessage(false, QStringLiteral("while reading"));
    QTest::qWait(50);
    QCOMPARE(bar->value(), 3);
    bar->setValue(bar->maximum());
    form.addMessage(false, QStringLiteral("newest"));
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(listLines().last(), QStringLiteral("newest"));

    // Each line tells its moment; its text is the message alone.
    m_now = QDateTime(Day, QTime(6, 0, 5));
    form.addMessage(false, QStringLiteral("timed"));
    QCOMPARE(list->item(list->count() - 1)->text(), QStringLiteral("timed"));
    QCOMPARE(list->item(list->count() - 1)->toolTip(), QStringLiteral("2024-03-05 06:00:05"));
}

void TestMainWindow::statusPanelElides_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("cut");
    QTest::newRow("short") << "Disconnected." << false;
    QTest::newRow("longest worker message")
        << "Connection Completely Failed for Sign #4 IP:" + QString(30, u'8') << true;
    QTest::newRow("one long word") << QString(100, u'W') << true;
}

void TestMainWindow::statusPanelElides()
{
    QFETCH(QString, message);
    QFETCH(bool, cut);

    MainWindow &form = newForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.addMessage(true, message);
    const QString full = QStringLiteral("Last Status:") + message;
    auto *panel = control<QLabel>("statusPanel0");
    QCOMPARE(form.statusPanelText(0), full);
    QCOMPARE(panel->toolTip(), full);
    QCOMPARE(panel->width(), 300);
    QVERIFY(panel->fontMetrics().horizontalAdvance(panel->text()) <= panel->contentsRect().width());
    if (cut) {
        QString shown = panel->text();
        const bool ellipsis = shown.endsWith(QChar(0x2026));
        QVERIFY2(ellipsis || shown.endsWith(QStringLiteral("...")), qPrintable(shown));
        shown.chop(ellipsis ? 1 : 3);
        QVERIFY(shown.size() > 20 && full.startsWith(shown));
    } else {
        QCOMPARE(panel->text(), full);
    }
}

void TestMainWindow::minimumSize_data()
{
    QTest::addColumn<QSize>("asked");
    QTest::addColumn<QSize>("got");
    QTest::newRow("smaller both ways") << QSize(200, 150) << QSize(411, 616);
    QTest::newRow("lower") << QSize(411, 300) << QSize(411, 616);
    QTest::newRow("narrower, taller") << QSize(300, 700) << QSize(411, 700);
    QTest::newRow("larger") << QSize(500, 700) << QSize(500, 700);
}

void TestMainWindow::minimumSize()
{
    QFETCH(QSize, asked);
    QFETCH(QSize, got);

    MainWindow &form = newForm();
    QCOMPARE(form.minimumSize(), QSize(411, 616));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.resize(asked);
    QTRY_COMPARE(form.size(), got);
    // Every sign and the list stay in view.
    const QRect client = control("centralwidget")->rect();
    for (const char *name : {"GroupBox4", "messageList", "disconnectButton"})
        QVERIFY2(client.contains(control(name)->geometry()), name);
}

// From the focus on one control, a key or a click, then Space on whatever
// has the focus then: where the focus went, whether the time field selects
// its digits, and how many reset events were raised.
void TestMainWindow::focus_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<int>("events");

    QTest::newRow("Tab into a time field")
        << QByteArray("messageList") << QByteArray("tab") << QByteArray("Edit1") << 0;
    QTest::newRow("Backtab into a time field")
        << QByteArray("Button1") << QByteArray("backtab") << QByteArray("Edit2") << 0;
    QTest::newRow("click into a time field")
        << QByteArray("messageList") << QByteArray("Edit5") << QByteArray("Edit5") << 0;
    QTest::newRow("click on Reset Now") << QByteArray("messageList") << QByteArray("Button3")
                                        << QByteArray("messageList") << 1;
    QTest::newRow("Tab to Reset Now") << QByteArray("Edit2") << QByteArray("tab") << QByteArray("Button1") << 1;
}

void TestMainWindow::focus()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, action);
    QFETCH(QByteArray, to);
    QFETCH(int, events);

    MainWindow &form = newForm();
    control<FilenameEdit>("csvFileEdit")->setText(QStringLiteral("shift.csv"));
    m_links->connectDevices();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QWidget *start = control(from.constData());
    start->setFocus();
    QTRY_VERIFY(start->hasFocus());

    if (action == "tab")
        QTest::keyClick(start, Qt::Key_Tab);
    else if (action == "backtab")
        QTest::keyClick(start, Qt::Key_Backtab, Qt::ShiftModifier);
    else
        QTest::mouseClick(control(action.constData()), Qt::LeftButton);
    QWidget *target = control(to.constData());
    QTRY_VERIFY2(target->hasFocus(), qPrintable(QApplication::focusWidget()->objectName()));
    for (int n = 1; n <= 8; ++n)
        QVERIFY(!control<QLineEdit>(("Edit" + QByteArray::number(n)).constData())->hasSelectedText());

    QTest::keyClick(target, Qt::Key_Space);
    QCOMPARE(int(listLines().filter(QStringLiteral("Reset Event for SB#")).size()), events);
}

void TestMainWindow::enterPressesConnect_data()
{
    QTest::addColumn<QByteArray>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("connectedBefore");
    QTest::addColumn<bool>("connectedAfter");
    QTest::newRow("in the CSV field") << QByteArray("edit") << int(Qt::Key_Return) << false << true;
    QTest::newRow("keypad Enter") << QByteArray("edit") << int(Qt::Key_Enter) << false << true;
    QTest::newRow("in the list") << QByteArray("messageList") << int(Qt::Key_Return) << false << true;
    QTest::newRow("in a time field") << QByteArray("Edit3") << int(Qt::Key_Return) << false << true;
    QTest::newRow("on Connect") << QByteArray("connectButton") << int(Qt::Key_Return) << false << true;
    QTest::newRow("Connect disabled") << QByteArray("edit") << int(Qt::Key_Return) << true << true;
    // A focused button takes Enter itself, as in a dialog.
    QTest::newRow("on Disconnect") << QByteArray("disconnectButton") << int(Qt::Key_Return) << true << false;
}

void TestMainWindow::enterPressesConnect()
{
    QFETCH(QByteArray, focus);
    QFETCH(int, key);
    QFETCH(bool, connectedBefore);
    QFETCH(bool, connectedAfter);

    MainWindow &form = newForm();
    if (connectedBefore)
        m_links->connectDevices();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto *target = control(focus.constData());
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    const int before = listLines().size();
    QTest::keyClick(target, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QCOMPARE(m_links->isConnected(), connectedAfter);
    QCOMPARE(listLines().size(), before + (connectedBefore != connectedAfter));
}

void TestMainWindow::configureButton()
{
    newForm();
    QVERIFY(QFile::remove(ConfigFileName));
    QString caption;
    QTimer::singleShot(0, this, [&] {
        if (QWidget *w = QApplication::activeModalWidget()) {
            caption = w->windowTitle();
            w->close();
        }
    });
    QTest::mouseClick(control("Button6"), Qt::LeftButton);
    QCOMPARE(caption, QStringLiteral("Configure Sign 3"));
    QCOMPARE(QFileInfo(ConfigFileName).size(), 272); // saved however it ended
    QVERIFY(m_floor->reports.isEmpty());
}

// ---------------------------------------------------------------- views

// F11 or the button opens the large display over the window's screen,
// filled at once with the sign groups' titles and times and refreshed by
// the tick; closing it gives the window the focus back and leaves the
// connection as it was.
void TestMainWindow::largeDisplay_data()
{
    QTest::addColumn<QByteArray>("open");
    QTest::addColumn<int>("closeKey");
    QTest::newRow("F11, closed by F11") << QByteArray("F11") << int(Qt::Key_F11);
    QTest::newRow("button, closed by Escape") << QByteArray("largeDisplayButton") << int(Qt::Key_Escape);
}

void TestMainWindow::largeDisplay()
{
    QFETCH(QByteArray, open);
    QFETCH(int, closeKey);

    MainWindow &form = newForm();
    m_links->storeReading(2, 0, 3725);
    m_links->connectDevices();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QVERIFY(!form.largeDisplay());
    if (open == "F11")
        QTest::keyClick(&form, Qt::Key_F11);
    else
        QTest::mouseClick(control(open.constData()), Qt::LeftButton);
    WallDisplay *wall = form.largeDisplay();
    QVERIFY(wall);
    QTRY_VERIFY(wall->isActiveWindow());
    QVERIFY(wall->isFullScreen());
    QCOMPARE(wall->screen(), form.screen());
    const auto time = [wall](int sign, int channel) {
        return wall->tile(sign)->findChild<QLabel *>(QStringLiteral("time%1").arg(channel))->text();
    };
    for (int b = 0; b < 4; ++b) {
        const auto *box = control<QGroupBox>(("GroupBox" + QByteArray::number(b + 1)).constData());
        QCOMPARE(wall->tile(b)->title(), box->title());
    }
    QCOMPARE(time(2, 0), QStringLiteral("01:02:05"));
    QCOMPARE(time(2, 1), QStringLiteral("00:00:00"));

    m_links->storeReading(2, 0, 3726);
    m_floor->signs[1].name = QStringLiteral("Press & Bend");
    tick(QTime(12, 0, 1));
    QCOMPARE(time(2, 0), QStringLiteral("01:02:06"));
    QCOMPARE(wall->tile(1)->title(), QStringLiteral("Sign 2: Press & Bend"));

    QTest::keyClick(wall, Qt::Key(closeKey));
    QTRY_VERIFY(!wall->isVisible());
    QTRY_VERIFY(form.isActiveWindow());
    QVERIFY(m_links->isConnected());
    QVERIFY(m_floor->reports.isEmpty());

    // Opened again, the same display; it closes with the window.
    QTest::keyClick(&form, Qt::Key_F11);
    QTRY_VERIFY(wall->isVisible());
    QCOMPARE(form.largeDisplay(), wall);
    m_links->disconnectDevices();
    QVERIFY(form.close());
    QVERIFY(!wall->isVisible());
}

void TestMainWindow::historyRequested_data()
{
    QTest::addColumn<QByteArray>("focus");
    QTest::addColumn<QByteArray>("action");
    QTest::newRow("F2 in the list") << QByteArray("messageList") << QByteArray("F2");
    QTest::newRow("F2 in the CSV field") << QByteArray("edit") << QByteArray("F2");
    QTest::newRow("the button") << QByteArray("messageList") << QByteArray("historyButton");
}

void TestMainWindow::historyRequested()
{
    QFETCH(QByteArray, focus);
    QFETCH(QByteArray, action);

    MainWindow &form = newForm();
    // A log of one shift of today's, which the history opens on.
    m_floor->signs[0].name = QStringLiteral("Press");
    ShiftEntry entry;
    entry.elapsedSeconds = 8 * 3600;
    entry.at = QDateTime::currentDateTime().addSecs(-60);
    ShiftLog::append(QStringLiteral("shift.csv"), ShiftLog::line(entry));
    control<FilenameEdit>("csvFileEdit")->setText(QStringLiteral("shift.csv"));
    QSignalSpy spy(&form, &MainWindow::historyRequested);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QWidget *target = control(focus.constData());
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    if (action == "F2")
        QTest::keyClick(target, Qt::Key_F2);
    else
        QTest::mouseClick(control(action.constData()), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QVERIFY(!form.largeDisplay());

    HistoryWindow *history = form.history();
    QVERIFY(history);
    QTRY_VERIFY(history->isVisible());
    QCOMPARE(history->shownRecords().size(), size_t(1));
    QCOMPARE(history->shownRecords().front().elapsed, 8 * 3600);
    QVERIFY(history->findChild<QComboBox *>("signCombo")->findText(QStringLiteral("Sign 1: Press")) >= 0);
    // It goes with the window.
    form.close();
    QTRY_VERIFY(!history->isVisible());
}

// The form keeps the design's size in the window; the window's smallest
// size is the design's within the room a screen's available area leaves
// (minimum: for a window without a frame), and smaller the form scrolls.
void TestMainWindow::fitsTheScreen_data()
{
    QTest::addColumn<QRect>("available"); // null: the window's own screen's
    QTest::addColumn<QSize>("resizeTo");  // null: as fitted
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<bool>("horizontal");
    QTest::addColumn<QPoint>("formAt"); // in the window, unless it scrolls

    QTest::newRow("normal screen") << QRect() << QSize() << QSize(411, 616) << false << false << QPoint(0, 0);
    QTest::newRow("larger window: centred")
        << QRect() << QSize(711, 700) << QSize(411, 616) << false << false << QPoint(150, 42);
    // 1366 x 768 at 150 %, less the task bar: the window is wider by the
    // scroll bar, and needs none across.
    QTest::newRow("1366 x 768 at 150 %") << QRect(0, 0, 910, 485) << QSize() << QSize(411, 485) << true << false
                                         << QPoint();
    QTest::newRow("smaller both ways") << QRect(0, 0, 300, 300) << QSize() << QSize(300, 300) << true << true
                                       << QPoint();
}

void TestMainWindow::fitsTheScreen()
{
    QFETCH(QRect, available);
    QFETCH(QSize, resizeTo);
    QFETCH(QSize, minimum);
    QFETCH(bool, vertical);
    QFETCH(bool, horizontal);
    QFETCH(QPoint, formAt);

    MainWindow &form = newForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QMargins frame = form.windowHandle()->frameMargins();
    if (available.isValid()) {
        form.fitToArea(available);
        // The frame is within the area too.
        minimum -= QSize(minimum.width() < 411 ? frame.left() + frame.right() : 0,
                         minimum.height() < 616 ? frame.top() + frame.bottom() : 0);
        const QSize outer = form.size().grownBy(frame);
        QVERIFY2(outer.width() <= available.width() && outer.height() <= available.height(),
                 qPrintable(QStringLiteral("%1 x %2").arg(outer.width()).arg(outer.height())));
    }
    if (resizeTo.isValid())
        form.resize(resizeTo);
    QCOMPARE(form.minimumSize(), minimum);
    if (!available.isValid() && !resizeTo.isValid())
        QCOMPARE(form.size(), QSize(411, 616));

    QWidget *client = control("centralwidget");
    auto *scroll = form.findChild<QScrollArea *>();
    QVERIFY(scroll);
    QTRY_COMPARE(scroll->verticalScrollBar()->isVisible(), vertical);
    QCOMPARE(scroll->horizontalScrollBar()->isVisible(), horizontal);
    QCOMPARE(client->size(), QSize(411, 597));
    QCOMPARE(control("statusPanel0")->isVisible(), true);
    if (!formAt.isNull() || !vertical) {
        QCOMPARE(client->mapTo(&form, QPoint()), formAt);
        QCOMPARE(control("mainStatusBar")->geometry().bottom(), form.height() - 1);
    } else {
        // What is out of view scrolls into it.
        auto *button = control("disconnectButton");
        scroll->ensureWidgetVisible(button, 0, 0);
        const QRect inView(button->mapTo(scroll->viewport(), QPoint()), button->size());
        QVERIFY(scroll->viewport()->rect().contains(inView));
    }
}

// ---------------------------------------------------------------- shift clock

void TestMainWindow::clockWhileDisconnected()
{
    newForm();
    m_floor->signs[0].config.startMinutes[0] = 0;
    m_floor->signs[0].config.startMinutes[1] = 23 * 60 + 59;
    m_links->storeReading(1, 1, 61);
    tick(QTime(23, 59, 59));
    QCOMPARE(m_form->statusPanelText(1), QStringLiteral("23:59:59"));
    QCOMPARE(control<QLineEdit>("Edit4")->text(), QStringLiteral("00:01:01"));
    tick(QTime(0, 0, 0));
    QCOMPARE(m_form->statusPanelText(1), QStringLiteral("0:00:00"));
    tick(QTime(9, 5, 7));
    QCOMPARE(m_form->statusPanelText(1), QStringLiteral("9:05:07"));
    // No event, but each start that passed is told once, after its minute.
    QCOMPARE(listLines(),
             (QStringList{"Missed shift start 23:59 for sign 1: not connected, neither reset nor logged",
                          "Missed shift start 00:00 for sign 1: not connected, neither reset nor logged"}));
    QVERIFY(!m_monitor->shiftClock().isLatched(0));
    QVERIFY(!timer()->isActive()); // left as it was
}

// Steps: "HH:MM:SS" ticks at that time, "reset b" clicks sign b's "Reset
// Now", "connect" and "disconnect" click those buttons. Fired lists, per
// step, the signs whose event was raised in it.
void TestMainWindow::shiftClock_data()
{
    QTest::addColumn<QStringList>("starts");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("fired");

    QTest::newRow("once in its minute") << QStringList{"2=06:00"}
                                        << QStringList{"connect",  "05:59:59", "06:00:00", "06:00:01",
                                                       "06:00:59", "06:01:00", "06:01:01"}
                                        << QStringList{"", "", "2", "", "", "", ""};
    QTest::newRow("two signs in one tick, in sign order")
        << QStringList{"1=06:00", "0=06:00", "3=07:00"} << QStringList{"connect", "06:00:05", "06:00:06"}
        << QStringList{"", "0,1", ""};
    QTest::newRow("consecutive start minutes")
        << QStringList{"2=06:00", "2=06:01"}
        << QStringList{"connect", "06:00:10", "06:00:40", "06:01:00", "06:01:01", "06:01:30"}
        << QStringList{"", "2", "", "", "2", ""};
    QTest::newRow("connected at 6:00:30")
        << QStringList{"1=06:00"} << QStringList{"06:00:10", "connect", "06:00:30", "06:00:31"}
        << QStringList{"", "", "1", ""};
    QTest::newRow("connected at 6:01") << QStringList{"1=06:00"}
                                       << QStringList{"06:00:10", "connect", "06:01:00", "06:01:01"}
                                       << QStringList{"", "", "", ""};
    QTest::newRow("Reset Now before the minute's first tick")
        << QStringList{"2=06:00"} << QStringList{"connect", "05:59:59", "reset 2", "06:00:00", "06:00:01", "06:00:02"}
        << QStringList{"", "", "2", "", "2", ""};
    QTest::newRow("Reset Now after the minute's first tick")
        << QStringList{"2=06:01"} << QStringList{"connect", "06:00:00", "reset 2", "06:00:30", "06:01:00", "06:01:01"}
        << QStringList{"", "", "2", "", "", "2"};
    QTest::newRow("Reset Now twice") << QStringList{}
                                     << QStringList{"connect", "06:00:00", "reset 1", "reset 1", "06:00:01"}
                                     << QStringList{"", "", "1", "1", ""};
    QTest::newRow("still latched when reconnected an hour later")
        << QStringList{"0=06:00", "0=07:00"}
        << QStringList{"connect", "06:00:00", "disconnect", "connect", "07:00:10", "07:01:00", "07:01:01"}
        << QStringList{"", "0", "", "", "", "", ""};
    QTest::newRow("no start time") << QStringList{"0=24:00"} << QStringList{"connect", "00:00:00", "23:59:59"}
                                   << QStringList{"", "", ""};
}

void TestMainWindow::shiftClock()
{
    QFETCH(QStringList, starts);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, fired);
    QCOMPARE(fired.size(), steps.size());

    newForm();
    control<FilenameEdit>("csvFileEdit")->setText(QStringLiteral("shift.csv"));
    QList<int> used(4);
    for (const QString &s : starts) {
        const int sign = s.section(u'=', 0, 0).toInt();
        m_floor->signs[sign].config.startMinutes[used[sign]++] = hhmmToMinutes(s.section(u'=', 1));
    }

    const QString event = QStringLiteral("Reset Event for SB#");
    QStringList allFired;
    for (int i = 0; i < steps.size(); ++i) {
        const QString &step = steps[i];
        const qsizetype before = listLines().size();
        if (step == u"connect")
            control<QPushButton>("connectButton")->click();
        else if (step == u"disconnect")
            control<QPushButton>("disconnectButton")->click();
        else if (step.startsWith(u"reset "))
            control<QPushButton>(("Button" + QByteArray::number(2 * step.mid(6).toInt() + 1)).constData())->click();
        else
            tick(QTime::fromString(step, QStringLiteral("HH:mm:ss")));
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
    for (const QByteArray &line : readAll(QStringLiteral("shift.csv")).split('\n')) {
        if (!line.isEmpty())
            logged << QString::number(line.split(',').value(0).toInt() - 1);
    }
    QCOMPARE(logged, allFired);
    const BoardSnapshot board = m_links->snapshot();
    for (int b = 0; b < 4; ++b) {
        const bool raised = allFired.contains(QString::number(b));
        QCOMPARE(board.signs[b][0].resetOwed, raised);
        QCOMPARE(board.signs[b][1].resetOwed, raised);
    }
    QVERIFY(m_floor->reports.isEmpty());
}

void TestMainWindow::logFailure()
{
    newForm();
    QVERIFY(QDir().mkdir(QStringLiteral("logs")));
    auto *field = control<FilenameEdit>("csvFileEdit");
    field->setText(QStringLiteral("logs"));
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
    QSignalSpy notices(m_form, &MainWindow::notificationRaised);
    QTRY_COMPARE(m_floor->reports, (QStringList{"File access denied.", "File access denied."}));
    // The events' messages, then what became of them.
    const auto failed = [this](int sign) {
        return QStringLiteral("Shift log %1 not written for sign %2 (start 06:00): File access denied. No reset sent.")
            .arg(QDir::toNativeSeparators(m_floor->filePath(QStringLiteral("logs"))))
            .arg(sign);
    };
    QCOMPARE(listLines().mid(listLines().size() - 4),
             (QStringList{"Reset Event for SB#2", "Reset Event for SB#3", failed(3), failed(4)}));
    QCOMPARE(notices.size(), 2);
    QCOMPARE(notices[0][1].toString(), failed(3));
    QCOMPARE(m_form->floorState(), FloorState::ShiftLogFailing);
    QVERIFY(m_monitor->shiftClock().isLatched(2));
    QVERIFY(m_monitor->shiftClock().isLatched(3));
    QVERIFY(!m_links->snapshot().signs[2][0].resetOwed);
    QVERIFY(!m_links->snapshot().signs[2][1].resetOwed);
    QVERIFY(timer()->isActive()); // the clock runs on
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
void TestMainWindow::failingStartOncePerMinute_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("starts");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("reports");

    const QString noFile = QStringLiteral("I/O error 105.");
    QTest::newRow("no file chosen") << "" << QStringList{"0=06:00"} << QStringList{"0"} << QStringList{noFile};
    QTest::newRow("a folder") << "logs" << QStringList{"1=06:00"} << QStringList{"1"}
                              << QStringList{"File access denied."};
    QTest::newRow("two signs in one minute")
        << "" << QStringList{"2=06:00", "1=06:00"} << QStringList{"1", "2"} << QStringList{noFile, noFile};
    QTest::newRow("consecutive minutes") << "" << QStringList{"3=06:00", "3=06:01"} << QStringList{"3", "3"}
                                         << QStringList{noFile, noFile};
}

void TestMainWindow::failingStartOncePerMinute()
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

// ---------------------------------------------------------------- window state

void TestMainWindow::stateRoundTrip()
{
    MainWindow &a = newForm();
    a.show();
    QVERIFY(QTest::qWaitForWindowExposed(&a));
    QCOMPARE(a.geometry(), centredDesignRect()); // nothing stored yet
    a.setGeometry(QRect(40, 50, 500, 640));
    const QRect placedA = normalRect(a);
    const QString log = QDir::toNativeSeparators(m_floor->filePath(QStringLiteral("my log.csv")));
    control<FilenameEdit>("csvFileEdit")->setFileName(log);
    QVERIFY(a.close());

    auto s = settings();
    QCOMPARE(s->value("FormVersion").toInt(), 0);
    QCOMPARE(s->value("ShowCmd").toInt(), 1);
    QCOMPARE(s->value("Flags").toInt(), 0);
    QCOMPARE(s->value("PixelsPerInch").toInt(), realDpi());
    const QString normPos = rectText(placedA);
    QCOMPARE(s->value("NormPos").toString(), normPos);
    QCOMPARE(s->value("NormPos" + resolutionSuffix()).toString(), normPos);
    QCOMPARE(s->value("MinMaxPos").toString(), QStringLiteral("-1,-1,-1,-1"));
    QCOMPARE(s->value("MinMaxPos" + resolutionSuffix()).toString(), QStringLiteral("-1,-1,-1,-1"));
    QCOMPARE(s->value("JvFilenameEdit1_FileName").toString(), log);

    // The per-resolution position wins over the plain one.
    s->setValue("NormPos", QStringLiteral("1,1,300,300"));
    s->sync();
    MainWindow &b = newForm();
    b.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b));
    QCOMPARE(normalRect(b), placedA);
    QCOMPARE(control<FilenameEdit>("csvFileEdit")->text(), u'"' + log + u'"');

    // Only the first showing restores.
    b.setGeometry(QRect(60, 70, 450, 620));
    b.hide();
    b.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b));
    QCOMPARE(b.geometry(), QRect(60, 70, 450, 620));

    // A field cleared before closing stores an empty name.
    control<FilenameEdit>("csvFileEdit")->setText(QString());
    QVERIFY(b.close());
    s = settings();
    QVERIFY(s->contains("JvFilenameEdit1_FileName"));
    QCOMPARE(s->value("JvFilenameEdit1_FileName").toString(), QString());
}

void TestMainWindow::maximisedRoundTrip()
{
    MainWindow &a = newForm();
    a.show();
    QVERIFY(QTest::qWaitForWindowExposed(&a));
    a.setGeometry(QRect(30, 40, 420, 630));
    const QRect placedA = normalRect(a);
    a.showMaximized();
    QTRY_VERIFY(a.isMaximized());
    QVERIFY(a.close());
    auto s = settings();
    QCOMPARE(s->value("ShowCmd").toInt(), 3);
    QCOMPARE(s->value("NormPos").toString(), rectText(placedA));

    MainWindow &b = newForm();
    b.show();
    QTRY_VERIFY(b.isMaximized());
#ifndef Q_OS_WIN
    QCOMPARE(b.normalGeometry(), QRect(30, 40, 420, 630));
#endif

    // Minimised states start minimised, restoring to maximised when the
    // flags say so.
    QVERIFY(b.close());
    s = settings();
    QCOMPARE(s->value("NormPos").toString(), rectText(placedA)); // kept through the round trip
    s->setValue("ShowCmd", 6);
    s->setValue("Flags", 2);
    s->sync();
    MainWindow &c = newForm();
    c.show();
    QTRY_VERIFY(c.isMinimized());
    QCOMPARE(c.windowState(), Qt::WindowMinimized | Qt::WindowMaximized);
    QVERIFY(c.close());
    s = settings();
    QCOMPARE(s->value("ShowCmd").toInt(), 2);
    QCOMPARE(s->value("Flags").toInt(), 2);
}

void TestMainWindow::otherScreenDensity()
{
    auto s = settings();
    const int dpi = realDpi();
    s->setValue("PixelsPerInch", dpi + 24);
    s->setValue("NormPos", QStringLiteral("40,50,540,700"));
    s->setValue("NormPos" + resolutionSuffix(), QStringLiteral("40,50,540,700"));
    s->setValue("ShowCmd", 3);
    s->setValue("JvFilenameEdit1_FileName", nativeName("/x/a.csv"));
    s->sync();

    MainWindow &form = newForm();
    form.show();
    QTRY_VERIFY(form.isMaximized()); // the show state still applies
    QCOMPARE(form.normalGeometry(), centredDesignRect());
    QCOMPARE(control<FilenameEdit>("csvFileEdit")->text(), nativeName("/x/a.csv"));

    // The same placement at this density is taken.
    QVERIFY(form.close());
    s = settings();
    s->setValue("PixelsPerInch", dpi);
    s->setValue("NormPos" + resolutionSuffix(), QStringLiteral("40,50,540,700"));
    s->setValue("ShowCmd", 1);
    s->sync();
    MainWindow &again = newForm();
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QCOMPARE(normalRect(again), QRect(40, 50, 500, 650));

    // So is one without a density; an empty rectangle is not.
    again.close();
    s = settings();
    s->remove("PixelsPerInch");
    s->setValue("NormPos" + resolutionSuffix(), QStringLiteral("540,50,40,690"));
    s->sync();
    MainWindow &empty = newForm();
    empty.show();
    QVERIFY(QTest::qWaitForWindowExposed(&empty));
    QCOMPARE(empty.geometry(), centredDesignRect());
}

void TestMainWindow::storedFileName_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << false << ""
                          << "";
    QTest::newRow("empty") << true << ""
                           << "";
    QTest::newRow("plain") << true << nativeName("/x/log.csv") << nativeName("/x/log.csv");
    QTest::newRow("with a blank") << true << nativeName("/x/my log.csv") << u'"' + nativeName("/x/my log.csv") + u'"';
    QTest::newRow("unusable") << true << nativeName("/x/bad|log.csv") << "";
    QTest::newRow("blanks only") << true << "   "
                                 << "";
}

void TestMainWindow::storedFileName()
{
    QFETCH(bool, stored);
    QFETCH(QString, value);
    QFETCH(QString, text);
    if (stored) {
        auto s = settings();
        s->setValue("JvFilenameEdit1_FileName", value);
    }
    MainWindow &form = newForm();
    form.show();
    QCOMPARE(control<FilenameEdit>("csvFileEdit")->text(), text);
    QVERIFY(m_floor->reports.isEmpty());
}

void TestMainWindow::destructionSavesUnlessClosed()
{
    MainWindow &a = newForm();
    a.show();
    QVERIFY(QTest::qWaitForWindowExposed(&a));
    a.setGeometry(QRect(20, 30, 450, 620));
    const QString normPos = rectText(normalRect(a));
    dropForm();
    QCOMPARE(settings()->value("NormPos").toString(), normPos);

    // A granted close has saved; destroying the window later does not again.
    MainWindow &b = newForm();
    b.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b));
    QVERIFY(b.close());
    settings()->setValue("NormPos", QStringLiteral("marker"));
    dropForm();
    QCOMPARE(settings()->value("NormPos").toString(), QStringLiteral("marker"));
}

// A close request that comes before the first showing has restored the
// stored state still closes the window, right after the showing, and saves
// the restored state, not the design one.
void TestMainWindow::closeBeforeFirstShowingEnds_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("before the showing") << "before";
    QTest::newRow("as the window is shown") << "show event";
    QTest::newRow("while an error of the showing is reported") << "report";
}

void TestMainWindow::closeBeforeFirstShowingEnds()
{
    QFETCH(QString, when);
#ifdef Q_OS_WIN
    // Reading a key that does not exist is no error there: the showing
    // reports nothing.
    if (when == u"report")
        QSKIP("The showing reports no error on Windows");
#endif
    const QString log = nativeName(QStringLiteral("/x/a.csv"));
    {
        auto s = settings();
        s->setValue("NormPos", QStringLiteral("40,50,540,700"));
        s->setValue("JvFilenameEdit1_FileName", log);
    }
    MainWindow &form = newForm();
    OnShow filter([&] { form.close(); });
    if (when == u"before") {
        QVERIFY(!form.close()); // not yet
    } else if (when == u"show event") {
        form.installEventFilter(&filter); // ahead of the window's own handler
    } else {
        // The store cannot be read; the close comes while that is reported.
        QVERIFY(QFile::remove(m_floor->filePath("settings/Pilvo.conf")));
        QVERIFY(QDir().mkpath(m_floor->filePath("settings/Pilvo.conf")));
        ErrorReport::setReporter([&](const QString &text) {
            m_floor->reports << text;
            form.close();
        });
    }
    form.show();
    // Closed on screen too: a close inside the showing used to hide the
    // window while the showing went on to put it on the screen.
    QTRY_VERIFY(!form.isVisible() && !(form.windowHandle() && form.windowHandle()->isVisible()));
    if (when == u"report") {
        QCOMPARE(m_floor->reports.size(), 2);
        QVERIFY(m_floor->reports[1].startsWith("Unable to create key '"));
        return;
    }
    QVERIFY(m_floor->reports.isEmpty());
    auto s = settings();
    QCOMPARE(s->value("NormPos").toString(), QStringLiteral("40,50,540,700"));
    QCOMPARE(s->value("JvFilenameEdit1_FileName").toString(), log);
}

void TestMainWindow::settingsFailuresAreReported()
{
#ifdef Q_OS_WIN
    // A key name may have at most 255 characters: this key cannot be made.
    // Reading a key that does not exist is no error on Windows, so only the
    // save is reported.
    FormState::setRegistryKey(FormState::registryKey() + u'\\' + QString(300, u'k'));
    const int openReports = 0;
#else
    // A folder where the settings file belongs can be neither read nor
    // written.
    QVERIFY(QDir().mkpath(m_floor->filePath("settings/Pilvo.conf")));
    const int openReports = 1;
#endif
    MainWindow &form = newForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(m_floor->reports.size(), openReports);
    if (openReports)
        QVERIFY2(m_floor->reports[0].startsWith("Unable to open key '"), qPrintable(m_floor->reports[0]));
    QCOMPARE(form.geometry(), centredDesignRect());

    QVERIFY(form.close());
    QCOMPARE(m_floor->reports.size(), openReports + 1);
    QVERIFY2(m_floor->reports.last().startsWith("Unable to create key '"), qPrintable(m_floor->reports.last()));
    QVERIFY(!form.isVisible()); // closed all the same
    dropForm();
    QCOMPARE(m_floor->reports.size(), openReports + 1); // not tried again
}

void TestMainWindow::junkSettingsFile()
{
#ifdef Q_OS_WIN
    QSKIP("The window state is kept in the registry on Windows, not in a file");
#endif
    // Binary junk, with a line of ours in the middle of it.
    QByteArray junk;
    for (int i = 0; i < 2048; ++i)
        junk += char((i * 131 + 7) % 256);
    junk.insert(1000, "\n[MainForm]\nNormPos=\"40,50,540,690\"\n\x01\xfe=\n");
    const QString path = m_floor->filePath("settings/Pilvo.conf");
    QVERIFY(QDir().mkpath(m_floor->filePath("settings")));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(junk);
    }
    MainWindow &form = newForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.setGeometry(QRect(30, 40, 420, 630));
    QVERIFY(form.close());
    QCOMPARE(m_floor->reports, QStringList());

    // Replaced by a file of ours alone, which reads back cleanly.
    const QByteArray written = readAll(path);
    QVERIFY2(!written.contains(junk.left(64)), written.constData());
    QSettings check(path, QSettings::IniFormat);
    QCOMPARE(check.value("MainForm/NormPos").toString(), QStringLiteral("30,40,450,670"));
    QCOMPARE(check.childGroups(), QStringList{"MainForm"});
    QCOMPARE(check.status(), QSettings::NoError);
}

void TestMainWindow::placement_data()
{
    // Two screens side by side, the first with a task bar along its bottom.
    const QList<FormState::ScreenArea> screens{
        {QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)},
        {QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024)},
    };
    QTest::addColumn<QList<FormState::ScreenArea>>("screens");
    QTest::addColumn<QString>("normPos");
    QTest::addColumn<QRect>("placed"); // null: none
    QTest::addColumn<bool>("moved");
    const auto row = [&](const char *name, const char *text, const QRect &placed = {}, bool moved = false) {
        QTest::newRow(name) << screens << QString::fromLatin1(text) << placed << moved;
    };
    row("in place", "40,50,540,690", QRect(40, 50, 500, 640));
    row("on the second screen", "2000,100,2400,700", QRect(2000, 100, 400, 600));
    row("across both", "1700,100,2111,716", QRect(1700, 100, 411, 616));
    row("the whole desktop", "0,0,3200,1080", QRect(0, 0, 3200, 1080));
    row("enough of the left edge shows", "-300,100,111,716", QRect(-300, 100, 411, 616));

    row("edges that overflow", "-2147483648,0,2147483647,600");
    row("right edge left of the left", "540,50,40,690");
    row("no height", "40,50,540,50");
    row("bottom above the top", "40,690,540,50");
    row("wider than the desktop", "0,0,3201,600");
    row("absurdly large", "0,0,100000,100000");
    row("a number out of range", "0,0,2147483648,600");
    row("three numbers", "1,2,3");
    row("five numbers", "1,2,3,4,5");
    row("not numbers", "a,b,c,d");
    row("empty", "");

    row("above and left of every screen", "-5000,-5000,-4589,-4384", QRect(0, 0, 411, 616), true);
    row("far below right: the nearer screen", "30000,30000,30411,30616", QRect(2789, 408, 411, 616), true);
    row("near the far edges", "2147482000,2147482000,2147482411,2147482616", QRect(2789, 408, 411, 616), true);
    row("only the bottom rows show", "100,-600,511,16", QRect(100, 0, 411, 616), true);
    row("only a sliver at the left", "-400,100,11,716", QRect(0, 100, 411, 616), true);
    row("under the task bar", "100,1050,511,1666", QRect(100, 424, 411, 616), true);
    row("below the shorter screen", "2000,1030,2411,1646", QRect(2000, 408, 411, 616), true);
    row("off and larger than its screen", "-3000,0,-1000,1060", QRect(0, 0, 1920, 1040), true);

    // Off the bottom, lifted onto the work area its top is on; it may still
    // hang off a side, and a frame's edge may hang below.
    row("runs off the bottom", "100,700,511,1316", QRect(100, 424, 411, 616));
    row("off the side and the bottom", "-300,700,111,1316", QRect(-300, 424, 411, 616));
    row("taller than its work area", "100,20,511,1070", QRect(100, 0, 411, 1040));
    row("off the bottom of the shorter screen", "2000,600,2411,1216", QRect(2000, 408, 411, 616));
    row("a frame's edge below", "100,430,511,1046", QRect(100, 430, 411, 616));
    // A 1366 x 768 screen at 150 %, its task bar at the bottom.
    const QList<FormState::ScreenArea> small{{QRect(0, 0, 910, 512), QRect(0, 0, 910, 485)}};
    QTest::newRow("small screen: off the bottom") << small << "100,20,511,500" << QRect(100, 5, 411, 480) << false;
    QTest::newRow("small screen: taller") << small << "100,0,511,510" << QRect(100, 0, 411, 485) << false;

    QTest::newRow("no screens known") << QList<FormState::ScreenArea>() << "-5000,-5000,-4589,-4384"
                                      << QRect(-5000, -5000, 411, 616) << false;
}

void TestMainWindow::placement()
{
    QFETCH(QList<FormState::ScreenArea>, screens);
    QFETCH(QString, normPos);
    QFETCH(QRect, placed);
    QFETCH(bool, moved);
    const std::optional<FormState::Placement> got = FormState::placement(normPos, screens);
    QCOMPARE(got.has_value(), !placed.isNull());
    if (got) {
        QCOMPARE(got->rect, placed);
        QCOMPARE(got->moved, moved);
    }
}

// The same through the window on the test's one screen: the window shows
// where it can be used, and is saved there. A window brought back onto the
// screen has its frame there.
void TestMainWindow::hostilePlacement_data()
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QTest::addColumn<QString>("normPos");
    QTest::addColumn<QRect>("frame"); // null: centred at the design size
    QTest::newRow("edges that overflow") << "-2147483648,0,2147483647,600" << QRect();
    QTest::newRow("absurdly large") << "0,0,100000,100000" << QRect();
    QTest::newRow("no width") << "300,0,300,600" << QRect();
    QTest::newRow("off above and left") << "-5000,-5000,-4589,-4384" << QRect(screen.topLeft(), QSize(411, 616));
    QTest::newRow("far below and right") << "30000,30000,30411,30616"
                                         << QRect(screen.bottomRight() - QPoint(410, 615), QSize(411, 616));
}

void TestMainWindow::hostilePlacement()
{
    QFETCH(QString, normPos);
    QFETCH(QRect, frame);
    settings()->setValue("NormPos" + resolutionSuffix(), normPos);
    MainWindow &form = newForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    if (frame.isNull()) {
        QCOMPARE(form.geometry(), centredDesignRect());
    } else {
#ifdef Q_OS_WIN
        // The record is the frame, which grows from its corner to the
        // window's smallest size; grown past the bottom of the screen, it
        // is lifted back onto it.
        const QRect record = normalRect(form);
        QCOMPARE(record.left(), frame.left());
        QCOMPARE(record.top(), std::min(frame.top(), workAreaBottom(form) + 1 - record.height()));
#else
        QCOMPARE(form.frameGeometry().topLeft(), frame.topLeft());
#endif
        QCOMPARE(form.size(), frame.size());
    }
    const QRect shown = form.geometry();
    const QString saved = rectText(normalRect(form));
    QVERIFY(form.close());
    QCOMPARE(settings()->value("NormPos" + resolutionSuffix()).toString(), saved);
    QVERIFY(m_floor->reports.isEmpty());

    // Where it was saved it opens again.
    MainWindow &again = newForm();
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QCOMPARE(again.geometry(), shown);
}

// A stored window running off the bottom of the screen opens on it, as
// far left as it was.
void TestMainWindow::liftedOffTheBottom()
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const int left = available.left() + 100;
    settings()->setValue("NormPos" + resolutionSuffix(), rectText(QRect(left, available.bottom() - 300, 411, 616)));
    MainWindow &form = newForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // On Windows the frame grows from the record to the window's smallest
    // size; its bottom is on the screen all the same.
    QCOMPARE(normalRect(form).topLeft(), QPoint(left, workAreaBottom(form) + 1 - normalRect(form).height()));
#ifndef Q_OS_WIN
    QVERIFY(available.contains(form.geometry()));
#endif
}

int main(int argc, char *argv[])
{
    qputenv("LC_ALL", "ru_RU.UTF-8");
    PilvoApplication app(argc, argv);
    TestMainWindow t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_mainwindow.moc"
