// A termination request ends the run whatever box or dialog is open: the
// boxes close, none opens after, the window closes (after its countdown
// when connected), and the event loop ends anyway when the window does not.
// The state is saved either way.

#include "app/application.h"
#include "app/runmonitor.h"
#include "link/deviceworker.h"
#include "model/configfile.h"
#include "model/errors.h"
#include "model/signtable.h"
#include "model/shiftlog.h"
#include "model/unwrittenlines.h"
#include "ui/errorreport.h"
#include "ui/filenameedit.h"
#include "ui/formstate.h"
#include "ui/mainwindow.h"
#include "app/monitor.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <iostream>

#include "tests/childprocess.h"
#include "tests/testsupport.h"

#ifdef Q_OS_UNIX
#include <csignal>
#endif
#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace {

const QString ChildArgument = QStringLiteral("--termination-child");
const QString DiskChildArgument = QStringLiteral("--hanging-disk-child");

#ifdef Q_OS_LINUX
// Whether the process has a handler of its own for SIGTERM, as Linux tells.
bool catchesTermination(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ull << (SIGTERM - 1));
    }
    return false;
}
#endif

// signsim with one device on a free loopback port; the device's address,
// or empty.
QString startSignSim(QProcess &sim)
{
    sim.start(QStringLiteral(SIGNSIM_BIN), {"--device", "127.0.0.1:0,start=3600"});
    if (!sim.waitForStarted(10000))
        return {};
    QByteArray out;
    if (!childprocess::waitForLine(sim, out, "ready"))
        return {};
    static const QRegularExpression listening(QStringLiteral("^listening (\\S+) "),
                                              QRegularExpression::MultilineOption);
    return listening.match(QString::fromLatin1(out)).captured(1);
}

// How the request comes: a signal, or on Windows the end of the session.
bool requestTermination(QProcess &child, bool *agreed)
{
#ifdef Q_OS_WIN
    // As Windows ends it: the query to each top-level window of the
    // process, then the end, here called off by some other program, so
    // that the process is not ended from outside.
    struct Found
    {
        DWORD pid;
        QList<HWND> windows;
    } found{DWORD(child.processId()), {}};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto *f = reinterpret_cast<Found *>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == f->pid)
                f->windows << window;
            return TRUE;
        },
        LPARAM(&found));
    bool asked = false;
    *agreed = true;
    for (HWND window : found.windows) {
        DWORD_PTR answer = 0;
        // A box's window may be gone once the first has answered.
        if (SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, &answer)) {
            asked = true;
            *agreed = *agreed && answer;
        }
    }
    for (HWND window : found.windows)
        SendMessageTimeoutW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, nullptr);
    return asked;
#else
    *agreed = true; // a signal has no answer
    return ::kill(pid_t(child.processId()), SIGTERM) == 0;
#endif
}

// Where the child's window keeps its state.
class ChildSettings
{
public:
    explicit ChildSettings(const QTemporaryDir &dir)
#ifdef Q_OS_WIN
        // The registry has no folder to move: a key of the test's own.
        : m_key(QStringLiteral("HKEY_CURRENT_USER\\Software\\Pilvo tests\\termination-%1")
                    .arg(QCoreApplication::applicationPid())),
          m_home(dir.filePath("config-home"))
#else
        : m_home(dir.filePath("config-home"))
#endif
    {
    }
    ~ChildSettings()
    {
#ifdef Q_OS_WIN
        QSettings(m_key, QSettings::NativeFormat).remove(QString());
#endif
    }
    ChildSettings(const ChildSettings &) = delete;
    ChildSettings &operator=(const ChildSettings &) = delete;

    QString key() const
    {
        return m_key;
    }
    QString home() const
    {
        return m_home;
    }
    QString value(const QString &name) const
    {
        return settings()->value("MainForm/" + name).toString();
    }
    bool contains(const QString &name) const
    {
        return settings()->contains("MainForm/" + name);
    }

private:
    std::unique_ptr<QSettings> settings() const
    {
#ifdef Q_OS_WIN
        return std::make_unique<QSettings>(m_key, QSettings::NativeFormat);
#else
        return std::make_unique<QSettings>(m_home + QStringLiteral("/Pilvo.conf"), QSettings::IniFormat);
#endif
    }

    QString m_key;
    QString m_home;
};

// The text of the error box that appending to this log gives.
QString appendErrorText(const QString &csv)
{
    try {
        ShiftLog::append(csv, QStringLiteral("x"));
    } catch (const Exception &e) {
        return ErrorReport::errorBoxText(e.message());
    }
    return {};
}

// Swallows the window's close requests.
class CloseRefuser : public QObject
{
protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::Close)
            return false;
        event->ignore();
        return true;
    }
};

