// Start-up and shutdown: the error report, the creation handler's failure
// path, the real program creating its default configuration, and
// termination signals taken as a close of the window.

#include "app/application.h"
#include "app/runmonitor.h"
#include "model/errors.h"
#include "model/signtable.h"
#include "model/configfile.h"
#include "ui/errorreport.h"
#include "ui/filenameedit.h"
#include "ui/mainwindow.h"
#include "app/monitor.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <iostream>

#include "tests/testsupport.h"

#ifdef Q_OS_UNIX
#include <csignal>
#endif

namespace {

const QString SignalChildArgument = QStringLiteral("--signal-child");

QProcessEnvironment programEnvironment(const QString &configHome)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", configHome);
    return env;
}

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

#ifdef Q_OS_UNIX
// signsim with one device on a free loopback port; the device's address,
// or empty.
QString startSignSim(QProcess &sim)
{
    sim.start(QStringLiteral(SIGNSIM_BIN), {"--device", "127.0.0.1:0,start=3600"});
    if (!sim.waitForStarted(10000))
        return {};
    QString out;
    static const QRegularExpression ready(QStringLiteral("^ready$"), QRegularExpression::MultilineOption);
    while (!out.contains(ready)) {
        if (!sim.waitForReadyRead(10000))
            return {};
        out += QString::fromLatin1(sim.readAllStandardOutput());
    }
    static const QRegularExpression listening(QStringLiteral("^listening (\\S+) "),
                                              QRegularExpression::MultilineOption);
    return listening.match(out).captured(1);
}
#endif

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void errorBoxText_data();
    void errorBoxText();
    void reporterGetsUncaughtHandlerErrors();
    void creationHandlerFailureStillShowsWindow();
    void programCreatesDefaultConfig();
    void programClosesOnSignal_data();
    void programClosesOnSignal();
    void signalWhileConnected_data();
    void signalWhileConnected();
    void secondCopyInFolder_data();
    void secondCopyInFolder();
};

void TestStartup::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("period added") << "Read beyond end of file"
                                  << "Read beyond end of file.";
    QTest::newRow("already a period") << "Done."
                                      << "Done.";
    QTest::newRow("ends in a digit") << "I/O error 32"
                                     << "I/O error 32.";
    QTest::newRow("ends in a blank") << "odd "
                                     << "odd ";
    QTest::newRow("ends in a bang") << "Stop!"
                                    << "Stop!";
    QTest::newRow("empty") << ""
                           << "";
}

void TestStartup::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorReport::errorBoxText(message), shown);
}

void TestStartup::reporterGetsUncaughtHandlerErrors()
{
    QStringList reports;
    ErrorReport::setReporter([&](const QString &t) { reports << t; });
    QTimer::singleShot(0, qApp, [] { throw EInOutError(5); });
    QTimer::singleShot(0, qApp, [] { throw std::runtime_error("plain"); });
    bool after = false;
    QTimer::singleShot(10, qApp, [&] { after = true; });
    QTRY_VERIFY(after); // the loop went on
    ErrorReport::setReporter({});
    QCOMPARE(reports, (QStringList{"File access denied.", "plain."}));
}

void TestStartup::creationHandlerFailureStillShowsWindow()
{
    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    {
        QFile f(ConfigFileName);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray bytes(100, '\0');
        bytes[0] = 2;
        bytes[1] = 'h';
        bytes[2] = 'i';
        f.write(bytes);
    }
    SignTable signs{};
    QStringList reports;
    ErrorReport::setReporter([&](const QString &t) { reports << t; });
    {
        Monitor monitor(signs);
        MainWindow &form = monitor.window();
        QCOMPARE(reports, QStringList{"Read beyond end of file."});
        QCOMPARE(form.windowTitle(), QStringLiteral("Pilvo " PILVO_VERSION));
        QCOMPARE(signs[0].config.address(0), QStringLiteral("hi"));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
    }
    ErrorReport::setReporter({});
    QDir::setCurrent(old);
}

void TestStartup::programCreatesDefaultConfig()
{
    QTemporaryDir dir;
    QProcess pilvo;
    pilvo.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
#ifndef Q_OS_WIN
    // On Windows the child keeps the suite's platform: there QProcess ends
    // it through its window.
    env.insert("QT_QPA_PLATFORM", "offscreen");
#endif
    env.insert("XDG_CONFIG_HOME", dir.filePath("config-home"));
    pilvo.setProcessEnvironment(env);
    pilvo.start(PILVO_BIN, {});
    QVERIFY(pilvo.waitForStarted());

    const QString path = dir.filePath(ConfigFileName);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() == 272, 20000);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray record = QByteArray(62, '\0') + QByteArray::fromHex("A005A005A005");
    QCOMPARE(f.readAll(), record.repeated(4));
    QVERIFY(pilvo.state() == QProcess::Running);

