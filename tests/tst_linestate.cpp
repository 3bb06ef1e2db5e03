// A line's state from its two readings second by second: advancing,
// standing, silent, resets, and the seconds before a change shows.

#include "model/linestate.h"

#include <QTest>

Q_DECLARE_METATYPE(LineState)

namespace {

const QDateTime Start(QDate(2024, 3, 5), QTime(13, 0));

// One device's readings, a character a second: '+' it advanced a second,
// '=' it stood, '.' no live reading (it stands meanwhile), '0' a reset.
std::optional<qint32> step(QChar c, qint32 &value)
{
    switch (c.unicode()) {
    case '+':
        return ++value;
    case '0':
        return value = 0;
    case '.':
        return std::nullopt;
    }
    return value;
}

QChar letterOf(LineState state)
{
    switch (state) {
    case LineState::Running:
        return u'R';
    case LineState::Down:
        return u'D';
    case LineState::Stopped:
        return u'S';
    case LineState::Unknown:
        break;
    }
    return u'U';
}

} // namespace

class TestLineState : public QObject
{
    Q_OBJECT

private slots:
    void states_data();
    void states();
    void downSeconds();
    void names();
};

// The states a second at a time ('R'unning, 'D'own, 'S'topped, 'U'nknown),
// and for every second Down when it started, in seconds from the first.
void TestLineState::states_data()
{
    QTest::addColumn<QString>("elapsed");
    QTest::addColumn<QString>("downtime");
    QTest::addColumn<QString>("states");
    QTest::addColumn<int>("downStart");

    QTest::newRow("running") << "+++++++"
                             << "======="
                             << "UUUURRR" << -1;
    QTest::newRow("down, the Elapsed device on") << "+++++++"
                                                 << "+++++++"
                                                 << "UUUUDDD" << 0;
    QTest::newRow("down, the Elapsed device standing") << "======="
                                                       << "+++++++"
                                                       << "UUUUDDD" << 0;
    QTest::newRow("stopped") << "======"
                             << "======"
                             << "UUUSSS" << -1;
    QTest::newRow("down and running again") << "++++++++++++++++"
                                            << "=====++++++====="
                                            << "UUUURRRRDDDDDRRR" << 4;
    QTest::newRow("down, then stopped") << "++++++++++======"
                                        << "=====+++++======"
                                        << "UUUURRRRDDDDSSSS" << 4;
    QTest::newRow("one advance is no stop") << "++++++++++++"
                                            << "=====+======"
                                            << "UUUURRRRRRRR" << -1;
    QTest::newRow("stopped, then running") << "=====+++++"
                                           << "=========="
                                           << "UUUSSSSSRR" << -1;
    QTest::newRow("silent Elapsed device") << "++++++.+++++"
                                           << "============"
                                           << "UUUURRURRRRR" << -1;
    // Once back, the Downtime device has to stand a while again.
    QTest::newRow("silent Downtime device") << "++++++++++++"
                                            << "=====...===="
                                            << "UUUURUUUUUUR" << -1;
    QTest::newRow("never read") << "...."
                                << "...."
                                << "UUUU" << -1;
    QTest::newRow("shift start while down") << "++++++++++0+++++"
                                            << "=====+++++0+++++"
                                            << "UUUURRRRDDDDDDDD" << 4;
    QTest::newRow("shift start while running") << "++++++0+++++"
                                               << "======0====="
                                               << "UUUURRRRRRRR" << -1;
    // Back after a silence in which it went on: it began as many seconds
    // before it was read as it went on, but after it was last read.
    QTest::newRow("down while unread") << "++++++++++++"
                                       << "=====...++++"
                                       << "UUUURUUUUUUD" << 7;
}

void TestLineState::states()
{
    QFETCH(QString, elapsed);
    QFETCH(QString, downtime);
    QFETCH(QString, states);
    QFETCH(int, downStart);
    QCOMPARE(elapsed.size(), states.size());
    QCOMPARE(downtime.size(), states.size());

    LineTracker tracker;
    qint32 elapsedValue = 3600;
    qint32 downtimeValue = 600;
    QString seen;
    for (int t = 0; t < states.size(); ++t) {
        const QDateTime now = Start.addSecs(t);
        const LineReading reading{step(elapsed[t], elapsedValue), step(downtime[t], downtimeValue)};
        const LineStatus &status = tracker.update(now, reading);
        seen += letterOf(status.state);
        if (status.state == LineState::Down)
            QCOMPARE(status.downSince, Start.addSecs(downStart));
        else
            QVERIFY(!status.downSince.isValid());
        QCOMPARE(&tracker.status(), &status);
    }
    QCOMPARE(seen, states);
}

void TestLineState::downSeconds()
{
    const LineStatus down{LineState::Down, Start};
    QCOMPARE(down.downSeconds(Start.addSecs(7 * 60 + 5)), 425);
    QCOMPARE(down.downSeconds(Start.addSecs(-5)), 0); // the clock went back
    QCOMPARE((LineStatus{LineState::Running, {}}).downSeconds(Start.addSecs(60)), 0);
}

void TestLineState::names()
{
    QCOMPARE(lineStateName(LineState::Running), QStringLiteral("Running"));
    QCOMPARE(lineStateName(LineState::Down), QStringLiteral("Down"));
    QCOMPARE(lineStateName(LineState::Stopped), QStringLiteral("Stopped"));
    QCOMPARE(lineStateName(LineState::Unknown), QStringLiteral("Unknown"));
}

QTEST_APPLESS_MAIN(TestLineState)
#include "tst_linestate.moc"
