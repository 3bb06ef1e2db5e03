// The stop store: stops and reasons through the file and back, a reason
// given and changed later without a byte written rewritten, the stores
// that cannot be written, and damaged lines counted and skipped.

#include "model/errors.h"
#include "model/stopstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include "tests/testsupport.h"

#include <memory>
#include <thread>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

using testsupport::OpenFolder;
using testsupport::readAll;
using testsupport::ReadOnlyFolder;
using testsupport::stop;
using testsupport::Unprivileged;
using testsupport::writeAll;

// Taken as the zero point of the stops' times: the second and third arguments of stop() are
// seconds counted from here, so stop(1, 0, 900) ends at At.addSecs(900).
const QDateTime At = testsupport::stopsFrom();

// Keeps the order of the records and puts an empty string for a stop without a reason, so a
// comparison with a list checks the number of stops as well.
QStringList reasonsOf(const StopRecords &records)
{
    QStringList out;
    for (const Stop &s : records.stops)
        out << s.reason;
    return out;
}

} // namespace

class TestStopStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void roundTrip();
    void missingStoreHoldsNone();
    void reasonGivenLater();
    void reasonChanged();
    void reasonBeforeItsStop();
    void secondRecordOfAStop();
    void openStopRefused();
    void writtenFromAnotherThread();
    // Qt Test calls the _data function first and then this one once per row, with init() and
    // cleanup() around each row, so the rows share no folder.
    void cannotBeWritten_data();
    void cannotBeWritten();
    void fullDiskLeavesNoPart();
    void damagedLines_data();
    void damagedLines();
    void lineCutByACrash();

private:
    // Names a file in the test's folder without making it; several tests rely on the store being
    // absent at first.
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Held by pointer because init() needs a new folder for each run while the test object lives
    // on.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestStopStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestStopStore::cleanup()
{
    // Removing entries needs write permission on the folder that holds them, and cannotBeWritten()
    // narrows it. This runs after a failed or skipped test too, so the permissions are set here
    // and not at the end of that test.
    QFile::setPermissions(m_dir->path(), OpenFolder | QFile::WriteGroup | QFile::WriteOther);
    // The destructor of QTemporaryDir removes the folder with all that is in it.
    m_dir.reset();
}

void TestStopStore::roundTrip()
{
    const StopStore store(path(QStringLiteral("pilvo-stops.txt")));
    // Out of order, a short one, one with a reason that is no plain word
    // and one whose reason holds what a field may not.
    const std::vector<Stop> written = {
        stop(2, 600, 900, QStringLiteral("Tooling: Tool change")),
        stop(1, 0, 30, {}, true),
        stop(3, 600, 4000, QStringLiteral("Qualität — Prüfung ✓")),
        stop(4, 100, 200, QStringLiteral("one\ttwo\nthree")),
    };
    for (const Stop &s : written)
        store.appendStop(s);

    const StopRecords read = store.read();
    QVERIFY(read.damagedLines.empty());
    // Stops come back by start, not in the order written: the starts 600, 0, 600, 100 become 0,
    // 100, 600, 600. Signs 2 and 3 start together and keep the order they were written in, which
    // here is also the order of their signs.
    std::vector<Stop> expected = {written[1], written[3], written[0], written[2]};
    // Tab and line feed separate fields and records, so each one inside a reason comes back as
    // U+FFFD. The rest of the reason is unchanged.
    expected[1].reason = QStringLiteral("one\uFFFDtwo\uFFFDthree");
    // Must come before the loop: a failed QCOMPARE leaves the function, and the loop would
    // otherwise index past the end of a shorter result.
    QCOMPARE(read.stops.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        QCOMPARE(read.stops[i].id, expected[i].id);
        QCOMPARE(read.stops[i].sign, expected[i].sign);
        QCOMPARE(read.stops[i].start, expected[i].start);
        QCOMPARE(read.stops[i].end, expected[i].end);
        QCOMPARE(read.stops[i].isShort, expected[i].isShort);
        QCOMPARE(read.stops[i].reason, expected[i].reason);
    }
    // Read back in the local time, whatever offset it was written with.
    QCOMPARE(read.stops[0].start.timeSpec(), Qt::LocalTime);
    // Four records, four line feeds: the one inside the last reason has not split its record in
    // two.
    QCOMPARE(readAll(store.fileName()).count('\n'), qsizetype(written.size()));
}

