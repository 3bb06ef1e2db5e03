// The command line and the display check that come before the application
// object: the decisions, and the real program making no window and no file.

#include "app/commandline.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using CommandLine::EarlyExit;
using CommandLine::MonitorOptions;

// Registered as a meta-type so that a test table can hold it: options_data() adds a MonitorOptions
// column and QFETCH takes the value back out in options().
Q_DECLARE_METATYPE(MonitorOptions)

namespace {

// The newline belongs to the expected text. begins() compares only the start, so without it "pilvo
// 1.2" would also accept "pilvo 1.2.3".
const QString Version = QStringLiteral("pilvo " PILVO_VERSION "\n");
// Shared by DisplayEnvironment and programExitsEarly(), which both clear these names first, so
// that the desktop the tests run on cannot decide a result.
const char *const DisplayVariables[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};

// The text starts with the expected one; an empty expectation means no text.
bool begins(const QString &text, const QString &start)
{
    // Every string starts with the empty one, so without this case a row that expects silence
    // would pass with any output.
    return start.isEmpty() ? text.isEmpty() : text.startsWith(start);
}

// Sets the display variables for one test and puts them back after it.
class DisplayEnvironment
{
public:
    // Clears all the display variables before it applies the NAME=value assignments, so a test
    // sees exactly what it asked for. The destructor puts back only the names in DisplayVariables;
    // an assignment to another name would stay for the tests after it.
    explicit DisplayEnvironment(const QStringList &assignments)
    {
        for (const char *name : DisplayVariables) {
            // Saved before the variable is removed. qgetenv() gives an empty array both for an
            // unset variable and for one set to nothing, so whether it was set is asked
            // separately.
            m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
            qunsetenv(name);
        }
        for (const QString &assignment : assignments) {
            // Split at the first "=", so a value may itself hold one. "DISPLAY=" gives the name
            // DISPLAY and an empty value, which the "empty variables" row relies on.
            const qsizetype eq = assignment.indexOf(u'=');
            qputenv(assignment.left(eq).toLatin1().constData(), assignment.mid(eq + 1).toLocal8Bit());
        }
    }
    // A failing QCOMPARE or QVERIFY returns from the test function, which destroys the object as
    // well, so the next row starts from the old environment in either case.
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
        // Not owned: it points at a string literal from DisplayVariables, which lives as long as
        // the program.
        const char *name;
        QByteArray value;
        // Tells a variable that was absent, to be removed again, from one that was set to an empty
        // value, to be set again.
        bool wasSet;
    };
    QList<Saved> m_saved;
};

} // namespace

// Qt Test runs each test function once for every row its _data function adds. The tests go from
// the inside out: check() and parse() on argument lists, handle() on an argc and argv as main()
// has them, then the built program as a child process. Statuses are the same throughout: 0 for
// help and version, 1 for no display, 2 for a bad option.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    // Where a row expects no exit, check() stops after seeing that there is none, so the row's
    // status, out and err only fill the columns.
    void check_data();
    void check();
    void options_data();
    void options();
    void badOptions_data();
    void badOptions();
    void handleGivesTheOptions();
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
    // Help and version are given even when there is no display, so the options have to be looked
    // at before the display is.
    QTest::newRow("help needs no display") << QStringList{"--help"} << false << true << 0 << usage << false;
    QTest::newRow("version needs no display") << QStringList{"--version"} << false << true << 0 << Version << false;
    QTest::newRow("first decides: help") << QStringList{"--help", "--version"} << true << true << 0 << usage << false;
    QTest::newRow("first decides: version") << QStringList{"-v", "-h"} << true << true << 0 << Version << false;
    QTest::newRow("after other arguments") << QStringList{"x", "--version"} << true << true << 0 << Version << false;
    // Options are matched as whole words: "--helpme" and "--version=2" begin like known ones but
    // must not end the run, and neither must a plain file name.
    QTest::newRow("others ignored") << QStringList{"config5.sbc", "--verbose", "-x", "--helpme", "--version=2"} << true
                                    << false << 0 << "" << false;
    QTest::newRow("Qt's own ignored") << QStringList{"-platform", "offscreen", "-style", "fusion"} << true << false << 0
                                      << "" << false;
    // The same empty command line as in the first row; only the display differs, and that alone
    // turns a normal start into status 1.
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

    // The list has the form of QCoreApplication::arguments(), with the program itself first; the
    // rows hold only what follows it.
    arguments.prepend(QStringLiteral("/usr/bin/pilvo"));
    const std::optional<EarlyExit> exit = CommandLine::check(arguments, display);
    QCOMPARE(exit.has_value(), exits);
    // Everything below reads through the optional, which must not be done when it is empty.
    if (!exit)
        return;
    QCOMPARE(exit->status, status);
    QVERIFY2(begins(exit->out, out), qPrintable(exit->out));
    if (err) {
        // One plain line that names the problem and the way out.
        QVERIFY(exit->err.startsWith(QLatin1String("pilvo: no display")));
        QVERIFY(exit->err.contains(QLatin1String("DISPLAY")));
        QVERIFY(exit->err.contains(QLatin1String("QT_QPA_PLATFORM")));
        // One newline in the text, and that one at its end, together mean exactly one complete
        // line.
        QCOMPARE(exit->err.count(u'\n'), 1);
        QVERIFY(exit->err.endsWith(u'\n'));
    } else {
        QCOMPARE(exit->err, QString());
    }
}

