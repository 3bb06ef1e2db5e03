#pragma once

// What a monitor publishes about its floor, as the bytes that go to the
// broker: a sign's state and a shift's line as UTF-8 JSON, and the
// moments in them as ISO 8601 local time with the offset
// ("2027-01-03T06:00:00+01:00"). Names and addresses are escaped by
// QJsonDocument.

#include "model/shiftentry.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

struct PlantDevice
{
    QString channel; // "elapsed" or "downtime"
    QString address;
    QString phase; // "connected", "connecting", "disconnected" or "gave-up"
    bool live = false;
    bool operator==(const PlantDevice &) const = default;
};

// One sign as the broker keeps it under pilvo/<id>/sign/<n>.
struct PlantSign
{
    int sign = 1; // 1 to 4
    QString name;
    bool configured = false;
    qint32 elapsedSeconds = 0;
    qint32 downtimeSeconds = 0;
    QString state = QStringLiteral("unknown"); // "running", "down", "stopped" or "unknown"
    QList<PlantDevice> devices;                // none for a sign that is not configured
    // Everything but the moment: whether there is anything new to publish.
    bool operator==(const PlantSign &other) const
    {
        return sign == other.sign && name == other.name && configured == other.configured
            && elapsedSeconds == other.elapsedSeconds && downtimeSeconds == other.downtimeSeconds
            && state == other.state && devices == other.devices;
    }
};

namespace PlantMessages {

QString isoTime(const QDateTime &at);

// {"sign": n, "name": ..., "configured": ..., "elapsed_s": ..., "downtime_s":
// ..., "state": ..., "devices": [...], "at": ...}; an unconfigured sign
// has no times, state or devices.
QByteArray signMessage(const PlantSign &sign, const QDateTime &at);
// {"sign": n, "name": ..., "at": ..., "elapsed_s": ..., "downtime_s": ...,
// "source": "start" | "reset-now", "start": "HH:MM" | null}; the entry's
// sign is 0-based, the message's from 1.
QByteArray shiftMessage(const ShiftEntry &entry);

} // namespace PlantMessages
