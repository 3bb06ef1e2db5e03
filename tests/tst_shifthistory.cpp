// The shift log read back: lines in every form the program writes, damaged
// ones counted, the file followed as it grows or is replaced, the share and
// the CSV export.

#include "model/errors.h"
#include "model/shiftexport.h"
#include "model/shifthistory.h"
#include "model/shiftline.h"
#include "model/shiftlog.h"
#include "model/shiftentry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QTest>

#include "tests/testsupport.h"

#include <memory>
#include <optional>

namespace {

using testsupport::readAll;
using testsupport::WorkFolder;

// Day and month are both below ten and differ, so a swapped order or a missing zero changes the
// text: 05.03.2024 in one locale, 3/5/2024 in another.
const QDate Day(2024, 3, 5);

// The sign is counted from 0 here, as in the program, while the line in the file counts from 1:
// entryOf(1, ...) is read back as sign 2.
ShiftEntry entryOf(int b, const QDateTime &at, int elapsed, int downtime)
{
    ShiftEntry entry;
    entry.sign = b;
    entry.at = at;
    entry.elapsedSeconds = elapsed;
    entry.downtimeSeconds = downtime;
    return entry;
}

// The line as the program writes it in the locale's formats, without its
// LF; the CR stays, as the reader meets it.
QString writtenLine(const QLocale &locale, int b, QTime time, int elapsed = 27000, int downtime = 3725)
{
    QString line = ShiftLog::line(entryOf(b, QDateTime(Day, time), elapsed, downtime), locale);
    line.chop(1);
    return line;
}

// Appends a line as the program does, in the system's formats and encoding.
void logLine(const QString &fileName, int b, QTime time, int elapsed, int downtime = 0)
{
    ShiftLog::append(fileName, ShiftLog::line(entryOf(b, QDateTime(Day, time), elapsed, downtime)));
}

// Writes the bytes untouched, which is how the tests make damaged, blank and unfinished lines. A
// failed check in here leaves only this helper; the test is marked as failed but runs on.
void appendBytes(const QString &fileName, const QByteArray &bytes)
{
    QFile f(fileName);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Append));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The elapsed time serves the tests as a label: each line gets its own, so this list tells which
// lines were read and in what order.
std::vector<int> elapsedOf(const std::vector<ShiftRecord> &records)
{
    std::vector<int> out;
    for (const ShiftRecord &r : records)
        out.push_back(r.elapsed);
    return out;
}

// Shows which lines of the file the records came from; gaps in the numbers are blank or unread
// lines.
std::vector<int> lineNumbersOf(const std::vector<ShiftRecord> &records)
{
    std::vector<int> out;
    for (const ShiftRecord &r : records)
        out.push_back(r.lineNumber);
    return out;
}

// One CSV line's fields, quotes undone.
QStringList csvFields(const QString &line)
{
    // Starts with one empty field, so each comma outside quotes opens a further one and a trailing
    // comma gives an empty last field.
    QStringList fields{QString()};
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        // The doubled quote has to be tried before the single one, which would otherwise end the
        // field. In "Line ""A"", south" the pairs give plain quotes, and the comma stays inside
        // the field.
        if (quoted && c == u'"' && i + 1 < line.size() && line.at(i + 1) == u'"') {
            fields.back().append(c);
            ++i;
        } else if (c == u'"') {
            quoted = !quoted;
        } else if (c == u',' && !quoted) {
            fields.append(QString());
        } else {
            fields.back().append(c);
        }
    }
    return fields;
}

// The sign is counted from 1 here, as in the file, unlike in entryOf. The line number is 0, as
// these records come from no file.
ShiftRecord record(int sign, QTime time, int elapsed, int downtime)
{
    return ShiftRecord{sign, QDateTime(Day, time), elapsed, downtime, 0};
}

} // namespace

// Writes shift logs through the program's own ShiftLog or as raw bytes, and checks what
// ShiftLineReader makes of one line and ShiftHistory of a whole file. A history is built on a file
// name and looks at the file only in refresh, whose result says whether there is anything new to
// show; records, unreadLines and errorString then describe that state, and takeUpdate hands it on.
// Most tests therefore change the file, refresh and compare, often refreshing once more to see
// that nothing is read twice. The export is checked last, against text spelled out by hand.
class TestShiftHistory : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void readsLine_data();
    void readsLine();
    void upShare_data();
    void upShare();
    void numbersLinesAndCountsUnread();
    void followsAppends();
    void readsAfreshWhenReplaced_data();
    void readsAfreshWhenReplaced();
    void momentsAcrossDaylightSaving_data();
    void momentsAcrossDaylightSaving();
    void missingFileAppears();
    void nameWithApostropheAndBlanks();
    void overlongLineAcrossChunks();
    void tailWithoutLineEnd_data();
    void tailWithoutLineEnd();
    void takeUpdateHandsOnOnce();
    void exportReadsBack();
    void exportFailsWhole();

private:
    std::unique_ptr<WorkFolder> m_floor;
};

