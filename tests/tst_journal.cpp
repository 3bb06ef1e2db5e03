// The event journal: its lines and their times, the rotation at the bound,
// and a journal that cannot be written saying so once without stopping
// anything.

#include "model/journal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include "tests/testsupport.h"

#include <memory>
#include <optional>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

using testsupport::OpenFolder;
using testsupport::readAll;
using testsupport::ReadOnlyFolder;
using testsupport::Unprivileged;

// Nobody's group is still root's when the test drops to nobody: the group
// gets what the others get.
constexpr QFile::Permissions WritableFile = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup
                                          | QFile::ReadOther | QFile::WriteOther;

// The offset is fixed at 3600 seconds, so the expected texts can spell out +01:00 whatever zone
// the machine is in.
const QDateTime At(QDate(2026, 12, 21), QTime(10, 5, 35), QTimeZone(3600));

// A clock that starts at At and goes on a second per reading.
EventJournal::Clock ticking()
{
    // The count is on the heap so that copies of the returned clock go on from one another instead
    // of each starting again at At. The increment is postfix: the first reading is At itself,
    // 10:05:35, the second 10:05:36.
    auto seconds = std::make_shared<int>(0);
    return [seconds] { return At.addSecs((*seconds)++); };
}

// The bytes a file should hold: every text is followed by the platform's line end, the last one
// too, so a journal that leaves its last line open does not match.
QByteArray lines(const QList<QByteArray> &texts)
{
    QByteArray out;
    for (const QByteArray &text : texts)
        out += text + EventJournal::lineEnd();
    return out;
}

// The messages of a journal's files, oldest first, without their times.
QStringList messagesIn(const QStringList &files)
{
    // The time has no space in it, so dropping everything up to the first space leaves the message
    // whole, spaces included: "2026-12-21T10:05:35+01:00 message 007" gives "message 007".
    // Skipping empty parts drops the empty piece after a file's last line end.
    QStringList out;
    for (const QString &file : files) {
        const QString text = QString::fromUtf8(readAll(file));
        const QString end = QString::fromLatin1(EventJournal::lineEnd());
        for (const QString &line : text.split(end, Qt::SkipEmptyParts))
            out << line.section(u' ', 1);
    }
    return out;
}

} // namespace

// Runs the journal against real files. Qt Test calls init() before and cleanup() after each test
// function, and for each row of a data-driven one, so every run starts in an empty temporary
// folder and no files or permissions carry over. Most tests give the journal a ticking clock,
// which makes whole lines comparable byte for byte.
class TestJournal : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void line_data();
    void line();
    void appendsWholeLinesWithTheirTimes();
    void defaultsToTheWorkingFolderAndTheLocalTime();
    void rotation_data();
    void rotation();
    void rotationReplacesAnOlderFile();
    void failures_data();
    void failures();
    void failureSuccessFailureReportsTwice();
    void rotationThatFailsKeepsTheBound();
    void lineGoesInWholeOrNotAtAll();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Optional so that one folder can be made and deleted per run while the test object itself
    // lives through all of them.
    std::optional<QTemporaryDir> m_dir;
};

void TestJournal::init()
{
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
}

