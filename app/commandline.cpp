/*
 * Decides from the command line and the environment whether the program starts or ends at once.
 * The entry point converts the raw arguments, asks whether a display can be found and passes both
 * to the parser, which yields either the start options or an exit status with its text. Parsing
 * touches no stream and stores nothing outside its result, so printing and handing the options
 * over happen in one place at the end. Nothing here needs an application object.
 */
#include "app/commandline.h"

#include <cstdio>

#ifndef PILVO_VERSION
#error "PILVO_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace CommandLine {

namespace {

const char HelpText[] = R"(Usage: pilvo [-h | --help] [-v | --version] [--connect] [--retry-minutes N]
             [--broker HOST[:PORT]]

Watches up to four scoreboard signs, each with an Elapsed and a Downtime
device polled over TCP, resets both devices of a sign at its shift start
times and appends one line per reset to a CSV shift log.

The configuration is config5.sbc in the current folder; a default one is made
there when it is missing. Start pilvo in the folder that holds it. Every
message also goes, with its date and time, to pilvo-journal.txt there.

Options:
  -h, --help           Show this help and exit.
  -v, --version        Show the version and exit.
  --connect            Connect to the signs as soon as the window is up.
  --retry-minutes N    Try a device that has given up again every N minutes
                       (1 to 10080), with the usual five attempts, and stay
                       connected when every device has given up. Without
                       it, such a device waits for its Try again button.
  --broker HOST[:PORT] Publish the floor to this MQTT broker (port 1883
                       unless given), over the host and port of
                       pilvo-plant.ini, which holds the rest of the plant
                       link's settings. Without either, nothing is
                       published.

Other arguments are ignored; Qt's own, such as -platform NAME, still apply.
See pilvo(1) for the files, the messages and the exit status.
)";

const char NoDisplayText[] =
    "pilvo: no display to open the window on; set DISPLAY or WAYLAND_DISPLAY, or QT_QPA_PLATFORM\n";

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
// Only where a display is chosen through the environment.
bool isSet(const char *name)
{
    // A variable that is set but empty counts as not set, so DISPLAY="" alone promises no display.
    return !qEnvironmentVariableIsEmpty(name);
}

// Qt reads its own options with one dash or two.
bool isQtOption(const QString &argument, QLatin1String name)
{
    // Dropping one of two dashes turns "--platform" into "-platform", the form the callers compare
    // with. The match is exact, so "-platform=x" is not recognised here.
    QStringView option(argument);
    if (option.startsWith(QLatin1String("--")))
        option = option.mid(1);
    return option == name;
}
#endif

const QLatin1String ConnectOption("--connect");
const QLatin1String RetryOption("--retry-minutes");
const QLatin1String TestMinuteOption("--test-minute-ms=");
const QLatin1String BrokerOption("--broker");

// The text goes to standard error only, and ends in a newline because it is written as it stands.
EarlyExit usageError(const QString &problem)
{
    return EarlyExit{UsageStatus, {}, QStringLiteral("pilvo: ") + problem + QStringLiteral("; see pilvo --help\n")};
}

// Digits only: no sign, no blanks, no unit; leading zeros do no harm.
std::optional<int> wholeNumber(const QString &value, int max)
{
    // Nine digits make at most 999999999, which fits an int, so the conversion below cannot
    // overflow. The length counts leading zeros too: "0000000015" has ten characters and is
    // refused.
    if (value.isEmpty() || value.size() > 9)
        return std::nullopt;
    for (const QChar c : value) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    const int n = value.toInt();
    if (n < 1 || n > max)
        return std::nullopt;
    return n;
}

std::optional<int> retryMinutes(const QString &value)
{
    return wholeNumber(value, MaxRetryMinutes);
}

// No value means the option was the last argument. An empty one, as from "--retry-minutes=", is
// present and gets the second message, which quotes it.
QString retryProblem(const std::optional<QString> &value)
{
    const QString range = QStringLiteral("a whole number of minutes from 1 to %1").arg(MaxRetryMinutes);
    if (!value)
        return RetryOption + QStringLiteral(" needs ") + range;
    return RetryOption + QStringLiteral(" takes ") + range + QStringLiteral(", not \"") + *value + u'"';
}

