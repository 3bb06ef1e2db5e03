// The shift log read on a thread of its own: what it hands on, in order and
// off the asking thread, and a reader given up in the middle of a read.

#include "model/historyreader.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray Line = "1,2024-03-05,06:00:00,\"08:00:00\",\"00:30:00\"\n";

void append(const QString &name, const QByteArray &bytes)
{
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Append));
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace

class TestHistoryReader : public QObject
{
    Q_OBJECT

private slots:
    void handsOnWhatItRead();
    void disposedWhileReading();
};

void TestHistoryReader::handsOnWhatItRead()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("shifts.csv"));
    append(name, Line + "bad\n");
    std::atomic<QThread *> readOn = nullptr;
    auto history = std::make_unique<ShiftHistory>(name, QLocale::c());
    history->setReadObserver([&](qint64, qint64) { readOn = QThread::currentThread(); });
    auto *reader = new HistoryReader(std::move(history));
    // Taken on this thread, as the window takes them.
    QObject receiver;
    std::vector<HistoryUpdate> done;
    connect(reader, &HistoryReader::readDone, &receiver,
            [&](const std::shared_ptr<HistoryUpdate> &update) { done.push_back(*update); });
    reader->start();

    reader->requestRead();
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), size_t(1), 10000);
    QVERIFY(readOn != QThread::currentThread());
    auto update = done.front();
    done.clear();
    QVERIFY(update.afresh);
    QCOMPARE(update.added.size(), size_t(1));
    QCOMPARE(update.unread, std::vector<int>{2});

    append(name, Line);
    reader->requestRead();
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), size_t(1), 10000);
    update = done.front();
    QVERIFY(!update.afresh);
    QCOMPARE(update.added.size(), size_t(1));
    QCOMPARE(update.added[0].lineNumber, 3);

    QPointer<HistoryReader> gone(reader);
    HistoryReader::dispose(reader);
    QVERIFY(gone.isNull());
}

// The window's side never waits for the read: the reader ends after the
// chunk it reads, hands on nothing more, and deletes itself.
void TestHistoryReader::disposedWhileReading()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("shifts.csv"));
    {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(qint64(16) << 20));
    }
    QSemaphore inRead;
    QSemaphore goOn;
    auto history = std::make_unique<ShiftHistory>(name, QLocale::c());
    history->setReadObserver([&](qint64 offset, qint64) {
        if (offset == 0) {
            inRead.release();
            goOn.acquire();
        }
    });
    auto *reader = new HistoryReader(std::move(history));
    QObject receiver;
    int done = 0;
    connect(reader, &HistoryReader::readDone, &receiver, [&] { ++done; });
    reader->start();
    reader->requestRead();
    inRead.acquire();
    QPointer<HistoryReader> gone(reader);
    HistoryReader::dispose(reader);
    QVERIFY(!gone.isNull());
    goOn.release();
    QTRY_VERIFY_WITH_TIMEOUT(gone.isNull(), 10000);
    QCOMPARE(done, 0);
}

QTEST_GUILESS_MAIN(TestHistoryReader)
#include "tst_historyreader.moc"
