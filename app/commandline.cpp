#include "app/commandline.h"

#include <cstdio>

#ifndef PILVO_VERSION
#error "PILVO_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace CommandLine {

namespace {

const char HelpText[] = R"(Usage: pilvo [-h | --help] [-v | --version]

Watches up to four scoreboard signs, each with an Elapsed and a Downtime
device polled over TCP, resets both devices of a sign at its shift start
times and appends one line per reset to a CSV shift log.

The configuration is config5.sbc in the current folder; a default one is made
there when it is missing. Start pilvo in the folder that holds it.

Options:
  -h, --help     Show this help and exit.
  -v, --version  Show the version and exit.

Other arguments are ignored; Qt's own, such as -platform NAME, still apply.
See pilvo(1) for the files, the messages and the exit status.
)";

const char NoDisplayText[] =
        "pilvo: no display to open the window on; set DISPLAY or WAYLAND_DISPLAY, or QT_QPA_PLATFORM\n";

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
// Only where a display is chosen through the environment.
bool isSet(const char *name)
{
    return !qEnvironmentVariableIsEmpty(name);
}

// Qt reads its own options with one dash or two.
bool isQtOption(const QString &argument, QLatin1String name)
{
    QStringView option(argument);
    if (option.startsWith(QLatin1String("--")))
        option = option.mid(1);
    return option == name;
}
#endif

bool write(std::FILE *stream, const QString &text)
{
    if (text.isEmpty())
        return true;
    const QByteArray bytes = text.toLocal8Bit();
    return std::fwrite(bytes.constData(), 1, bytes.size(), stream) == std::size_t(bytes.size())
            && std::fflush(stream) == 0;
}

} // namespace

std::optional<EarlyExit> check(const QStringList &arguments, bool displayAvailable)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help"))
            return EarlyExit{0, QString::fromUtf8(HelpText), {}};
        if (argument == QLatin1String("-v") || argument == QLatin1String("--version"))
            return EarlyExit{0, QStringLiteral("pilvo " PILVO_VERSION "\n"), {}};
    }
    if (!displayAvailable)
        return EarlyExit{1, {}, QString::fromUtf8(NoDisplayText)};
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
        if (isQtOption(argument, QLatin1String("-platform"))
            || isQtOption(argument, QLatin1String("-display")))
            return true;
    }
    return false;
#else
    Q_UNUSED(arguments);
    return true;
#endif
}

std::optional<int> handle(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    const std::optional<EarlyExit> exit = check(arguments, displayAvailable(arguments));
    if (!exit)
        return std::nullopt;
    // A help or version that could not be written is no success.
    if (!write(stdout, exit->out))
        return 1;
    write(stderr, exit->err);
    return exit->status;
}

} // namespace CommandLine
