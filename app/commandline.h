#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

// What the program decides before the application object exists: the help
// and the version are printed before any window or file is made, a bad
// option and a missing display are told in one line instead of Qt's abort,
// and the options the monitor starts with are read.
namespace CommandLine {

// What the monitor is to do by itself, for a start without anyone at it.
struct MonitorOptions
{
    // --connect: connect to the signs as soon as the window is up.
    bool connectAtStart = false;
    // --retry-minutes N: a device that has given up is tried again every N
    // minutes, with the usual five attempts; never without it.
    std::optional<int> retryMinutes;
    // The length of those minutes in milliseconds. Only the hidden
    // "--test-minute-ms=N" (1 to 60000) changes it, for the test that runs
    // the program; it is in no help.
    int minuteMs = 60000;
    // --broker HOST[:PORT]: the plant's MQTT broker, over pilvo-plant.ini's.
    std::optional<QString> broker = std::nullopt;

    bool operator==(const MonitorOptions &) const = default;
};

// The longest wait --retry-minutes takes: a week.
inline constexpr int MaxRetryMinutes = 7 * 24 * 60;

// The exit status of a bad option.
inline constexpr int UsageStatus = 2;

// A run that ends at once: its exit status and what it prints.
struct EarlyExit
{
    int status = 0;
    QString out; // for standard output
    QString err; // for standard error
};

// The arguments as main() got them, the program's name first. "-h"/"--help"
// and "-v"/"--version" end the run, and so does a bad option (status 2, one
// line on standard error), the first of them deciding; then a display that
// is missing ends it with status 1. "--retry-minutes N" (or "=N") takes a
// whole number from 1 to MaxRetryMinutes, the last one given counting.
// Any other argument is left to Qt and the program.
std::variant<MonitorOptions, EarlyExit> parse(const QStringList &arguments, bool displayAvailable);

// parse() without the options: the early exit, if any.
std::optional<EarlyExit> check(const QStringList &arguments, bool displayAvailable);

// Whether Qt will find a display to open the window on. On X11 and Wayland
// systems that takes QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY, or Qt's
// own -platform or -display argument; elsewhere there always is one.
bool displayAvailable(const QStringList &arguments);

// main()'s first call: prints what check() decides and gives the exit
// status, or nothing when the program is to start, with the options then
// stored where given.
std::optional<int> handle(int argc, char **argv, MonitorOptions *options = nullptr);

} // namespace CommandLine
