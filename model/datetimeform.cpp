/*
 * Reads a date or time by walking a format's tokens along the text. The constructor breaks the
 * format into tokens once and fetches just the name lists those tokens need. Each call of date()
 * or time() then has match() fill a fresh Parts, and checks that the parts make a real date or
 * time. The readers share one position, which they move past what they take; the first that fails
 * ends the match, so nothing is ever tried a second way.
 */
#include "model/datetimeform.h"

#include <algorithm>

namespace {

// Up to most digits, at least least; the locale's own digits count too.
bool number(QStringView text, qsizetype &pos, int least, int most, int &value)
{
    // Takes as many digits as it may and never gives one back: for "Hmm", "0930" reads as 9 and
    // 30, but "930" as 93 and 0, which time() then refuses.
    value = 0;
    int n = 0;
    while (n < most && pos < text.size()) {
        const QChar c = text.at(pos);
        int digit = c.unicode() - u'0';
        if (digit < 0 || digit > 9) {
            // ASCII characters other than 0 to 9 stop the run here without a Unicode lookup.
            if (c.unicode() < 0x80 || !c.isDigit())
                break;
            digit = c.digitValue();
        }
        value = value * 10 + digit;
        ++n;
        ++pos;
    }
    // On failure pos and value may already have changed; match() gives up then, so nobody uses
    // them.
    return n >= least;
}

// Blanks match blanks of any kind, as locales differ in their spaces
// (no-break, narrow) where Windows has a plain one.
bool literal(QStringView text, qsizetype &pos, const QString &literal)
{
    // Checked first, as the loop reads text.at(pos) without a bound of its own.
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

} // namespace

// What a text read in a form says; -1 where it says nothing.
struct DateTimeForm::Parts
{
    int year = -1;
    int month = -1;
    int day = -1;
    int dayOfWeek = -1;
    int hour = -1;
    int minute = -1;
    int second = -1;
    // Starts at 0, not -1, as time() hands it to QTime unchecked when the form has no such field.
    int msec = 0;
    int amPm = -1;
};

DateTimeForm::DateTimeForm(const QString &format, const QLocale &names) : m_format(format)
{
    parse(format);
    if (!m_valid)
        return;
    // Waits until the whole format is parsed, so a list is fetched only for a field that occurs,
    // and once even if the field is repeated.
    for (const Token &t : m_tokens) {
        if (t.field == Field::MonthName && m_months.empty())
            m_months = monthNames(names);
        else if (t.field == Field::DayName && m_days.empty())
            m_days = dayNames(names);
        else if (t.field == Field::AmPm && m_amPm.empty())
            m_amPm = amPmNames(names);
    }
}

std::optional<QDate> DateTimeForm::date(QStringView text) const
{
    Parts p;
    if (!match(text, p) || p.year < 0 || p.month < 0 || p.day < 0)
        return std::nullopt;
    const QDate d(p.year, p.month, p.day);
    // Both sides count Monday as 1 to Sunday as 7, so they compare directly.
    if (!d.isValid() || (p.dayOfWeek >= 0 && d.dayOfWeek() != p.dayOfWeek))
        return std::nullopt;
    return d;
}

std::optional<QTime> DateTimeForm::time(QStringView text) const
{
    Parts p;
    if (!match(text, p) || p.hour < 0 || p.minute < 0)
        return std::nullopt;
    int hour = p.hour;
    if (m_twelveHours) {
        if (p.amPm < 0 || hour < 1 || hour > 12)
            return std::nullopt;
        // 12 counts as 0 before the half day is added: 12 AM gives 0, 12 PM gives 12 and 3 PM
        // gives 15.
        hour = hour % 12 + p.amPm;
    }
    const QTime t(hour, p.minute, std::max(p.second, 0), p.msec);
    if (!t.isValid())
        return std::nullopt;
    return t;
}

void DateTimeForm::parse(const QString &format)
{
    bool hasTwelveHours = false;
    bool inQuotes = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            // A doubled quote is one literal quote, inside quoted text as well as outside, and
            // leaves inQuotes as it was.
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
        // The length of the run of one letter picks the field: "dd" is a day number, "dddd" a day
        // name, and "ddddd" makes the form invalid.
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
            // The n set above replaces the run's length, so the step at the loop's end passes a P
            // together with its A, and takes just the first letter of "AA".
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
        // One less than the run, as the loop's own ++i adds the last character.
        i += n - 1;
    }
    if (inQuotes)
        m_valid = false;
    // Decided after the loop, since AM/PM may stand before or after the hour. An "h" without it is
    // read as 24 hours.
    m_twelveHours = hasTwelveHours && std::any_of(m_tokens.begin(), m_tokens.end(), [](const Token &t) {
                        return t.field == Field::AmPm;
                    });
}

