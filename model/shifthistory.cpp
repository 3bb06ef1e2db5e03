#include "model/shifthistory.h"

#include "model/errors.h"
#include "model/regularfile.h"
#include "model/shiftlog.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>

#ifdef Q_OS_WIN
#include "model/codepage.h"

#include <io.h>
#include <qt_windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

// A line is some 50 characters; a much longer one is no shift line, and is
// not taken apart at each of its commas.
constexpr qsizetype MaxLineSize = 512;
// Bytes read at a time, so that a long log never lies in memory whole.
constexpr qint64 ChunkSize = 1 << 20;

// The parts of a date or time format of QLocale's.
enum class Field { Literal, Day, DayName, Month, MonthName, Year2, Year4, Hour, Minute, Second, Msec, AmPm };

struct Token
{
    Field field;
    QString literal;
};

// A name and the number it stands for: a month, a day of the week, or 0
// and 12 for AM and PM.
struct Name
{
    QString text;
    int value;
};

// What a text read in a form says; -1 where it says nothing.
struct Parts
{
    int year = -1;
    int month = -1;
    int day = -1;
    int dayOfWeek = -1;
    int hour = -1;
    int minute = -1;
    int second = -1;
    int msec = 0;
    int amPm = -1;
};

// A date or time format taken apart once, so that each line is read without
// QLocale's parser, which is far too slow for a log of many lines.
class Form
{
public:
    Form(const QString &format, const QLocale &names) : m_format(format)
    {
        parse(format);
        if (!m_valid)
            return;
        for (const Token &t : m_tokens) {
            if (t.field == Field::MonthName && m_months.empty())
                m_months = monthNames(names);
            else if (t.field == Field::DayName && m_days.empty())
                m_days = dayNames(names);
            else if (t.field == Field::AmPm && m_amPm.empty())
                m_amPm = amPmNames(names);
        }
    }

    bool isValid() const { return m_valid; }
    const QString &format() const { return m_format; }

    std::optional<QDate> date(QStringView text) const
    {
        Parts p;
        if (!match(text, p) || p.year < 0 || p.month < 0 || p.day < 0)
            return std::nullopt;
        const QDate d(p.year, p.month, p.day);
        if (!d.isValid() || (p.dayOfWeek >= 0 && d.dayOfWeek() != p.dayOfWeek))
            return std::nullopt;
        return d;
    }

    std::optional<QTime> time(QStringView text) const
    {
        Parts p;
        if (!match(text, p) || p.hour < 0 || p.minute < 0)
            return std::nullopt;
        int hour = p.hour;
        if (m_twelveHours) {
            if (p.amPm < 0 || hour < 1 || hour > 12)
                return std::nullopt;
            hour = hour % 12 + p.amPm;
        }
        const QTime t(hour, p.minute, std::max(p.second, 0), p.msec);
        if (!t.isValid())
            return std::nullopt;
        return t;
    }

private:
    void parse(const QString &format)
    {
        bool hasTwelveHours = false;
        bool inQuotes = false;
        for (qsizetype i = 0; i < format.size(); ++i) {
            const QChar c = format.at(i);
            if (c == u'\'') {
                if (i + 1 < format.size() && format.at(i + 1) == u'\'') {
                    addLiteral(c);
                    ++i;
                } else {
                    inQuotes = !inQuotes;
                }
                continue;
            }
            if (inQuotes) {
                addLiteral(c);
                continue;
            }
            qsizetype n = 1;
            while (i + n < format.size() && format.at(i + n) == c)
                ++n;
            switch (c.unicode()) {
            case u'd':
                add(n <= 2 ? Field::Day : Field::DayName, n <= 4);
                break;
            case u'M':
                add(n <= 2 ? Field::Month : Field::MonthName, n <= 4);
                break;
            case u'y':
                add(n == 2 ? Field::Year2 : Field::Year4, n == 2 || n == 4);
                break;
            case u'h':
                // Twelve hours where the form shows AM or PM, as in Qt.
                hasTwelveHours = true;
                add(Field::Hour, n <= 2);
                break;
            case u'H':
                add(Field::Hour, n <= 2);
                break;
            case u'm':
                add(Field::Minute, n <= 2);
                break;
            case u's':
                add(Field::Second, n <= 2);
                break;
            case u'z':
                add(Field::Msec, n <= 3);
                break;
            case u'A':
            case u'a':
                // "AP", "ap" or a lone "A" or "a".
                n = i + 1 < format.size() && (format.at(i + 1) == u'P' || format.at(i + 1) == u'p') ? 2 : 1;
                add(Field::AmPm, true);
                break;
            case u't':
                // A zone cannot be read back; such a form reads nothing.
                m_valid = false;
                break;
            default:
                for (qsizetype k = 0; k < n; ++k)
                    addLiteral(c);
                break;
            }
            i += n - 1;
        }
        if (inQuotes)
            m_valid = false;
        m_twelveHours = hasTwelveHours && std::any_of(m_tokens.begin(), m_tokens.end(), [](const Token &t) {
                            return t.field == Field::AmPm;
                        });
    }