void TestJournal::cleanup()
{
    // Permissions a test took away, so that the folder can go.
    for (const QString &name : QDir(m_dir->path()).entryList(QDir::AllDirs | QDir::NoDotAndDotDot))
        QFile::setPermissions(path(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Destroying the QTemporaryDir deletes the folder with what is in it, which is why the
    // permissions are put back first.
    m_dir.reset();
}

void TestJournal::line_data()
{
    QTest::addColumn<QDateTime>("at");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("line");

    QTest::newRow("east of UTC") << At << "Reset Event for SB#0"
                                 << "2026-12-21T10:05:35+01:00 Reset Event for SB#0";
    // An offset of zero is written out as +00:00, not shortened to Z.
    QTest::newRow("UTC") << QDateTime(QDate(2024, 3, 5), QTime(0, 0), QTimeZone(0)) << "Disconnected."
                         << "2024-03-05T00:00:00+00:00 Disconnected.";
    // The offset is -(10800 + 1800) = -12600 seconds, to be written as -03:30: the sign covers the
    // minutes as well as the hours.
    QTest::newRow("west, half an hour") << QDateTime(QDate(2025, 7, 1), QTime(23, 59, 59),
                                                     QTimeZone(-(3 * 3600 + 1800)))
                                        << "Connecting to Scoreboards"
                                        << "2025-07-01T23:59:59-03:30 Connecting to Scoreboards";
    // Cut off, not rounded: 5.999 seconds stay 05.
    QTest::newRow("milliseconds dropped") << QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 999), QTimeZone(7200)) << "x"
                                          << "2026-01-02T03:04:05+02:00 x";
    // One replacement character for each character taken out, so the pair \r\n leaves two. U+2028,
    // the Unicode line separator, counts as a line break too.
    QTest::newRow("line breaks kept out") << At << "a\r\nb\nc\u2028d"
                                          << "2026-12-21T10:05:35+01:00 a\uFFFD\uFFFDb\uFFFDc\uFFFDd";
    // Only the control characters are replaced, 0x7f among them. The printable rest of the escape
    // sequence, "[2J", stays as plain text.
    QTest::newRow("control bytes of an address")
        << At << QString::fromUtf8("Connection Failed for Sign#1 IP:10.0.0.1\x01\x1b[2J\x7f")
        << QString::fromUtf8("2026-12-21T10:05:35+01:00 Connection Failed for Sign#1 IP:10.0.0.1"
                             "\uFFFD\uFFFD[2J\uFFFD");
    QTest::newRow("other letters stay") << At << "Sign ä € 東"
                                        << "2026-12-21T10:05:35+01:00 Sign ä € 東";
    // The space after the time stays even with nothing behind it, so a line always splits at its
    // first space.
    QTest::newRow("empty message") << At << ""
                                   << "2026-12-21T10:05:35+01:00 ";
}

void TestJournal::line()
{
    QFETCH(QDateTime, at);
    QFETCH(QString, message);
    QFETCH(QString, line);
    QCOMPARE(EventJournal::line(at, message), line);
}

void TestJournal::appendsWholeLinesWithTheirTimes()
{
    const QString name = path(QStringLiteral("pilvo-journal.txt"));
    {
        // The inner scope closes the file, and so flushes it, before the journal opens the same
        // name.
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("earlier run" + EventJournal::lineEnd());
    }
    EventJournal journal(name, EventJournal::DefaultMaxBytes, 1, ticking());
    QCOMPARE(journal.fileName(), name);
    for (const QString &message : {QStringLiteral("Connecting to Scoreboards"), QStringLiteral("Reset Event for SB#0"),
                                   QStringLiteral("Sign ä")}) {
        // Each append takes one reading of the clock, which is why the three lines below are a
        // second apart, from :35 to :37.
        const EventJournal::Result result = journal.append(message);
        QVERIFY(result.written);
        QCOMPARE(result.notice, QString());
    }
    // The line of the earlier run must still come first: a journal goes on with the file it finds.
    // The letter ä is expected as its two UTF-8 bytes.
    QCOMPARE(readAll(name),
             lines({"earlier run", "2026-12-21T10:05:35+01:00 Connecting to Scoreboards",
                    "2026-12-21T10:05:36+01:00 Reset Event for SB#0", "2026-12-21T10:05:37+01:00 Sign \xc3\xa4"}));
#ifdef Q_OS_WIN
    // Spelled out here because the other expectations are mostly built from lineEnd() itself and
    // would follow it if it changed.
    QCOMPARE(EventJournal::lineEnd(), QByteArray("\r\n"));
#else
    QCOMPARE(EventJournal::lineEnd(), QByteArray("\n"));
#endif
    QVERIFY(!QFileInfo::exists(journal.oldFileName(1)));
}

void TestJournal::defaultsToTheWorkingFolderAndTheLocalTime()
{
    // Declared before the journal, so it is destroyed after it.
    testsupport::WorkFolder folder;
    QVERIFY(folder.isValid());
    EventJournal journal;
    QCOMPARE(journal.fileName(), QFileInfo(folder.filePath(QStringLiteral("pilvo-journal.txt"))).absoluteFilePath());
    QVERIFY(journal.append(QStringLiteral("Disconnected.")).written);

    const QString line = QString::fromUtf8(readAll(QStringLiteral("pilvo-journal.txt")));
    QVERIFY2(line.endsWith(QStringLiteral(" Disconnected.") + QString::fromLatin1(EventJournal::lineEnd())),
             qPrintable(line));
    // The part before the first space has to parse as an ISO date with its offset.
    const QDateTime at = QDateTime::fromString(line.section(u' ', 0, 0), Qt::ISODate);
    QVERIFY2(at.isValid(), qPrintable(line));
    // The local clock: its offset is the local one at that time.
    QCOMPARE(at.offsetFromUtc(), at.toLocalTime().offsetFromUtc());
    // An hour either way leaves room for a slow machine and still catches a clock that is off by a
    // zone's offset.
    QVERIFY(qAbs(at.secsTo(QDateTime::currentDateTime())) < 3600);
}

