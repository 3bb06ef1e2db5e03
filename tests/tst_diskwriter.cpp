// The disk writer: lines in the order handed in, the shift lines of one
// hand-in in one pass with one sync per file, a line that cannot be
// written told as such, and a disk that hangs: nothing that hands lines in
// waits, and the bounded finish names what is not written. The slow disk
// is the writer's sync pause.

#include "model/diskwriter.h"
#include "model/journal.h"
#include "model/shiftlog.h"
#include "model/stopstore.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "tests/testsupport.h"

#include <atomic>
#include <memory>

using testsupport::readAll;

namespace {

const QDateTime At(QDate(2024, 3, 5), QTime(6, 0, 1));

ShiftJob job(int sign, const QString &file, int elapsed = 3600)
{
    ShiftJob j;
    j.entry.sign = sign;
    j.entry.at = At;
    j.entry.elapsedSeconds = elapsed;
    j.entry.startMinute = 360;
    j.logFile = file;
    return j;
}

// A disk whose syncs wait until the test lets them go, counting them.
struct HeldDisk
{
    QSemaphore entered;
    QSemaphore released;
    std::atomic<int> syncs{0};
    SyncPause pause()
    {
        return [this] {
            ++syncs;
            entered.release();
            released.acquire();
        };
    }
};

} // namespace

class TestDiskWriter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keepsTheOrder();
    void onePassOneSyncPerFile_data();
    void onePassOneSyncPerFile();
    void failedLineIsTold();
    void stopRecords();
    void hangingDiskHoldsNobody();

private:
    std::unique_ptr<testsupport::WorkFolder> m_floor;
};

void TestDiskWriter::init()
{
    m_floor = std::make_unique<testsupport::WorkFolder>();
    QVERIFY(m_floor->isValid());
}

void TestDiskWriter::cleanup()
{
    m_floor.reset();
}

// Journal lines and shift lines each in the order they came, told in it.
void TestDiskWriter::keepsTheOrder()
{
    DiskWriter writer;
    QSignalSpy journalled(&writer, &DiskWriter::journalLineWritten);
    QSignalSpy logged(&writer, &DiskWriter::shiftLineWritten);
    writer.start();
    QStringList expected;
    QByteArray log;
    for (int i = 0; i < 50; ++i) {
        const QDateTime at = At.addSecs(i);
        writer.writeJournal(at, QStringLiteral("message %1").arg(i));
        expected << EventJournal::line(at, QStringLiteral("message %1").arg(i));
        if (i % 10 == 0) {
            writer.writeShiftLines({job(i % 4, QStringLiteral("shift.csv"), i)});
            log += ShiftLog::line(job(i % 4, QStringLiteral("shift.csv"), i).entry).toLocal8Bit();
        }
    }
    QTRY_VERIFY(testsupport::settled(writer));
    QVERIFY(writer.finish(5000).isEmpty());
    QByteArray journal;
    QStringList told;
    for (const QList<QVariant> &args : journalled) {
        told << args.at(0).toString();
        journal += args.at(0).toString().toUtf8() + EventJournal::lineEnd();
    }
    QCOMPARE(told, expected);
    QCOMPARE(readAll(writer.journal().fileName()), journal);
    QCOMPARE(readAll(QStringLiteral("shift.csv")), log);
    QList<int> signs;
    for (const QList<QVariant> &args : logged)
        signs << args.at(0).value<ShiftEntry>().sign;
    QCOMPARE(signs, (QList<int>{0, 2, 0, 2, 0}));
}

void TestDiskWriter::onePassOneSyncPerFile_data()
{
    QTest::addColumn<QStringList>("files"); // one shift line each, handed in together
    QTest::addColumn<int>("syncs");
    QTest::newRow("one sign") << QStringList{"shift.csv"} << 1;
    QTest::newRow("two signs, one log") << QStringList{"shift.csv", "shift.csv"} << 1;
    QTest::newRow("four signs, one log") << QStringList{"shift.csv", "shift.csv", "shift.csv", "shift.csv"} << 1;
    QTest::newRow("two logs") << QStringList{"a.csv", "b.csv", "a.csv"} << 2;
}

// The signs of one minute wait for one sync of their log, not one each.
void TestDiskWriter::onePassOneSyncPerFile()
{
    QFETCH(QStringList, files);
    QFETCH(int, syncs);

    HeldDisk disk;
    DiskWriter writer;
    writer.setSyncPause(disk.pause());
    QSignalSpy logged(&writer, &DiskWriter::shiftLineWritten);
    writer.start();
    QList<ShiftJob> jobs;
    for (int b = 0; b < files.size(); ++b)
        jobs << job(b, files[b]);
    writer.writeShiftLines(jobs);
    disk.released.release(100);
    QTRY_VERIFY(testsupport::settled(writer));
    QCOMPARE(disk.syncs.load(), syncs);
    QCOMPARE(logged.size(), files.size());
    for (const QString &file : files)
        QCOMPARE(readAll(file).count('\n'), files.count(file));
}