#ifdef Q_OS_WIN
    // A close would save the window's state into the user's own registry
    // key, which no setting moves for a child: it is ended instead.
    pilvo.kill();
#else
    pilvo.terminate();
#endif
    QVERIFY(pilvo.waitForFinished(20000));
}

void TestStartup::programClosesOnSignal_data()
{
#ifdef Q_OS_UNIX
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
#endif
}

// The real program, disconnected: a termination signal closes the window at
// once, which saves its state, and the program ends with status 0.
void TestStartup::programClosesOnSignal()
{
#ifndef Q_OS_LINUX
    QSKIP("needs /proc to see the handler installed");
#else
    QFETCH(int, signal);
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath("config-home")));
    QSettings(dir.filePath("config-home/Pilvo.conf"), QSettings::IniFormat)
        .setValue("MainForm/JvFilenameEdit1_FileName", "/x/a.csv");
    QProcess pilvo;
    pilvo.setWorkingDirectory(dir.path());
    pilvo.setProcessEnvironment(programEnvironment(dir.filePath("config-home")));
    pilvo.start(PILVO_BIN, {});
    QVERIFY(pilvo.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(catchesTermination(pilvo.processId()), 20000);

    QCOMPARE(::kill(pid_t(pilvo.processId()), signal), 0);
    QVERIFY(pilvo.waitForFinished(20000));
    QCOMPARE(pilvo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(pilvo.exitCode(), 0);
    QSettings saved(dir.filePath("config-home/Pilvo.conf"), QSettings::IniFormat);
    QCOMPARE(saved.value("MainForm/FormVersion"), QVariant(0));
    QCOMPARE(saved.value("MainForm/JvFilenameEdit1_FileName").toString(), QStringLiteral("/x/a.csv"));
#endif
}

void TestStartup::signalWhileConnected_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("one: the close sequence") << 1;
    QTest::newRow("a second during the countdown: at once") << 2;
}

// The program's order of creation in a child, connected to a device, with
// a CSV name chosen in the run. One signal ends as the close box does:
// disconnected, the countdown, the state saved, status 0. A second during
// the countdown ends the run there, the state still saved.
void TestStartup::signalWhileConnected()
{
#ifndef Q_OS_UNIX
    QSKIP("POSIX signals");
#else
    QFETCH(int, count);
    QProcess sim;
    const auto stopSim = qScopeGuard([&] {
        sim.terminate();
        sim.waitForFinished(5000);
    });
    const QString address = startSignSim(sim);
    QVERIFY(!address.isEmpty());

    QTemporaryDir dir;
    const QString csv = dir.filePath("chosen now.csv");
    QProcess child;
    child.setWorkingDirectory(dir.path());
    child.setProcessEnvironment(programEnvironment(dir.filePath("config-home")));
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {SignalChildArgument, address, csv});
    QVERIFY(child.waitForStarted(10000));
    QByteArray out;
    const auto waitFor = [&](const QByteArray &line) {
        while (!out.contains(line + '\n')) {
            if (!child.waitForReadyRead(30000))
                return false;
            out += child.readAllStandardOutput();
        }
        return true;
    };
    QVERIFY2(waitFor("polling"), out.constData());
    QCOMPARE(::kill(pid_t(child.processId()), SIGTERM), 0);
    if (count == 2) {
        QVERIFY2(waitFor("countdown"), out.constData());
        QCOMPARE(::kill(pid_t(child.processId()), SIGTERM), 0);
    }
    const bool finished = child.waitForFinished(60000);
    if (!finished)
        child.kill();
    out += child.readAllStandardOutput();
    QVERIFY2(finished, out.constData());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(out.contains("message Disconnected.\n"), out.constData());
    // With one signal the countdown closed the window; a second one ended
    // the loop while it still ran.
    const QByteArray end = count == 1 ? "ended closed\n" : "ended shown\n";
    QVERIFY2(out.contains(end), out.constData());

    QSettings saved(dir.filePath("config-home/Pilvo.conf"), QSettings::IniFormat);
    QCOMPARE(saved.value("MainForm/JvFilenameEdit1_FileName").toString(), csv);
    QVERIFY(saved.contains("MainForm/NormPos"));
#endif
}