void TestShiftHistory::init()
{
    // Qt Test calls this before each data row, so no row meets the log files of the one before it.
    m_floor = std::make_unique<WorkFolder>();
    QVERIFY(m_floor->isValid());
}

void TestShiftHistory::cleanup()
{
    m_floor.reset();
}

void TestShiftHistory::readsLine_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("line");
    // An invalid date: the line is unread.
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<int>("sign");
    QTest::addColumn<int>("elapsed");
    QTest::addColumn<int>("downtime");

    // Between them the two times show a missing leading zero, 6:00:01, and the change to twelve
    // hours, 5:05:09 PM.
    const QTime morning(6, 0, 1);
    const QTime evening(17, 5, 9);
    // In seconds these are 7 * 3600 + 30 * 60 = 27000 elapsed and 3600 + 2 * 60 + 5 = 3725 down,
    // the figures most rows expect.
    const QString counters = QStringLiteral(",\"07:30:00\",\"01:02:05\"");

    // As written now, through ShiftLog::line, at both ends of the day.
    for (const char *name : {"de_DE", "en_US", "fi_FI", "ja_JP", "C"}) {
        const QLocale locale(QString::fromLatin1(name));
        // The entry is made for sign index 1, hence the 2 among the expected values.
        for (const QTime t : {morning, evening}) {
            QTest::addRow("%s written now %s", name, qPrintable(t.toString()))
                << locale.name() << writtenLine(locale, 1, t) << Day << t << 2 << 27000 << 3725;
        }
        // Older lines: two-digit years, in the locale's own short format.
        const QString shortDate = locale.dateFormat(QLocale::ShortFormat);
        // "yyyy" contains "yy" as well, so both tests are needed to pick the locales whose short
        // format has only two digits for the year.
        if (shortDate.contains(QLatin1String("yy")) && !shortDate.contains(QLatin1String("yyyy"))) {
            // The locale's long time format names the time zone, which a log line does not hold,
            // so the zone is taken out before the time is written.
            const QString line =
                QStringLiteral("4,") + locale.toString(Day, shortDate) + u','
                + locale.toString(evening, ShiftLog::timeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat)))
                + counters;
            QTest::addRow("%s two-digit year", name) << locale.name() << line << Day << evening << 4 << 27000 << 3725;
        }
        // An ISO date has to be read under each of the locales, whatever its own format is.
        QTest::addRow("%s ISO 8601", name)
            << locale.name() << "3,2024-03-05,17:05:09" + counters << Day << evening << 3 << 27000 << 3725;
        QTest::addRow("%s C locale's date", name)
            << locale.name() << "1,5 Mar 2024,06:00:01" + counters << Day << morning << 1 << 27000 << 3725;
        // A time without seconds is read as the full minute: 17:05 becomes 17:05:00.
        QTest::addRow("%s short time", name)
            << locale.name()
            << "1,2024-03-05," + locale.toString(QTime(17, 5), locale.timeFormat(QLocale::ShortFormat)) + counters
            << Day << QTime(17, 5) << 1 << 27000 << 3725;
    }
    // The two ends of the two-digit range: 99 and 00 both belong to the 2000s, so 99 must not turn
    // into 1999.
    QTest::newRow("two-digit year 99 is 2099")
        << "de_DE"
        << "1,05.03.99,06:00:01" + counters << QDate(2099, 3, 5) << morning << 1 << 27000 << 3725;
    QTest::newRow("two-digit year 00 is 2000")
        << "en_US"
        << "1,3/5/00,6:00:01 AM" + counters << QDate(2000, 3, 5) << morning << 1 << 27000 << 3725;

    // Windows' own forms, as its regional formats write them.
    QTest::newRow("Windows dd/MM/yyyy H:mm:ss")
        << "en_GB"
        << "2,05/03/2024,6:00:01" + counters << Day << morning << 2 << 27000 << 3725;
    QTest::newRow("Windows yyyy/MM/dd H:mm:ss")
        << "ja_JP"
        << "2,2024/03/05,6:00:01" + counters << Day << morning << 2 << 27000 << 3725;
    QTest::newRow("Windows d.M.yyyy H:mm:ss")
        << "fi_FI"
        << "2,5.3.2024,17:05:09" + counters << Day << evening << 2 << 27000 << 3725;
    QTest::newRow("Windows M/d/yyyy h:mm:ss tt")
        << "en_US"
        << "2,3/5/2024,5:05:09 PM" + counters << Day << evening << 2 << 27000 << 3725;
    // Twelve o'clock is the exception in twelve-hour times: 12:00:01 AM is one second past
    // midnight, not past noon.
    QTest::newRow("Windows 12 AM is midnight")
        << "en_US"
        << "2,3/5/2024,12:00:01 AM" + counters << Day << QTime(0, 0, 1) << 2 << 27000 << 3725;
    QTest::newRow("Windows dd.MM.yyyy HH:mm:ss")
        << "de_DE"
        << "2,05.03.2024,06:00:01" + counters << Day << morning << 2 << 27000 << 3725;
    // The largest value the two-digit hours can hold: 99 * 3600 + 59 * 60 + 59 = 359999 seconds.
    QTest::newRow("counters at their top")
        << "C"
        << "1,2024-03-05,06:00:01,\"99:59:59\",\"00:00:00\"" << Day << morning << 1 << 359999 << 0;

    // Day and month are never swapped to make a date fit.
    QTest::newRow("en_US month first") << "en_US"
                                       << "1,12/11/2024,6:00:01 AM" + counters << QDate(2024, 12, 11) << morning << 1
                                       << 27000 << 3725;
    // The date text is the same as in the row before and valid in either order, so only the locale
    // decides between 11 December and 12 November.
    QTest::newRow("en_GB day first") << "en_GB"
                                     << "1,12/11/2024,06:00:01" + counters << QDate(2024, 11, 12) << morning << 1
                                     << 27000 << 3725;

    // An invalid date marks the row as unread. The values after it are fillers, as readsLine
    // returns before it compares them.
    const auto unread = [&](const char *row, const char *locale, const QString &line) {
        QTest::newRow(row) << locale << line << QDate() << QTime() << 0 << 0 << 0;
    };
    // 13/5 would be a fine date with the day first; for this locale the line must count as unread
    // instead.
    unread("en_US no month 13", "en_US", "1,13/5/2024,6:00:01 AM" + counters);
    unread("en_GB no month 13", "en_GB", "1,5/13/2024,06:00:01" + counters);
    unread("no 30 February", "de_DE", "1,30.02.2024,06:00:01" + counters);
    unread("three-digit year", "de_DE", "1,05.03.202,06:00:01" + counters);
    unread("hour 25", "de_DE", "1,05.03.2024,25:00:01" + counters);
    unread("13 PM", "en_US", "1,3/5/2024,13:00:01 PM" + counters);
    // Signs run from 1 to 4; the values next to that range and a two-digit one are refused.
    unread("sign 0", "de_DE", "0,05.03.2024,06:00:01" + counters);
    unread("sign 5", "de_DE", "5,05.03.2024,06:00:01" + counters);
    unread("sign 12", "de_DE", "12,05.03.2024,06:00:01" + counters);
    unread("no sign", "de_DE", "05.03.2024,06:00:01" + counters);
    unread("counter without its quotes", "de_DE", "1,05.03.2024,06:00:01,07:30:00,\"01:02:05\"");
    unread("counter without its closing quote", "de_DE", "1,05.03.2024,06:00:01,\"07:30:00\",\"01:02:05");
    unread("one counter", "de_DE", "1,05.03.2024,06:00:01,\"07:30:00\"");
    unread("a third counter", "de_DE", "1,05.03.2024,06:00:01,\"07:30:00\",\"01:02:05\",\"00:00:00\"");
    // One hour has a digit too few and the other one too many, so the line is exactly as long as a
    // good one; each counter must be checked by itself.
    unread("counter H:MM:SS", "de_DE", "1,05.03.2024,06:00:01,\"7:30:00\",\"001:02:05\"");
    unread("counter minutes 60", "de_DE", "1,05.03.2024,06:00:01,\"07:60:00\",\"01:02:05\"");
    // The character after the 3 is the letter O, not a zero.
    unread("counter with a letter", "de_DE", "1,05.03.2024,06:00:01,\"07:3O:00\",\"01:02:05\"");
    unread("no time", "de_DE", "1,05.03.2024" + counters);
    unread("no date", "de_DE", "1,06:00:01" + counters);
    // Blanks are not trimmed away. The CR that writtenLine leaves at the end is the one extra
    // character the rows above allow there.
    unread("blank after the line", "de_DE", "1,05.03.2024,06:00:01" + counters + u' ');
    unread("blank inside a field", "de_DE", "1, 05.03.2024,06:00:01" + counters);
    unread("text", "de_DE", QStringLiteral("sign,date,time,elapsed,downtime"));
    unread("empty", "de_DE", QString());
}

