// The published stop: its fields read back as JSON, the reason null where
// there is none, and text that needs escaping kept whole.

#include "model/stopmessage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

namespace {

// Turns one stop into its published JSON and reads that back with Qt's parser, so most checks
// concern values rather than the exact bytes. The fixed offset of one hour keeps the expected
// start text the same in whatever time zone the test runs.
const QDateTime At(QDate(2024, 3, 5), QTime(6, 0, 5), QTimeZone(3600));

} // namespace

class TestStopMessage : public QObject
{
    Q_OBJECT

private slots:
    void fields_data();
    void fields();
};

void TestStopMessage::fields_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("seconds");
    QTest::newRow("with a reason") << QStringLiteral("Press A") << QStringLiteral("Tooling: Tool change") << 715;
    QTest::newRow("no reason, no name") << QString() << QString() << 30;
    // Quotes, a backslash and U+2028 must survive the round trip unchanged.
    QTest::newRow("text to escape") << QStringLiteral("Säge \"2\"\\") << QStringLiteral("Line\u2028break {}") << 4000;
}

void TestStopMessage::fields()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QFETCH(int, seconds);
    // The short flag follows from the row: 30 seconds gives a short stop, 715 and 4000 do not.
    // With 715 the end is 06:12:00.
    const Stop stop{Stop::idFor(2, At), 2, At, At.addSecs(seconds), seconds < 60, reason};
    const QByteArray bytes = stopMessage(stop, name);
    // The message has to stay on a single line.
    QVERIFY(!bytes.contains('\n'));

    QJsonParseError error;
    const QJsonObject read = QJsonDocument::fromJson(bytes, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    // QJsonObject sorts its keys, so this checks which fields exist, not their order in the bytes.
    QCOMPARE(read.keys(), (QStringList{QStringLiteral("duration_s"), QStringLiteral("end"), QStringLiteral("name"),
                                       QStringLiteral("reason"), QStringLiteral("sign"), QStringLiteral("start")}));
    QCOMPARE(read.value(QStringLiteral("sign")).toInt(), 2);
    QCOMPARE(read.value(QStringLiteral("name")).toString(), name);
    QCOMPARE(read.value(QStringLiteral("start")).toString(), QStringLiteral("2024-03-05T06:00:05+01:00"));
    // Compared as a moment, where the start above is compared as text.
    QCOMPARE(QDateTime::fromString(read.value(QStringLiteral("end")).toString(), Qt::ISODate), stop.end);
    QCOMPARE(read.value(QStringLiteral("duration_s")).toInt(), seconds);
    if (reason.isEmpty())
        QVERIFY(read.value(QStringLiteral("reason")).isNull());
    else
        QCOMPARE(read.value(QStringLiteral("reason")).toString(), reason);
}

QTEST_APPLESS_MAIN(TestStopMessage)
#include "tst_stopmessage.moc"
