#pragma once

// The shift log read back: every line this program writes, in every form it
// has written it, becomes a shift record; a line that cannot be read is
// counted with its number, never dropped or guessed. Reading never writes.

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringView>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class QFile;

// One line of the log: the sign (1 to 4), the local moment of the reset and
// the two devices' times in seconds. The moment carries the system's offset
// from UTC at that time (Qt::OffsetFromUTC, or Qt::UTC where it is none):
// its date() and time() are those the line shows; compare moments, not
// time specs.
struct ShiftRecord
{
    int sign = 0;
    QDateTime at;
    int elapsed = 0;
    int downtime = 0;
    int lineNumber = 0; // 1-based, in the file
};

// The share of the shift that was up, 0 to 1: (elapsed - downtime) / elapsed,
// 0 when the downtime is above the elapsed time; none when nothing elapsed.
std::optional<double> upShare(const ShiftRecord &record);

// Reads single lines. A date is taken in this locale's short form with
// four-digit years (as lines are written now) or two (as older lines were,
// 00 to 99 being 2000 to 2099), in ISO 8601 or in the C locale's form; a
// time in this locale's long or short form, ISO 8601, the C locale's form or
// Windows' 12-hour form (h:mm:ss with the locale's or the C locale's AM/PM).
// Days, months and hours may come with or without their leading zero; a year
// has exactly its two or four digits. A date text that two of these forms
// would read differently is read in the first of them in this order, so the
// form written now wins; day and month are never swapped to make a date fit.
// The line is the sign, date, time and the two counters "HH:MM:SS" quoted,
// parted by commas, nothing around them; one CR at its end is allowed.
// read() keeps what it has read in caches: a reader serves one thread at a
// time, and a copy has caches of its own.
class ShiftLineReader
{
public:
    explicit ShiftLineReader(const QLocale &locale = QLocale::system());
    ~ShiftLineReader();
    ShiftLineReader(const ShiftLineReader &other);
    ShiftLineReader &operator=(const ShiftLineReader &other);
    ShiftLineReader(ShiftLineReader &&other) noexcept;
    ShiftLineReader &operator=(ShiftLineReader &&other) noexcept;

    // A line without its line end; none when it is not a shift line.
    std::optional<ShiftRecord> read(QStringView line, int lineNumber) const;

private:
    struct Impl;
    // The formats taken apart once, and the dates already read, as the
    // same few dates come back on line after line.
    std::unique_ptr<Impl> m_impl;
};

// A shift log file followed as it grows. Each refresh() reads what has been
// appended since the last; a file that shrank or was replaced (another file
// under the name) is read afresh; a last line without its line end waits for
// it. Lines end in LF, with or without a CR before it. A blank line (nothing
// or only blanks) is neither a record nor unread, though it has its number.
// The file is opened read-only for each refresh and closed again, never
// locked; only a regular file is read. Bytes are taken in the system's
// encoding, as the log is written (the ANSI code page on Windows).
class ShiftHistory
{
public:
    explicit ShiftHistory(const QString &fileName, const QLocale &locale = QLocale::system());

    QString fileName() const;
    // True when the records or the unread lines changed. A file that cannot
    // be opened leaves no records and says why in errorString(); the next
    // refresh tries again, and reads it whole once it opens.
    bool refresh();
    const std::vector<ShiftRecord> &records() const;
    // The numbers of the lines that could not be read, in file order.
    const std::vector<int> &unreadLines() const;
    // Empty after a refresh that could read the file.
    QString errorString() const;

private:
    // Which file a name stands for: a file put in its place is another.
    struct FileId
    {
        quint64 device = 0;
        quint64 node = 0;
        bool operator==(const FileId &) const = default;
    };
    static FileId idOf(const QFile &file);

    bool forget();
    bool goesOn(QFile &file) const;
    bool readFrom(QFile &file);
    bool takeLines(const QByteArray &bytes, bool fileStart);
    void takeLine(QStringView line);

    QString m_fileName;
    ShiftLineReader m_reader;
    std::vector<ShiftRecord> m_records;
    std::vector<int> m_unread;
    QString m_error;
    FileId m_id;
    qint64 m_offset = 0; // the end of the last whole line read
    QByteArray m_tail;   // the bytes up to there
    int m_lines = 0;     // the whole lines read
};

// The export of shown records: UTF-8, LF line ends, the header line
// "sign,name,date,time,elapsed_seconds,downtime_seconds,up_percent", then one
// line per record: the sign's number, its name (always in double quotes, a
// quote in it doubled), the ISO 8601 date and time, both times in seconds and
// the up share in percent with one decimal and a point (empty when nothing
// elapsed).
namespace ShiftExport {
QByteArray csv(const std::vector<ShiftRecord> &records, const std::array<QString, 4> &signNames);
// Written whole or not at all; raises EInOutError (model/errors.h).
void writeCsv(const QString &fileName, const std::vector<ShiftRecord> &records,
              const std::array<QString, 4> &signNames);
} // namespace ShiftExport