void TestStopStore::missingStoreHoldsNone()
{
    const StopStore store(path(QStringLiteral("pilvo-stops.txt")));
    const StopRecords read = store.read();
    QVERIFY(read.stops.empty());
    QVERIFY(read.damagedLines.empty());
    // Neither constructing the store nor reading it may create the file.
    QVERIFY(!QFileInfo::exists(store.fileName()));
}

void TestStopStore::reasonGivenLater()
{
    const StopStore store(path(QStringLiteral("pilvo-stops.txt")));
    store.appendStop(stop(1, 0, 600));
    store.appendStop(stop(2, 60, 900));
    const QByteArray before = readAll(store.fileName());

    // The reason finds its stop by id alone. A stop made again from the same sign and start has
    // the same id, so the one already written need not be kept.
    store.appendReason(stop(1, 0, 600).id, QStringLiteral("Material"), At.addSecs(700));
    const QByteArray after = readAll(store.fileName());
    // The old bytes must still be the beginning of the file, which shows that the reason was added
    // behind them and no record was edited in place.
    QVERIFY(after.startsWith(before));
    QCOMPARE(after.mid(before.size()).count('\n'), 1);
    QCOMPARE(reasonsOf(store.read()), (QStringList{QStringLiteral("Material"), QString()}));
}

void TestStopStore::reasonChanged()
{
    const StopStore store(path(QStringLiteral("pilvo-stops.txt")));
    const Stop s = stop(1, 0, 600, QStringLiteral("Material"));
    store.appendStop(s);
    store.appendReason(s.id, QStringLiteral("Breakdown"), At.addSecs(700));
    // A reason record beats the reason in the stop's own record, and among reason records the last
    // one counts.
    QCOMPARE(reasonsOf(store.read()), QStringList{QStringLiteral("Breakdown")});
    store.appendReason(s.id, QStringLiteral("Tool change"), At.addSecs(800));
    QCOMPARE(reasonsOf(store.read()), QStringList{QStringLiteral("Tool change")});
    // Taken back: none, not the stop's own.
    store.appendReason(s.id, QString(), At.addSecs(900));
    // An empty reason record is still a record and replaces what came before. Were it ignored,
    // "Breakdown", "Tool change" or the stop's own "Material" would show here.
    QCOMPARE(reasonsOf(store.read()), QStringList{QString()});
}

// A reason given while the stop was open may be written before the stop,
// and one whose stop never came is no damage.
void TestStopStore::reasonBeforeItsStop()
{
    const StopStore store(path(QStringLiteral("pilvo-stops.txt")));
    const Stop s = stop(1, 0, 600);
    store.appendReason(s.id, QStringLiteral("No operator"), At.addSecs(100));
    // No stop of sign 2 is ever written, so this record stays without a match. It must neither add
    // a stop nor count as damage.
    store.appendReason(Stop::idFor(2, At), QStringLiteral("Material"), At.addSecs(100));
    // This record is the last in the file and has an empty reason of its own, yet the earlier
    // reason record must win. Where the two stand in the file makes no difference.
    store.appendStop(s);
    const StopRecords read = store.read();
    QCOMPARE(reasonsOf(read), QStringList{QStringLiteral("No operator")});
    QVERIFY(read.damagedLines.empty());
}

// The same stop written again, its end now known better: the later record
// stands, the reason given to it kept.
void TestStopStore::secondRecordOfAStop()
{
    const StopStore store(path(QStringLiteral("pilvo-stops.txt")));
    const Stop first = stop(1, 0, 600);
    store.appendStop(first);
    store.appendReason(first.id, QStringLiteral("Material"), At.addSecs(650));
    // Same sign and start, so the same id as the first record, with the end moved from 600 to 900
    // seconds.
    store.appendStop(stop(1, 0, 900));
    const StopRecords read = store.read();
    // Two stop records with one id are read as one stop, or a stop would be counted twice.
    QCOMPARE(read.stops.size(), size_t(1));
    QCOMPARE(read.stops[0].end, At.addSecs(900));
    QCOMPARE(read.stops[0].reason, QStringLiteral("Material"));
}

