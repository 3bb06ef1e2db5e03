#pragma once

// A date or time format of QLocale's taken apart once, so that each line is
// read without QLocale's parser, which is far too slow for a log of many
// lines. Reading follows the format's fields: days, months, hours, minutes
// and seconds with or without their leading zero, a year with exactly its
// two digits (00 to 99 being 2000 to 2099) or four, the locale's month and
// day names (long or short, standalone or not, in any case), the locale's or
// the C locale's AM/PM; blanks of any kind match blanks of any kind, and the
// locale's own digits count as digits. A format with a zone ("t"), a field
// of an unknown length or an open quote reads nothing (isValid() is false).

#include <QDate>
#include <QLocale>
#include <QString>
#include <QStringView>
#include <QTime>

#include <optional>
#include <vector>

class DateTimeForm
{
public:
    // The names of months, days and AM/PM are those of names.
    DateTimeForm(const QString &format, const QLocale &names);

    bool isValid() const { return m_valid; }
    const QString &format() const { return m_format; }

    // The whole text in this form, a real date (its day of the week, where
    // the form shows one, the date's own); none otherwise.
    std::optional<QDate> date(QStringView text) const;
    // The whole text in this form; twelve hours (1 to 12) where the form has
    // "h" and AM/PM, 24 otherwise; seconds 0 where the form has none.
    std::optional<QTime> time(QStringView text) const;

private:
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

    struct Parts;

    void parse(const QString &format);
    void add(Field field, bool known);
    void addLiteral(QChar c);
    static std::vector<Name> sortedByLength(std::vector<Name> names);
    static std::vector<Name> monthNames(const QLocale &locale);
    static std::vector<Name> dayNames(const QLocale &locale);
    static std::vector<Name> amPmNames(const QLocale &locale);
    static bool name(QStringView text, qsizetype &pos, const std::vector<Name> &names, int &value);
    bool match(QStringView text, Parts &p) const;

    QString m_format;
    std::vector<Token> m_tokens;
    std::vector<Name> m_months;
    std::vector<Name> m_days;
    std::vector<Name> m_amPm;
    bool m_twelveHours = false;
    bool m_valid = true;
};

// Two-digit years made four ("yy" becomes "yyyy"; quoted text and other
// lengths stay), as ShiftLog::shortDateFormat writes them off Windows, so that such
// lines read on every system.
QString withFourDigitYears(const QString &format);

// Appends the form of format to forms, with the names of names, unless forms
// has that format already or the form is not valid; forms are tried in order.
void addForm(std::vector<DateTimeForm> &forms, const QString &format, const QLocale &names);