    void add(Field field, bool known)
    {
        if (!known)
            m_valid = false;
        m_tokens.push_back({field, {}});
    }

    void addLiteral(QChar c)
    {
        if (m_tokens.empty() || m_tokens.back().field != Field::Literal)
            m_tokens.push_back({Field::Literal, {}});
        m_tokens.back().literal.append(c);
    }

    static std::vector<Name> sortedByLength(std::vector<Name> names)
    {
        // The longest first, so that "Mär" never takes the start of "März".
        names.erase(std::remove_if(names.begin(), names.end(), [](const Name &n) { return n.text.isEmpty(); }),
                    names.end());
        std::stable_sort(names.begin(), names.end(),
                         [](const Name &a, const Name &b) { return a.text.size() > b.text.size(); });
        return names;
    }

    static std::vector<Name> monthNames(const QLocale &locale)
    {
        std::vector<Name> names;
        for (int m = 1; m <= 12; ++m) {
            for (const auto format : {QLocale::LongFormat, QLocale::ShortFormat}) {
                names.push_back({locale.monthName(m, format), m});
                names.push_back({locale.standaloneMonthName(m, format), m});
            }
        }
        return sortedByLength(std::move(names));
    }

    static std::vector<Name> dayNames(const QLocale &locale)
    {
        std::vector<Name> names;
        for (int d = 1; d <= 7; ++d) {
            for (const auto format : {QLocale::LongFormat, QLocale::ShortFormat}) {
                names.push_back({locale.dayName(d, format), d});
                names.push_back({locale.standaloneDayName(d, format), d});
            }
        }
        return sortedByLength(std::move(names));
    }

    static std::vector<Name> amPmNames(const QLocale &locale)
    {
        const QLocale c = QLocale::c();
        return sortedByLength({{locale.amText(), 0}, {locale.pmText(), 12}, {c.amText(), 0}, {c.pmText(), 12}});
    }

    // Up to most digits, at least least; the locale's own digits count too.
    static bool number(QStringView text, qsizetype &pos, int least, int most, int &value)
    {
        value = 0;
        int n = 0;
        while (n < most && pos < text.size()) {
            const QChar c = text.at(pos);
            int digit = c.unicode() - u'0';
            if (digit < 0 || digit > 9) {
                if (c.unicode() < 0x80 || !c.isDigit())
                    break;
                digit = c.digitValue();
            }
            value = value * 10 + digit;
            ++n;
            ++pos;
        }
        return n >= least;
    }

    static bool name(QStringView text, qsizetype &pos, const std::vector<Name> &names, int &value)
    {
        for (const Name &n : names) {
            if (text.sliced(pos).startsWith(n.text, Qt::CaseInsensitive)) {
                pos += n.text.size();
                value = n.value;
                return true;
            }
        }
        return false;
    }

    // Blanks match blanks of any kind, as locales differ in their spaces
    // (no-break, narrow) where Windows has a plain one.
    static bool literal(QStringView text, qsizetype &pos, const QString &literal)
    {
        if (text.size() - pos < literal.size())
            return false;
        for (const QChar c : literal) {
            const QChar t = text.at(pos);
            if (t != c && !(t.isSpace() && c.isSpace()))
                return false;
            ++pos;
        }
        return true;
    }

    bool match(QStringView text, Parts &p) const
    {
        if (!m_valid)
            return false;
        qsizetype pos = 0;
        for (const Token &t : m_tokens) {
            bool ok = false;
            switch (t.field) {
            case Field::Literal:
                ok = literal(text, pos, t.literal);
                break;
            case Field::Day:
                ok = number(text, pos, 1, 2, p.day);
                break;
            case Field::DayName:
                ok = name(text, pos, m_days, p.dayOfWeek);
                break;
            case Field::Month:
                ok = number(text, pos, 1, 2, p.month);
                break;
            case Field::MonthName:
                ok = name(text, pos, m_months, p.month);
                break;
            case Field::Year2:
                ok = number(text, pos, 2, 2, p.year);
                p.year += 2000;
                break;
            case Field::Year4:
                ok = number(text, pos, 4, 4, p.year);
                break;
            case Field::Hour:
                ok = number(text, pos, 1, 2, p.hour);
                break;
            case Field::Minute:
                ok = number(text, pos, 1, 2, p.minute);
                break;
            case Field::Second:
                ok = number(text, pos, 1, 2, p.second);
                break;
            case Field::Msec:
                ok = number(text, pos, 1, 3, p.msec);
                break;
            case Field::AmPm:
                ok = name(text, pos, m_amPm, p.amPm);
                break;
            }
            if (!ok)
                return false;
        }
        return pos == text.size();
    }