void TestJournal::rotation_data()
{
    QTest::addColumn<int>("oldFiles");
    QTest::newRow("one old file") << 1;
    QTest::newRow("three old files") << 3;
}

// Many lines through a small bound: each file within it, the newest lines
// kept in order, and no more old files than asked for.
void TestJournal::rotation()
{
    QFETCH(int, oldFiles);
    const QString name = path(QStringLiteral("pilvo-journal.txt"));
    // A line here is 25 characters of time, a space, 11 of message and the line end: 38 bytes, or
    // 39 with \r\n. Five fit into 200 bytes either way, so 100 messages rotate many times.
    const qint64 bound = 200;
    EventJournal journal(name, bound, oldFiles, ticking());

    const int count = 100;
    for (int i = 0; i < count; ++i)
        QVERIFY(journal.append(QStringLiteral("message %1").arg(i, 3, 10, QChar(u'0'))).written);

    // The highest number is the oldest file and the current file the newest. Read in this order,
    // the messages come out in the order they were appended.
    QStringList files;
    for (int n = oldFiles; n >= 1; --n)
        files << journal.oldFileName(n);
    files << name;
    for (const QString &file : std::as_const(files)) {
        QVERIFY2(QFileInfo(file).isFile(), qPrintable(file));
        QVERIFY2(QFileInfo(file).size() <= bound, qPrintable(file));
        QVERIFY2(QFileInfo(file).size() > 0, qPrintable(file));
    }
    // Hidden files are counted as well, so a leftover under a dotted name would show.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), oldFiles + 1);

    // Each old file is as full as whole lines make it.
    const qint64 lineSize = EventJournal::line(At, QStringLiteral("message 000")).toUtf8().size()
                          + EventJournal::lineEnd().size();
    const int perFile = int(bound / lineSize);
    const QStringList kept = messagesIn(files);
    // With five lines to a file, one old file allows 6 to 10 kept messages and three allow 16 to
    // 20. How many of them the current file holds is left open.
    QVERIFY(kept.size() > oldFiles * perFile);
    QVERIFY(kept.size() <= (oldFiles + 1) * perFile);
    // Counted back from the last message by as many as were kept: with 10 kept, 090 to 099. A gap,
    // a repeat or a wrong order anywhere fails the comparison.
    QStringList newest;
    for (int i = count - int(kept.size()); i < count; ++i)
        newest << QStringLiteral("message %1").arg(i, 3, 10, QChar(u'0'));
    QCOMPARE(kept, newest);
}

