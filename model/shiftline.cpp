#include "model/shiftline.h"

#include "model/datetimeform.h"
#include "model/shiftlog.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace {

// "HH:MM:SS" as the counters are written: two digits each, minutes and
// seconds below 60.
std::optional<int> counterSeconds(QStringView s)
{
    const auto digit = [&](qsizetype i) { return s.at(i).unicode() >= u'0' && s.at(i).unicode() <= u'9'; };
    if (s.size() != 8 || s.at(2) != u':' || s.at(5) != u':')
        return std::nullopt;
    for (const qsizetype i : {0, 1, 3, 4, 6, 7}) {
        if (!digit(i))
            return std::nullopt;
    }
    const auto pair = [&](qsizetype i) { return (s.at(i).unicode() - u'0') * 10 + (s.at(i + 1).unicode() - u'0'); };
    const int minutes = pair(3);
    const int seconds = pair(6);
    if (minutes > 59 || seconds > 59)
        return std::nullopt;
    return pair(0) * 3600 + minutes * 60 + seconds;
}

} // namespace

std::optional<double> upShare(const ShiftRecord &record)
{
    if (record.elapsed <= 0)
        return std::nullopt;
    return std::clamp(double(record.elapsed - record.downtime) / record.elapsed, 0.0, 1.0);
}

static_assert(sizeof(ShiftMoment) == 12);

namespace {

constexpr qint64 DayMs = 86400000;
constexpr qint64 EpochJulianDay = 2440588; // 1970-01-01

} // namespace

ShiftMoment::ShiftMoment(const QDateTime &at)
{
    if (!at.isValid())
        return;
    const qint64 utc = at.toMSecsSinceEpoch();
    m_utcLow = quint32(quint64(utc) & 0xffffffffu);
    m_utcHigh = qint32(utc >> 32);
    m_offset = at.offsetFromUtc();
}

ShiftMoment ShiftMoment::fromLocal(QDate date, QTime time, int offsetFromUtc)
{
    ShiftMoment m;
    if (!date.isValid() || !time.isValid())
        return m;
    const qint64 local = (date.toJulianDay() - EpochJulianDay) * DayMs + time.msecsSinceStartOfDay();
    const qint64 utc = local - qint64(offsetFromUtc) * 1000;
    m.m_utcLow = quint32(quint64(utc) & 0xffffffffu);
    m.m_utcHigh = qint32(utc >> 32);
    m.m_offset = offsetFromUtc;
    return m;
}

QDate ShiftMoment::date() const
{
    if (!isValid())
        return {};
    const qint64 local = localMSecs();
    const qint64 day = local >= 0 ? local / DayMs : (local - DayMs + 1) / DayMs;
    return QDate::fromJulianDay(EpochJulianDay + day);
}

QTime ShiftMoment::time() const
{
    if (!isValid())
        return {};
    const qint64 local = localMSecs();
    const qint64 within = ((local % DayMs) + DayMs) % DayMs;
    return QTime::fromMSecsSinceStartOfDay(int(within));
}

QDateTime ShiftMoment::toDateTime() const
{
    if (!isValid())
        return {};
    return m_offset == 0 ? QDateTime::fromMSecsSinceEpoch(toMSecsSinceEpoch(), Qt::UTC)
                         : QDateTime::fromMSecsSinceEpoch(toMSecsSinceEpoch(), Qt::OffsetFromUTC, m_offset);
}

struct ShiftLineReader::Impl
{
    std::vector<DateTimeForm> dates;
    std::vector<DateTimeForm> times;

    // Dates read so far; a log has a handful of lines a day.
    mutable QHash<QString, QDate> dateCache;
    mutable QString lastDateText;
    mutable QDate lastDate;
    // The offset from UTC at the start of each day met; none where that
    // moment does not exist.
    mutable QHash<qint64, std::optional<int>> dayOffsets;

    std::optional<QDate> date(QStringView text) const
    {
        if (text == lastDateText && lastDate.isValid())
            return lastDate;
        const QString key = text.toString();
        auto it = dateCache.constFind(key);
        if (it == dateCache.constEnd()) {
            std::optional<QDate> d;
            for (const DateTimeForm &form : dates) {
                d = form.date(text);
                if (d)
                    break;
            }
            if (!d)
                return std::nullopt; // not kept, so that a damaged log cannot fill the cache
            // Years of resets are a few thousand dates; past that, begin again.
            if (dateCache.size() >= 100000)
                dateCache.clear();
            it = dateCache.insert(key, *d);
        }
        lastDateText = key;
        lastDate = *it;
        return lastDate;
    }

    std::optional<QTime> time(QStringView text) const
    {
        for (const DateTimeForm &form : times) {
            if (const auto t = form.time(text))
                return t;
        }
        return std::nullopt;
    }

