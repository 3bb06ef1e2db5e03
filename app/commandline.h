#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the program decides before the application object exists: the help
// and the version are printed before any window or file is made, and a
// missing display is told in one line instead of Qt's abort.
namespace CommandLine {

// A run that ends at once: its exit status and what it prints.
struct EarlyExit
{
    int status = 0;
    QString out; // for standard output
    QString err; // for standard error
};

// The arguments as main() got them, the program's name first. "-h"/"--help"
// and "-v"/"--version" end the run, the first of them deciding; a display
// that is missing ends it with status 1. Any other argument is left to Qt
// and the program.
std::optional<EarlyExit> check(const QStringList &arguments, bool displayAvailable);

// Whether Qt will find a display to open the window on. On X11 and Wayland
// systems that takes QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY, or Qt's
// own -platform or -display argument; elsewhere there always is one.
bool displayAvailable(const QStringList &arguments);

// main()'s first call: prints what check() decides and gives the exit
// status, or nothing when the program is to start.
std::optional<int> handle(int argc, char **argv);

} // namespace CommandLine
