#pragma once

// A floor of simulated signs as the monitor is to find it: config5.sbc,
// written through the monitor's own model, and the window setting that
// chooses the shift log. Shared by the demo and the soak.

#include <QList>
#include <QString>

#include <array>

struct FloorSign
{
    std::array<QString, 2> addresses; // Elapsed, Downtime
    QList<quint16> startMinutes;      // at most three, in minutes of the day
    QString name;                     // none: the sign has no name
};

// Writes folder/config5.sbc for up to four signs, the rest blank, and
// folder/pilvo-names.txt when a sign has a name. Returns an error text,
// empty on success.
QString writeFloorConfig(const QString &folder, const QList<FloorSign> &signs);

// The demo's stop reasons, pilvo-reasons.txt in folder, written whole;
// the error, or empty.
QString writeDemoReasons(const QString &folder);

// Chooses csvFile as the shift log in the settings that the monitor keeps in
// settingsFolder (its XDG_CONFIG_HOME), unless a log is chosen there already.
QString chooseShiftLog(const QString &settingsFolder, const QString &csvFile);

// A past of shifts for the history to show: for each of the given signs,
// three eight-hour shifts a day (06:00, 14:00, 22:00) for the days before
// today, with a made-up downtime each, appended to csvFile through the
// monitor's own shift log; only when csvFile does not exist yet. Returns an
// error text, empty on success.
QString writeSampleHistory(const QString &csvFile, int signs, int days);
