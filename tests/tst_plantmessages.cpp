// The sign and shift messages as the broker gets them: every field, the
// names escaped, the moments in local time with their offset.

#include "model/plantmessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

// Builds signs and shift entries by hand, turns them into messages and parses the bytes back with
// QJsonDocument, so the checks go field by field and do not depend on key order or spacing. Every
// moment carries a fixed offset from UTC, which keeps the expected texts the same in whatever time
// zone the machine runs. The time format is checked on its own, and the last test compares
// PlantSign values without building a message. The tests share no state.
class TestPlantMessages : public QObject
{
    Q_OBJECT

private slots:
    void isoTime_data();
    void isoTime();
    void sign_data();
    void sign();
    void shift_data();
    void shift();
    void unchangedButTheMoment();
};

void TestPlantMessages::isoTime_data()
{
    QTest::addColumn<QDateTime>("at");
    QTest::addColumn<QString>("text");
    const QDate day(2027, 1, 3);
    QTest::newRow("an hour east") << QDateTime(day, QTime(6, 0), QTimeZone(3600)) << "2027-01-03T06:00:00+01:00";
    QTest::newRow("UTC is +00:00, not Z")
        << QDateTime(day, QTime(6, 0, 5), QTimeZone(0)) << "2027-01-03T06:00:05+00:00";
    // The offset is in seconds: -(10800 + 1800) = -12600, which is three and a half hours west, so
    // -03:30.
    QTest::newRow("west, with minutes") << QDateTime(day, QTime(23, 59, 59), QTimeZone(-(3 * 3600 + 1800)))
                                        << "2027-01-03T23:59:59-03:30";
    // Cut, not rounded: 999 ms past 06:00:00 stays 06:00:00 and does not become 06:00:01.
    QTest::newRow("milliseconds dropped")
        << QDateTime(day, QTime(6, 0, 0, 999), QTimeZone(7200)) << "2027-01-03T06:00:00+02:00";
}

void TestPlantMessages::isoTime()
{
    QFETCH(QDateTime, at);
    QTEST(PlantMessages::isoTime(at), "text");
}

void TestPlantMessages::sign_data()
{
    QTest::addColumn<bool>("configured");
    QTest::addColumn<QString>("name");
    QTest::newRow("configured") << true << "Press 1";
    // The name holds quotes, a backslash and a line break, which JSON must escape, and <, > and &,
    // which it need not; all have to come back unchanged.
    QTest::newRow("a name to escape") << true << "Line \"A\" \\ 2\n<b>&";
    QTest::newRow("not configured") << false << "";
}