    std::optional<int> offsetAtStartOf(QDate day) const
    {
        auto it = dayOffsets.constFind(day.toJulianDay());
        if (it == dayOffsets.constEnd()) {
            const QDateTime start(day, QTime(0, 0));
            it = dayOffsets.insert(day.toJulianDay(),
                                   start.isValid() ? std::optional<int>(start.offsetFromUtc()) : std::nullopt);
        }
        return *it;
    }

    // A local QDateTime asks the system for its zone's rules each time it is
    // made, which costs microseconds where TZ is not set; the offset of a
    // whole day is asked for once, and only a day whose offset changes is
    // asked about each line.
    std::optional<ShiftMoment> moment(QDate date, QTime time) const
    {
        const std::optional<int> offset = offsetAtStartOf(date);
        if (offset && offset == offsetAtStartOf(date.addDays(1)))
            return ShiftMoment::fromLocal(date, time, *offset);
        const QDateTime local(date, time);
        if (!local.isValid() || local.time() != time)
            return std::nullopt; // a time the clock skipped
        return ShiftMoment(local);
    }
};

ShiftLineReader::ShiftLineReader(const QLocale &locale) : m_impl(std::make_unique<Impl>())
{
    const QLocale c = QLocale::c();
    const QString shortDate = locale.dateFormat(QLocale::ShortFormat);
    addForm(m_impl->dates, ShiftLog::shortDateFormat(locale), locale);
    addForm(m_impl->dates, withFourDigitYears(shortDate), locale);
    addForm(m_impl->dates, shortDate, locale);
    addForm(m_impl->dates, QStringLiteral("yyyy-MM-dd"), c);
    addForm(m_impl->dates, c.dateFormat(QLocale::ShortFormat), c);

    // Times read alike in every form; leading zeros are optional, so
    // "HH:mm:ss" is also Windows' "H:mm:ss".
    addForm(m_impl->times, ShiftLog::timeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat)), locale);
    addForm(m_impl->times, ShiftLog::timeFormatWithoutZone(locale.timeFormat(QLocale::ShortFormat)), locale);
    addForm(m_impl->times, QStringLiteral("HH:mm:ss"), c);
    addForm(m_impl->times, ShiftLog::timeFormatWithoutZone(c.timeFormat(QLocale::LongFormat)), c);
    addForm(m_impl->times, ShiftLog::timeFormatWithoutZone(c.timeFormat(QLocale::ShortFormat)), c);
    addForm(m_impl->times, QStringLiteral("h:mm:ss AP"), locale);
}

ShiftLineReader::~ShiftLineReader() = default;
ShiftLineReader::ShiftLineReader(const ShiftLineReader &other) : m_impl(std::make_unique<Impl>(*other.m_impl)) {}
ShiftLineReader::ShiftLineReader(ShiftLineReader &&other) noexcept = default;
ShiftLineReader &ShiftLineReader::operator=(ShiftLineReader &&other) noexcept = default;

ShiftLineReader &ShiftLineReader::operator=(const ShiftLineReader &other)
{
    if (this != &other)
        m_impl = std::make_unique<Impl>(*other.m_impl);
    return *this;
}

std::optional<ShiftRecord> ShiftLineReader::read(QStringView line, int lineNumber) const
{
    if (line.endsWith(u'\r'))
        line.chop(1);
    // ,"HH:MM:SS","HH:MM:SS" closes the line.
    constexpr qsizetype CountersSize = 22;
    if (line.size() > MaxLineSize || line.size() < 2 + CountersSize + 3)
        return std::nullopt;
    const QStringView counters = line.last(CountersSize);
    if (counters.at(0) != u',' || counters.at(1) != u'"' || counters.at(10) != u'"' || counters.at(11) != u','
        || counters.at(12) != u'"' || counters.at(21) != u'"')
        return std::nullopt;
    const auto elapsed = counterSeconds(counters.sliced(2, 8));
    const auto downtime = counterSeconds(counters.sliced(13, 8));
    const char16_t sign = line.at(0).unicode();
    if (!elapsed || !downtime || sign < u'1' || sign > u'4' || line.at(1) != u',')
        return std::nullopt;

    // The date and the time, parted at a comma: the first one in a line
    // whose date has none.
    const QStringView middle = line.sliced(2, line.size() - 2 - CountersSize);
    for (qsizetype comma = middle.indexOf(u','); comma >= 0; comma = middle.indexOf(u',', comma + 1)) {
        const auto date = m_impl->date(middle.first(comma));
        if (!date)
            continue;
        const auto time = m_impl->time(middle.sliced(comma + 1));
        if (!time)
            continue;
        const auto at = m_impl->moment(*date, *time);
        if (!at)
            return std::nullopt;
        return ShiftRecord{sign - u'0', *at, *elapsed, *downtime, lineNumber};
    }
    return std::nullopt;
}