void TestShiftHistory::readsLine()
{
    QFETCH(QString, locale);
    QFETCH(QString, line);
    QFETCH(QDate, date);
    QFETCH(QTime, time);
    QFETCH(int, sign);
    QFETCH(int, elapsed);
    QFETCH(int, downtime);

    const ShiftLineReader reader{QLocale(locale)};
    const std::optional<ShiftRecord> r = reader.read(line, 7);
    // Reading must succeed exactly when the row holds a valid date; for the other rows there is
    // nothing further to compare.
    QCOMPARE(r.has_value(), date.isValid());
    if (!r)
        return;
    QCOMPARE(r->sign, sign);
    QCOMPARE(r->at.date(), date);
    QCOMPARE(r->at.time(), time);
    QCOMPARE(r->at, QDateTime(date, time)); // the same moment as the local time
    QCOMPARE(r->elapsed, elapsed);
    QCOMPARE(r->downtime, downtime);
    // The reader does not count lines itself: the number handed to read, here an arbitrary 7,
    // comes back in the record.
    QCOMPARE(r->lineNumber, 7);
}

void TestShiftHistory::upShare_data()
{
    QTest::addColumn<int>("elapsed");
    QTest::addColumn<int>("downtime");
    QTest::addColumn<double>("share"); // below 0: none

    // Without elapsed time there is no share at all, which is not the same as a share of 0; the
    // negative figure stands for that in the table.
    QTest::newRow("nothing elapsed") << 0 << 0 << -1.0;
    QTest::newRow("nothing elapsed, some downtime") << 0 << 5 << -1.0;
    QTest::newRow("no downtime") << 3600 << 0 << 1.0;
    QTest::newRow("half") << 3600 << 1800 << 0.5;
    QTest::newRow("downtime equals elapsed") << 3600 << 3600 << 0.0;
    // 1 - 3600 / 60 would be -59; the share stops at 0.
    QTest::newRow("downtime above elapsed") << 60 << 3600 << 0.0;
}