void TestStartup::secondCopyInFolder_data()
{
    QTest::addColumn<QString>("other");
    QTest::newRow("alone") << "none";
    QTest::newRow("another copy runs there") << "running";
    QTest::newRow("a copy crashed there") << "crashed";
}

// Copies run side by side, but the later one says that the folder is in
// use: each would log and reset every shift start.
void TestStartup::secondCopyInFolder()
{
    QFETCH(QString, other);
    testsupport::TestFloor floor;
    QVERIFY(floor.isValid());
    const QString lockName = floor.filePath("config5.sbc.lock");
    QProcess pilvo;
    const auto stop = qScopeGuard([&] {
        pilvo.kill();
        pilvo.waitForFinished(5000);
    });
    if (other != u"none") {
        pilvo.setWorkingDirectory(floor.path());
        pilvo.setProcessEnvironment(programEnvironment(floor.filePath("other-settings")));
        pilvo.start(PILVO_BIN, {});
        QVERIFY(pilvo.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockName), 20000);
        if (other == u"crashed") {
            pilvo.kill();
            QVERIFY(pilvo.waitForFinished(5000));
            QVERIFY(QFile::exists(lockName)); // left behind
        } else {
#ifdef Q_OS_WIN
            // The running copy holds its lock open for reading alone: the
            // lock is the handle, and its age cannot be set from here.
            QFile lock(lockName);
            QVERIFY(!lock.open(QIODevice::ReadWrite));
#else
            // A copy that has run for an hour.
            QFile lock(lockName);
            QVERIFY(lock.open(QIODevice::ReadWrite));
            QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
#endif
        }
    }

    Monitor monitor(floor.signs);
    MainWindow &form = monitor.window();
    const bool alone = static_cast<PilvoApplication *>(qApp)->lockWorkingFolder(form);
    QCOMPARE(alone, other != u"running");
    const QString warning = QStringLiteral("Another copy of Pilvo uses this folder: shift starts would be "
                                           "logged and reset twice.");
    const auto *list = form.findChild<QListWidget *>("messageList");
    QStringList lines;
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    // Followed by who holds the folder (tst_folderlock).
    QCOMPARE(lines.size(), alone ? 0 : 1);
    QVERIFY(alone || lines[0].startsWith(warning + u' '));
    QCOMPARE(form.statusPanelText(0), alone ? QString() : QStringLiteral("Last Status:") + lines.value(0));
    // Held by this copy, unless the other one still runs.
    qint64 holder = 0;
    QString host;
    QString app;
    QVERIFY(QLockFile(lockName).getLockInfo(&holder, &host, &app));
    QCOMPARE(holder, alone ? QCoreApplication::applicationPid() : pilvo.processId());
    QVERIFY(floor.reports.isEmpty());
}

// The child: the program's own run (runMonitor), connected to the device
// given, with the CSV name given chosen in the window.
static int runSignalChild(int argc, char *argv[])
{
    PilvoApplication app(argc, argv);
    const QStringList args = app.arguments().mid(2);
    if (args.size() != 2)
        return 2;
    MonitorHooks run;
    run.shown = [&](Monitor &monitor) {
        MainWindow &mainForm = monitor.window();
        monitor.signs()[0].config.setAddress(0, args[0]);
        mainForm.findChild<FilenameEdit *>("csvFileEdit")->setFileName(args[1]);
        mainForm.connectClicked();

        auto *watch = new QTimer(&mainForm);
        QObject::connect(watch, &QTimer::timeout, [&monitor, &mainForm, polling = false, countdown = false]() mutable {
            if (!polling && monitor.supervisor().snapshot().signs[0][0].seconds != 0) {
                polling = true;
                std::cout << "polling" << std::endl;
            }
            if (!countdown && mainForm.closeCountdown() > 0) {
                countdown = true;
                std::cout << "countdown" << std::endl;
            }
        });
        watch->start(20);
    };
    run.ended = [](Monitor &monitor) {
        MainWindow &mainForm = monitor.window();
        std::cout << (mainForm.isVisible() ? "ended shown" : "ended closed") << std::endl;
        const auto *list = mainForm.findChild<QListWidget *>("messageList");
        for (int i = 0; i < list->count(); ++i)
            std::cout << "message " << list->item(i)->text().toStdString() << std::endl;
    };
    return runMonitor(app, run);
}

int main(int argc, char *argv[])
{
    // A child keeps its parent's settings place.
    if (argc >= 2 && SignalChildArgument == QLatin1String(argv[1]))
        return runSignalChild(argc, argv);
    // The window saves its state when destroyed; keep it out of the user's.
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
    PilvoApplication app(argc, argv);
    TestStartup t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_startup.moc"