void TestStopStore::openStopRefused()
{
    const StopStore store(path(QStringLiteral("pilvo-stops.txt")));
    Stop open = stop(1, 0, 600);
    // A stop without an end is an open one; the store takes ended stops.
    open.end = {};
    QVERIFY_THROWS_EXCEPTION(Exception, store.appendStop(open));
    // The refusal has to come before the file is opened for writing, or an empty store would be
    // left behind.
    QVERIFY(!QFileInfo::exists(store.fileName()));
}

void TestStopStore::writtenFromAnotherThread()
{
    const StopStore store(path(QStringLiteral("pilvo-stops.txt")));
    QString failure;
    // An exception that leaves a thread's function ends the whole program, so the message is
    // carried out in a string and checked on the test's own thread.
    std::thread writer([&] {
        try {
            store.appendStop(stop(1, 0, 600));
            store.appendReason(stop(1, 0, 600).id, QStringLiteral("Material"), At.addSecs(700));
        } catch (const Exception &e) {
            failure = e.message();
        }
    });
    // Has to come before the checks: it makes the string safe to read, and a failed check would
    // otherwise leave the function with the thread still joinable, which ends the program.
    writer.join();
    QCOMPARE(failure, QString());
    QCOMPARE(reasonsOf(store.read()), QStringList{QStringLiteral("Material")});
}

void TestStopStore::cannotBeWritten_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a folder in its place") << "folder";
    QTest::newRow("a file in place of its folder") << "file as folder";
    QTest::newRow("missing folder") << "missing";
#ifdef Q_OS_UNIX
    QTest::newRow("read-only folder") << "read-only folder";
    QTest::newRow("FIFO") << "fifo";
#endif
    QTest::newRow("read-only store") << "read-only file";
}