void TestShiftHistory::upShare()
{
    QFETCH(int, elapsed);
    QFETCH(int, downtime);
    QFETCH(double, share);

    // The leading :: is needed because the test slot of the same name hides the function under
    // test.
    const std::optional<double> s = ::upShare(record(1, QTime(6, 0), elapsed, downtime));
    QCOMPARE(s.has_value(), share >= 0);
    if (s)
        QCOMPARE(*s, share);
}

// Blank lines are numbered but neither read nor unread; LF alone ends a
// line as CR LF does.
void TestShiftHistory::numbersLinesAndCountsUnread()
{
    const QString name = QStringLiteral("shift.csv");
    logLine(name, 0, QTime(6, 0), 100);
    // An empty line takes number 2, so the damaged line after it is number 3.
    appendBytes(name, "\r\n");
    appendBytes(name, "damaged line\r\n");
    logLine(name, 1, QTime(7, 0), 200);
    appendBytes(name, "  \t\n");
    appendBytes(name, "5,also damaged\n");
    QByteArray lfOnly = readAll(name).split('\n').first();
    lfOnly.chop(1);
    appendBytes(name, lfOnly + '\n');

    ShiftHistory history(name);
    QVERIFY(history.refresh());
    QVERIFY2(history.errorString().isEmpty(), qPrintable(history.errorString()));
    QCOMPARE(elapsedOf(history.records()), (std::vector<int>{100, 200, 100}));
    // Numbers 2 and 5 are in neither list: those are the blank lines.
    QCOMPARE(lineNumbersOf(history.records()), (std::vector<int>{1, 4, 7}));
    QCOMPARE(history.unreadLines(), (std::vector<int>{3, 6}));
    QCOMPARE(history.records()[1].sign, 2);
    QCOMPARE(history.records()[1].at, QDateTime(Day, QTime(7, 0)));
}

void TestShiftHistory::followsAppends()
{
    const QString name = QStringLiteral("shift.csv");
    logLine(name, 0, QTime(6, 0), 100);
    logLine(name, 1, QTime(6, 0), 200);
    ShiftHistory history(name);
    QCOMPARE(history.fileName(), name);
    QVERIFY(history.refresh());
    QCOMPARE(elapsedOf(history.records()), (std::vector<int>{100, 200}));
    // Nothing was added since the last look, so there is nothing new to report, although the
    // records are still held.
    QVERIFY(!history.refresh());

    logLine(name, 2, QTime(14, 0), 300);
    QVERIFY(history.refresh());
    QCOMPARE(elapsedOf(history.records()), (std::vector<int>{100, 200, 300}));
    QCOMPARE(history.records().back().lineNumber, 3);

    // A line half written waits for its end, and is read once.
    logLine(QStringLiteral("next.csv"), 3, QTime(22, 0), 400);
    // The line is made by the program's own writer in another file, so that its real bytes can be
    // added to the log in pieces.
    const QByteArray next = readAll(QStringLiteral("next.csv"));
    appendBytes(name, next.left(20));
    QVERIFY(!history.refresh());
    QCOMPARE(history.records().size(), std::size_t(3));
    QVERIFY(history.unreadLines().empty());
    // Takes the bytes from 20 up to the one before the last. The CR is then in the file, but it
    // does not end the line; only the LF does.
    appendBytes(name, next.mid(20, next.size() - 21)); // all but the LF
    QVERIFY(!history.refresh());
    appendBytes(name, "\n");
    QVERIFY(history.refresh());
    QCOMPARE(elapsedOf(history.records()), (std::vector<int>{100, 200, 300, 400}));
    QCOMPARE(history.records().back().sign, 4);
    QCOMPARE(history.records().back().lineNumber, 4);
    QVERIFY(history.unreadLines().empty());
    QVERIFY(!history.refresh());
}

void TestShiftHistory::readsAfreshWhenReplaced_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<std::vector<int>>("fresh"); // the new file's lines, by their elapsed times

    // The file is now shorter than what has been read, so its size already gives it away.
    QTest::newRow("cut shorter") << "cut" << std::vector<int>{10};
    // Five lines in place of three: the file has grown as if lines had been added, and only its
    // contents show that it was rewritten.
    QTest::newRow("cut and written longer") << "cut" << std::vector<int>{10, 20, 30, 40, 50};
    QTest::newRow("removed and made anew") << "removed" << std::vector<int>{10, 20, 30, 40, 50};
    QTest::newRow("replaced by rename") << "renamed" << std::vector<int>{10, 20, 30, 40, 50};
    // The bytes where the last line read ended are the same: only the file
    // tells it is another.
    QTest::newRow("replaced by rename, same last line") << "renamed" << std::vector<int>{9, 2, 3, 4};
}

