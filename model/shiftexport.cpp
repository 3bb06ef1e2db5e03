/*
 * Builds the whole CSV text in memory before writeWholeFile replaces the target, so a failed
 * export leaves the old file as it was.
 */
#include "model/shiftexport.h"

#include "model/errors.h"
#include "model/regularfile.h"

namespace ShiftExport {

QByteArray csv(const std::vector<ShiftRecord> &records, const std::array<QString, 4> &signNames)
{
    QByteArray out("sign,name,date,time,elapsed_seconds,downtime_seconds,up_percent\n");
    out.reserve(out.size() + qsizetype(records.size()) * 64);
    for (const ShiftRecord &r : records) {
        // Signs count from 1; a number outside 1 to 4 keeps its row, with an empty name.
        const QString name = r.sign >= 1 && r.sign <= 4 ? signNames[std::size_t(r.sign - 1)] : QString();
        const auto share = upShare(r);
        // Quotes in a name are doubled to keep the field intact; a share of 0.875 prints as 87.5,
        // a missing one as an empty field.
        out += QByteArray::number(r.sign) + ",\"" + name.toUtf8().replace('"', "\"\"") + "\","
             + r.at.date().toString(Qt::ISODate).toLatin1() + ',' + r.at.time().toString(Qt::ISODate).toLatin1() + ','
             + QByteArray::number(r.elapsed) + ',' + QByteArray::number(r.downtime) + ','
             + (share ? QByteArray::number(*share * 100, 'f', 1) : QByteArray()) + '\n';
    }
    return out;
}

void writeCsv(const QString &fileName, const std::vector<ShiftRecord> &records, const std::array<QString, 4> &signNames)
{
    writeWholeFile(fileName, csv(records, signNames));
}

} // namespace ShiftExport
