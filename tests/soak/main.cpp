// The fault soak of the real program: build/pilvo in an Xvfb of its own,
// driven from outside (XTest keys and clicks, screen grabs, /proc) against
// eight simulated devices of four signs on loopback, played in this process,
// with a rotating mix of fault modes, dropped connections, a shift start
// every minute, "Reset Now" clicks, Disconnect/Connect and a restart of the
// program every few minutes. Prints what it checked; exits 1 when a check
// failed, 2 on bad options and 77 where there is no Xvfb.

#include "soak.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTextStream>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char HelpText[] = R"(Fault soak of the real program under Xvfb.

scripts/soak, which runs this, also takes:
  --no-build          use the binaries as they are
  --build-dir DIR     the build to use (default build/))";

int signalPipe[2] = {-1, -1};

void onSignal(int number)
{
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// Stopped by a signal, the soak still ends what it started: the handler
// only wakes the event loop.
void stopOnSignals(Soak *soak)
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [soak] {
        char number = 0;
        if (::read(signalPipe[0], &number, 1) == 1)
            soak->abort(128 + number);
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(number, &action, nullptr);
}

int usage(const QString &text)
{
    QTextStream(stderr) << "soak: " << text << " (see --help)\n";
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("soak"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(HelpText));
    parser.addHelpOption();
    const QCommandLineOption minutes(QStringLiteral("minutes"), QStringLiteral("Connected soak time (default 10)."),
                                     QStringLiteral("N"), QStringLiteral("10"));
    const QCommandLineOption cycle(QStringLiteral("cycle"),
                                   QStringLiteral("Minutes per run of the program before it is closed and started "
                                                  "again with a new configuration, 1 to 10 (default 5)."),
                                   QStringLiteral("M"), QStringLiteral("5"));
    const QCommandLineOption seed(QStringLiteral("seed"),
                                  QStringLiteral("Seed of the random choices of faults, clicks and session lengths "
                                                 "(default: random, printed)."),
                                  QStringLiteral("S"));
    const QCommandLineOption keep(QStringLiteral("keep"),
                                  QStringLiteral("Keep the work folder (it is kept anyway when a check fails)."));
    const QCommandLineOption sanitized(QStringLiteral("sanitized"),
                                       QStringLiteral("Only report memory: the program runs under the sanitizers "
                                                      "(always so in a sanitizer build)."));
    parser.addOptions({minutes, cycle, seed, keep, sanitized});
    if (!parser.parse(app.arguments()))
        return usage(parser.errorText());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("unexpected argument ") + parser.positionalArguments().first());

    SoakOptions options;
    bool ok = false;
    options.minutes = parser.value(minutes).toInt(&ok);
    if (!ok || options.minutes < 1)
        return usage(QStringLiteral("--minutes takes a whole number of minutes"));
    options.cycleMinutes = parser.value(cycle).toInt(&ok);
    if (!ok || options.cycleMinutes < 1 || options.cycleMinutes > 10)
        return usage(QStringLiteral("--cycle takes 1 to 10 minutes"));
    options.seed = parser.isSet(seed) ? parser.value(seed).toUInt(&ok) : QRandomGenerator::system()->generate();
    if (!ok && parser.isSet(seed))
        return usage(QStringLiteral("--seed takes a number"));
    options.keep = parser.isSet(keep);
#ifdef SOAK_SANITIZED
    options.sanitized = true;
#else
    options.sanitized = parser.isSet(sanitized);
#endif

    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        QTextStream(stdout) << "soak: skipped, no Xvfb here\n";
        return 77;
    }
    Soak soak(options);
    stopOnSignals(&soak);
    return soak.run();
}