    QString m_format;
    std::vector<Token> m_tokens;
    std::vector<Name> m_months;
    std::vector<Name> m_days;
    std::vector<Name> m_amPm;
    bool m_twelveHours = false;
    bool m_valid = true;
};

// Two-digit years made four, as ShiftLog::shortDateFormat does off Windows,
// so that such lines read on every system.
QString withFourDigitYears(const QString &format)
{
    QString out;
    bool inQuotes = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'y' && !inQuotes) {
            qsizetype end = i;
            while (end < format.size() && format.at(end) == u'y')
                ++end;
            out += end - i == 2 ? QStringLiteral("yyyy") : format.mid(i, end - i);
            i = end - 1;
            continue;
        }
        if (c == u'\'')
            inQuotes = !inQuotes;
        out.append(c);
    }
    return out;
}

void addForm(std::vector<Form> &forms, const QString &format, const QLocale &names)
{
    for (const Form &f : forms) {
        if (f.format() == format)
            return;
    }
    Form form(format, names);
    if (form.isValid())
        forms.push_back(std::move(form));
}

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

bool isBlank(QStringView line)
{
    return std::all_of(line.begin(), line.end(), [](QChar c) { return c.isSpace(); });
}

} // namespace

std::optional<double> upShare(const ShiftRecord &record)
{
    if (record.elapsed <= 0)
        return std::nullopt;
    return std::clamp(double(record.elapsed - record.downtime) / record.elapsed, 0.0, 1.0);
}