// Each way of failing: the error names the file, nothing waits, and what
// was there stays as it was.
void TestStopStore::cannotBeWritten()
{
    QFETCH(QString, kind);
    QString name = path(QStringLiteral("pilvo-stops.txt"));
    // A complete record, so that the read-only store has contents whose bytes can be compared
    // afterwards.
    const QByteArray earlier = StopStore::stopRecord(stop(1, 0, 600));
    // Held by pointer so that the change of user can be ended before the results are looked at. On
    // an early return the destructor ends it.
    std::unique_ptr<Unprivileged> nobody;
    // To be called last in a case's setup: the files and permissions before it are made with the
    // rights of the user who runs the test. Root is not bound by permission bits, hence the change
    // of user.
    const auto becomeNobody = [&] {
        nobody = std::make_unique<Unprivileged>();
        return nobody->ok();
    };
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(name));
    } else if (kind == QLatin1String("file as folder")) {
        writeAll(path(QStringLiteral("plain")), "a file");
        name = path(QStringLiteral("plain/pilvo-stops.txt"));
    } else if (kind == QLatin1String("missing")) {
        name = path(QStringLiteral("gone/pilvo-stops.txt"));
    } else if (kind == QLatin1String("read-only folder")) {
        const QString folder = path(QStringLiteral("ro"));
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(QFile::setPermissions(folder, ReadOnlyFolder));
        // QTemporaryDir makes its folder for the owner alone. Without opening it, the other user
        // would fail here already and never reach the read-only folder being tested.
        QVERIFY(QFile::setPermissions(m_dir->path(), OpenFolder));
        if (!becomeNobody())
            QSKIP("permissions do not bind this user, and it cannot become nobody");
        name = folder + QStringLiteral("/pilvo-stops.txt");
    } else if (kind == QLatin1String("read-only file")) {
        writeAll(name, earlier);
        QVERIFY(QFile::setPermissions(name, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        QVERIFY(QFile::setPermissions(m_dir->path(), OpenFolder));
        if (!becomeNobody())
            QSKIP("permissions do not bind this user, and it cannot become nobody");
    }
#ifdef Q_OS_UNIX
    // Opening a FIFO for writing normally blocks until someone opens it for reading, and here
    // nobody does. The store must report an error instead of waiting.
    if (kind == QLatin1String("fifo"))
        QVERIFY(::mkfifo(QFile::encodeName(name).constData(), 0666) == 0);
    // Made for every kind, since its answer is asked for after the write whatever the kind was.
    testsupport::FifoRescue rescue(name);
#endif

    const StopStore store(name);
    // Stays empty if nothing is thrown, and the check of the prefix then fails.
    QString message;
    try {
        store.appendStop(stop(2, 0, 600));
    } catch (const Exception &e) {
        message = e.message();
    }
#ifdef Q_OS_UNIX
    QVERIFY2(!rescue.stop(), "waited for the other end of the FIFO");
#endif
    // Done before the files are looked at, so that the checks below do not run with the lesser
    // rights.
    nobody.reset();

    const QString prefix = QStringLiteral("Stops cannot be written to %1: ")
                               .arg(QDir::toNativeSeparators(QFileInfo(name).absoluteFilePath()));
    // The message must go on after the prefix, so an error without a cause fails too.
    QVERIFY2(message.startsWith(prefix) && message.size() > prefix.size(), qPrintable(message));
    // The read-only store must keep its bytes. In the other cases no regular file may appear at
    // the name: the folder is still a folder, and a missing parent has not been created. The FIFO
    // is left out of both checks.
    if (kind == QLatin1String("read-only file"))
        QCOMPARE(readAll(name), earlier);
    else if (kind != QLatin1String("fifo"))
        QVERIFY(!QFileInfo(name).isFile());
}

void TestStopStore::fullDiskLeavesNoPart()
{
#ifndef Q_OS_LINUX
    QSKIP("a small disk of its own is made on Linux only");
#else
    testsupport::SmallDisk disk;
    if (!disk.isValid())
        QSKIP(qPrintable(disk.why()));
    const StopStore store(disk.filePath(QStringLiteral("pilvo-stops.txt")));
    // Ten bytes short of a page, so that the next record fits only in part.
    QByteArray earlier;
    // The size so far serves as the start in seconds, so each record is a stop with a start, and
    // thus an id, of its own.
    while (earlier.size() < disk.pageSize())
        earlier += StopStore::stopRecord(stop(1, int(earlier.size()), int(earlier.size()) + 60));
    // Cuts after the last whole record that leaves the ten bytes free, so that no record is cut in
    // the middle.
    earlier = earlier.left(earlier.lastIndexOf('\n', disk.pageSize() - 10) + 1);
    // Fills the gap with one line of '#'. With a page of 4096 bytes and 4000 kept, 85 '#' and the
    // line feed bring the file to 4086. That line is no record, which is why the end of this test
    // looks for the later stop and not at damagedLines.
    earlier += QByteArray(disk.pageSize() - 10 - earlier.size() - 1, '#') + '\n';
    writeAll(store.fileName(), earlier);
    // With the free space used up, the ten bytes left in the file's last page are all that the
    // next record can get.
    QVERIFY(disk.fill());

    QString message;
    try {
        store.appendStop(stop(2, 0, 600, QStringLiteral("Breakdown")));
    } catch (const Exception &e) {
        message = e.message();
    }
    QCOMPARE(message, QStringLiteral("Stops cannot be written to %1: Disk full").arg(store.fileName()));
    // The bytes that did fit must be gone again, or the next record would be joined to a torn one.
    QCOMPARE(readAll(store.fileName()), earlier);

    // Gives the space back, to show that the same store object can write again after the failure.
    QVERIFY(QFile::remove(disk.filePath(QStringLiteral(".filler"))));
    const Stop later = stop(2, 0, 600, QStringLiteral("Breakdown"));
    store.appendStop(later);
    const StopRecords read = store.read();
    QVERIFY(std::any_of(read.stops.begin(), read.stops.end(), [&](const Stop &s) { return s == later; }));
#endif
}

void TestStopStore::damagedLines_data()
{
    QTest::addColumn<QByteArray>("line");
    // Without its line feed, since damagedLines() adds the line end itself.
    const QByteArray good = StopStore::stopRecord(stop(2, 0, 600)).chopped(1);
    // Replaces one tab-separated field of a good record, so each row has a single fault. The
    // fields by index: 0 kind, 1 id, 2 sign, 3 start, 4 end, 5 short or long, 6 reason.
    const auto with = [&](int field, const QByteArray &value) {
        QList<QByteArray> fields = good.split('\t');
        fields[field] = value;
        return fields.join('\t');
    };
    QTest::newRow("text") << QByteArray("not a record");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("unknown kind") << with(0, "halt");
    // Drops the last tab and the reason behind it, leaving six fields of seven. An empty reason
    // still needs its tab.
    QTest::newRow("a field short") << good.left(good.lastIndexOf('\t'));
    QTest::newRow("a field more") << good + "\textra";
    QTest::newRow("no id") << with(1, "");
    // Signs run from 1 to 4; this row and the next lie just outside.
    QTest::newRow("sign 0") << with(2, "0");
    QTest::newRow("sign 5") << with(2, "5");
    QTest::newRow("sign not a number") << with(2, "two");
    QTest::newRow("bad start") << with(3, "2024-13-05T06:00:00.000+01:00");
    // Without an offset the moment would depend on the time zone of the reader, so the line is
    // refused.
    QTest::newRow("a start without offset") << with(3, "2024-03-05T06:00:00.000");
    QTest::newRow("bad end") << with(4, "yesterday");
    QTest::newRow("end before start") << with(4, "2024-03-05T05:00:00.000+01:00");
    QTest::newRow("neither short nor long") << with(5, "brief");
    // In UTF-8 the byte E9 opens a sequence of three bytes, and the letter after it cannot
    // continue one.
    QTest::newRow("not UTF-8") << with(6, "Mat\xe9rial");
    // A reason record has four fields: kind, id, time and reason. Here the time is empty, in the
    // next row the id.
    QTest::newRow("reason without time") << QByteArray("reason\t") + Stop::idFor(2, At).toUtf8() + "\t\tMaterial";
    QTest::newRow("reason without id") << QByteArray("reason\t\t2024-03-05T06:00:00.000+01:00\tMaterial");
}

// The damaged line is counted with its number; the lines around it are read.
void TestStopStore::damagedLines()
{
    QFETCH(QByteArray, line);
    const StopStore store(path(QStringLiteral("pilvo-stops.txt")));
    const Stop first = stop(1, 0, 600);
    const Stop last = stop(3, 60, 900);
    writeAll(store.fileName(), StopStore::stopRecord(first) + line + "\r\n" + StopStore::stopRecord(last)
                                   + StopStore::reasonRecord(last.id, QStringLiteral("Material"), At.addSecs(1000)));
    const StopRecords read = store.read();
    // Line numbers start at 1, and a damaged line is counted once however many faults it has.
    QCOMPARE(read.damagedLines, std::vector<qsizetype>{2});
    QCOMPARE(read.stops.size(), size_t(2));
    QCOMPARE(read.stops[0].id, first.id);
    QCOMPARE(read.stops[1].id, last.id);
    QCOMPARE(read.stops[1].reason, QStringLiteral("Material"));
}

// A record cut short by a crash: left out while last, and the next record
// starts a line of its own after it.
void TestStopStore::lineCutByACrash()
{
    const StopStore store(path(QStringLiteral("pilvo-stops.txt")));
    const QByteArray whole = StopStore::stopRecord(stop(1, 0, 600));
    // The first 20 bytes of the second record, without a line feed, as an interrupted write leaves
    // them.
    writeAll(store.fileName(), whole + StopStore::stopRecord(stop(2, 0, 600)).left(20));
    StopRecords read = store.read();
    QCOMPARE(read.stops.size(), size_t(1));
    // A last line without its line feed is taken as unfinished: it gives no stop and is not
    // reported.
    QVERIFY(read.damagedLines.empty());

    // Appending has to end the torn line first. Written directly behind it, the new record would
    // become part of that line and be lost with it.
    store.appendStop(stop(3, 0, 600));
    read = store.read();
    QCOMPARE(read.stops.size(), size_t(2));
    QCOMPARE(read.stops[1].sign, 3);
    QCOMPARE(read.damagedLines, std::vector<qsizetype>{2});
}

QTEST_GUILESS_MAIN(TestStopStore)
#include "tst_stopstore.moc"
