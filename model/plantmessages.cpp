/*
 * Builds JSON objects from a sign's state or a shift entry and turns them into compact bytes, with
 * isoTime() giving the moment in both. Compact JSON has no line breaks, and those inside a name
 * are escaped, so each result is a single line, as Outbox::append() demands.
 */
#include "model/plantmessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace PlantMessages {

QString isoTime(const QDateTime &at)
{
    // Qt::ISODate writes "Z" for an offset of nothing; the offset is always
    // told here, as the local time's.
    const int offset = at.offsetFromUtc();
    // The sign is written apart from the digits, because an offset of minus 30 minutes has 0 whole
    // hours and would lose it. An offset of -12600 s gives 210 minutes and so "-03:30"; 3600 s
    // gives "+01:00".
    const int minutes = std::abs(offset) / 60;
    return at.date().toString(Qt::ISODate) + u'T' + at.time().toString(QStringLiteral("HH:mm:ss"))
         + (offset < 0 ? u'-' : u'+')
         + QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QByteArray signMessage(const PlantSign &sign, const QDateTime &at)
{
    QJsonObject o;
    o.insert(QStringLiteral("sign"), sign.sign);
    o.insert(QStringLiteral("name"), sign.name);
    o.insert(QStringLiteral("configured"), sign.configured);
    if (sign.configured) {
        o.insert(QStringLiteral("elapsed_s"), sign.elapsedSeconds);
        o.insert(QStringLiteral("downtime_s"), sign.downtimeSeconds);
        o.insert(QStringLiteral("state"), sign.state);
        QJsonArray devices;
        for (const PlantDevice &d : sign.devices) {
            devices.append(QJsonObject{{QStringLiteral("channel"), d.channel},
                                       {QStringLiteral("address"), d.address},
                                       {QStringLiteral("phase"), d.phase},
                                       {QStringLiteral("live"), d.live}});
        }
        o.insert(QStringLiteral("devices"), devices);
    } else {
        // The key stays, with an empty array, so a reader finds "devices" in every sign message;
        // the times and the state are left out altogether.
        o.insert(QStringLiteral("devices"), QJsonArray());
    }
    o.insert(QStringLiteral("at"), isoTime(at));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray shiftMessage(const ShiftEntry &entry)
{
    QJsonObject o;
    o.insert(QStringLiteral("sign"), entry.sign + 1);
    o.insert(QStringLiteral("name"), entry.name);
    o.insert(QStringLiteral("at"), isoTime(entry.at));
    o.insert(QStringLiteral("elapsed_s"), entry.elapsedSeconds);
    o.insert(QStringLiteral("downtime_s"), entry.downtimeSeconds);
    // Whether there is a start minute decides, not its value: minute 0 is still a "start", at
    // "00:00", and 365 gives "06:05". Without one the key "start" is there all the same, as null.
    o.insert(QStringLiteral("source"), entry.startMinute ? QStringLiteral("start") : QStringLiteral("reset-now"));
    if (entry.startMinute) {
        o.insert(QStringLiteral("start"), QStringLiteral("%1:%2")
                                              .arg(*entry.startMinute / 60, 2, 10, QLatin1Char('0'))
                                              .arg(*entry.startMinute % 60, 2, 10, QLatin1Char('0')));
    } else {
        o.insert(QStringLiteral("start"), QJsonValue::Null);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace PlantMessages
