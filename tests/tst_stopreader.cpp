// The stop store read and its reasons written on a thread of its own: what
// it hands on and in which order, a reason given before a read shown by it,
// a store that cannot be read or written, and a reader given up with a
// reason still queued, which is written all the same.

#include "model/stopreader.h"
#include "tests/testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using testsupport::stop;

class TestStopReader : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void readsAndGives();
    void unchangedReadsNothing();
    void cannotBeUsed();
    void disposedWithAReasonQueued();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_workingFolder;
    QString m_store;
};

void TestStopReader::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_workingFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    m_store = m_dir->filePath(QString::fromLatin1(StopStore::DefaultFileName));
}

void TestStopReader::cleanup()
{
    QDir::setCurrent(m_workingFolder);
    m_dir.reset();
}

// Reasons given are written in order before the read asked with them, and
// the reasons file of the working folder comes with each reading.
void TestStopReader::readsAndGives()
{
    const StopStore store(m_store);
    store.appendStop(stop(1, 0, 600));
    store.appendStop(stop(2, 60, 900));
    testsupport::writeAll(QString::fromLatin1(StopReasonsFileName), "Material\nBreakdown\n");
    auto *reader = new StopReader(m_store);
    QObject receiver;
    std::vector<StopReading> done;
    connect(reader, &StopReader::readDone, &receiver,
            [&](const std::shared_ptr<StopReading> &reading) { done.push_back(*reading); });
    reader->start();
    reader->requestRead();
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), size_t(1), 10000);
    QCOMPARE(done[0].error, QString());
    QCOMPARE(done[0].records.stops, (std::vector<Stop>{stop(1, 0, 600), stop(2, 60, 900)}));
    QVERIFY(done[0].reasons.list);
    QCOMPARE(done[0].reasons.list->reasons.size(), size_t(2));

    const QString id = stop(2, 60, 900).id;
    reader->giveReason(id, QStringLiteral("Material"), testsupport::stopsFrom().addSecs(1000));
    reader->giveReason(id, QStringLiteral("Breakdown"), testsupport::stopsFrom().addSecs(1100));
    // A read may come between the two; the last one follows both.
    QTRY_COMPARE_WITH_TIMEOUT(done.back().records.stops.at(1).reason, QStringLiteral("Breakdown"), 10000);
    QCOMPARE(store.read().stops.at(1).reason, QStringLiteral("Breakdown"));

    QPointer<StopReader> gone(reader);
    StopReader::dispose(reader);
    QTRY_VERIFY(gone.isNull());
}

// A read of files that did not change hands on that alone; one that grew,
// or a reasons file that came, is read again.
void TestStopReader::unchangedReadsNothing()
{
    const StopStore store(m_store);
    store.appendStop(stop(1, 0, 600));
    auto *reader = new StopReader(m_store);
    QObject receiver;
    std::vector<StopReading> done;
    connect(reader, &StopReader::readDone, &receiver,
            [&](const std::shared_ptr<StopReading> &reading) { done.push_back(*reading); });
    reader->start();
    const auto readOnce = [&] {
        const size_t before = done.size();
        reader->requestRead();
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), before + 1, 10000);
    };
    readOnce();
    QVERIFY(!done.back().unchanged);
    readOnce();
    QVERIFY(done.back().unchanged);
    QVERIFY(done.back().records.stops.empty());
    store.appendStop(stop(2, 0, 600));
    readOnce();
    QVERIFY(!done.back().unchanged);
    QCOMPARE(done.back().records.stops.size(), size_t(2));
    testsupport::writeAll(QString::fromLatin1(StopReasonsFileName), "Material\n");
    readOnce();
    QVERIFY(!done.back().unchanged);
    QVERIFY(done.back().reasons.list);
    StopReader::dispose(reader);
}

// A store that is a folder: the reading says why, keeping no stops, and a
// reason given comes back as a failure naming the file.
void TestStopReader::cannotBeUsed()
{
    QVERIFY(QDir().mkdir(m_store));
    auto *reader = new StopReader(m_store);
    QSignalSpy failed(reader, &StopReader::reasonFailed);
    QObject receiver;
    std::vector<StopReading> done;
    connect(reader, &StopReader::readDone, &receiver,
            [&](const std::shared_ptr<StopReading> &reading) { done.push_back(*reading); });
    reader->start();
    reader->giveReason(QStringLiteral("1@x"), QStringLiteral("Material"), testsupport::stopsFrom());
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), size_t(1), 10000);
    const QString file = QDir::toNativeSeparators(m_store);
    QVERIFY2(done[0].error.contains(file), qPrintable(done[0].error));
    QVERIFY(done[0].records.stops.empty());
    // Without a reasons file: no list and nothing to say.
    QVERIFY(!done[0].reasons.list);
    QVERIFY(!done[0].reasons.message);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed[0][0].toString(), QStringLiteral("1@x"));
    QVERIFY2(failed[0][1].toString().startsWith(QStringLiteral("Stops cannot be written to %1").arg(file)),
             qPrintable(failed[0][1].toString()));
    StopReader::dispose(reader);
}

// Given up at once, the reader still writes the reason given before and
// deletes itself.
void TestStopReader::disposedWithAReasonQueued()
{
    const StopStore store(m_store);
    store.appendStop(stop(1, 0, 600));
    auto *reader = new StopReader(m_store);
    QPointer<StopReader> gone(reader);
    reader->start();
    reader->giveReason(stop(1, 0, 600).id, QStringLiteral("Material"), testsupport::stopsFrom().addSecs(700));
    StopReader::dispose(reader);
    QTRY_VERIFY_WITH_TIMEOUT(gone.isNull(), 10000);
    QCOMPARE(store.read().stops.at(0).reason, QStringLiteral("Material"));
}

QTEST_GUILESS_MAIN(TestStopReader)
#include "tst_stopreader.moc"
