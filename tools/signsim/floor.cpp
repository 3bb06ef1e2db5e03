/*
 * Prepares the files a monitor is to start from: its sign table and names, its stop reasons, the
 * choice of its shift log and a made-up past for that log. The functions share no state and can be
 * called on their own. Each one reports a failure as a text and success as an empty one;
 * exceptions from the model's code are caught here and become such texts too.
 */
#include "floor.h"

#include "model/errors.h"
#include "model/signtable.h"
#include "model/configfile.h"
#include "model/regularfile.h"
#include "model/shiftentry.h"
#include "model/shiftlog.h"
#include "model/signnames.h"
#include "model/stopreasons.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

#include <algorithm>
#include <random>

QString writeFloorConfig(const QString &folder, const QList<FloorSign> &signs)
{
    SignTable table{};
    SignNames names;
    if (signs.size() > int(table.size()))
        return QStringLiteral("%1 signs given, the monitor has %2").arg(signs.size()).arg(table.size());
    for (qsizetype i = 0; i < signs.size(); ++i) {
        const FloorSign &sign = signs.at(i);
        SignConfig &c = table[i].config;
        // The copy below has no bound of its own, so the list is measured first; fewer starts
        // leave the remaining ones at their initial value.
        if (sign.startMinutes.size() > qsizetype(c.startMinutes.size()))
            return QStringLiteral("more than three shift starts for sign %1").arg(i + 1);
        for (int channel = 0; channel < 2; ++channel)
            c.setAddress(channel, sign.addresses[channel]);
        std::copy(sign.startMinutes.begin(), sign.startMinutes.end(), c.startMinutes.begin());
        names[i] = sign.name;
    }
    try {
        SaveFile file(QDir(folder).filePath(QString::fromLatin1(ConfigFileName)));
        saveConfigTo(table, file);
    } catch (const Exception &e) {
        return e.message();
    }
    // Names left unset for signs beyond the list count as empty too, so a floor without names
    // writes no names file.
    if (std::all_of(names.begin(), names.end(), [](const QString &n) { return n.isEmpty(); }))
        return {};
    QSaveFile file(QDir(folder).filePath(QString::fromLatin1(SignNamesFileName)));
    // The text goes to a temporary file that only commit puts in place, so a failure at any step
    // leaves an earlier file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(signNamesText(names)) < 0 || !file.commit())
        return file.errorString();
    return {};
}

QString writeDemoReasons(const QString &folder)
{
    // The made-up stops last a minute or more: each asks for its reason.
    static const char Text[] = "# Why the line stopped: one reason a line, \"Group: reason\" to group them.\n"
                               "short-stop=30\n"
                               "Material\n"
                               "Tooling: Tool change\n"
                               "Tooling: Breakdown\n"
                               "Quality check\n"
                               "No operator\n";
    QSaveFile file(QDir(folder).filePath(QString::fromLatin1(StopReasonsFileName)));
    if (!file.open(QIODevice::WriteOnly) || file.write(Text) < 0 || !file.commit())
        return file.errorString();
    return {};
}

QString chooseShiftLog(const QString &settingsFolder, const QString &csvFile)
{
    // Where the monitor's settings live under XDG_CONFIG_HOME, and its names there.
    QSettings settings(QDir(settingsFolder).filePath(QStringLiteral("Pilvo.conf")), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("MainForm"));
    const QString key = QStringLiteral("JvFilenameEdit1_FileName");
    if (!settings.contains(key))
        settings.setValue(key, csvFile);
    // Writes now rather than at some later time, so that the status below covers the write as
    // well.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return QStringLiteral("cannot write %1").arg(settings.fileName());
    return {};
}

QString writeSampleHistory(const QString &csvFile, int signs, int days)
{
    if (QFileInfo::exists(csvFile))
        return {};
    // The same past on every run.
    std::minstd_rand random(1);
    std::uniform_int_distribution<int> downtime(5 * 60, 95 * 60);
    std::uniform_int_distribution<int> late(0, 90);
    const QDate today = QDate::currentDate();
    QString lines;
    // Counts down so that the lines run from the oldest day to yesterday.
    for (int day = days; day >= 1; --day) {
        for (const int hour : {6, 14, 22}) {
            for (int b = 0; b < signs; ++b) {
                ShiftEntry entry;
                entry.sign = b;
                entry.elapsedSeconds = 8 * 3600 + late(random);
                // Between 300 and 5700 seconds, always below the elapsed time of at least 28800.
                // The order of the two draws is part of the fixed past: swapping them changes the
                // numbers.
                entry.downtimeSeconds = downtime(random);
                // The sign's index serves as the seconds, so shifts that end together still differ
                // in time: index 2 ends the afternoon one at 14:00:02.
                entry.at = QDateTime(today.addDays(-day), QTime(hour, 0, b));
                lines += ShiftLog::line(entry);
            }
        }
    }
    try {
        ShiftLog::append(csvFile, lines);
    } catch (const Exception &e) {
        return e.message();
    }
    return {};
}
