// Start-up: the error report, the creation handler's failure path, and the
// real program creating its default configuration.

#include "app/application.h"
#include "model/globs_u.h"
#include "ui/errorreport.h"
#include "ui/main_u.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void errorBoxText_data();
    void errorBoxText();
    void reporterGetsUncaughtHandlerErrors();
    void creationHandlerFailureStillShowsWindow();
    void programCreatesDefaultConfig();
};

void TestStartup::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("period added") << "Read beyond end of file" << "Read beyond end of file.";
    QTest::newRow("already a period") << "Done." << "Done.";
    QTest::newRow("ends in a digit") << "I/O error 32" << "I/O error 32.";
    QTest::newRow("ends in a blank") << "odd " << "odd ";
    QTest::newRow("ends in a bang") << "Stop!" << "Stop!";
    QTest::newRow("empty") << "" << "";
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
    SignTable table;
    QStringList reports;
    ErrorReport::setReporter([&](const QString &t) { reports << t; });
    {
        TMainForm form;
        QCOMPARE(reports, QStringList{"Read beyond end of file."});
        QCOMPARE(form.windowTitle(), QStringLiteral("Pilvo " PILVO_VERSION));
        QCOMPARE(Signs[0]->C.address(0), QStringLiteral("hi"));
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

int main(int argc, char *argv[])
{
    // The window saves its state when destroyed; keep it out of the user's.
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
    PilvoApplication app(argc, argv);
    TestStartup t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_startup.moc"
