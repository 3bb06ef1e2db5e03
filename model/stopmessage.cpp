/*
 * Builds one stop's JSON message, with null for the end of an open stop and for a reason not
 * given.
 */
#include "model/stopmessage.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString timeText(const QDateTime &t)
{
    // A local time would print without its offset, so it is given a fixed one first.
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate);
}

} // namespace

QByteArray stopMessage(const Stop &stop, const QString &signName)
{
    QJsonObject message;
    message.insert(QStringLiteral("sign"), stop.sign);
    message.insert(QStringLiteral("name"), signName);
    message.insert(QStringLiteral("start"), timeText(stop.start));
    message.insert(QStringLiteral("end"), stop.isOpen() ? QJsonValue() : QJsonValue(timeText(stop.end)));
    // Without a "now", an open stop counts 0 seconds.
    message.insert(QStringLiteral("duration_s"), stop.seconds());
    message.insert(QStringLiteral("reason"), stop.reason.isEmpty() ? QJsonValue() : QJsonValue(stop.reason));
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}