void TestCommandLine::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<MonitorOptions>("options");

    // Only the first two members are given, so the length of a minute keeps its default. A retry
    // time that was not given is an empty optional, not 0.
    const auto retry = [](int minutes) { return MonitorOptions{false, minutes}; };
    QTest::newRow("none") << QStringList{} << MonitorOptions{};
    QTest::newRow("--connect") << QStringList{"--connect"} << MonitorOptions{true, {}};
    QTest::newRow("--retry-minutes 5") << QStringList{"--retry-minutes", "5"} << retry(5);
    QTest::newRow("--retry-minutes=5") << QStringList{"--retry-minutes=5"} << retry(5);
    QTest::newRow("both") << QStringList{"--connect", "--retry-minutes", "30"} << MonitorOptions{true, 30};
    QTest::newRow("both, other order") << QStringList{"--retry-minutes=30", "--connect"} << MonitorOptions{true, 30};
    QTest::newRow("one minute") << QStringList{"--retry-minutes", "1"} << retry(1);
    // 7 * 24 * 60 = 10080 is the largest value taken; badOptions_data() has 10081 as the first one
    // refused.
    QTest::newRow("a week") << QStringList{"--retry-minutes", "10080"} << retry(10080);
    QTest::newRow("leading zero") << QStringList{"--retry-minutes", "05"} << retry(5);
    // Both spellings, with a blank and with "=", set the same option, so the later 10 replaces the
    // 5.
    QTest::newRow("the last counts") << QStringList{"--retry-minutes", "5", "--retry-minutes=10"} << retry(10);
    QTest::newRow("twice --connect") << QStringList{"--connect", "--connect"} << MonitorOptions{true, {}};
    // Hidden, for the test that runs the program: the length of a minute.
    QTest::newRow("a test's minute") << QStringList{"--retry-minutes", "2", "--test-minute-ms=500"}
                                     << MonitorOptions{false, 2, 500};
    QTest::newRow("beside Qt's own") << QStringList{"-platform", "offscreen", "--connect", "-style", "fusion"}
                                     << MonitorOptions{true, {}};
    // Near misses: a longer word, a single dash and a shortened name. None may set anything, and
    // the "5" after "--retry" is just another ignored argument.
    QTest::newRow("others ignored") << QStringList{"--connected", "-connect", "--retry", "5"} << MonitorOptions{};
    const auto broker = [](const QString &value) {
        MonitorOptions o;
        o.broker = value;
        return o;
    };
    QTest::newRow("--broker host") << QStringList{"--broker", "mqtt.plant"} << broker("mqtt.plant");
    QTest::newRow("--broker=host:port") << QStringList{"--broker=10.0.0.5:1884"} << broker("10.0.0.5:1884");
    QTest::newRow("--broker, the last counts") << QStringList{"--broker", "a", "--broker=b:2"} << broker("b:2");
}

void TestCommandLine::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(MonitorOptions, options);

    arguments.prepend(QStringLiteral("pilvo"));
    // Parsed as if there were a display, so that only the options can end the run.
    const std::variant<MonitorOptions, EarlyExit> parsed = CommandLine::parse(arguments, true);
    // Checked first because std::get throws when the variant holds the other type.
    QVERIFY(std::holds_alternative<MonitorOptions>(parsed));
    const MonitorOptions &got = std::get<MonitorOptions>(parsed);
    QCOMPARE(got.connectAtStart, options.connectAtStart);
    // Compared apart from the value: value_or(0) below makes "not given" and 0 look the same, but
    // it also keeps the comparison from reading an empty optional.
    QCOMPARE(got.retryMinutes.has_value(), options.retryMinutes.has_value());
    QCOMPARE(got.retryMinutes.value_or(0), options.retryMinutes.value_or(0));
    QCOMPARE(got.minuteMs, options.minuteMs);
    // check() has to agree with parse() on the same list: options that parse must not make it
    // exit.
    QVERIFY(!CommandLine::check(arguments, true));
}

