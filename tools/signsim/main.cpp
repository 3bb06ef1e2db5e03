// signsim: plays sign devices on loopback addresses for tests and soak runs.

#include "device.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QSocketNotifier>
#include <QTextStream>

#ifdef Q_OS_WIN
#include <windows.h>

#include <thread>
#else
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

const char HelpText[] = R"(Plays sign devices, each a TCP server on its own loopback address and port.

A device answers the poll command (STX "01P" ETX) with STX, its running time
as HHMMSS, ETX. The reset command (STX "000" ETX) sets the time to zero and
is not answered. The time runs from program start, or from the last reset.

Device: ADDR:PORT[,OPTION...]
  ADDR is 127.x.y.z or [::1]; anything else is refused (exit status 2).
  PORT 0 picks a free port.
Options:
  normal       answer every poll (default)
  silent       accept connections, never answer
  nostx        answer without the leading STX
  overlong     answer with eleven digits, too long for the reader
  closeafter   close the connection right after each answer
  everyother   answer only every other poll of a connection, the first one included
  delay=MS     answer after MS milliseconds
  split[=MS]   send STX and two digits, pause MS ms (default 700), send the rest
  refuse       do not listen, so connections are refused
  start=SECONDS  initial running time
  resetreply   answer a reset with a frame as well
  stops=SEED   a Downtime device: count only during made-up stops of a few
               minutes now and then, the same ones for the same SEED

Output, one flushed line each:
  listening <ADDR:PORT> <mode>   per device, then "ready"
  <time> <ADDR:PORT> CONNECT <peer> | DISCONNECT <peer>
  <time> <ADDR:PORT> RESET | UNKNOWN <hex>
  <time> <ADDR:PORT> POLL <HHMMSS before the answer>   only with --log-polls
  <time> <ADDR:PORT> MODE <mode> | DROP       after a control command

Control lines on standard input:
  mode <ADDR:PORT> <mode>   switch a device's fault mode (refuse stops listening
                            and drops its connections; leaving it listens again)
  drop <ADDR:PORT>          close the device's open connections
  quit                      exit

SIGINT and SIGTERM end the program with exit status 0.)";

// Ok also covers quit and the stop signals, RunFailed a device that could not start, BadUsage
// anything wrong on the command line.
enum ExitCode { Ok = 0, RunFailed = 1, BadUsage = 2 };

// One line to standard output, flushed, so that a reader on a pipe sees it at once.
void printLine(const QString &line)
{
    static QTextStream out(stdout);
    out << line << '\n';
    out.flush();
}

void logLine(const Device *device, const QString &text)
{
    // The three texts are filled in by one call, so a percent sign inside one of them is not taken
    // for a placeholder.
    printLine(QStringLiteral("%1 %2 %3")
                  .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs), device->label(), text));
}

void printError(const QString &text)
{
    static QTextStream err(stderr);
    err << "signsim: " << text << '\n';
    err.flush();
}

#ifdef Q_OS_WIN

// Windows calls this on a thread of its own, so the quit is queued to the application's thread.
// TRUE keeps the default handler, which would end the process at once, from running.
BOOL WINAPI consoleHandler(DWORD type)
{
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        return TRUE;
    }
    return FALSE;
}

void watchStopSignals()
{
    SetConsoleCtrlHandler(consoleHandler, TRUE);
}

#else

// Global because a signal handler is passed no context. The handler writes to the second end and
// the event loop watches the first.
int signalPipe[2] = {-1, -1};

// Only write is called, which is allowed in a signal handler. Its result does not matter: if the
// pipe is full, a wake-up is already waiting.
void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// A signal handler may do next to nothing, so it only wakes the event loop.
void watchStopSignals()
{
    // The pipe and its notifier come before the handlers, which write to the pipe from the moment
    // they are installed. Without a pipe no handler is installed and the signals keep their
    // default action.
    if (::pipe(signalPipe) != 0) {
        printError(QStringLiteral("cannot create the signal pipe"));
        return;
    }
    // Neither end passes to a program started from here, and the non-blocking write end keeps the
    // handler from hanging on a full pipe.
    for (int fd : signalPipe)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });

    // SA_RESTART lets an interrupted system call resume where it can, instead of failing because a
    // signal came in.
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

#endif

// Control commands, one a line on standard input.
class Control : public QObject
{
public:
    explicit Control(const QList<Device *> &devices, QObject *parent) : QObject(parent), m_devices(devices)
    {
#ifdef Q_OS_WIN
        // A pipe has no notifier on Windows: a thread reads and hands each
        // piece to the event loop. End of input is no reason to stop; a
        // test may never write to us.
        std::thread([this] {
            const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
            char buffer[4096];
            DWORD n = 0;
            while (ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n > 0) {
                // A copy, since the next read overwrites the buffer, perhaps before the queued
                // call has run.
                const QByteArray piece(buffer, int(n));
                // Queued calls run in order on this object's thread, so m_input is touched by that
                // thread alone and needs no lock.
                QMetaObject::invokeMethod(
                    this, [this, piece] { take(piece); }, Qt::QueuedConnection);
            }
        }).detach();
#else
        m_notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &Control::readInput);
#endif
    }

private:
#ifndef Q_OS_WIN
    // Reads once for each activation, so that it never blocks; if more is waiting, the notifier
    // fires again.
    void readInput()
    {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Input at its end stays readable for good, so a notifier left enabled would fire without
        // pause.
        if (n <= 0) {
            // End of input is no reason to stop; a test may never write to us.
            m_notifier->setEnabled(false);
            return;
        }
        take(QByteArray(buffer, n));
    }
    QSocketNotifier *m_notifier = nullptr;
