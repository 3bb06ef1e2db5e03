/*
 * Keeps stops in a text file that grows at its end, one record per line with tabs between the
 * fields: seven for a stop, four for a reason given later. A correction is a further record, and
 * parse() lets the later one for an id win. The field order and counts in stopRecord() and
 * reasonRecord() must therefore match what parse() tests. Both kinds are written through append(),
 * which first closes a line left unfinished.
 */
#include "model/stopstore.h"

#include "model/errors.h"
#include "model/regularfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>

#include <algorithm>

namespace {

const QByteArray StopKind("stop");
const QByteArray ReasonKind("reason");

QByteArray timeText(const QDateTime &t)
{
    // Written with its offset because timeOf() turns away a time without one, and to the
    // millisecond so that the start agrees with the id made from it.
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs).toLatin1();
}

QDateTime timeOf(const QString &text)
{
    const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Only a time with its offset is a moment.
    return t.isValid() && t.timeSpec() != Qt::LocalTime ? t.toLocalTime() : QDateTime();
}

// A tab or line end within a text would break the record into wrong fields or lines, so each such
// character becomes U+FFFD.
QByteArray field(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QChar::ReplacementCharacter;
    }
    return out.toUtf8();
}

// Ids from Stop::idFor() hold no blanks, so an id with one, or an empty id, marks the line as
// damaged.
bool isId(const QString &id)
{
    return !id.isEmpty() && std::none_of(id.begin(), id.end(), [](QChar c) { return c.isSpace(); });
}

} // namespace

StopStore::StopStore(const QString &fileName) : m_fileName(QFileInfo(fileName).absoluteFilePath()) {}

QByteArray StopStore::stopRecord(const Stop &stop)
{
    return StopKind + '\t' + field(stop.id) + '\t' + QByteArray::number(stop.sign) + '\t' + timeText(stop.start) + '\t'
         + timeText(stop.end) + '\t' + (stop.isShort ? "short" : "long") + '\t' + field(stop.reason) + '\n';
}

QByteArray StopStore::reasonRecord(const QString &id, const QString &reason, const QDateTime &givenAt)
{
    return ReasonKind + '\t' + field(id) + '\t' + timeText(givenAt) + '\t' + field(reason) + '\n';
}

StopRecords StopStore::parse(const QByteArray &bytes)
{
    StopRecords out;
    QHash<QString, qsizetype> byId; // into out.stops
    QHash<QString, QString> reasons;
    QList<QByteArray> lines = bytes.split('\n');
    lines.removeLast(); // the empty rest after the last end, or a line being written
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QStringList fields = QString(utf8.decode(line)).split(u'\t');
        bool good = !utf8.hasError();
        if (good && fields.size() == 7 && fields[0] == QLatin1String(StopKind)) {
            Stop stop;
            stop.id = fields[1];
            bool number = false;
            stop.sign = fields[2].toInt(&number);
            stop.start = timeOf(fields[3]);
            stop.end = timeOf(fields[4]);
            stop.isShort = fields[5] == u"short";
            stop.reason = fields[6];
            // A stop may start and end at the same moment. The last test refuses any word but
            // "short" and "long".
            good = isId(stop.id) && number && stop.sign >= 1 && stop.sign <= 4 && stop.start.isValid()
                && stop.end.isValid() && stop.start <= stop.end && (stop.isShort || fields[5] == u"long");
            if (good) {
                const auto held = byId.constFind(stop.id);
                if (held != byId.constEnd()) {
                    // Takes the earlier record's place, so byId's indexes stay right and a stop
                    // told twice is listed once.
                    out.stops[size_t(*held)] = stop;
                } else {
                    byId.insert(stop.id, qsizetype(out.stops.size()));
                    out.stops.push_back(stop);
                }
            }
        } else if (good && fields.size() == 4 && fields[0] == QLatin1String(ReasonKind)) {
            good = isId(fields[1]) && timeOf(fields[2]).isValid();
            // Held back until all stops are read, so a reason counts even if its line comes before
            // its stop's. A later reason for the same id replaces this one.
            if (good)
                reasons.insert(fields[1], fields[3]);
        } else {
            good = false;
        }
        // Counted from 1. A damaged line is only noted; the lines after it are still read.
        if (!good)
            out.damagedLines.push_back(i + 1);
    }
    for (Stop &stop : out.stops) {
        // An empty reason counts as given and clears the one in the stop's record. Reasons for an
        // unknown id are passed over.
        const auto given = reasons.constFind(stop.id);
        if (given != reasons.constEnd())
            stop.reason = *given;
    }
    std::stable_sort(out.stops.begin(), out.stops.end(), [](const Stop &a, const Stop &b) {
        return a.start != b.start ? a.start < b.start : a.sign < b.sign;
    });
    return out;
}

void StopStore::appendStop(const Stop &stop) const
{
    // An open stop's record would read back as damaged.
    if (stop.isOpen() || !stop.start.isValid())
        throw Exception(QStringLiteral("Stops cannot be written to %1: the stop of %2 has not ended")
                            .arg(QDir::toNativeSeparators(m_fileName), stop.id));
    append(stopRecord(stop));
}

void StopStore::appendReason(const QString &id, const QString &reason, const QDateTime &givenAt) const
{
    append(reasonRecord(id, reason, givenAt));
}

StopRecords StopStore::read() const
{
    try {
        const std::optional<QByteArray> bytes = readRegularFile(m_fileName);
        // No bytes stands for a missing file, which means no stops yet and is no error.
        return bytes ? parse(*bytes) : StopRecords();
    } catch (const Exception &e) {
        throw Exception(
            QStringLiteral("Stops cannot be read from %1: %2").arg(QDir::toNativeSeparators(m_fileName), e.message()));
    }
}

// The record goes in whole or not at all: whatever part of it went in is
// cut off again before the error is raised.
void StopStore::append(const QByteArray &record) const
{
    try {
        QFile file(m_fileName);
        // Unbuffered, so that a failing write reports its own error.
        openRegularFile(file, QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered);
        const qint64 size = file.size();
        QByteArray bytes = record;
        // Starts as LF so that an empty file, where nothing is read, gets no extra line end.
        char last = '\n';
        // Reading the last byte leaves the position at the file's end again.
        if (size > 0 && (!file.seek(size - 1) || !file.getChar(&last)))
            EInOutError::raiseLast();
        // Without this the new record would run on from the cut one and both would read as a
        // single damaged line. The LF goes in with the record, in the same write.
        if (last != '\n')
            bytes.prepend('\n'); // after a line cut by a crash
        appendWhole(file, bytes);
    } catch (const Exception &e) {
        throw Exception(
            QStringLiteral("Stops cannot be written to %1: %2").arg(QDir::toNativeSeparators(m_fileName), e.message()));
    }
}
