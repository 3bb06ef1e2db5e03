#pragma once

// Stop: one stop of a sign's line, as the tracker makes it, the store keeps
// it and the history shows it. Its id is the sign and the start, so the
// same stop read back or told twice is the same record.

#include <QDateTime>
#include <QString>

#include <algorithm>

struct Stop
{
    QString id;
    int sign = 0; // 1 to 4
    QDateTime start;
    QDateTime end; // invalid while the stop is open
    // Shorter than the short-stop threshold when it ended: it asks for no
    // reason, though one may still be given.
    bool isShort = false;
    QString reason; // empty for none

    bool isOpen() const { return !end.isValid(); }
    // Whole seconds from the start to the end, or to now for an open stop.
    qint64 seconds(const QDateTime &now = {}) const
    {
        const QDateTime until = isOpen() ? now : end;
        return until.isValid() && start.isValid() ? std::max<qint64>(0, start.secsTo(until)) : 0;
    }

    // "2@2024-03-05T06:12:00Z": the sign and the start in UTC, to the
    // millisecond, so that the hour the clocks go back makes no twins.
    static QString idFor(int sign, const QDateTime &start)
    {
        return QString::number(sign) + u'@' + start.toUTC().toString(Qt::ISODateWithMs);
    }

    friend bool operator==(const Stop &, const Stop &) = default;
};