#endif

    // Pieces may cut a line anywhere, so the unfinished rest waits in m_input: "qu" runs nothing,
    // and a following "it" with its newline runs quit. Trimming also drops the carriage return of
    // a Windows line end.
    void take(const QByteArray &piece)
    {
        m_input.append(piece);
        qsizetype end;
        while ((end = m_input.indexOf('\n')) >= 0) {
            const QString line = QString::fromLocal8Bit(m_input.left(end)).trimmed();
            m_input.remove(0, end + 1);
            run(line);
        }
    }

    // The label must match exactly, with the port really in use, as the "listening" line shows it.
    // The error is printed here, so callers just skip a null result.
    Device *find(const QString &label) const
    {
        for (Device *device : m_devices) {
            if (device->label() == label)
                return device;
        }
        printError(QStringLiteral("no device %1").arg(label));
        return nullptr;
    }

    // The number of words is part of the match: "drop" without a device ends up as an unknown
    // command. A blank line does nothing.
    void run(const QString &line)
    {
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        if (words.isEmpty())
            return;
        const QString &command = words.first();
        if (command == QLatin1String("quit") && words.size() == 1) {
            QCoreApplication::quit();
        } else if (command == QLatin1String("drop") && words.size() == 2) {
            if (Device *device = find(words.at(1))) {
                // Logged before the closing, so that DROP stands ahead of any DISCONNECT lines it
                // brings about.
                logLine(device, QStringLiteral("DROP"));
                device->dropConnections();
            }
        } else if (command == QLatin1String("mode") && words.size() == 3) {
            // The mode is checked before the device is looked up, so a misspelt mode changes
            // nothing and is the one error reported.
            const std::optional<FaultMode> mode = FaultMode::parse(words.at(2));
            if (!mode) {
                printError(QStringLiteral("unknown mode %1").arg(words.at(2)));
                return;
            }
            if (Device *device = find(words.at(1))) {
                QString error;
                // The log line is written only once the switch has worked, so a reader can take
                // MODE as done.
                if (device->setMode(*mode, &error))
                    logLine(device, QStringLiteral("MODE ") + mode->toString());
                else
                    printError(error);
            }
        } else {
            printError(QStringLiteral("unknown command \"%1\" (mode, drop, quit)").arg(line));
        }
    }

    QList<Device *> m_devices;
    QByteArray m_input;
};

} // namespace

// Goes through fixed stages: read the command line, check every device text, start the devices,
// set up the stop signals and control input, announce the devices, then run the event loop. Each
// failure before the loop returns its own exit status.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("signsim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(HelpText));
    parser.addHelpOption();
    const QCommandLineOption deviceOption(QStringLiteral("device"), QStringLiteral("A device to play; repeatable."),
                                          QStringLiteral("ADDR:PORT[,OPTION...]"));
    parser.addOption(deviceOption);
    // The monitor polls flat out: a line per poll is thousands a second.
    const QCommandLineOption logPollsOption(QStringLiteral("log-polls"), QStringLiteral("Log every poll as well."));
    parser.addOption(logPollsOption);
    // Calls parse and not process, which would exit by itself with status 1 on an error; this way
    // the message has the program's prefix and the status is 2.
    if (!parser.parse(app.arguments())) {
        printError(parser.errorText());
        return BadUsage;
    }
    // Since parse does not act on --help, it is handled here; showHelp ends the program and does
    // not return. It comes before the checks below, so help needs no device.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(Ok);
    if (!parser.positionalArguments().isEmpty()) {
        printError(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));
        return BadUsage;
    }
    const QStringList specs = parser.values(deviceOption);
    if (specs.isEmpty()) {
        printError(QStringLiteral("no --device given (see --help)"));
        return BadUsage;
    }

    // Check every device before binding anything.
    QList<DeviceOptions> options;
    for (const QString &deviceText : specs) {
        DeviceOptions device;
        if (const QString error = DeviceOptions::parse(deviceText, &device); !error.isEmpty()) {
            printError(error);
            return BadUsage;
        }
        options.append(device);
    }

    const bool logPolls = parser.isSet(logPollsOption);
    QList<Device *> devices;
    for (const DeviceOptions &option : options) {
        auto *device = new Device(option, &app);
        // Connected before start, so that no event is missed. Polls are dropped here unless asked
        // for; an event without detail logs its name alone.
        QObject::connect(device, &Device::occurred, [device, logPolls](Device::Event event, const QString &detail) {
            if (event == Device::Poll && !logPolls)
                return;
            const QString name = Device::eventName(event);
            logLine(device, detail.isEmpty() ? name : name + u' ' + detail);
        });
        QString error;
        // One failed start ends the whole run; the devices started so far are children of app and
        // go with it.
        if (!device->start(&error)) {
            printError(error);
            return RunFailed;
        }
        devices.append(device);
    }

    watchStopSignals();
    new Control(devices, &app);

    // Printed only when all devices have started, so a failed run shows no "listening" line. For
    // port 0 this is where a caller learns the port picked. Commands are already being watched
    // for, so they may be sent once "ready" appears.
    for (const Device *device : std::as_const(devices))
        printLine(QStringLiteral("listening %1 %2").arg(device->label(), device->mode().toString()));
    printLine(QStringLiteral("ready"));

    return app.exec();
}
