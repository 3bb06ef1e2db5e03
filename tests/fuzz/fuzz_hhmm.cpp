// Start-time texts as the configuration dialog reads them, and the parser and
// formatters around them.
//
// Input: byte 0 chooses how the rest becomes text (bit 0: UTF-16LE code
// units, otherwise Latin-1); bytes 1-2 and 3-6 also give a minute value and
// a seconds value for the formatters.

#include "fuzz_check.h"

#include "model/timetext.h"

#include <QString>
#include <QtEndian>

#include <cstdint>

namespace {

// The two-digit rule: characters 2 to 3 of the decimal text of value + 100.
QString field(qint64 value)
{
    return QString::number(value + 100).mid(1, 2);
}

void checkText(const QString &s)
{
    if (const auto v = looseValue(s))
        FUZZ_CHECK(strToIntLoose(s) == *v);

    // Fields at fixed positions: characters 1-2 and 4-5.
    const qint32 h = *looseValue(s.mid(0, 2));
    const qint32 m = *looseValue(s.mid(3, 2));
    const qint32 v = h * 60 + m;
    const bool valid = v >= 0 && v <= 1440;
    FUZZ_CHECK(isValidHhmm(s) == valid);

    const quint16 minutes = hhmmToMinutes(s);
    FUZZ_CHECK(minutes <= 1440);
    FUZZ_CHECK(minutes == (valid ? quint16(v) : 0));
    if (valid)
        FUZZ_CHECK(hhmmToMinutes(minutesToHhmm(minutes)) == minutes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        checkText(QString());
        return 0;
    }

    const QString text = fuzzText(data, size, [](const char *b, qsizetype n) { return QString::fromLatin1(b, n); });
    checkText(text);
    // What the masked field holds is five characters; the tail too.
    checkText(text.left(5));
    if (text.size() > 1)
        checkText(text.mid(1));

    if (size >= 3) {
        const quint16 raw = qFromLittleEndian<quint16>(data + 1);
        const quint16 m = raw % 1441;
        const QString hhmm = minutesToHhmm(m);
        FUZZ_CHECK(hhmm == field(m / 60) + u':' + field(m % 60));
        FUZZ_CHECK(isValidHhmm(hhmm));
        FUZZ_CHECK(hhmmToMinutes(hhmm) == m);
        // Any stored value formats without fault; five characters up to
        // 99 hours.
        const QString any = minutesToHhmm(raw);
        FUZZ_CHECK(any == field(raw / 60) + u':' + field(raw % 60));
        if (raw <= 5999)
            FUZZ_CHECK(any.size() == 5);
    }
    if (size >= 7) {
        const auto s = qFromLittleEndian<qint32>(data + 3);
        const qint32 s1 = s / 60;
        FUZZ_CHECK(secondsToHhmmss(s) == field(s1 / 60) + u':' + field(s1 % 60) + u':' + field(s % 60));
    }
    return 0;
}