void TestShiftHistory::readsAfreshWhenReplaced()
{
    QFETCH(QString, how);
    QFETCH(std::vector<int>, fresh);
    const QString name = QStringLiteral("shift.csv");
    // The old lines carry 1, 2 and 3 as elapsed times; an old record that survives the replacement
    // is recognised by them.
    for (int i = 1; i <= 3; ++i)
        logLine(name, 0, QTime(6, 0), i);
    ShiftHistory history(name);
    QVERIFY(history.refresh());
    QCOMPARE(elapsedOf(history.records()), (std::vector<int>{1, 2, 3}));

    const QString freshName = QStringLiteral("fresh.csv");
    for (const int elapsed : fresh)
        logLine(freshName, 0, QTime(6, 0), elapsed);
    const QByteArray bytes = readAll(freshName);
    if (how == QLatin1String("cut")) {
        // Opening with Truncate empties the file and writes into it again, so it stays the same
        // file under the same name.
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
    } else if (how == QLatin1String("removed")) {
        QVERIFY(QFile::remove(name));
        // Here the file of that name really is another one, written beforehand under its own name.
        QVERIFY(QFile::rename(freshName, name));
    } else {
        // QSaveFile writes to a temporary file and puts it in place of the old one at commit, so
        // the name is never absent.
        QSaveFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), bytes.size());
        QVERIFY(f.commit());
    }

    QVERIFY(history.refresh());
    std::vector<int> numbers;
    // A file read afresh is counted from 1 again and does not go on from the three old lines.
    for (int i = 1; i <= int(fresh.size()); ++i)
        numbers.push_back(i);
    QCOMPARE(elapsedOf(history.records()), fresh);
    QCOMPARE(lineNumbersOf(history.records()), numbers);
    QVERIFY(history.unreadLines().empty());
}

// Each line's moment has the offset from UTC of its own time, also on the
// days the clocks change; a time the clock skipped is no moment.
void TestShiftHistory::momentsAcrossDaylightSaving_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QDateTime>("utc"); // invalid: unread

    const QString counters = QStringLiteral(",\"07:30:00\",\"01:02:05\"");
    const auto row = [&](const char *name, const char *dateTime, const QDateTime &utc) {
        QTest::newRow(name) << QString::fromLatin1(dateTime) + counters << utc;
    };
    // Helsinki is two hours ahead of UTC in winter, so 06:00:01 is 04:00:01 UTC.
    row("winter", "1,2024-03-05,06:00:01", QDateTime(QDate(2024, 3, 5), QTime(4, 0, 1), Qt::UTC));
    row("before the spring change", "1,2024-03-31,01:00:00", QDateTime(QDate(2024, 3, 30), QTime(23, 0), Qt::UTC));
    // At 03:00 on this day the clock goes on to 04:00, so 03:30 was never shown and the line
    // counts as unread.
    row("skipped in spring", "1,2024-03-31,03:30:00", QDateTime());
    // Two hours past the change the offset is three hours, 05:00 being 02:00 UTC; the offset at
    // the start of that day would give 03:00.
    row("after the spring change", "1,2024-03-31,05:00:00", QDateTime(QDate(2024, 3, 31), QTime(2, 0), Qt::UTC));
    row("summer", "1,2024-07-01,12:00:00", QDateTime(QDate(2024, 7, 1), QTime(9, 0), Qt::UTC));
    // Still summer time, so 02:00 belongs to 23:00 UTC of the day before. This row and the next
    // keep clear of the hour from 03:00 to 04:00, which comes twice on that day.
    row("before the autumn change", "1,2024-10-27,02:00:00", QDateTime(QDate(2024, 10, 26), QTime(23, 0), Qt::UTC));
    row("after the autumn change", "1,2024-10-27,05:00:00", QDateTime(QDate(2024, 10, 27), QTime(3, 0), Qt::UTC));
}

void TestShiftHistory::momentsAcrossDaylightSaving()
{
#ifdef Q_OS_WIN
    QSKIP("the zone is set through TZ, which Windows' own clock does not follow");
#else
    QFETCH(QString, line);
    QFETCH(QDateTime, utc);
    // The process has a single TZ, shared by the rows and tests that follow. The guard puts it
    // back even when a failed comparison returns early, and a variable that was not set is removed
    // again, not left empty.
    const QByteArray oldZone = qgetenv("TZ");
    qputenv("TZ", "Europe/Helsinki");
    const auto back = qScopeGuard([&] {
        if (oldZone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldZone);
    });
    // Checks that the zone has taken effect, three hours in summer; otherwise the rows below would
    // be measured in the machine's own zone.
    QCOMPARE(QDateTime(QDate(2024, 7, 1), QTime(12, 0)).offsetFromUtc(), 3 * 3600);

    const ShiftLineReader reader{QLocale::c()};
    const std::optional<ShiftRecord> r = reader.read(line, 2);
    QCOMPARE(r.has_value(), utc.isValid());
    if (!r)
        return;
    QCOMPARE(r->at.toMSecsSinceEpoch(), utc.toMSecsSinceEpoch());
    // The third field of the line is the time as written, and the record must still show it
    // unshifted.
    QCOMPARE(r->at.time().toString(Qt::ISODate), line.section(u',', 2, 2));
    // Reading the local time as if it were UTC and measuring from the true moment gives the
    // offset: 06:00:01 against 04:00:01 is 7200 seconds.
    QCOMPARE(r->at.offsetFromUtc(), int(utc.secsTo(QDateTime(r->at.date(), r->at.time(), Qt::UTC))));
#endif
}