int modalsShown()
{
    int n = 0;
    for (const QWidget *w : QApplication::topLevelWidgets())
        n += w->isVisible() && w->isModal();
    return n;
}

} // namespace

class TestTermination : public QObject
{
    Q_OBJECT

private slots:
    void endsWhateverIsOpen_data();
    void endsWhateverIsOpen();
    void programEndsWithStartupBoxOpen_data();
    void programEndsWithStartupBoxOpen();
    void hangingDiskAtTheEnd();
};

void TestTermination::endsWhateverIsOpen_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("modals");  // open when the request comes
    QTest::addColumn<int>("logged");  // error texts that went to the log, not into a box
    QTest::addColumn<bool>("closes"); // the window closes, rather than the loop ending under it
    QTest::newRow("shift-log error box") << "error box" << false << 1 << 0 << true;
    QTest::newRow("two boxes, one over the other") << "two boxes" << false << 2 << 0 << true;
    QTest::newRow("configuration dialog") << "configuration dialog" << false << 1 << 0 << true;
    QTest::newRow("a box opened after the request") << "box after the request" << false << 1 << 1 << true;
    QTest::newRow("a window that will not close") << "will not close" << false << 1 << 0 << false;
    QTest::newRow("shift-log error box while connected") << "error box" << true << 1 << 0 << true;
}

// The program's order of creation in a child, with a box or dialog open
// when SIGTERM comes, or on Windows the end of the session. It ends with
// status 0 within the countdown and a margin (the bound here is generous),
// its state saved. At the end of a session Windows may end the process
// once the query has been answered: unless connected the state is saved
// by then.
void TestTermination::endsWhateverIsOpen()
{
    QFETCH(QString, scenario);
    QFETCH(bool, connected);
    QFETCH(int, modals);
    QFETCH(int, logged);
    QFETCH(bool, closes);

    QProcess sim;
    childprocess::Reaper stopSim(sim);
    QString address;
    if (connected) {
        address = startSignSim(sim);
        QVERIFY(!address.isEmpty());
    }

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A log in a folder that is not there: "Reset Now" fails with a box.
    const QString csv = QDir::toNativeSeparators(dir.filePath("gone/shifts.csv"));
    const QString errorText = appendErrorText(csv);
    QVERIFY(!errorText.isEmpty());
    ChildSettings settings(dir);

    QProcess child;
    childprocess::Reaper stopChild(child);
    child.setWorkingDirectory(dir.path());
    child.setProcessEnvironment(childprocess::environment(settings.home()));
    child.start(QCoreApplication::applicationFilePath(), {ChildArgument, scenario, csv, address, settings.key()});
    QVERIFY(child.waitForStarted(10000));
    QByteArray out;
    const QByteArray shown = "modals " + QByteArray::number(modals);
    QVERIFY2(childprocess::waitForLine(child, out, shown), out.constData());

    bool agreed = false;
    QVERIFY(requestTermination(child, &agreed));
#ifdef Q_OS_WIN
    // When connected the window refuses, and closes after its countdown.
    QCOMPARE(agreed, !connected);
    if (closes && !connected)
        QCOMPARE(settings.value("JvFilenameEdit1_FileName"), csv);
#endif
    const bool finished = child.waitForFinished(20000);
    out += child.readAllStandardOutput();
    const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
    QVERIFY2(finished, out.constData());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
#ifdef Q_OS_WIN
    // Windows may end the process once the end of the session has been
    // answered, before the child tells how its loop ended; a window that
    // closed has said so by then.
    QVERIFY2(closes ? out.contains("ended closed") : !out.contains("ended closed"), out.constData());
#else
    QVERIFY2(out.contains(closes ? "ended closed" : "ended shown"), out.constData());
#endif
    if (connected)
        QVERIFY2(out.contains("message Disconnected."), out.constData());
    QCOMPARE(errors.count(errorText), logged);

    QCOMPARE(settings.value("JvFilenameEdit1_FileName"), csv);
    QVERIFY(settings.contains("NormPos"));
}

void TestTermination::programEndsWithStartupBoxOpen_data()
{
#ifdef Q_OS_UNIX
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
#endif
}