// Here err is the complete text and is compared exactly, where check_data() gives only what the
// output starts with. A change of wording in the program has to be made here too.
void TestCommandLine::badOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("display");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("err");

    // For an option that ends the command line. Once something follows it, even an empty string,
    // the message is the one from takes(), which quotes what was given.
    const QString needs = QStringLiteral(
        "pilvo: --retry-minutes needs a whole number of minutes from 1 to 10080; see pilvo --help\n");
    const auto takes = [](const QString &value) {
        return QStringLiteral("pilvo: --retry-minutes takes a whole number of minutes from 1 to 10080, "
                              "not \"%1\"; see pilvo --help\n")
            .arg(value);
    };
    QTest::newRow("no minutes") << QStringList{"--retry-minutes"} << true << 2 << needs;
    const QString brokerNeeds = QStringLiteral("pilvo: --broker needs HOST or HOST:PORT; see pilvo --help\n");
    QTest::newRow("no broker") << QStringList{"--broker"} << true << 2 << brokerNeeds;
    QTest::newRow("empty broker") << QStringList{"--broker="} << true << 2 << brokerNeeds;
    // --broker does not accept a following option as its value and reports the value as lacking.
    // --retry-minutes differs: it takes the next argument whatever it is and quotes it, as the "an
    // option for minutes" row shows.
    QTest::newRow("an option for a broker") << QStringList{"--broker", "--connect"} << true << 2 << brokerNeeds;
    QTest::newRow("a test's minute of none") << QStringList{"--test-minute-ms=0"} << true << 2
                                             << QStringLiteral("pilvo: --test-minute-ms=0: not a test's minute; "
                                                               "see pilvo --help\n");
    QTest::newRow("zero") << QStringList{"--retry-minutes", "0"} << true << 2 << takes("0");
    QTest::newRow("negative") << QStringList{"--retry-minutes", "-5"} << true << 2 << takes("-5");
    // QString::toInt() alone would read "+5" as 5, and " 5" in the row for blanks too, so these
    // rows ask for a stricter reading: digits only.
    QTest::newRow("plus sign") << QStringList{"--retry-minutes", "+5"} << true << 2 << takes("+5");
    QTest::newRow("a word") << QStringList{"--retry-minutes", "ten"} << true << 2 << takes("ten");
    QTest::newRow("a fraction") << QStringList{"--retry-minutes", "2.5"} << true << 2 << takes("2.5");
    QTest::newRow("a unit") << QStringList{"--retry-minutes", "5m"} << true << 2 << takes("5m");
    QTest::newRow("blanks") << QStringList{"--retry-minutes", " 5"} << true << 2 << takes(" 5");
    QTest::newRow("empty") << QStringList{"--retry-minutes", ""} << true << 2 << takes("");
    QTest::newRow("empty after =") << QStringList{"--retry-minutes="} << true << 2 << takes("");
    QTest::newRow("over a week") << QStringList{"--retry-minutes", "10081"} << true << 2 << takes("10081");
    // More than a 32-bit int holds (2147483647). It must be refused like any other number out of
    // range, with the text as typed and not a wrapped value.
    QTest::newRow("past an int") << QStringList{"--retry-minutes", "99999999999"} << true << 2 << takes("99999999999");
    QTest::newRow("an option for minutes")
        << QStringList{"--retry-minutes", "--connect"} << true << 2 << takes("--connect");
    QTest::newRow("--connect with a value")
        << QStringList{"--connect=yes"} << true << 2 << "pilvo: --connect takes no value; see pilvo --help\n";
    // Arguments are handled from left to right, so the bad value ends the run before --help is
    // reached. The "help first" row has the same arguments the other way round and ends with
    // status 0.
    QTest::newRow("before help") << QStringList{"--retry-minutes", "0", "--help"} << true << 2 << takes("0");
    // A bad option is reported before a missing display: status 2, not 1.
    QTest::newRow("without a display") << QStringList{"--retry-minutes", "0"} << false << 2 << takes("0");
    // The first that ends the run decides.
    QTest::newRow("help first") << QStringList{"--help", "--retry-minutes", "0"} << true << 0 << "";
    // Valid options do not replace the display; they are read without complaint and the run still
    // ends with status 1.
    QTest::newRow("good options, no display")
        << QStringList{"--connect", "--retry-minutes", "5"} << false << 1
        << QString::fromUtf8("pilvo: no display to open the window on; set DISPLAY "
                             "or WAYLAND_DISPLAY, or QT_QPA_PLATFORM\n");
}

void TestCommandLine::badOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, display);
    QFETCH(int, status);
    QFETCH(QString, err);

    arguments.prepend(QStringLiteral("pilvo"));
    const std::optional<EarlyExit> exit = CommandLine::check(arguments, display);
    // Has to come before the lines below, which read through the optional.
    QVERIFY(exit);
    QCOMPARE(exit->status, status);
    QCOMPARE(exit->err, err);
    // Holds in both directions: a refusal prints nothing on standard output, and a run that ends
    // with 0 must have printed something there.
    QCOMPARE(exit->out.isEmpty(), status != 0);
}