// True when the whole text has left the program, or when there was none. The flush is part of the
// test because a buffered stream may accept the bytes and fail only when it passes them on, as on
// a full disk.
bool write(std::FILE *stream, const QString &text)
{
    if (text.isEmpty())
        return true;
    const QByteArray bytes = text.toLocal8Bit();
    return std::fwrite(bytes.constData(), 1, bytes.size(), stream) == std::size_t(bytes.size())
        && std::fflush(stream) == 0;
}

} // namespace

std::variant<MonitorOptions, EarlyExit> parse(const QStringList &arguments, bool displayAvailable)
{
    MonitorOptions options;
    // Index 0 is the program's name. The loop returns at the first help, version or bad option, so
    // "--help --retry-minutes 0" prints the help, while the reverse order is a usage error.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help"))
            return EarlyExit{0, QString::fromUtf8(HelpText), {}};
        if (argument == QLatin1String("-v") || argument == QLatin1String("--version"))
            return EarlyExit{0, QStringLiteral("pilvo " PILVO_VERSION "\n"), {}};
        if (argument == ConnectOption) {
            options.connectAtStart = true;
        } else if (argument.startsWith(ConnectOption + u'=')) {
            return usageError(ConnectOption + QStringLiteral(" takes no value"));
        } else if (argument == RetryOption || argument.startsWith(RetryOption + u'=')) {
            // The next argument is the value, whatever it looks like.
            std::optional<QString> value;
            // One more than the option's length skips the "=" as well: "--retry-minutes=15" leaves
            // "15". In the other form the index moves on, so the value is not read again as an
            // option.
            if (argument != RetryOption)
                value = argument.mid(RetryOption.size() + 1);
            else if (i + 1 < arguments.size())
                value = arguments.at(++i);
            const std::optional<int> minutes = value ? retryMinutes(*value) : std::nullopt;
            if (!minutes)
                return usageError(retryProblem(value));
            options.retryMinutes = minutes;
        } else if (argument == BrokerOption || argument.startsWith(BrokerOption + u'=')) {
            std::optional<QString> value;
            if (argument != BrokerOption)
                value = argument.mid(BrokerOption.size() + 1);
            else if (i + 1 < arguments.size())
                value = arguments.at(++i);
            // Unlike the retry value, one with a leading dash is refused, so "--broker --connect"
            // is an error and not a host named "--connect". Host and port are not checked here.
            if (!value || value->isEmpty() || value->startsWith(u'-'))
                return usageError(BrokerOption + QStringLiteral(" needs HOST or HOST:PORT"));
            options.broker = *value;
        } else if (argument.startsWith(TestMinuteOption)) {
            // Hidden: only the test that runs the program shortens a minute.
            const std::optional<int> ms = wholeNumber(argument.mid(TestMinuteOption.size()), 60000);
            if (!ms)
                return usageError(argument + QStringLiteral(": not a test's minute"));
            options.minuteMs = *ms;
        }
    }
    // Tested only after the loop, so that help, version and usage errors work without a display as
    // well.
    if (!displayAvailable)
        return EarlyExit{1, {}, QString::fromUtf8(NoDisplayText)};
    return options;
}

std::optional<EarlyExit> check(const QStringList &arguments, bool displayAvailable)
{
    std::variant<MonitorOptions, EarlyExit> parsed = parse(arguments, displayAvailable);
    if (EarlyExit *exit = std::get_if<EarlyExit>(&parsed))
        return std::move(*exit);
    return std::nullopt;
}

bool displayAvailable(const QStringList &arguments)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
    if (isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY"))
        return true;
    // "-platform NAME" chooses the platform, "-display NAME" the X display.
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (isQtOption(argument, QLatin1String("-platform")) || isQtOption(argument, QLatin1String("-display")))
            return true;
    }
    return false;
#else
    Q_UNUSED(arguments);
    return true;
#endif
}

std::optional<int> handle(int argc, char **argv, MonitorOptions *options)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    const std::variant<MonitorOptions, EarlyExit> parsed = parse(arguments, displayAvailable(arguments));
    if (const MonitorOptions *start = std::get_if<MonitorOptions>(&parsed)) {
        // Written only when the program is to start; on an early exit the caller's options stay as
        // they were.
        if (options)
            *options = *start;
        return std::nullopt;
    }
    const EarlyExit &exit = std::get<EarlyExit>(parsed);
    // A help or version that could not be written is no success.
    if (!write(stdout, exit.out))
        return 1;
    // The result is not looked at: when there is error text, the status already tells of a
    // failure.
    write(stderr, exit.err);
    return exit.status;
}

} // namespace CommandLine
