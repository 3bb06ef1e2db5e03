/*
 * Builds the whole CSV text in memory, one line per stop, and hands the finished bytes to
 * writeWholeFile().
 */
#include "model/stopexport.h"

#include "model/regularfile.h"

namespace StopExport {

namespace {

QByteArray quoted(const QString &text)
{
    return '"' + text.toUtf8().replace('"', "\"\"") + '"';
}

QByteArray timeText(const QDateTime &t)
{
    // ISODate prints no offset for a local time; converted to a fixed offset first, it ends in
    // one, such as +01:00.
    return t.isValid() ? t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate).toLatin1() : QByteArray();
}

} // namespace

QByteArray csv(const std::vector<Stop> &stops, const SignNames &signNames, const QDateTime &now)
{
    QByteArray out("sign,name,start,end,duration_seconds,short_stop,reason\n");
    out.reserve(out.size() + qsizetype(stops.size()) * 96);
    for (const Stop &s : stops) {
        // Sign 1 takes entry 0. A number outside the table gets an empty name rather than a read
        // past the array.
        const QString name = s.sign >= 1 && s.sign <= int(signNames.size()) ? signNames[size_t(s.sign - 1)] : QString();
        out += QByteArray::number(s.sign) + ',' + quoted(name) + ',' + timeText(s.start) + ',' + timeText(s.end) + ','
             + QByteArray::number(s.seconds(now)) + ',' + (s.isShort ? '1' : '0') + ','
             + (s.reason.isEmpty() ? QByteArray() : quoted(s.reason)) + '\n';
    }
    return out;
}

void writeCsv(const QString &fileName, const std::vector<Stop> &stops, const SignNames &signNames, const QDateTime &now)
{
    writeWholeFile(fileName, csv(stops, signNames, now));
}

} // namespace StopExport