// A log that cannot be written: each of its lines told with the reason, the
// file left as it was; another log of the same pass goes in.
void TestDiskWriter::failedLineIsTold()
{
    QVERIFY(QDir().mkdir(QStringLiteral("logs")));
    DiskWriter writer;
    QSignalSpy failed(&writer, &DiskWriter::shiftLineFailed);
    QSignalSpy logged(&writer, &DiskWriter::shiftLineWritten);
    writer.start();
    writer.writeShiftLines(
        {job(1, QStringLiteral("logs")), job(2, QStringLiteral("logs")), job(3, QStringLiteral("shift.csv"))});
    QTRY_VERIFY(testsupport::settled(writer));
    QCOMPARE(failed.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(failed[i][0].value<ShiftEntry>().sign, i + 1);
        QCOMPARE(failed[i][1].toString(), QStringLiteral("logs"));
        QCOMPARE(failed[i][2].toString(), QStringLiteral("File access denied"));
    }
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged[0][0].value<ShiftEntry>().sign, 3);
}

// The stop store's records in the order handed in, a reason after its
// stop; a store that cannot be written told with the store's message, and
// the other store of the pass written.
void TestDiskWriter::stopRecords()
{
    QVERIFY(QDir().mkdir(QStringLiteral("stops")));
    DiskWriter writer;
    QSignalSpy written(&writer, &DiskWriter::stopRecordWritten);
    QSignalSpy failed(&writer, &DiskWriter::stopRecordFailed);
    writer.start();
    const QString store = QStringLiteral("pilvo-stops.txt");
    Stop reasoned = testsupport::stop(2, 0, 300);
    reasoned.reason = QStringLiteral("Material");
    writer.writeStopRecord({testsupport::stop(2, 0, 300), {}, store});
    writer.writeStopRecord({testsupport::stop(2, 0, 300), {}, QStringLiteral("stops")});
    writer.writeStopRecord({reasoned, At.addSecs(400), store});
    writer.writeStopRecord({testsupport::stop(3, 10, 20), {}, store});
    QTRY_VERIFY(testsupport::settled(writer));
    QCOMPARE(written.size(), 3);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed[0][0].value<StopJob>().storeFile, QStringLiteral("stops"));
    QVERIFY2(failed[0][1].toString().startsWith(QStringLiteral("Stops cannot be written to")),
             qPrintable(failed[0][1].toString()));
    const StopRecords records = StopStore(store).read();
    QCOMPARE(records.stops.size(), size_t(2));
    QCOMPARE(records.stops[0], reasoned);
    QCOMPARE(records.stops[1], testsupport::stop(3, 10, 20));
}

// While a sync hangs, lines are still taken at once and the event loop
// runs; the finish waits its bound and names every line not on the disk;
// once the disk comes back, they go in.
void TestDiskWriter::hangingDiskHoldsNobody()
{
    HeldDisk disk;
    auto writer = std::make_unique<DiskWriter>();
    writer->setSyncPause(disk.pause());
    writer->start();
    writer->writeShiftLines({job(0, QStringLiteral("shift.csv"))});
    QVERIFY(disk.entered.tryAcquire(1, 10000)); // the writer is in the sync
    // Not waiting: the sync is held until the test lets it go.
    writer->writeJournal(At, QStringLiteral("while it hangs"));
    writer->writeShiftLines({job(1, QStringLiteral("shift.csv"))});
    bool ticked = false;
    QTimer::singleShot(0, this, [&] { ticked = true; });
    QTRY_VERIFY(ticked);
    QVERIFY(!writer->isIdle());

    const QStringList left = writer->finish(100);
    QCOMPARE(left.size(), 3);
    QVERIFY2(left[0].startsWith(QStringLiteral("shift log shift.csv: 1,")), qPrintable(left[0]));
    QVERIFY2(left[1].startsWith(QStringLiteral("shift log shift.csv: 2,")), qPrintable(left[1]));
    QVERIFY2(left[2].startsWith(QStringLiteral("journal: ")) && left[2].endsWith(QStringLiteral(" while it hangs")),
             qPrintable(left[2]));
    // Taken no more once finishing.
    writer->writeJournal(At, QStringLiteral("too late"));

    disk.released.release(100);
    QVERIFY(writer->finish(10000).isEmpty());
    writer.reset();
    QCOMPARE(readAll(QStringLiteral("shift.csv")).count('\n'), 2);
    QVERIFY(!readAll(QStringLiteral("pilvo-journal.txt")).contains("too late"));
}

QTEST_MAIN(TestDiskWriter)
#include "tst_diskwriter.moc"
