/*
 * Turns a sign's configuration into its 68-byte record and back, field by field in one fixed
 * order, and matches a minute of the day against its start times.
 */
#include "model/signtable.h"

#include <QtEndian>

QByteArray SignConfig::toRecord() const
{
    QByteArray r(RecordSize, '\0');
    char *p = r.data();
    for (const auto &a : addresses) {
        *p++ = char(a.length);
        std::copy(a.text.begin(), a.text.end(), p);
        p += a.text.size();
    }
    for (const quint16 m : startMinutes) {
        qToLittleEndian(m, p);
        p += 2;
    }
    return r;
}

void SignConfig::fromRecord(const QByteArray &record)
{
    // Starting from the present record keeps what a short input does not reach: 62 bytes replace
    // both addresses (2 × 31) and leave the start times.
    QByteArray full = toRecord();
    full.replace(0, qMin<qsizetype>(record.size(), RecordSize), record.left(RecordSize));
    const char *p = full.constData();
    for (auto &a : addresses) {
        a.length = quint8(*p++);
        std::copy(p, p + a.text.size(), a.text.begin());
        p += a.text.size();
    }
    for (quint16 &m : startMinutes) {
        m = qFromLittleEndian<quint16>(p);
        p += 2;
    }
}

bool Sign::startsAt(qint32 t) const
{
    for (const quint16 m : config.startMinutes) {
        // The default 1440 lies past the day's last minute, 1439, so such an entry never matches.
        if (m <= 1439 && qint32(m) == t)
            return true;
    }
    return false;
}
