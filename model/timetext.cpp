#include "model/timetext.h"

// Characters p to p+1, counted from 1.
static QString pair(const QString &s, int p)
{
    return s.mid(p - 1, 2);
}

// Characters 2 to 3 of the decimal text of value + 100.
static QString twoDigits(qint64 value)
{
    return QString::number(value + 100).mid(1, 2);
}

qint32 strToIntLoose(const QString &s)
{
    qsizetype i = 0;
    while (i < s.size() && s.at(i) == u' ')
        ++i;
    bool negative = false;
    if (i < s.size() && s.at(i) == u'-') {
        negative = true;
        ++i;
    }
    // Past the 32-bit range the value wraps, as the callers never pass
    // more than six characters.
    quint32 value = 0;
    while (i < s.size() && s.at(i) >= u'0' && s.at(i) <= u'9') {
        value = value * 10 + quint32(s.at(i).unicode() - u'0');
        ++i;
    }
    return negative ? qint32(0u - value) : qint32(value);
}

static qint32 hhmmValue(const QString &s)
{
    const qint64 v = qint64(strToIntLoose(pair(s, 1))) * 60 + strToIntLoose(pair(s, 4));
    return qint32(v);
}

bool isValidHhmm(const QString &s)
{
    const qint32 v = hhmmValue(s);
    return v >= 0 && v <= 1440;
}

quint16 hhmmToMinutes(const QString &s)
{
    return isValidHhmm(s) ? quint16(hhmmValue(s)) : 0;
}

QString minutesToHhmm(quint16 m)
{
    return twoDigits(m / 60) + u':' + twoDigits(m % 60);
}

QString secondsToHhmmss(qint32 s)
{
    const qint32 seconds = s % 60;
    const qint32 s1 = s / 60;
    return twoDigits(s1 / 60) + u':' + twoDigits(s1 % 60) + u':' + twoDigits(seconds);
}
