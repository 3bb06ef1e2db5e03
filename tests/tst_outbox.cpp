// The outbox file: what waits is read back after a restart in its order,
// acknowledged messages stay out, a record that never went in whole is
// passed over, the bound drops the oldest, and rewriting keeps the order.

#include "model/errors.h"
#include "model/outbox.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestOutbox : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void survivesARestart_data();
    void survivesARestart();
    void boundDropsTheOldest();
    void longRunsStaySmall();
    void refusesALineBreak();
    void unreadableIsAnError();

private:
    QString file() const { return m_folder->filePath(Outbox::FileName); }
    std::unique_ptr<QTemporaryDir> m_folder;
};

namespace {

QList<QByteArray> listOf(const std::deque<QByteArray> &d)
{
    return QList<QByteArray>(d.begin(), d.end());
}

} // namespace

void TestOutbox::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

void TestOutbox::survivesARestart_data()
{
    QTest::addColumn<QList<QByteArray>>("appended");
    QTest::addColumn<int>("acknowledged");
    QTest::addColumn<QByteArray>("torn"); // a last record without its line end
    QTest::addColumn<QList<QByteArray>>("waiting");

    const QList<QByteArray> three{R"({"n":1})", R"({"n":2})", R"({"n":3})"};
    QTest::newRow("none acknowledged") << three << 0 << QByteArray() << three;
    QTest::newRow("the first acknowledged") << three << 1 << QByteArray() << three.mid(1);
    QTest::newRow("all acknowledged") << three << 3 << QByteArray() << QList<QByteArray>{};
    QTest::newRow("a torn message") << three << 0 << QByteArray(R"(+{"n":4)") << three;
    QTest::newRow("a torn acknowledgement") << three << 0 << QByteArray("-2") << three;
    QTest::newRow("nothing yet") << QList<QByteArray>{} << 0 << QByteArray() << QList<QByteArray>{};
}

void TestOutbox::survivesARestart()
{
    QFETCH(QList<QByteArray>, appended);
    QFETCH(int, acknowledged);
    QFETCH(QByteArray, torn);
    {
        Outbox box(file());
        box.load();
        for (const QByteArray &m : appended)
            QVERIFY(!box.append(m));
        box.removeFirst(acknowledged);
    }
    if (!torn.isEmpty()) {
        QFile f(file());
        QVERIFY(f.open(QIODevice::Append));
        f.write(torn);
    }
    QFETCH(QList<QByteArray>, waiting);
    QCOMPARE(listOf(Outbox::read(file())), waiting);
    Outbox again(file());
    again.load();
    QCOMPARE(listOf(again.messages()), waiting);
    // The next message follows on a line of its own, after the torn one.
    again.append("next");
    QCOMPARE(listOf(Outbox::read(file())), waiting + QList<QByteArray>{"next"});
}

void TestOutbox::boundDropsTheOldest()
{
    Outbox box(file(), 3);
    box.load();
    for (const QByteArray m : {"1", "2", "3"})
        QVERIFY(!box.append(m));
    QCOMPARE(box.append("4"), std::optional<QByteArray>("1"));
    QCOMPARE(box.append("5"), std::optional<QByteArray>("2"));
    QCOMPARE(listOf(box.messages()), (QList<QByteArray>{"3", "4", "5"}));
    QCOMPARE(listOf(Outbox::read(file())), (QList<QByteArray>{"3", "4", "5"}));
    // A smaller bound at the next start keeps the newest.
    Outbox smaller(file(), 2);
    smaller.load();
    QCOMPARE(listOf(smaller.messages()), (QList<QByteArray>{"4", "5"}));
}

// Many messages through: the file is written anew now and then, and holds
// what waits, in order, and not much more.
void TestOutbox::longRunsStaySmall()
{
    Outbox box(file());
    box.load();
    QList<QByteArray> waiting;
    for (int i = 0; i < 2000; ++i) {
        const QByteArray m = QByteArray::number(i);
        box.append(m);
        waiting << m;
        if (i % 3 == 2) {
            box.removeFirst(2);
            waiting.remove(0, 2);
        }
    }
    QCOMPARE(listOf(box.messages()), waiting);
    QCOMPARE(listOf(Outbox::read(file())), waiting);
    qint64 bytes = 0;
    for (const QByteArray &m : waiting)
        bytes += m.size() + 2;
    QVERIFY2(QFile(file()).size() <= 3 * bytes + 64 * 8, qPrintable(QString::number(QFile(file()).size())));
}

void TestOutbox::refusesALineBreak()
{
    Outbox box(file());
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, box.append("two\nlines"));
    QVERIFY(box.messages().empty());
}

void TestOutbox::unreadableIsAnError()
{
    // A folder where the file should be is no outbox.
    QVERIFY(QDir(m_folder->path()).mkdir(Outbox::FileName));
    Outbox box(file());
    QVERIFY_THROWS_EXCEPTION(EInOutError, box.load());
    QVERIFY_THROWS_EXCEPTION(EInOutError, box.append("x"));
}

QTEST_GUILESS_MAIN(TestOutbox)
#include "tst_outbox.moc"
