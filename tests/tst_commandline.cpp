// The command line and the display check that come before the application
// object: the decisions, and the real program making no window and no file.

#include "app/commandline.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using CommandLine::EarlyExit;

namespace {

const QString Version = QStringLiteral("pilvo " PILVO_VERSION "\n");
const char *const DisplayVariables[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};

// The text starts with the expected one; an empty expectation means no text.
bool begins(const QString &text, const QString &start)
{
    return start.isEmpty() ? text.isEmpty() : text.startsWith(start);
}

// Sets the display variables for one test and puts them back after it.
class DisplayEnvironment
{
public:
    explicit DisplayEnvironment(const QStringList &assignments)
    {
        for (const char *name : DisplayVariables) {
            m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
            qunsetenv(name);
        }
        for (const QString &assignment : assignments) {
            const qsizetype eq = assignment.indexOf(u'=');
            qputenv(assignment.left(eq).toLatin1().constData(), assignment.mid(eq + 1).toLocal8Bit());
        }
    }
    ~DisplayEnvironment()
    {
        for (const Saved &s : std::as_const(m_saved)) {
            if (s.wasSet)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }

private:
    struct Saved
    {
        const char *name;
        QByteArray value;
        bool wasSet;
    };
    QList<Saved> m_saved;
};

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void check_data();
    void check();
    void displayAvailable_data();
    void displayAvailable();
    void programExitsEarly_data();
    void programExitsEarly();
};

void TestCommandLine::check_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("display");
    QTest::addColumn<bool>("exits");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out"); // the start of standard output
    QTest::addColumn<bool>("err");    // a line on standard error

    const QString usage = QStringLiteral("Usage: pilvo ");
    QTest::newRow("no arguments") << QStringList{} << true << false << 0 << "" << false;
    QTest::newRow("--help") << QStringList{"--help"} << true << true << 0 << usage << false;
    QTest::newRow("-h") << QStringList{"-h"} << true << true << 0 << usage << false;
    QTest::newRow("--version") << QStringList{"--version"} << true << true << 0 << Version << false;
    QTest::newRow("-v") << QStringList{"-v"} << true << true << 0 << Version << false;
    QTest::newRow("help needs no display") << QStringList{"--help"} << false << true << 0 << usage << false;
    QTest::newRow("version needs no display") << QStringList{"--version"} << false << true << 0 << Version << false;
    QTest::newRow("first decides: help") << QStringList{"--help", "--version"} << true << true << 0 << usage << false;
    QTest::newRow("first decides: version") << QStringList{"-v", "-h"} << true << true << 0 << Version << false;
    QTest::newRow("after other arguments") << QStringList{"x", "--version"} << true << true << 0 << Version << false;
    QTest::newRow("others ignored") << QStringList{"config5.sbc", "--verbose", "-x", "--helpme", "--version=2"}
                                    << true << false << 0 << "" << false;
    QTest::newRow("Qt's own ignored") << QStringList{"-platform", "offscreen", "-style", "fusion"}
                                      << true << false << 0 << "" << false;
    QTest::newRow("no display") << QStringList{} << false << true << 1 << "" << true;
    QTest::newRow("no display, other arguments") << QStringList{"-x"} << false << true << 1 << "" << true;
}

void TestCommandLine::check()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, display);
    QFETCH(bool, exits);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(bool, err);

    arguments.prepend(QStringLiteral("/usr/bin/pilvo"));
    const std::optional<EarlyExit> exit = CommandLine::check(arguments, display);
    QCOMPARE(exit.has_value(), exits);
    if (!exit)
        return;
    QCOMPARE(exit->status, status);
    QVERIFY2(begins(exit->out, out), qPrintable(exit->out));
    if (err) {
        // One plain line that names the problem and the way out.
        QVERIFY(exit->err.startsWith(QLatin1String("pilvo: no display")));
        QVERIFY(exit->err.contains(QLatin1String("DISPLAY")));
        QVERIFY(exit->err.contains(QLatin1String("QT_QPA_PLATFORM")));
        QCOMPARE(exit->err.count(u'\n'), 1);
        QVERIFY(exit->err.endsWith(u'\n'));
    } else {
        QCOMPARE(exit->err, QString());
    }
}

void TestCommandLine::displayAvailable_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("available");

    QTest::newRow("nothing") << QStringList{} << QStringList{} << false;
    QTest::newRow("DISPLAY") << QStringList{"DISPLAY=:0"} << QStringList{} << true;
    QTest::newRow("WAYLAND_DISPLAY") << QStringList{"WAYLAND_DISPLAY=wayland-0"} << QStringList{} << true;
    QTest::newRow("QT_QPA_PLATFORM") << QStringList{"QT_QPA_PLATFORM=offscreen"} << QStringList{} << true;
    QTest::newRow("empty variables") << QStringList{"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}
                                     << QStringList{} << false;
    QTest::newRow("-platform") << QStringList{} << QStringList{"-platform", "offscreen"} << true;
    QTest::newRow("--platform") << QStringList{} << QStringList{"--platform", "vnc"} << true;
    QTest::newRow("-display") << QStringList{} << QStringList{"-display", ":1"} << true;
    QTest::newRow("-platform without a name") << QStringList{} << QStringList{"-x", "-platform"} << false;
    QTest::newRow("a name alone") << QStringList{} << QStringList{"offscreen"} << false;
}

void TestCommandLine::displayAvailable()
{
#if !defined(Q_OS_UNIX) || defined(Q_OS_DARWIN)
    QSKIP("Only X11 and Wayland systems can lack a display");
#endif
    QFETCH(QStringList, environment);
    QFETCH(QStringList, arguments);
    QFETCH(bool, available);

    const DisplayEnvironment scope(environment);
    arguments.prepend(QStringLiteral("pilvo"));
    QCOMPARE(CommandLine::displayAvailable(arguments), available);
}

void TestCommandLine::programExitsEarly_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    QTest::newRow("--version") << QStringList{"--version"} << 0 << Version << "";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: pilvo " << "";
    QTest::newRow("no display") << QStringList{"--other"} << 1 << "" << "pilvo: no display";
}

// The real program, without a display: what it prints, its status, and the
// empty folders it leaves behind.
void TestCommandLine::programExitsEarly()
{
#if !defined(Q_OS_UNIX) || defined(Q_OS_DARWIN)
    QSKIP("Only X11 and Wayland systems can lack a display");
#endif
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("config-home")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : DisplayVariables)
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config-home")));

    QProcess pilvo;
    pilvo.setWorkingDirectory(dir.path());
    pilvo.setProcessEnvironment(env);
    pilvo.start(QStringLiteral(PILVO_BIN), arguments);
    QVERIFY(pilvo.waitForFinished(60000));
    QCOMPARE(pilvo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(pilvo.exitCode(), status);

    const QString stdOut = QString::fromLocal8Bit(pilvo.readAllStandardOutput());
    const QString stdErr = QString::fromLocal8Bit(pilvo.readAllStandardError());
    QVERIFY2(begins(stdOut, out), qPrintable(stdOut));
    QVERIFY2(begins(stdErr, err), qPrintable(stdErr));
    if (!err.isEmpty())
        QCOMPARE(stdErr.count(u'\n'), 1);

    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot;
    QCOMPARE(QDir(dir.path()).entryList(all), QStringList{"config-home"});
    QCOMPARE(QDir(dir.filePath(QStringLiteral("config-home"))).entryList(all), QStringList{});
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