void TestShiftHistory::missingFileAppears()
{
    const QString name = QStringLiteral("later.csv");
    ShiftHistory history(name);
    // A missing file is no change, as there was nothing to show before either; the reason is found
    // in errorString.
    QVERIFY(!history.refresh());
    QVERIFY(history.records().empty());
    QCOMPARE(history.errorString(), EInOutError::messageFor(IoFileNotFound));

    logLine(name, 0, QTime(6, 0), 100);
    QVERIFY(history.refresh());
    QVERIFY(history.errorString().isEmpty());
    QCOMPARE(elapsedOf(history.records()), std::vector<int>{100});

    // Gone again: nothing to show, and back once it is there.
    QVERIFY(QFile::remove(name));
    // Losing the file does count as a change, since the records shown until now are dropped.
    QVERIFY(history.refresh());
    QVERIFY(history.records().empty());
    QVERIFY(!history.errorString().isEmpty());
    logLine(name, 0, QTime(6, 0), 200);
    QVERIFY(history.refresh());
    QCOMPARE(elapsedOf(history.records()), std::vector<int>{200});
}

void TestShiftHistory::nameWithApostropheAndBlanks()
{
    // Unlike in most tests the name is a full path, with an apostrophe and blanks in it that must
    // reach the file system as they are.
    const QString name = m_floor->filePath(QStringLiteral("O'Brien's shift log.csv"));
    logLine(name, 2, QTime(6, 0, 1), 27000, 3725);
    ShiftHistory history(name);
    QVERIFY(history.refresh());
    QVERIFY2(history.errorString().isEmpty(), qPrintable(history.errorString()));
    QCOMPARE(history.records().size(), std::size_t(1));
    QCOMPARE(history.records()[0].sign, 3);
    QCOMPARE(history.records()[0].at, QDateTime(Day, QTime(6, 0, 1)));
    QCOMPARE(history.records()[0].downtime, 3725);
}

// A line longer than a read at a time, still going on at one refresh and
// ended at the next: one unread line, and the lines around it read.
void TestShiftHistory::overlongLineAcrossChunks()
{
    const QString name = QStringLiteral("shift.csv");
    logLine(name, 0, QTime(6, 0), 100);
    // 3 MiB without a line end. The first line is read, and the rest is an unfinished line that is
    // not yet counted as unread.
    appendBytes(name, QByteArray(3 << 20, 'x'));
    ShiftHistory history(name);
    QVERIFY(history.refresh());
    QCOMPARE(elapsedOf(history.records()), std::vector<int>{100});
    QVERIFY(history.unreadLines().empty());

    appendBytes(name, QByteArray(1 << 20, 'y') + "\r\n");
    logLine(name, 1, QTime(7, 0), 200);
    QVERIFY(history.refresh());
    QCOMPARE(elapsedOf(history.records()), (std::vector<int>{100, 200}));
    QCOMPARE(lineNumbersOf(history.records()), (std::vector<int>{1, 3}));
    QCOMPARE(history.unreadLines(), std::vector<int>{2});
    QVERIFY(!history.refresh());
}

void TestShiftHistory::tailWithoutLineEnd_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<std::vector<int>>("standing"); // unread once the tail has stood
    // After "\n" and a shift line with its LF:
    QTest::addColumn<std::vector<int>>("records");
    QTest::addColumn<std::vector<int>>("unread");

    QTest::newRow("a shift line without its end")
        << "line" << std::vector<int>{2} << std::vector<int>{1, 2, 3} << std::vector<int>{};
    // Blanks are no damage, so this tail is not counted however long it stands; it only uses up
    // number 2.
    QTest::newRow("blanks without their end")
        << "blanks" << std::vector<int>{} << std::vector<int>{1, 3} << std::vector<int>{};
    QTest::newRow("CR line ends, a few") << "cr" << std::vector<int>{1} << std::vector<int>{2} << std::vector<int>{1};
    QTest::newRow("CR line ends, 5 MB") << "cr long" << std::vector<int>{1} << std::vector<int>{2}
                                        << std::vector<int>{1};
    QTest::newRow("sparse, 64 MiB of nothing")
        << "sparse" << std::vector<int>{1} << std::vector<int>{2} << std::vector<int>{1};
}