struct ShiftLineReader::Impl
{
    std::vector<Form> dates;
    std::vector<Form> times;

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
            for (const Form &form : dates) {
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
        for (const Form &form : times) {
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
    std::optional<QDateTime> moment(QDate date, QTime time) const
    {
        const std::optional<int> offset = offsetAtStartOf(date);
        if (offset && offset == offsetAtStartOf(date.addDays(1)))
            return QDateTime(date, time, Qt::OffsetFromUTC, *offset);
        const QDateTime local(date, time);
        if (!local.isValid() || local.time() != time)
            return std::nullopt; // a time the clock skipped
        return local.toOffsetFromUtc(local.offsetFromUtc());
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

ShiftHistory::ShiftHistory(const QString &fileName, const QLocale &locale) : m_fileName(fileName), m_reader(locale) {}

QString ShiftHistory::fileName() const
{
    return m_fileName;
}

const std::vector<ShiftRecord> &ShiftHistory::records() const
{
    return m_records;
}

const std::vector<int> &ShiftHistory::unreadLines() const
{
    return m_unread;
}

QString ShiftHistory::errorString() const
{
    return m_error;
}

ShiftHistory::FileId ShiftHistory::idOf(const QFile &file)
{
#ifdef Q_OS_WIN
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(HANDLE(_get_osfhandle(file.handle())), &info))
        return {};
    return {info.dwVolumeSerialNumber, quint64(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
#else
    struct stat st;
    if (::fstat(file.handle(), &st) != 0)
        return {};
    return {quint64(st.st_dev), quint64(st.st_ino)};
#endif
}

// Back to no file read; true when something was there.
bool ShiftHistory::forget()
{
    const bool had = !m_records.empty() || !m_unread.empty();
    m_records.clear();
    m_unread.clear();
    m_id = {};
    m_offset = 0;
    m_tail.clear();
    m_lines = 0;
    return had;
}

// The file read so far, grown or as it was: not another put in its place,
// nor one cut and written anew, which would not have the last line read
// where it was (an inode may be used again at once).
bool ShiftHistory::goesOn(QFile &file) const
{
    if (idOf(file) != m_id || file.size() < m_offset)
        return false;
    return m_tail.isEmpty() || (file.seek(m_offset - m_tail.size()) && file.read(m_tail.size()) == m_tail);
}

bool ShiftHistory::refresh()
{
    QFile file(m_fileName);
    try {
        openRegularFile(file, QIODevice::ReadOnly);
    } catch (const EInOutError &e) {
        m_error = e.message();
        return forget();
    }
    m_error.clear();
    bool changed = false;
    if (!goesOn(file)) {
        changed = forget();
        m_id = idOf(file);
    }
    return readFrom(file) || changed;
}

// Reads the whole lines after m_offset, a chunk at a time; a line without
// its end is left for the next refresh. A line too long to be a shift line
// is not kept while it goes on, only counted once it ends.
bool ShiftHistory::readFrom(QFile &file)
{
    if (file.size() == m_offset)
        return false;
    EInOutError::clearLastError();
    if (!file.seek(m_offset)) {
        m_error = EInOutError::fromSystemError(EInOutError::lastSystemError()).message();
        return false;
    }
    constexpr qsizetype MaxPending = MaxLineSize * 4;
    bool changed = false;
    QByteArray pending; // the start of a line that goes on in the next chunk
    qint64 pendingSize = 0;
    for (;;) {
        EInOutError::clearLastError();
        const QByteArray chunk = file.read(ChunkSize);
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                m_error = EInOutError::fromSystemError(EInOutError::lastSystemError()).message();
            return changed;
        }
        const qsizetype lastEnd = chunk.lastIndexOf('\n');
        if (lastEnd < 0) {
            pendingSize += chunk.size();
            if (pending.size() <= MaxPending)
                pending += chunk.first(std::min(chunk.size(), MaxPending + 1 - pending.size()));
            continue;
        }
        if (pendingSize > pending.size()) {
            // The end of an overlong line: counted, not read.
            const qsizetype firstEnd = chunk.indexOf('\n');
            m_unread.push_back(++m_lines);
            changed = true;
            if (firstEnd < lastEnd)
                changed = takeLines(chunk.sliced(firstEnd + 1, lastEnd - firstEnd), false) || changed;
        } else {
            changed = takeLines(pending + chunk.first(lastEnd + 1), m_offset == 0) || changed;
        }
        m_offset += pendingSize + lastEnd + 1;
        m_tail = chunk.first(lastEnd + 1).right(64);
        pending = chunk.sliced(lastEnd + 1);
        pendingSize = pending.size();
    }
}

// Whole lines, each with its LF.
bool ShiftHistory::takeLines(const QByteArray &bytes, bool fileStart)
{
#ifdef Q_OS_WIN
    Q_UNUSED(fileStart);
    const QString text = fromAnsi(bytes);
#else
    // A byte-order mark is dropped only at the start of the file.
    QStringDecoder decoder(QStringConverter::System,
                           fileStart ? QStringConverter::Flag::Default : QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder.decode(bytes);
#endif
    const std::size_t records = m_records.size();
    const std::size_t unread = m_unread.size();
    const QStringView view(text);
    for (qsizetype start = 0; start < view.size();) {
        qsizetype end = view.indexOf(u'\n', start);
        if (end < 0)
            end = view.size();
        takeLine(view.sliced(start, end - start));
        start = end + 1;
    }
    return m_records.size() != records || m_unread.size() != unread;
}

void ShiftHistory::takeLine(QStringView line)
{
    ++m_lines;
    if (isBlank(line))
        return;
    if (auto record = m_reader.read(line, m_lines))
        m_records.push_back(std::move(*record));
    else
        m_unread.push_back(m_lines);
}

namespace ShiftExport {

QByteArray csv(const std::vector<ShiftRecord> &records, const std::array<QString, 4> &signNames)
{
    QByteArray out("sign,name,date,time,elapsed_seconds,downtime_seconds,up_percent\n");
    out.reserve(out.size() + qsizetype(records.size()) * 64);
    for (const ShiftRecord &r : records) {
        const QString name = r.sign >= 1 && r.sign <= 4 ? signNames[std::size_t(r.sign - 1)] : QString();
        const auto share = upShare(r);
        out += QByteArray::number(r.sign) + ",\"" + name.toUtf8().replace('"', "\"\"") + "\","
             + r.at.date().toString(Qt::ISODate).toLatin1() + ',' + r.at.time().toString(Qt::ISODate).toLatin1() + ','
             + QByteArray::number(r.elapsed) + ',' + QByteArray::number(r.downtime) + ','
             + (share ? QByteArray::number(*share * 100, 'f', 1) : QByteArray()) + '\n';
    }
    return out;
}

void writeCsv(const QString &fileName, const std::vector<ShiftRecord> &records, const std::array<QString, 4> &signNames)
{
    const QByteArray bytes = csv(records, signNames);
    QSaveFile file(fileName);
    // Qt's own fallback would write in place with the file emptied first.
    file.setDirectWriteFallback(false);
    EInOutError::clearLastError();
    if (!file.open(QIODevice::WriteOnly))
        EInOutError::raiseLast();
    try {
        EInOutError::clearLastError();
        const qint64 n = file.write(bytes);
        if (n != bytes.size()) {
            if (n >= 0)
                throw EInOutError(IoDiskFull);
            EInOutError::raiseWriteFailure();
        }
        EInOutError::clearLastError();
        if (!file.flush())
            EInOutError::raiseWriteFailure();
        syncToDisk(file);
    } catch (...) {
        file.cancelWriting();
        file.commit(); // discards the temporary file
        throw;
    }
    EInOutError::clearLastError();
    if (!file.commit())
        EInOutError::raiseWriteFailure();
}

} // namespace ShiftExport