// The real program with a config5.sbc it cannot read: the error box opens
// while the window is made, before the event loop runs. A signal then still
// ends the run with status 0, and the window's state is saved.
void TestTermination::programEndsWithStartupBoxOpen()
{
#ifndef Q_OS_LINUX
    QSKIP("needs /proc to see the handler installed");
#else
    QFETCH(int, signal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    {
        // A first record longer than the file.
        QFile config(dir.filePath(ConfigFileName));
        QVERIFY(config.open(QIODevice::WriteOnly));
        QByteArray bytes(100, '\0');
        bytes[0] = 2;
        config.write(bytes);
    }
    QVERIFY(QDir().mkpath(dir.filePath("config-home")));
    QSettings(dir.filePath("config-home/Pilvo.conf"), QSettings::IniFormat)
        .setValue("MainForm/JvFilenameEdit1_FileName", "/x/a.csv");

    QProcess pilvo;
    childprocess::Reaper stop(pilvo);
    pilvo.setWorkingDirectory(dir.path());
    pilvo.setProcessEnvironment(childprocess::environment(dir.filePath("config-home")));
    pilvo.start(PILVO_BIN, {});
    QVERIFY(pilvo.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(catchesTermination(pilvo.processId()), 20000);
    // The box opens right after; a request that comes before it takes the
    // other way, where no box opens at all, and must end the same.
    QTest::qWait(500);

    QCOMPARE(::kill(pid_t(pilvo.processId()), signal), 0);
    QVERIFY(pilvo.waitForFinished(20000));
    QCOMPARE(pilvo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(pilvo.exitCode(), 0);
    QSettings saved(dir.filePath("config-home/Pilvo.conf"), QSettings::IniFormat);
    QCOMPARE(saved.value("MainForm/FormVersion"), QVariant(0));
    QVERIFY(saved.contains("MainForm/NormPos"));
    QCOMPARE(saved.value("MainForm/JvFilenameEdit1_FileName").toString(), QStringLiteral("/x/a.csv"));
#endif
}

// A disk that hangs in every sync: "Reset Now" hands its line in and the
// window's clock goes on; the close ends within its bound with status 3,
// and the lines not written are named on standard error and kept. The next
// start, on a sound disk, lists them and drops the file.
void TestTermination::hangingDiskAtTheEnd()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ChildSettings settings(dir);
    const auto runChild = [&](const QString &phase, QByteArray &out, QString &errors) {
        QProcess child;
        childprocess::Reaper stopChild(child);
        child.setWorkingDirectory(dir.path());
        child.setProcessEnvironment(childprocess::environment(settings.home()));
        child.start(QCoreApplication::applicationFilePath(), {DiskChildArgument, phase, settings.key()});
        // Only a guard against a child that never ends: a busy machine
        // under Wine may take its time.
        const bool ended = child.waitForStarted(30000) && child.waitForFinished(120000);
        out = child.readAllStandardOutput();
        errors = QString::fromLocal8Bit(child.readAllStandardError());
        if (!ended || child.exitStatus() != QProcess::NormalExit) {
            qWarning("the %s child did not end by itself (%s); its output: %s %s", qPrintable(phase),
                     ended ? "it crashed" : "still running", out.constData(), qPrintable(errors));
            return -1;
        }
        return child.exitCode();
    };

    QByteArray out;
    QString errors;
    QCOMPARE(runChild(QStringLiteral("hang"), out, errors), UnwrittenExitStatus);
    QVERIFY2(out.contains("ticking"), out.constData());
    const QRegularExpression shiftLine(QStringLiteral("pilvo: not written: shift log shift.csv: 1,[^\n]*\n"));
    QVERIFY2(shiftLine.match(errors).hasMatch(), qPrintable(errors));
    QVERIFY2(errors.contains(QStringLiteral(" Reset Event for SB#0")), qPrintable(errors));
    const QByteArray kept = testsupport::readAll(dir.filePath(QString::fromLatin1(UnwrittenFileName)));
    QVERIFY2(kept.startsWith("shift log shift.csv: 1,"), kept.constData());

    QCOMPARE(runChild(QStringLiteral("next"), out, errors), 0);
    QVERIFY2(out.contains("message Not written before the last end: shift log shift.csv: 1,"), out.constData());
    QVERIFY(!QFileInfo::exists(dir.filePath(QString::fromLatin1(UnwrittenFileName))));
    QVERIFY(testsupport::readAll(dir.filePath(QStringLiteral("pilvo-journal.txt")))
                .contains("Not written before the last end: shift log shift.csv: 1,"));
}

// The hanging disk's child: "hang" presses "Reset Now" with every sync
// held, waits for two ticks of the window's clock and closes the window;
// "next" lists the messages of its start.
static int runDiskChild(int argc, char *argv[])
{
    PilvoApplication app(argc, argv);
    app.catchTerminationRequests();
    const QStringList args = app.arguments().mid(2);
    if (args.size() != 2)
        return 2;
    const bool hang = args[0] == u"hang";
#ifdef Q_OS_WIN
    FormState::setRegistryKey(args[1]);
#endif
    QTimer watch;
    MonitorHooks run;
    if (hang) {
        // Released only by the end of the process.
        run.syncPause = [] { QThread::sleep(3600); };
    }
    run.shown = [&](Monitor &monitor) {
        MainWindow &mainForm = monitor.window();
        if (!hang) {
            const auto *list = mainForm.findChild<QListWidget *>("messageList");
            for (int i = 0; i < list->count(); ++i)
                std::cout << "message " << list->item(i)->text().toStdString() << std::endl;
            QTimer::singleShot(0, &mainForm, &QWidget::close);
            return;
        }
        mainForm.findChild<FilenameEdit *>("csvFileEdit")->setText(QStringLiteral("shift.csv"));
        QTimer::singleShot(0, &mainForm, [&mainForm] { emit mainForm.findChild<QPushButton *>("Button1")->clicked(); });
        QObject::connect(&watch, &QTimer::timeout, &mainForm, [&mainForm, seen = QStringList()]() mutable {
            const QString clock = mainForm.statusPanelText(1);
            if (!seen.contains(clock))
                seen << clock;
            if (seen.size() == 3) {
                std::cout << "ticking" << std::endl;
                mainForm.close();
            }
        });
        watch.start(50);
    };
    run.ended = [&](Monitor &) { watch.stop(); };
    return runMonitor(app, run);
}

// The child: the program's own order of creation and destruction, with the
// CSV name given chosen in the window, connected to the device given, if
// any. It opens the scenario's box or dialog as a click would, and tells on
// standard output how many are open.
static int runChild(int argc, char *argv[])
{
    PilvoApplication app(argc, argv);
    app.catchTerminationRequests();
    const QStringList args = app.arguments().mid(2);
    if (args.size() != 4)
        return 2;
    const QString &scenario = args[0];
    const QString &address = args[2];
#ifdef Q_OS_WIN
    FormState::setRegistryKey(args[3]);
#endif
    CloseRefuser refuser;
    // Once polling when connected. The boxes open from timers of their own:
    // this one does not fire again while its handler waits in a box.
    QTimer watch;
    bool formFound = true;
    MonitorHooks run;
    run.shown = [&](Monitor &monitor) {
        MainWindow &mainForm = monitor.window();
        SignTable &signs = monitor.signs();
        LinkSupervisor &links = monitor.supervisor();
        mainForm.findChild<FilenameEdit *>("csvFileEdit")->setFileName(args[1]);
        auto *reset = mainForm.findChild<QPushButton *>("Button1");
        auto *configure = mainForm.findChild<QPushButton *>("Button2");
        if (!reset || !configure) {
            formFound = false;
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
            return;
        }
        if (scenario == u"will not close")
            mainForm.installEventFilter(&refuser);
        if (!address.isEmpty()) {
            signs[0].config.setAddress(0, address);
            mainForm.connectClicked();
        }
        // Through the buttons' own guarded handlers.
        const auto open = [scenario, reset, configure] {
            if (scenario == u"configuration dialog")
                emit configure->clicked();
            else
                emit reset->clicked();
        };
        if (scenario == u"box after the request") {
            QObject::connect(&app, &PilvoApplication::terminating, &mainForm,
                             [&mainForm, open] { QTimer::singleShot(0, &mainForm, open); });
        }
        QObject::connect(&watch, &QTimer::timeout, &mainForm,
                         [&mainForm, &links, open, address, scenario, opened = false, modals = 0]() mutable {
                             if (!opened && (address.isEmpty() || links.snapshot().signs[0][0].seconds != 0)) {
                                 opened = true;
                                 QTimer::singleShot(0, &mainForm, open);
                                 // A second shift-log failure opens no box over the
                                 // first: another handler's error does.
                                 if (scenario == u"two boxes")
                                     QTimer::singleShot(0, &mainForm, [] {
                                         ErrorReport::guard(
                                             [] { throw Exception(QStringLiteral("Another handler failed")); });
                                     });
                             }
                             if (modalsShown() != modals) {
                                 modals = modalsShown();
                                 std::cout << "modals " << modals << std::endl;
                             }
                         });
        watch.start(20);
    };
    run.ended = [&](Monitor &monitor) {
        watch.stop();
        const MainWindow &mainForm = monitor.window();
        std::cout << (mainForm.isVisible() ? "ended shown" : "ended closed") << std::endl;
        const auto *list = mainForm.findChild<QListWidget *>("messageList");
        for (int i = 0; i < list->count(); ++i)
            std::cout << "message " << list->item(i)->text().toStdString() << std::endl;
    };
    const int status = runMonitor(app, run);
    return formFound ? status : 3;
}

int main(int argc, char *argv[])
{
    // A child keeps its parent's settings place.
    if (argc >= 2 && ChildArgument == QLatin1String(argv[1]))
        return runChild(argc, argv);
    if (argc >= 2 && DiskChildArgument == QLatin1String(argv[1]))
        return runDiskChild(argc, argv);
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
    PilvoApplication app(argc, argv);
    TestTermination t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_termination.moc"