// A last line without its end is neither shown nor counted at first, counted
// as not read once it has stood, and read once it ends; every byte is read
// once, however often the history looks again.
void TestShiftHistory::tailWithoutLineEnd()
{
    QFETCH(QString, what);
    QFETCH(std::vector<int>, standing);
    QFETCH(std::vector<int>, records);
    QFETCH(std::vector<int>, unread);
    const QString name = QStringLiteral("shift.csv");
    if (what == QLatin1String("line") || what == QLatin1String("blanks")) {
        logLine(name, 0, QTime(6, 0), 1);
        if (what == QLatin1String("line")) {
            logLine(QStringLiteral("next.csv"), 0, QTime(7, 0), 2);
            QByteArray next = readAll(QStringLiteral("next.csv"));
            // Takes off the LF and leaves the CR, the state of a line whose last byte has yet to
            // be written.
            next.chop(1);
            appendBytes(name, next);
        } else {
            appendBytes(name, " \t\r");
        }
    } else if (what.startsWith(QLatin1String("cr"))) {
        logLine(QStringLiteral("lines.csv"), 0, QTime(6, 0), 100);
        QByteArray line = readAll(QStringLiteral("lines.csv"));
        // The pairs are replaced first; the other way round each CR LF would turn into two CRs.
        line.replace("\r\n", "\r").replace('\n', '\r');
        appendBytes(name, line.repeated(what == QLatin1String("cr") ? 3 : 5000000 / line.size()));
    } else {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Growing the file by resize fills it with zero bytes: 64 MiB without a single line end.
        QVERIFY(f.resize(qint64(64) << 20));
    }

    // The history takes its time from this variable, so a tail can stand for a minute without the
    // test waiting. The observer notes where each read began and how long it was.
    qint64 now = 0;
    std::vector<std::pair<qint64, qint64>> reads;
    ShiftHistory history(name);
    history.setClock([&] { return now; });
    history.setReadObserver([&](qint64 offset, qint64 size) { reads.emplace_back(offset, size); });
    // Each read must begin where the one before it ended, and together they must come to the
    // file's size. The list is never cleared, so the second call covers the reads before and after
    // the tail was completed.
    const auto readOnce = [&] {
        // The reads follow one another from the start to the end, no byte twice.
        qint64 end = 0;
        for (const auto &[offset, size] : reads) {
            QCOMPARE(offset, end);
            end += size;
        }
        QCOMPARE(end, QFileInfo(name).size());
    };

    // The result is not compared here, as the rows differ: two of the files begin with a finished
    // shift line, the others have no finished line at all.
    history.refresh();
    QVERIFY(history.unreadLines().empty());
    const std::size_t before = history.records().size();
    // One millisecond short of the limit the tail is still neither shown nor counted; at the limit
    // itself, one step later, it is.
    now += ShiftHistory::TailStandMs - 1;
    QVERIFY(!history.refresh());
    QVERIFY(history.unreadLines().empty());
    now += 1;
    // Counting the tail as unread is a change to show. The blank tail adds nothing, so that row
    // expects no change.
    QCOMPARE(history.refresh(), !standing.empty());
    QCOMPARE(history.unreadLines(), standing);
    QCOMPARE(history.records().size(), before);
    // Once counted, the tail must not be reported again, nor its bytes fetched again, when a later
    // look finds the file as it was.
    now += 60000;
    QVERIFY(!history.refresh());
    readOnce();

    logLine(QStringLiteral("last.csv"), 0, QTime(8, 0), 3);
    appendBytes(name, "\n" + readAll(QStringLiteral("last.csv")));
    QVERIFY(history.refresh());
    QCOMPARE(lineNumbersOf(history.records()), records);
    QCOMPARE(history.unreadLines(), unread);
    now += 60000;
    QVERIFY(!history.refresh());
    readOnce();
}

// What was read is handed on once; a file read afresh says so.
void TestShiftHistory::takeUpdateHandsOnOnce()
{
    const QString name = QStringLiteral("shift.csv");
    logLine(name, 0, QTime(6, 0), 1);
    appendBytes(name, "bad\n");
    ShiftHistory history(name);
    QVERIFY(history.refresh());
    HistoryUpdate update = history.takeUpdate();
    // The first read of a file counts as read afresh too, so whoever takes the update starts from
    // nothing.
    QVERIFY(update.afresh);
    QVERIFY(update.changed);
    QCOMPARE(elapsedOf(update.added), std::vector<int>{1});
    QCOMPARE(update.unread, std::vector<int>{2});
    // The records move out with the update; the history does not keep a second copy of them.
    QVERIFY(history.records().empty());

    QVERIFY(!history.refresh());
    update = history.takeUpdate();
    QVERIFY(!update.afresh);
    QVERIFY(!update.changed);
    QVERIFY(update.added.empty());
    QVERIFY(update.unread.empty()); // as they were

    logLine(name, 0, QTime(7, 0), 2);
    QVERIFY(history.refresh());
    update = history.takeUpdate();
    QVERIFY(!update.afresh);
    // Only the line added since the last update is handed on, not the one taken before.
    QCOMPARE(elapsedOf(update.added), std::vector<int>{2});

    // The file is removed and written again between two looks, so the history never sees it
    // missing and has to notice that it is another file.
    QVERIFY(QFile::remove(name));
    logLine(name, 0, QTime(8, 0), 3);
    QVERIFY(history.refresh());
    update = history.takeUpdate();
    QVERIFY(update.afresh);
    QCOMPARE(elapsedOf(update.added), std::vector<int>{3});
    // The bad line belonged to the old file and must not be carried over to the new one.
    QVERIFY(update.unread.empty());
}

