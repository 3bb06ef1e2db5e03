// The sign table: a new sign and its shift starts.

#include "model/signtable.h"

#include <QTest>

namespace {

// Builds the 68-byte record of an untouched sign, 62 zero bytes and six more, which each sign of a
// fresh table must give back. The tests then put three start minutes into sign 0 and ask
// startsAt() whether a minute begins a shift.
QByteArray defaultRecord()
{
    return QByteArray(62, '\0') + QByteArray::fromHex("A005A005A005");
}

} // namespace

class TestSignTable : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void newSignDefaults();
    void getStartShift_data();
    void getStartShift();

private:
    SignTable m_signs{};
    void setStartMinutes(int sign, quint16 a, quint16 b, quint16 c);
};

void TestSignTable::init()
{
    // Runs before each data row too, so start minutes set by one row do not reach the next.
    m_signs = SignTable{};
}

void TestSignTable::cleanup() {}

void TestSignTable::setStartMinutes(int sign, quint16 a, quint16 b, quint16 c)
{
    m_signs[sign].config.startMinutes = {a, b, c};
}

void TestSignTable::newSignDefaults()
{
    for (const Sign &sign : m_signs) {
        QCOMPARE(sign.config.toRecord(), defaultRecord());
        // Each minute of the day, 0 to 1439, and one step outside at both ends.
        for (int t = -1; t <= 1440; ++t)
            QVERIFY(!sign.startsAt(t));
    }
}

void TestSignTable::getStartShift_data()
{
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("c");
    QTest::addColumn<int>("t");
    QTest::addColumn<bool>("fires");
    QTest::newRow("midnight") << 0 << 1440 << 1440 << 0 << true;
    QTest::newRow("1440 never") << 0 << 1440 << 1440 << 1440 << false;
    QTest::newRow("doubled slot") << 600 << 600 << 1440 << 600 << true;
    QTest::newRow("third slot") << 1440 << 1440 << 1439 << 1439 << true;
    // Slot and t are equal here, yet nothing fires: a match counts just below 1440.
    QTest::newRow("2000 from a file") << 2000 << 1440 << 1440 << 2000 << false;
    QTest::newRow("65535 from a file") << 65535 << 1440 << 1440 << 65535 << false;
    // As a quint16, -1 would become 65535 and match slot b; t must be compared as an int.
    QTest::newRow("negative t") << 0 << 65535 << 1440 << -1 << false;
    QTest::newRow("other minute") << 600 << 1440 << 1440 << 601 << false;
}

void TestSignTable::getStartShift()
{
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, c);
    QFETCH(int, t);
    QFETCH(bool, fires);
    setStartMinutes(0, quint16(a), quint16(b), quint16(c));
    QCOMPARE(m_signs[0].startsAt(t), fires);
}

QTEST_GUILESS_MAIN(TestSignTable)
#include "tst_signtable.moc"
