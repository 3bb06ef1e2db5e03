#pragma once

// The shift log read back: every line this program writes, in every form it
// has written it, becomes a shift record; a line that cannot be read is
// counted with its number, never dropped or guessed. Reading never writes.

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <vector>

// One line of the log: the sign (1 to 4), the local moment of the reset and
// the two devices' times in seconds.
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
// four-digit years (as lines are written now) or two (as older lines were),
// in ISO 8601 or in the C locale's form; a time in this locale's long or
// short form, ISO 8601 or the C locale's form.
class ShiftLineReader
{
public:
    explicit ShiftLineReader(const QLocale &locale = QLocale::system());

    // A line without its line end; none when it is not a shift line.
    std::optional<ShiftRecord> read(QStringView line, int lineNumber) const;

private:
    struct Impl;
    // ... formats and caches, as the implementation needs.
};

// A shift log file followed as it grows. Each refresh() reads what has been
// appended since the last; a file that shrank or was replaced is read afresh;
// a last line without its line end waits for it.
class ShiftHistory
{
public:
    explicit ShiftHistory(const QString &fileName, const QLocale &locale = QLocale::system());

    QString fileName() const;
    // True when the records or the unread lines changed. A file that cannot
    // be opened leaves no records and says why in errorString().
    bool refresh();
    const std::vector<ShiftRecord> &records() const;
    // The numbers of the lines that could not be read, in file order.
    const std::vector<int> &unreadLines() const;
    QString errorString() const;
};

// The export of shown records: UTF-8, LF line ends, the header line
// "sign,name,date,time,elapsed_seconds,downtime_seconds,up_percent", then one
// line per record: the sign's number, its name (quoted as CSV quotes), the
// ISO 8601 date and time, both times in seconds and the up share in percent
// with one decimal (empty when nothing elapsed).
namespace ShiftExport {
QByteArray csv(const std::vector<ShiftRecord> &records, const std::array<QString, 4> &signNames);
// Written whole or not at all; raises EInOutError (model/errors.h).
void writeCsv(const QString &fileName, const std::vector<ShiftRecord> &records,
              const std::array<QString, 4> &signNames);
} // namespace ShiftExport