void TestShiftHistory::exportReadsBack()
{
    const std::vector<ShiftRecord> records = {
        record(1, QTime(6, 0, 1), 27000, 3725),
        record(2, QTime(14, 0), 3, 1),
        record(3, QTime(22, 30, 5), 0, 0),
        record(4, QTime(23, 59, 59), 60, 3600),
    };
    // The first name holds both a quote and a comma, the second needs UTF-8, the third is empty
    // and the last would need no quotes at all.
    const std::array<QString, 4> names = {QStringLiteral("Line \"A\", south"), QStringLiteral("Süd-Öst"), QString(),
                                          QStringLiteral("four")};
    const QString name = QStringLiteral("export.csv");
    ShiftExport::writeCsv(name, records, names);
    const QByteArray bytes = readAll(name);
    QCOMPARE(bytes, ShiftExport::csv(records, names));
    QVERIFY(!bytes.contains('\r'));
    QVERIFY(bytes.endsWith('\n'));

    QStringList lines = QString::fromUtf8(bytes).split(u'\n');
    // The text ends in LF, so the split leaves an empty piece at the end; without it there are the
    // heading and four shifts.
    lines.removeLast();
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[0], QStringLiteral("sign,name,date,time,elapsed_seconds,downtime_seconds,up_percent"));
    // The last field is the up share in percent with one decimal: 1 - 3725 / 27000 gives 86.2.
    // With nothing elapsed it is empty, and with more downtime than elapsed time it is 0.0.
    const QList<QStringList> expected = {
        {"1", names[0], "2024-03-05", "06:00:01", "27000", "3725", "86.2"},
        {"2", names[1], "2024-03-05", "14:00:00", "3", "1", "66.7"},
        {"3", "", "2024-03-05", "22:30:05", "0", "0", ""},
        {"4", "four", "2024-03-05", "23:59:59", "60", "3600", "0.0"},
    };
    for (int i = 0; i < 4; ++i)
        QCOMPARE(csvFields(lines[i + 1]), expected[i]);
    // Names are quoted always, their quotes doubled.
    QVERIFY(lines[1].startsWith(QStringLiteral("1,\"Line \"\"A\"\", south\",")));
    QVERIFY(lines[4].startsWith(QStringLiteral("4,\"four\",")));
}

// On a full disk the export raises the file error, and an earlier export
// of that name stays as it was, with no temporary file left beside it.
void TestShiftHistory::exportFailsWhole()
{
    const std::vector<ShiftRecord> records(2000, record(1, QTime(6, 0), 27000, 3725));
    const std::array<QString, 4> names = {QStringLiteral("one"), {}, {}, {}};

    // The folder does not exist, so there is nowhere to write, and the export must raise the file
    // error and not return as if it had worked.
    QVERIFY_THROWS_EXCEPTION(EInOutError,
                             ShiftExport::writeCsv(QStringLiteral("no such folder/export.csv"), records, names));

#ifdef Q_OS_LINUX
    // A disk of limited size stands in for a full one. Where it cannot be set up, the rest is
    // skipped with the reason.
    testsupport::SmallDisk disk;
    if (!disk.isValid())
        QSKIP(qPrintable(disk.why()));
    const QString name = disk.filePath(QStringLiteral("export.csv"));
    // The earlier export goes onto the disk while there is still room; its bytes are what must
    // survive the failed one.
    ShiftExport::writeCsv(name, {records.front()}, names);
    const QByteArray before = readAll(name);
    QVERIFY(disk.fill());
    // Stays 0 if the export raises nothing, so the comparison below fails in that case too.
    int code = 0;
    try {
        ShiftExport::writeCsv(name, records, names);
    } catch (const EInOutError &e) {
        code = e.errorCode();
    }
    QCOMPARE(code, int(IoDiskFull));
    QCOMPARE(readAll(name), before);
    QCOMPARE(QDir(disk.path()).entryList(QDir::Files), QStringList{QStringLiteral("export.csv")});
#endif
}

int main(int argc, char *argv[])
{
    // The lines written through the system locale: set here on Linux; on
    // Windows the regional settings, whatever they are.
#ifdef Q_OS_WIN
    qputenv("LANG", "C");
    qputenv("LC_ALL", "C");
#else
    // Set before the application object is made, so that logLine writes German dates such as
    // 05.03.2024 and the histories read them back through the same system locale.
    qputenv("LC_ALL", "de_DE.UTF-8");
#endif
    QCoreApplication app(argc, argv);
    TestShiftHistory t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_shifthistory.moc"