void TestJournal::rotationReplacesAnOlderFile()
{
    const QString name = path(QStringLiteral("pilvo-journal.txt"));
    {
        QFile old(name + QStringLiteral(".1"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("from long ago" + EventJournal::lineEnd());
        QFile current(name);
        QVERIFY(current.open(QIODevice::WriteOnly));
        // 90 bytes and a line end are within the bound of 100 used below, but the 41 characters of
        // the next line no longer fit. The first append therefore has to rotate, going by the size
        // of a file it did not write itself.
        current.write(QByteArray(90, 'x') + EventJournal::lineEnd());
    }
    EventJournal journal(name, 100, 1, ticking());
    QVERIFY(journal.append(QStringLiteral("after the bound")).written);
    QCOMPARE(readAll(name + QStringLiteral(".1")), QByteArray(90, 'x') + EventJournal::lineEnd());
    QCOMPARE(readAll(name), lines({"2026-12-21T10:05:35+01:00 after the bound"}));
    // Still two files: the old .1 is overwritten, not moved on to a further number.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void TestJournal::failures_data()
{
    QTest::addColumn<QString>("kind");
    // The reason is compared exactly, as the end of the notice, so a change in the wording of
    // these texts fails the rows.
    QTest::addColumn<QString>("reason");
    QTest::newRow("a folder in its place") << "folder"
                                           << "File access denied";
#ifdef Q_OS_WIN
    QTest::newRow("missing folder") << "missing"
                                    << "Invalid file name - %s";
#else
    QTest::newRow("missing folder") << "missing"
                                    << "The specified file was not found";
    QTest::newRow("read-only folder") << "read-only"
                                      << "File access denied";
    QTest::newRow("FIFO") << "fifo"
                          << "File access denied";
#endif
}

// Each way of failing: no exception, no wait, no file, and the notice once.
void TestJournal::failures()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    QString name = path(QStringLiteral("pilvo-journal.txt"));
    std::unique_ptr<Unprivileged> nobody; // (an optional makes GCC 12 warn falsely)
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(name));
    } else if (kind == QLatin1String("missing")) {
        // The folder "gone" is never made, so the journal must not create it either.
        name = path(QStringLiteral("gone/pilvo-journal.txt"));
    } else if (kind == QLatin1String("read-only")) {
        const QString folder = path(QStringLiteral("ro"));
        QVERIFY(QDir().mkdir(folder));
        // Permissions are changed before the switch to nobody, who does not own these folders and
        // could not change them.
        QVERIFY(QFile::setPermissions(folder, ReadOnlyFolder));
        // Nobody must reach the folder to find it read-only.
        QVERIFY(QFile::setPermissions(m_dir->path(), OpenFolder));
        nobody = std::make_unique<Unprivileged>();
        if (!nobody->ok())
            QSKIP("permissions do not bind this user, and it cannot become nobody");
        name = folder + QStringLiteral("/pilvo-journal.txt");
    }
#ifdef Q_OS_UNIX
    if (kind == QLatin1String("fifo"))
        QVERIFY(::mkfifo(QFile::encodeName(name).constData(), 0666) == 0);
    // Opening a FIFO to write normally blocks until someone reads it. The rescue is set up before
    // the journal touches the name, so that a journal that waits fails the test instead of hanging
    // it.
    testsupport::FifoRescue rescue(name);
#endif

    EventJournal journal(name, EventJournal::DefaultMaxBytes, 1, ticking());
    const EventJournal::Result first = journal.append(QStringLiteral("Connecting to Scoreboards"));
    const EventJournal::Result second = journal.append(QStringLiteral("Disconnected."));
#ifdef Q_OS_UNIX
    QVERIFY2(!rescue.stop(), "waited for the other end of the FIFO");
#endif
    // Destroyed right after the two appends, so that only the journal's work falls within its
    // lifetime and not the checks.
    nobody.reset();

    QVERIFY(!first.written);
    QCOMPARE(first.notice, QStringLiteral("Journal %1 cannot be written: %2")
                               .arg(QDir::toNativeSeparators(QFileInfo(name).absoluteFilePath()), reason));
    QVERIFY(!second.written);
    QCOMPARE(second.notice, QString()); // once, not at every line
    // isFile() is false for a folder and a FIFO too, so the check also holds for the rows where
    // something stands at that name.
    QVERIFY(!QFileInfo(name).isFile());
    QVERIFY(!QFileInfo::exists(journal.oldFileName(1)));
}

void TestJournal::failureSuccessFailureReportsTwice()
{
    const QString name = path(QStringLiteral("pilvo-journal.txt"));
    EventJournal journal(name, EventJournal::DefaultMaxBytes, 1, ticking());
    QStringList notices;
    QList<bool> written;
    // Collects every outcome but only the notices that are not empty, so the two lists can be
    // compared as a whole at the end.
    const auto append = [&](const QString &message) {
        const EventJournal::Result result = journal.append(message);
        written << result.written;
        if (!result.notice.isEmpty())
            notices << result.notice;
    };

    // A folder at the journal's name makes writing fail, and removing it makes writing possible
    // again, all with the same journal object.
    QVERIFY(QDir().mkdir(name));
    append(QStringLiteral("first"));
    append(QStringLiteral("second"));
    QVERIFY(QDir().rmdir(name));
    append(QStringLiteral("third"));
    append(QStringLiteral("fourth"));
    // Takes the third and fourth lines with it, which is why the file holds only the seventh at
    // the end.
    QVERIFY(QFile::remove(name));
    QVERIFY(QDir().mkdir(name));
    append(QStringLiteral("fifth"));
    append(QStringLiteral("sixth"));
    QVERIFY(QDir().rmdir(name));
    append(QStringLiteral("seventh"));

    QCOMPARE(written, (QList<bool>{false, false, true, true, false, false, true}));
    const QString notice =
        QStringLiteral("Journal %1 cannot be written: File access denied").arg(QDir::toNativeSeparators(name));
    // One notice for the first append and one for the fifth. The successes in between are what let
    // the second one through; the second and sixth appends fail silently.
    QCOMPARE(notices, (QStringList{notice, notice}));
    // The time is six seconds after At: the failed appends took their clock readings as well.
    QCOMPARE(readAll(name), lines({"2026-12-21T10:05:41+01:00 seventh"}));
}

