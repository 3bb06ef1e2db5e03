#pragma once

// StopStore: the stops in pilvo-stops.txt in the working folder, a file
// that only ever grows: a stop goes in once it has ended, a reason given
// later goes in as a record of its own, and nothing written is rewritten.
//
// UTF-8, one record a line, ended by LF (CR LF is read as well), its fields
// parted by tabs:
//
//   stop    <id> <sign> <start> <end> short|long <reason>
//   reason  <id> <given at> <reason>
//
// The times are ISO 8601 to the millisecond with their offset from UTC; the
// id is the stop's (Stop::idFor). A reason, the last field, may be empty
// (none); its tabs, line breaks and other control characters are written as
// U+FFFD. Reading folds the records into stops: a stop's reason is the one
// of its last reason record, wherever that stands, or else its own; a
// reason record without its stop (given while the stop was open, the stop
// not yet written) is left out; a second stop record of an id replaces the
// first. A line that is none of these is damaged: counted with its number
// and skipped. A last line without its end is being written, or was cut by
// a crash: left out and not counted, and the next record starts a line of
// its own after it.
//
// Each record goes in whole or not at all and is on the disk when the call
// returns. The calls keep no state but the name and touch nothing of the
// window's, so a writer thread of its own may make them; one writer at a
// time.

#include "model/stop.h"

#include <QByteArray>
#include <QString>

#include <vector>

struct StopRecords
{
    std::vector<Stop> stops;             // by start, then sign
    std::vector<qsizetype> damagedLines; // 1 the first line
};

class StopStore
{
public:
    static constexpr char DefaultFileName[] = "pilvo-stops.txt";

    // The name is taken relative to the working folder as it is now.
    explicit StopStore(const QString &fileName = QString::fromLatin1(DefaultFileName));

    QString fileName() const { return m_fileName; }

    // Append one ended stop (an open one is refused), or a reason given to the stop of id at a
    // moment; an empty reason takes it back. Only a regular file is a
    // store, another user's symbolic link refused. Raise Exception:
    // "Stops cannot be written to <file>: <reason>".
    void appendStop(const Stop &stop) const;
    void appendReason(const QString &id, const QString &reason, const QDateTime &givenAt) const;

    // The stops held; none where the file is missing. Raises Exception
    // "Stops cannot be read from <file>: <reason>" when it cannot be read.
    StopRecords read() const;

    static QByteArray stopRecord(const Stop &stop);
    static QByteArray reasonRecord(const QString &id, const QString &reason, const QDateTime &givenAt);
    static StopRecords parse(const QByteArray &bytes);

private:
    void append(const QByteArray &record) const;

    QString m_fileName;
};