void DateTimeForm::add(Field field, bool known)
{
    // Nothing sets m_valid back to true, so one bad field spoils the form for good.
    if (!known)
        m_valid = false;
    m_tokens.push_back({field, {}});
}

void DateTimeForm::addLiteral(QChar c)
{
    if (m_tokens.empty() || m_tokens.back().field != Field::Literal)
        m_tokens.push_back({Field::Literal, {}});
    m_tokens.back().literal.append(c);
}

// Empty names are dropped because every text starts with an empty one: it would match at once and
// take nothing.
std::vector<DateTimeForm::Name> DateTimeForm::sortedByLength(std::vector<Name> names)
{
    // The longest first, so that "Mär" never takes the start of "März".
    names.erase(std::remove_if(names.begin(), names.end(), [](const Name &n) { return n.text.isEmpty(); }),
                names.end());
    // Names of equal length keep their order, so the locale's own AM and PM are tried before the C
    // locale's.
    std::stable_sort(names.begin(), names.end(),
                     [](const Name &a, const Name &b) { return a.text.size() > b.text.size(); });
    return names;
}

std::vector<DateTimeForm::Name> DateTimeForm::monthNames(const QLocale &locale)
{
    std::vector<Name> names;
    for (int m = 1; m <= 12; ++m) {
        for (const auto format : {QLocale::LongFormat, QLocale::ShortFormat}) {
            // Some languages inflect a month's name beside a day number, so both kinds are listed.
            // Duplicates do no harm, as they carry the same value.
            names.push_back({locale.monthName(m, format), m});
            names.push_back({locale.standaloneMonthName(m, format), m});
        }
    }
    return sortedByLength(std::move(names));
}

std::vector<DateTimeForm::Name> DateTimeForm::dayNames(const QLocale &locale)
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

std::vector<DateTimeForm::Name> DateTimeForm::amPmNames(const QLocale &locale)
{
    const QLocale c = QLocale::c();
    // The values are the hours that time() adds, 0 or 12.
    return sortedByLength({{locale.amText(), 0}, {locale.pmText(), 12}, {c.amText(), 0}, {c.pmText(), 12}});
}

// pos never passes the end of text, as each reader moves it only over characters it has seen;
// sliced() relies on that. On failure pos and value stay unchanged.
bool DateTimeForm::name(QStringView text, qsizetype &pos, const std::vector<Name> &names, int &value)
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

// On false, p may be partly filled, so callers must test the result before reading it. A field
// that occurs twice keeps its last reading.
bool DateTimeForm::match(QStringView text, Parts &p) const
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
            // "07" becomes 2007. After a failed read the sum is meaningless, but the check below
            // ends the match.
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
    // Text left over after the last token is a mismatch too.
    return pos == text.size();
}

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
            // "dd.MM.yy" becomes "dd.MM.yyyy", while a run of one, three or more letters is copied
            // as it is.
            out += end - i == 2 ? QStringLiteral("yyyy") : format.mid(i, end - i);
            i = end - 1;
            continue;
        }
        // A doubled quote flips the flag twice, so it needs no look-ahead as in parse().
        if (c == u'\'')
            inQuotes = !inQuotes;
        out.append(c);
    }
    return out;
}

void addForm(std::vector<DateTimeForm> &forms, const QString &format, const QLocale &names)
{
    // Only the format text is compared, so the same format with another locale's names is not
    // added. Looking first also spares building a form that is not needed.
    for (const DateTimeForm &f : forms) {
        if (f.format() == format)
            return;
    }
    DateTimeForm form(format, names);
    if (form.isValid())
        forms.push_back(std::move(form));
}
