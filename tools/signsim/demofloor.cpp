// demofloor: writes the configuration of a floor of simulated signs, so that
// the monitor started in that folder watches them.

#include "demostops.h"
#include "floor.h"

#include "model/signnames.h"
#include "model/timetext.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

namespace {

// Kept to plain ASCII, because main() converts it with fromLatin1, which would turn a multi-byte
// UTF-8 character into several wrong ones.
const char HelpText[] = R"(Writes config5.sbc for up to four signs into a folder.

Sign: ADDR,ADDR[,HH:MM...]
  the Elapsed and the Downtime device's address (empty for none), then up to
  three shift start times. --name gives the signs names, in the same order.
With --settings and --log, also chooses the shift log in the monitor's
settings kept in that folder (its XDG_CONFIG_HOME), unless one is chosen;
with --history-days, a log that does not exist yet starts with that many
days of made-up shifts of the given signs, for the history to show; with
--reasons, a short list of stop reasons (pilvo-reasons.txt) beside it; with
--stops-days, a folder without pilvo-stops.txt gets that many days of
made-up stops of the signs.)";

// Prints the message and hands the code back, so that main() can report and leave in one return
// statement. The codes used are 2 for a command line that can't be accepted and 1 for a write that
// failed.
int fail(const QString &text, int code)
{
    QTextStream(stderr) << "demofloor: " << text << '\n';
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    // The application object has to exist before parser.process(), which takes the arguments from
    // it.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("demofloor"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(HelpText));
    parser.addHelpOption();
    const QCommandLineOption folder(QStringLiteral("folder"), QStringLiteral("Where config5.sbc goes."),
                                    QStringLiteral("DIR"), QStringLiteral("."));
    const QCommandLineOption sign(QStringLiteral("sign"), QStringLiteral("A sign, in order; repeatable."),
                                  QStringLiteral("ADDR,ADDR[,HH:MM...]"));
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("A sign's name, in order; repeatable."),
                                  QStringLiteral("TEXT"));
    const QCommandLineOption settings(QStringLiteral("settings"), QStringLiteral("The monitor's settings folder."),
                                      QStringLiteral("DIR"));
    const QCommandLineOption log(QStringLiteral("log"), QStringLiteral("The shift log to choose."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption historyDays(QStringLiteral("history-days"),
                                         QStringLiteral("Days of made-up shifts in a new log (with --log)."),
                                         QStringLiteral("N"));
    const QCommandLineOption reasons(QStringLiteral("reasons"), QStringLiteral("Also write pilvo-reasons.txt."));
    const QCommandLineOption stopsDays(QStringLiteral("stops-days"),
                                       QStringLiteral("Days of made-up stops in a new pilvo-stops.txt."),
                                       QStringLiteral("N"));
    parser.addOptions({folder, sign, name, settings, log, historyDays, reasons, stopsDays});
    // Ends the program by itself on --help and on an unknown option, so the code below sees only
    // known options.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()), 2);
    // Unequal means exactly one of the two was given; both or neither pass.
    if (parser.isSet(settings) != parser.isSet(log))
        return fail(QStringLiteral("--settings and --log go together"), 2);

    // Position is what ties things together here: the first --sign is sign 1, and the first --name
    // belongs to it.
    QList<FloorSign> signs;
    for (const QString &text : parser.values(sign)) {
        // Empty parts are kept, so ",B,06:00" gives an empty first address, "B" and one start
        // time. Fewer than two parts therefore means there was no comma at all.
        const QStringList parts = text.split(u',');
        if (parts.size() < 2)
            return fail(QStringLiteral("a sign needs two addresses: \"%1\"").arg(text), 2);
        // Only the addresses are known at this point; the start times are added in the loop below
        // and the name once all signs are read.
        FloorSign floorSign{{parts.at(0), parts.at(1)}, {}, {}};
        for (const QString &start : parts.mid(2)) {
            // Checked before hhmmToMinutes() is called, so only a valid time is converted and the
            // message can quote the text as typed.
            if (!isValidHhmm(start))
                return fail(QStringLiteral("not a time: \"%1\"").arg(start), 2);
            floorSign.startMinutes << hhmmToMinutes(start);
        }
        signs << floorSign;
    }
    const QStringList names = parser.values(name);
    // Fewer names than signs is fine: the signs left over keep an empty name. One name too many
    // has no sign to go to, and would index past the end of the list below.
    if (names.size() > signs.size())
        return fail(QStringLiteral("more names than signs"), 2);
    for (qsizetype i = 0; i < names.size(); ++i) {
        // The length is counted in UTF-16 units, so a character outside the basic plane takes two
        // of the allowed places.
        if (names[i].size() > SignNameMaxLength || hasControlCharacter(names[i]))
            return fail(QStringLiteral("not a sign name: \"%1\"").arg(names[i]), 2);
        signs[i].name = names[i];
    }
    // Each of the writers called from here on returns an error text, empty on success. The first
    // failure ends the run, and what was written before it stays.
    if (const QString error = writeFloorConfig(parser.value(folder), signs); !error.isEmpty())
        return fail(error, 1);
    if (parser.isSet(reasons)) {
        if (const QString error = writeDemoReasons(parser.value(folder)); !error.isEmpty())
            return fail(error, 1);
    }
    // Testing one option is enough, as the check above made sure that --log is there too.
    if (parser.isSet(settings)) {
        if (const QString error = chooseShiftLog(parser.value(settings), parser.value(log)); !error.isEmpty())
            return fail(error, 1);
    }
    if (parser.isSet(historyDays)) {
        bool ok = false;
        const int days = parser.value(historyDays).toInt(&ok);
        // A text that isn't a number clears ok, and both 1 and 366 are accepted. The log must be
        // named because it is the file the made-up shifts go into.
        if (!ok || days < 1 || days > 366 || !parser.isSet(log))
            return fail(QStringLiteral("--history-days takes 1 to 366 days, with --log"), 2);
        if (const QString error = writeSampleHistory(parser.value(log), int(signs.size()), days); !error.isEmpty())
            return fail(error, 1);
    }
    if (parser.isSet(stopsDays)) {
        bool ok = false;
        const int days = parser.value(stopsDays).toInt(&ok);
        if (!ok || days < 1 || days > 366)
            return fail(QStringLiteral("--stops-days takes 1 to 366 days"), 2);
        // A folder that already has a stops file also gives an empty text, so running the command
        // again succeeds and leaves the stops alone.
        if (const QString error = writeDemoStops(parser.value(folder), int(signs.size()), days); !error.isEmpty())
            return fail(error, 1);
    }
    return 0;
}
