#pragma once

// One line of the shift log read back: every line this program writes, in
// every form it has written it, becomes a shift record, and any other line
// none, never a guess.

#include <QDateTime>
#include <QLocale>
#include <QStringView>

#include <limits>
#include <memory>
#include <optional>

// The moment of a line with the system's offset from UTC at that time, in
// twelve bytes, as a long log holds millions of them (a QDateTime with an
// offset takes a heap block of its own): its date() and time() are those
// the line shows; moments compare as moments, whatever their offsets.
class ShiftMoment
{
public:
    ShiftMoment() = default;
    // The QDateTime's moment and its offset from UTC; none for an invalid one.
    ShiftMoment(const QDateTime &at); // NOLINT: as a QDateTime is given
    static ShiftMoment fromLocal(QDate date, QTime time, int offsetFromUtc);

    bool isValid() const { return m_offset != Invalid; }
    QDate date() const;
    QTime time() const;
    int offsetFromUtc() const { return m_offset; }
    qint64 toMSecsSinceEpoch() const { return qint64(m_utcHigh) << 32 | m_utcLow; }
    // Qt::OffsetFromUTC, or Qt::UTC where the offset is none.
    QDateTime toDateTime() const;

    friend bool operator==(const ShiftMoment &a, const ShiftMoment &b)
    {
        return a.isValid() == b.isValid() && a.toMSecsSinceEpoch() == b.toMSecsSinceEpoch();
    }
    friend bool operator<(const ShiftMoment &a, const ShiftMoment &b)
    {
        return a.isValid() != b.isValid() ? !a.isValid() : a.toMSecsSinceEpoch() < b.toMSecsSinceEpoch();
    }

private:
    qint64 localMSecs() const { return toMSecsSinceEpoch() + qint64(m_offset) * 1000; }

    static constexpr qint32 Invalid = std::numeric_limits<qint32>::min();

    // Milliseconds since the epoch in two halves, so that the moment needs
    // no 8-byte alignment; the offset in seconds, Invalid for no moment.
    quint32 m_utcLow = 0;
    qint32 m_utcHigh = 0;
    qint32 m_offset = Invalid;
};

// One line of the log: the sign (1 to 4), the local moment of the reset and
// the two devices' times in seconds.
struct ShiftRecord
{
    int sign = 0;
    ShiftMoment at;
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
    // A line is some 50 characters; a much longer one is no shift line, and
    // is not taken apart at each of its commas.
    static constexpr qsizetype MaxLineSize = 512;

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