void TestPlantMessages::sign()
{
    QFETCH(bool, configured);
    QFETCH(QString, name);
    PlantSign s;
    s.sign = 3;
    s.name = name;
    s.configured = configured;
    // A sign that is not configured keeps its default values here; the checks below expect no
    // elapsed time in its message.
    if (configured) {
        s.elapsedSeconds = 3600;
        s.downtimeSeconds = 125;
        s.state = QStringLiteral("running");
        s.devices << PlantDevice{QStringLiteral("elapsed"), QStringLiteral("10.0.0.5:4001"),
                                 QStringLiteral("connected"), true}
                  << PlantDevice{QStringLiteral("downtime"), QStringLiteral("10.0.0.6:4001"), QStringLiteral("gave-up"),
                                 false};
    }
    const QByteArray bytes = PlantMessages::signMessage(s, QDateTime(QDate(2027, 1, 3), QTime(6, 0), QTimeZone(3600)));
    QVERIFY(!bytes.contains('\n')); // one line, whatever the name
    QJsonParseError error;
    // A failed parse gives an empty object, whose missing numbers read as 0, so the error is
    // checked before any field.
    const QJsonObject o = QJsonDocument::fromJson(bytes, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(o.value("sign").toInt(), 3);
    QCOMPARE(o.value("name").toString(), name);
    QCOMPARE(o.value("configured").toBool(), configured);
    QCOMPARE(o.value("at").toString(), QStringLiteral("2027-01-03T06:00:00+01:00"));
    if (!configured) {
        QVERIFY(o.value("devices").toArray().isEmpty());
        // Asked with contains, because toInt would give 0 for a missing key as well as for a real
        // zero.
        QVERIFY(!o.contains("elapsed_s"));
        return;
    }
    QCOMPARE(o.value("elapsed_s").toInt(), 3600);
    QCOMPARE(o.value("downtime_s").toInt(), 125);
    QCOMPARE(o.value("state").toString(), QStringLiteral("running"));
    const QJsonArray devices = o.value("devices").toArray();
    QCOMPARE(devices.size(), 2);
    // Comparing whole objects also fails on a key too many, not just on a wrong or missing one.
    QCOMPARE(devices[0].toObject(), (QJsonObject{{"channel", "elapsed"},
                                                 {"address", "10.0.0.5:4001"},
                                                 {"phase", "connected"},
                                                 {"live", true}}));
    QCOMPARE(devices[1].toObject(), (QJsonObject{{"channel", "downtime"},
                                                 {"address", "10.0.0.6:4001"},
                                                 {"phase", "gave-up"},
                                                 {"live", false}}));
}

void TestPlantMessages::shift_data()
{
    // Minutes since midnight: 6 * 60 = 360 gives 06:00, and 22 * 60 + 5 = 1325 gives 22:05.
    // Without a value the start is null.
    QTest::addColumn<std::optional<int>>("startMinute");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QJsonValue>("start");
    QTest::newRow("a start time") << std::optional<int>(6 * 60) << "start" << QJsonValue("06:00");
    QTest::newRow("late in the day") << std::optional<int>(22 * 60 + 5) << "start" << QJsonValue("22:05");
    QTest::newRow("Reset Now") << std::optional<int>() << "reset-now" << QJsonValue(QJsonValue::Null);
}

void TestPlantMessages::shift()
{
    QFETCH(std::optional<int>, startMinute);
    // The first value is the sign's index from 0, so 1 here comes out as sign 2.
    const ShiftEntry entry{1,
                           QStringLiteral("Hall \"B\""),
                           QDateTime(QDate(2027, 1, 3), QTime(6, 0, 1), QTimeZone(3600)),
                           28800,
                           600,
                           startMinute};
    const QJsonObject o = QJsonDocument::fromJson(PlantMessages::shiftMessage(entry)).object();
    QCOMPARE(o.value("sign").toInt(), 2); // counted from 1
    QCOMPARE(o.value("name").toString(), QStringLiteral("Hall \"B\""));
    QCOMPARE(o.value("at").toString(), QStringLiteral("2027-01-03T06:00:01+01:00"));
    QCOMPARE(o.value("elapsed_s").toInt(), 28800);
    QCOMPARE(o.value("downtime_s").toInt(), 600);
    QTEST(o.value("source").toString(), "source");
    // With no start minute the key is still there and holds null; a missing key would read as
    // undefined, which is a different value.
    QVERIFY(o.contains("start"));
    QTEST(o.value("start"), "start");
}

// What decides a new message: anything but the moment.
void TestPlantMessages::unchangedButTheMoment()
{
    PlantSign a;
    a.configured = true;
    a.devices << PlantDevice{QStringLiteral("elapsed"), QStringLiteral("h:1"), QStringLiteral("connected"), true};
    PlantSign b = a;
    QVERIFY(a == b);
    // A change inside one device is enough to make the signs differ, so the comparison reaches
    // into the list.
    b.devices[0].live = false;
    QVERIFY(!(a == b));
    // Back to an equal copy before each change, so that each inequality comes from one field
    // alone.
    b = a;
    b.elapsedSeconds = 1;
    QVERIFY(!(a == b));
    b = a;
    b.name = QStringLiteral("x");
    QVERIFY(!(a == b));
}

QTEST_GUILESS_MAIN(TestPlantMessages)
#include "tst_plantmessages.moc"