// What main() gets: the options filled in, or the status with nothing to start.
void TestCommandLine::handleGivesTheOptions()
{
    // Names a platform so that handle() finds a display even on a machine without one; otherwise
    // the first block would end with status 1.
    const DisplayEnvironment scope({QStringLiteral("QT_QPA_PLATFORM=offscreen")});
    // argv needs writable char pointers, which string literals do not give. The arrays stand
    // outside the blocks because the argv lists only point into them.
    QByteArray program("pilvo"), connect("--connect"), retry("--retry-minutes=15"), zero("0"),
        retryAlone("--retry-minutes");
    {
        // The count passed below is 3: the closing null pointer is part of the array, as in
        // main(), but not of argc.
        char *argv[] = {program.data(), connect.data(), retry.data(), nullptr};
        MonitorOptions options;
        QVERIFY(!CommandLine::handle(3, argv, &options));
        QVERIFY(options == (MonitorOptions{true, 15}));
        QVERIFY(!CommandLine::handle(3, argv)); // the options are not wanted
    }
    {
        char *argv[] = {program.data(), retryAlone.data(), zero.data(), nullptr};
        // Starts from values that are not the defaults, so that a reset or a half-filled result
        // would show in the comparison below.
        MonitorOptions options{true, 3};
        // value_or(-1) lets an empty result fail the comparison instead of being read.
        QCOMPARE(CommandLine::handle(3, argv, &options).value_or(-1), 2);
        QVERIFY(options == (MonitorOptions{true, 3})); // left as it was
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
    // Set but empty counts the same as not set.
    QTest::newRow("empty variables") << QStringList{"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="} << QStringList{}
                                     << false;
    // The environment is empty in these rows, so the answer can come only from the arguments.
    QTest::newRow("-platform") << QStringList{} << QStringList{"-platform", "offscreen"} << true;
    QTest::newRow("--platform") << QStringList{} << QStringList{"--platform", "vnc"} << true;
    QTest::newRow("-display") << QStringList{} << QStringList{"-display", ":1"} << true;
    // The option is the last argument and has no value, so it names no platform.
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

    // Must stay alive until after the comparison; its destructor brings the old variables back.
    const DisplayEnvironment scope(environment);
    arguments.prepend(QStringLiteral("pilvo"));
    QCOMPARE(CommandLine::displayAvailable(arguments), available);
}

// out and err are the starts of the two streams, and an empty one means that stream must stay
// silent.
void TestCommandLine::programExitsEarly_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    QTest::newRow("--version") << QStringList{"--version"} << 0 << Version << "";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: pilvo "
                            << "";
    // An unknown argument is ignored, so this run gets as far as the display check.
    QTest::newRow("no display") << QStringList{"--other"} << 1 << ""
                                << "pilvo: no display";
    QTest::newRow("bad option") << QStringList{"--retry-minutes", "0"} << 2 << ""
                                << "pilvo: --retry-minutes takes";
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
    // Made beforehand so that the listing at the end can expect exactly this one entry.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("config-home")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed from the child's copy only; this process keeps its own environment.
    for (const char *name : DisplayVariables)
        env.remove(QString::fromLatin1(name));
    // Qt looks here for the user's configuration folder on Unix, so settings written by the
    // program would land in the temporary folder, where they are noticed.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config-home")));

    QProcess pilvo;
    pilvo.setWorkingDirectory(dir.path());
    pilvo.setProcessEnvironment(env);
    pilvo.start(QStringLiteral(PILVO_BIN), arguments);
    // False as well when the program cannot be started, or when it goes on running instead of
    // leaving early.
    QVERIFY(pilvo.waitForFinished(60000));
    // Comes before the exit code, which means nothing after a crash.
    QCOMPARE(pilvo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(pilvo.exitCode(), status);

    const QString stdOut = QString::fromLocal8Bit(pilvo.readAllStandardOutput());
    const QString stdErr = QString::fromLocal8Bit(pilvo.readAllStandardError());
    QVERIFY2(begins(stdOut, out), qPrintable(stdOut));
    QVERIFY2(begins(stdErr, err), qPrintable(stdErr));
    if (!err.isEmpty())
        QCOMPARE(stdErr.count(u'\n'), 1);

    // Hidden entries are included so that a dot file left behind counts too.
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot;
    QCOMPARE(QDir(dir.path()).entryList(all), QStringList{"config-home"});
    QCOMPARE(QDir(dir.filePath(QStringLiteral("config-home"))).entryList(all), QStringList{});
}

// Runs on a QCoreApplication, so the test itself needs no display either.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
