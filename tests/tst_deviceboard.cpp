// The device board: readings and silence, owed resets taken and given
// back, the kinds of reply, calls out of range, and a snapshot that is
// taken whole while workers store.

#include "link/deviceboard.h"

#include <QTest>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace {

// A step on sign 1's Downtime device: "read N", "silent", "request",
// "take", "give back".
void play(DeviceBoard &board, const QString &step)
{
    if (step.startsWith(u"read "))
        board.storeReading(1, 1, step.mid(5).toInt());
    else if (step == u"silent")
        board.storeReading(1, 1, std::nullopt);
    else if (step == u"request")
        board.requestResets(1);
    else if (step == u"take")
        board.takeReset(1, 1);
    else if (step == u"give back")
        board.giveBackReset(1, 1);
    else
        QFAIL(qPrintable(QStringLiteral("no step ") + step));
}

} // namespace

Q_DECLARE_METATYPE(DeviceBoard::Reply)

class TestDeviceBoard : public QObject
{
    Q_OBJECT

private slots:
    void rules_data();
    void rules();
    void resetTaken();
    void outOfRange();
    void snapshotIsWhole();
};

void TestDeviceBoard::rules_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<bool>("resetOwed");
    QTest::addColumn<DeviceBoard::Reply>("reply");

    using R = DeviceBoard::Reply;
    QTest::newRow("nothing yet") << QStringList{} << 0 << false << R::None;
    QTest::newRow("a reading") << QStringList{"read 5405"} << 5405 << false << R::Answered;
    QTest::newRow("the last reading counts") << QStringList{"read 5", "read 7"} << 7 << false << R::Answered;
    // No reply is not a reading: the last one stays, and the device is silent.
    QTest::newRow("silence keeps the reading") << QStringList{"read 5405", "silent"} << 5405 << false << R::Silent;
    // From a device that has never answered, an empty reply is 0, as 000000.
    QTest::newRow("silent from the first") << QStringList{"silent"} << 0 << false << R::Answered;
    QTest::newRow("answered after silence") << QStringList{"read 5", "silent", "read 6"} << 6 << false << R::Answered;
    QTest::newRow("a reset requested") << QStringList{"read 99", "request"} << 99 << true << R::Answered;
    // Taken for sending, the time from before is over.
    QTest::newRow("a reset taken") << QStringList{"read 99", "request", "take"} << 0 << false << R::Answered;
    QTest::newRow("a reset given back") << QStringList{"read 99", "request", "take", "give back"} << 0 << true
                                        << R::Answered;
    QTest::newRow("silence after a reset logs 0")
        << QStringList{"read 99", "request", "take", "silent"} << 0 << false << R::Silent;
    QTest::newRow("two requests, one reset") << QStringList{"request", "request", "take"} << 0 << false << R::None;
}

void TestDeviceBoard::rules()
{
    QFETCH(QStringList, steps);
    QFETCH(int, seconds);
    QFETCH(bool, resetOwed);
    QFETCH(DeviceBoard::Reply, reply);

    DeviceBoard board;
    for (const QString &step : steps)
        play(board, step);
    const BoardSnapshot s = board.snapshot();
    QCOMPARE(s.signs[1][1].seconds, seconds);
    QCOMPARE(s.signs[1][1].resetOwed, resetOwed);
    QCOMPARE(board.takeReply(1, 1), reply);
    QCOMPARE(board.takeReply(1, 1), DeviceBoard::Reply::None); // taken once
    // Only that device changed, and for a reset its sign's other one.
    BoardSnapshot others = s;
    others.signs[1][1] = {};
    if (steps.contains(QStringLiteral("request")))
        others.signs[1][0].resetOwed = false;
    QCOMPARE(others, BoardSnapshot{});
}

// Each reset is taken once per channel; the other channel's stays owed.
void TestDeviceBoard::resetTaken()
{
    DeviceBoard board;
    board.requestResets(2);
    QVERIFY(board.takeReset(2, 1));
    QVERIFY(!board.takeReset(2, 1));
    QVERIFY(board.snapshot().signs[2][0].resetOwed);
    QVERIFY(board.takeReset(2, 0));
    QVERIFY(!board.takeReset(2, 0));
    board.giveBackReset(2, 0);
    QVERIFY(!board.snapshot().signs[2][1].resetOwed);
    QVERIFY(board.takeReset(2, 0));
}

void TestDeviceBoard::outOfRange()
{
    DeviceBoard board;
    for (const auto &[sign, channel] : {std::pair{4, 0}, {-1, 0}, {0, 2}, {0, -1}}) {
        board.storeReading(sign, channel, 5);
        board.giveBackReset(sign, channel);
        QVERIFY(!board.takeReset(sign, channel));
        QCOMPARE(board.takeReply(sign, channel), DeviceBoard::Reply::None);
    }
    board.requestResets(4);
    board.requestResets(-1);
    QCOMPARE(board.snapshot(), BoardSnapshot{});
}

// Eight workers store, a round at a time, while snapshots are taken: each
// device of a snapshot shows the round in flight or the one before, never
// an older or a torn value, and once every worker has stored a round, one
// snapshot shows it in all eight. Under ThreadSanitizer (the tsan preset)
// any copy outside the board's locks is a report.
void TestDeviceBoard::snapshotIsWhole()
{
    DeviceBoard board;
    constexpr int Rounds = 2000;
    std::atomic<int> round{0};
    std::atomic<int> stored{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int slot = 0; slot < 8; ++slot) {
        workers.emplace_back([&, slot] {
            int done = 0;
            while (!stop) {
                const int r = round.load();
                if (r == done)
                    continue;
                board.storeReading(slot / 2, slot % 2, r);
                done = r;
                ++stored;
            }
        });
    }
    bool whole = true;
    for (int r = 1; r <= Rounds && whole; ++r) {
        round = r;
        // While the workers store round r, a snapshot holds r - 1 or r in each.
        const BoardSnapshot mid = board.snapshot();
        for (const SignSnapshot &sign : mid.signs) {
            for (const DeviceSnapshot &d : sign)
                whole = whole && (d.seconds == r || d.seconds == r - 1);
        }
        while (stored < 8 * r)
            std::this_thread::yield();
        // Between rounds, every device of one snapshot shows the same round.
        const BoardSnapshot after = board.snapshot();
        for (const SignSnapshot &sign : after.signs) {
            for (const DeviceSnapshot &d : sign)
                whole = whole && d.seconds == r;
        }
    }
    stop = true;
    for (std::thread &t : workers)
        t.join();
    QVERIFY(whole);
}

QTEST_GUILESS_MAIN(TestDeviceBoard)
#include "tst_deviceboard.moc"