// A folder that takes no new files, with a journal in it that may be
// written: the file is not renamed, so it is not written past its bound.
void TestJournal::rotationThatFailsKeepsTheBound()
{
#ifdef Q_OS_WIN
    QSKIP("a folder's read-only attribute keeps no files out on Windows");
#else
    const QString folder = path(QStringLiteral("ro"));
    QVERIFY(QDir().mkdir(folder));
    const QString name = folder + QStringLiteral("/pilvo-journal.txt");
    // 91 bytes of the 100 allowed, so any line with its time goes past the bound and calls for a
    // rotation.
    const QByteArray full = QByteArray(90, 'x') + EventJournal::lineEnd();
    {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(full);
    }
    // The file itself stays open to everybody, so that writing on at its end would succeed. Only
    // the renaming is barred, and a journal that ignored that failure would show in the contents
    // below.
    QVERIFY(QFile::setPermissions(name, WritableFile));
    QVERIFY(QFile::setPermissions(folder, ReadOnlyFolder));
    QVERIFY(QFile::setPermissions(m_dir->path(), OpenFolder));
    Unprivileged nobody;
    if (!nobody.ok())
        QSKIP("permissions do not bind this user, and it cannot become nobody");

    EventJournal journal(name, 100, 1, ticking());
    const EventJournal::Result first = journal.append(QStringLiteral("past the bound"));
    const EventJournal::Result second = journal.append(QStringLiteral("again"));
    QVERIFY(!first.written);
    QVERIFY(!second.written);
    // The one argument fills both %1, as the path is named twice. What follows the colon is the
    // system's reason and is left open.
    QVERIFY2(first.notice.startsWith(QStringLiteral("Journal %1 cannot be written: %1 cannot be renamed: ")
                                         .arg(QDir::toNativeSeparators(name))),
             qPrintable(first.notice));
    QCOMPARE(second.notice, QString());
    QCOMPARE(readAll(name), full);
    QVERIFY(!QFileInfo::exists(journal.oldFileName(1)));
#endif
}

// On a disk without room for all of it, no part of the line stays, and the
// next line goes in once there is room again.
void TestJournal::lineGoesInWholeOrNotAtAll()
{
#ifndef Q_OS_LINUX
    QSKIP("needs a tmpfs to fill");
#else
    testsupport::SmallDisk disk;
    // Skips rather than fails where such a disk cannot be had, and gives the reason.
    if (!disk.isValid())
        QSKIP(qPrintable(disk.why()));
    const QString name = disk.filePath(QStringLiteral("pilvo-journal.txt"));
    // Ten bytes short of a page, so that the next line fits only in part.
    const QByteArray earlier = QByteArray("earlier\n").repeated(1000).left(disk.pageSize() - 10);
    {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(earlier), earlier.size());
    }
    // Filled only after the earlier text is in place. The last ten bytes of its page already
    // belong to the file, so the start of a 47-byte line would still find room there.
    QVERIFY(disk.fill());

    EventJournal journal(name, EventJournal::DefaultMaxBytes, 1, ticking());
    const EventJournal::Result full = journal.append(QStringLiteral("Reset Event for SB#0"));
    QVERIFY(!full.written);
    QCOMPARE(full.notice, QStringLiteral("Journal %1 cannot be written: Disk full").arg(name));
    // The ten bytes that fitted must be gone again, or the next line would follow a broken one.
    QCOMPARE(readAll(name), earlier);

    QVERIFY(QFile::remove(disk.filePath(QStringLiteral(".filler"))));
    QVERIFY(journal.append(QStringLiteral("Reset Event for SB#1")).written);
    // The time is :36 because the append that failed used up :35. The new line follows the earlier
    // text directly, even where that was cut in mid-word.
    QCOMPARE(readAll(name), earlier + "2026-12-21T10:05:36+01:00 Reset Event for SB#1\n");
#endif
}

// Needs no display: the main function made here sets up a QCoreApplication. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
