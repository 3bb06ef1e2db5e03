// The plant link against a real Mosquitto, read back by a real subscriber:
// what goes out and how (retained, QoS), the clean end's "offline", the
// outbox over an outage and over a restart, a full outbox, TLS with a
// trusted and an untrusted certificate, a refused login.

#include "link/plantlink.h"
#include "model/outbox.h"
#include "mosquittoprocess.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using mqtttest::MosquittoProcess;
using mqtttest::Subscriber;

class TestPlantLink : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void publishes_data();
    void publishes();
    void retainedForLateSubscribers();
    void cleanEndSaysOffline();
    void outageKeepsShiftsInOrder();
    void restartSendsTheOutbox();
    void fullOutboxDropsTheOldest();
    void tls_data();
    void tls();
    void refusedLogin();
    void silentBrokerHoldsUpNothing();

private:
    PlantSettings settings(const QString &id, quint16 port) const;
    std::unique_ptr<PlantLink> link(const PlantSettings &s, const PlantTiming &timing = fast()) const;
    static PlantTiming fast()
    {
        PlantTiming t;
        t.firstRetryMs = 50;
        t.longestRetryMs = 200;
        return t;
    }
    static bool waitConnected(PlantLink &link);

    std::unique_ptr<QTemporaryDir> m_folder;
};

void TestPlantLink::init()
{
    MQTT_REQUIRE_BROKER();
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

PlantSettings TestPlantLink::settings(const QString &id, quint16 port) const
{
    PlantSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.monitorId = id;
    return s;
}

std::unique_ptr<PlantLink> TestPlantLink::link(const PlantSettings &s, const PlantTiming &timing) const
{
    auto l = std::make_unique<PlantLink>(s, m_folder->filePath(Outbox::FileName), timing);
    return l;
}

bool TestPlantLink::waitConnected(PlantLink &link)
{
    return QTest::qWaitFor([&] { return link.state().kind == PlantLinkState::Connected; }, 10000);
}

void TestPlantLink::publishes_data()
{
    QTest::addColumn<QString>("leaf");
    QTest::addColumn<bool>("retained");
    QTest::addColumn<int>("qos");
    QTest::addColumn<QByteArray>("payload");

    QTest::newRow("status") << "status" << true << 1 << QByteArray("online");
    QTest::newRow("a sign") << "sign/2" << true << 1 << QByteArray(R"({"sign":2,"name":"Press \"A\""})");
    QTest::newRow("a shift") << "shift" << false << 1 << QByteArray(R"({"sign":1,"source":"start"})");
    QTest::newRow("a stop") << "stop" << false << 1 << QByteArray(R"({"sign":2,"reason":"Material"})");
    QTest::newRow("a journal line") << "journal" << false << 0
                                    << QByteArray("2027-01-03T06:00:00+01:00 Reset Event for SB#0");
}

// Each kind of message arrives as it was handed in, retained or not, at
// its QoS (the subscriber asks for 1, so it gets the publisher's own).
void TestPlantLink::publishes()
{
    QFETCH(QString, leaf);
    QFETCH(bool, retained);
    QFETCH(int, qos);
    QFETCH(QByteArray, payload);

    MosquittoProcess broker;
    QVERIFY(broker.start());
    Subscriber sub;
    QVERIFY(sub.start(broker));
    auto l = link(settings(QStringLiteral("m1"), broker.port()));
    QSignalSpy acknowledged(l.get(), &PlantLink::shiftsAcknowledged);
    l->start();
    QVERIFY(waitConnected(*l));
    if (leaf == u"sign/2")
        l->publishSign(2, payload);
    else if (leaf == u"shift")
        l->publishShift(payload);
    else if (leaf == u"stop")
        l->publishStop(payload);
    else if (leaf == u"journal")
        l->publishJournal(QString::fromUtf8(payload));

    const QString topic = QStringLiteral("pilvo/m1/") + leaf;
    QTRY_VERIFY_WITH_TIMEOUT(!sub.on(topic).isEmpty(), 10000);
    const mqtttest::Message m = sub.on(topic).first();
    QCOMPARE(m.payload, payload);
    // A subscriber that is there when it goes out gets it as live, not retained.
    QCOMPARE(m.retained, false);
    QCOMPARE(m.qos, qos);
    if (leaf == u"shift" || leaf == u"stop") {
        // Acknowledged, it is out of the outbox.
        QTRY_COMPARE_WITH_TIMEOUT(acknowledged.size(), 1, 10000);
        QVERIFY(Outbox::read(m_folder->filePath(Outbox::FileName)).empty());
    }
    Q_UNUSED(retained);
}

void TestPlantLink::retainedForLateSubscribers()
{
    MosquittoProcess broker;
    QVERIFY(broker.start());
    auto l = link(settings(QStringLiteral("m1"), broker.port()));
    l->start();
    QVERIFY(waitConnected(*l));
    l->publishSign(1, "first");
    l->publishSign(1, "second"); // only the latest is kept
    l->publishSign(4, "four");
    l->publishShift("a shift");
    l->publishJournal(QStringLiteral("a line"));
    {
        Subscriber early;
        QVERIFY(early.start(broker));
        QTRY_VERIFY_WITH_TIMEOUT(!early.on(QStringLiteral("pilvo/m1/sign/4")).isEmpty(), 10000);
    }
    Subscriber late;
    QVERIFY(late.start(broker));
    QTRY_COMPARE_WITH_TIMEOUT(late.last(QStringLiteral("pilvo/m1/sign/4")), QByteArray("four"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(late.last(QStringLiteral("pilvo/m1/sign/1")), QByteArray("second"), 10000);
    QCOMPARE(late.last(QStringLiteral("pilvo/m1/status")), QByteArray("online"));
    for (const mqtttest::Message &m : late.messages())
        QVERIFY2(m.retained, qPrintable(m.topic)); // nothing else is kept for newcomers
    QVERIFY(late.on(QStringLiteral("pilvo/m1/shift")).isEmpty());
    QVERIFY(late.on(QStringLiteral("pilvo/m1/journal")).isEmpty());
}

void TestPlantLink::cleanEndSaysOffline()
{
    MosquittoProcess broker;
    QVERIFY(broker.start());
    Subscriber sub;
    QVERIFY(sub.start(broker));
    auto l = link(settings(QStringLiteral("m1"), broker.port()));
    l->start();
    QVERIFY(waitConnected(*l));
    QTRY_COMPARE_WITH_TIMEOUT(sub.last(QStringLiteral("pilvo/m1/status")), QByteArray("online"), 10000);
    l.reset();
    QTRY_COMPARE_WITH_TIMEOUT(sub.last(QStringLiteral("pilvo/m1/status")), QByteArray("offline"), 10000);
    // And kept so for those who come later.
    Subscriber late;
    QVERIFY(late.start(broker));
    QTRY_COMPARE_WITH_TIMEOUT(late.last(QStringLiteral("pilvo/m1/status")), QByteArray("offline"), 10000);
}

// The broker goes away with the link up; the shifts handed in meanwhile
// wait in the outbox and arrive once each, in their order, when it is
// back. The list is told of the loss and of the return, once each.
void TestPlantLink::outageKeepsShiftsInOrder()
{
    MosquittoProcess broker;
    MosquittoProcess::Options options;
    options.persistent = true;
    QVERIFY(broker.start(options));
    Subscriber sub(QStringLiteral("pilvo/#"), true);
    QVERIFY(sub.start(broker));
    auto l = link(settings(QStringLiteral("m1"), broker.port()));
    QSignalSpy messages(l.get(), &PlantLink::messageAdded);
    l->start();
    QVERIFY(waitConnected(*l));
    l->publishShift("1");
    QTRY_COMPARE_WITH_TIMEOUT(sub.on(QStringLiteral("pilvo/m1/shift")).size(), 1, 10000);

    broker.stop();
    QTRY_COMPARE_WITH_TIMEOUT(l->state().kind, PlantLinkState::Reconnecting, 10000);
    const QDateTime since = l->state().since;
    for (const QByteArray m : {"2", "3", "4"})
        l->publishShift(m);
    // On the disk while the broker is away.
    QTRY_COMPARE_WITH_TIMEOUT(Outbox::read(m_folder->filePath(Outbox::FileName)).size(), std::size_t(3), 10000);

    QVERIFY(broker.restart());
    QVERIFY(waitConnected(*l));
    Q_UNUSED(since);
    QTRY_COMPARE_WITH_TIMEOUT(sub.on(QStringLiteral("pilvo/m1/shift")).size(), 4, 20000);
    QStringList got;
    for (const mqtttest::Message &m : sub.on(QStringLiteral("pilvo/m1/shift")))
        got << QString::fromUtf8(m.payload);
    QCOMPARE(got, (QStringList{"1", "2", "3", "4"}));

    QStringList texts;
    for (const QList<QVariant> &m : messages)
        texts << m.at(1).toString();
    QCOMPARE(texts.filter(QStringLiteral("Broker link lost")).size(), 1);
    QCOMPARE(texts.filter(QStringLiteral("Broker link back")).size(), 1);
}

// A monitor that ends while the broker is away leaves its shifts and stops
// in the outbox; the next one sends them first, in their order and each on
// its topic, then its own.
void TestPlantLink::restartSendsTheOutbox()
{
    MosquittoProcess broker;
    QVERIFY(broker.start());
    const quint16 port = broker.port();
    broker.stop();
    {
        auto away = link(settings(QStringLiteral("m1"), port));
        away->start();
        away->publishShift("1");
        away->publishStop(R"({"sign":1})");
        away->publishShift("2");
        away->publishShift("3");
    } // ends before anything could go out
    QCOMPARE(Outbox::read(m_folder->filePath(Outbox::FileName)).size(), std::size_t(4));

    QVERIFY(broker.restart());
    Subscriber sub;
    QVERIFY(sub.start(broker));
    auto l = link(settings(QStringLiteral("m1"), port));
    l->start();
    l->publishShift("4");
    QTRY_COMPARE_WITH_TIMEOUT(sub.on(QStringLiteral("pilvo/m1/shift")).size(), 4, 20000);
    QStringList got;
    for (const mqtttest::Message &m : sub.on(QStringLiteral("pilvo/m1/shift")))
        got << QString::fromUtf8(m.payload);
    QCOMPARE(got, (QStringList{"1", "2", "3", "4"}));
    QCOMPARE(sub.on(QStringLiteral("pilvo/m1/stop")).size(), 1);
    QCOMPARE(sub.on(QStringLiteral("pilvo/m1/stop")).first().payload, QByteArray(R"({"sign":1})"));
    QTRY_VERIFY_WITH_TIMEOUT(Outbox::read(m_folder->filePath(Outbox::FileName)).empty(), 10000);
}

// More shifts than the outbox holds while the broker is away: the oldest
// are dropped, each with a line, and after a restart the rest go out.
void TestPlantLink::fullOutboxDropsTheOldest()
{
    MosquittoProcess broker;
    QVERIFY(broker.start());
    const quint16 port = broker.port();
    broker.stop();
    PlantTiming small = fast();
    small.outboxCapacity = 3;
    {
        auto away = link(settings(QStringLiteral("m1"), port), small);
        QSignalSpy messages(away.get(), &PlantLink::messageAdded);
        away->start();
        for (const QByteArray m : {"1", "2", "3", "4", "5"})
            away->publishShift(m);
        const auto dropped = [&] {
            QStringList texts;
            for (const QList<QVariant> &m : messages) {
                if (m.at(1).toString().startsWith(QLatin1String("Plant outbox full")))
                    texts << m.at(1).toString();
            }
            return texts;
        };
        QTRY_COMPARE_WITH_TIMEOUT(dropped().size(), 2, 10000);
        QCOMPARE(dropped(), (QStringList{"Plant outbox full: the oldest shift message dropped: 1",
                                         "Plant outbox full: the oldest shift message dropped: 2"}));
    }
    QVERIFY(broker.restart());
    Subscriber sub;
    QVERIFY(sub.start(broker));
    auto l = link(settings(QStringLiteral("m1"), port), small);
    l->start();
    QTRY_COMPARE_WITH_TIMEOUT(sub.on(QStringLiteral("pilvo/m1/shift")).size(), 3, 20000);
    QStringList got;
    for (const mqtttest::Message &m : sub.on(QStringLiteral("pilvo/m1/shift")))
        got << QString::fromUtf8(m.payload);
    QCOMPARE(got, (QStringList{"3", "4", "5"}));
}

void TestPlantLink::tls_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::newRow("its own certificate") << true;
    QTest::newRow("another certificate") << false;
}

// The broker's certificate is checked against ca_file: the one it has
// connects and publishes; any other is refused and nothing goes out.
void TestPlantLink::tls()
{
    QFETCH(bool, trusted);
    const QString folder = m_folder->path();
    QVERIFY(mqtttest::makeCertificate(folder, QStringLiteral("broker")));
    QVERIFY(mqtttest::makeCertificate(folder, QStringLiteral("stranger")));
    MosquittoProcess broker;
    MosquittoProcess::Options options;
    options.certFile = m_folder->filePath(QStringLiteral("broker.pem"));
    options.keyFile = m_folder->filePath(QStringLiteral("broker.key"));
    QVERIFY(broker.start(options));
    Subscriber sub;
    QVERIFY(sub.start(broker));

    PlantSettings s = settings(QStringLiteral("m1"), broker.tlsPort());
    s.host = QStringLiteral("localhost");
    s.tls = true;
    s.caFile = m_folder->filePath(trusted ? QStringLiteral("broker.pem") : QStringLiteral("stranger.pem"));
    auto l = link(s);
    QSignalSpy messages(l.get(), &PlantLink::messageAdded);
    l->start();
    if (trusted) {
        QVERIFY(waitConnected(*l));
        l->publishSign(1, "over TLS");
        QTRY_COMPARE_WITH_TIMEOUT(sub.last(QStringLiteral("pilvo/m1/sign/1")), QByteArray("over TLS"), 10000);
        QCOMPARE(sub.last(QStringLiteral("pilvo/m1/status")), QByteArray("online"));
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(l->state().kind, PlantLinkState::Untrusted, 10000);
    QCOMPARE(l->state().text(), QStringLiteral("Broker certificate not trusted"));
    QTRY_VERIFY_WITH_TIMEOUT(!messages.isEmpty(), 10000);
    QVERIFY2(messages.first().at(1).toString().startsWith(QLatin1String("Broker certificate not trusted: localhost:")
                                                          + QString::number(broker.tlsPort())),
             qPrintable(messages.first().at(1).toString()));
    // Nothing of it reached the broker: it never got past the handshake.
    QVERIFY(!broker.log().contains(QLatin1String("as pilvo-m1")));
    QVERIFY(sub.messages().isEmpty());
}

// A broker that wants a login refuses a wrong password, and says why; the
// right one connects. The password is in no message.
void TestPlantLink::refusedLogin()
{
    const QString passwords = m_folder->filePath(QStringLiteral("passwords"));
    QProcess passwd;
    passwd.start(QStringLiteral("mosquitto_passwd"), {"-b", "-c", passwords, "pilvo", "s3cret-word"});
    QVERIFY(passwd.waitForFinished(30000));
    QCOMPARE(passwd.exitCode(), 0);
    MosquittoProcess broker;
    MosquittoProcess::Options options;
    options.passwordFile = passwords;
    QVERIFY(broker.start(options));

    PlantSettings s = settings(QStringLiteral("m1"), broker.port());
    s.username = QStringLiteral("pilvo");
    s.password = QStringLiteral("wrong-word");
    auto wrong = link(s);
    QSignalSpy messages(wrong.get(), &PlantLink::messageAdded);
    wrong->start();
    QTRY_COMPARE_WITH_TIMEOUT(wrong->state().kind, PlantLinkState::Refused, 10000);
    QCOMPARE(wrong->state().text(), QStringLiteral("Broker refused: Connection Refused: not authorised."));
    QTRY_VERIFY_WITH_TIMEOUT(!messages.isEmpty(), 10000);
    wrong.reset();
    for (const QList<QVariant> &m : messages) {
        QVERIFY(!m.at(1).toString().contains(QLatin1String("wrong-word")));
        QVERIFY(!m.at(1).toString().contains(QLatin1String("not trusted")));
    }

    s.password = QStringLiteral("s3cret-word");
    s.monitorId = QStringLiteral("m2");
    auto right = link(s);
    right->start();
    QVERIFY(waitConnected(*right));
}

// A "broker" that takes the connection and never answers it: the shifts
// still go into the outbox, and stay there over the end.
void TestPlantLink::silentBrokerHoldsUpNothing()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    silent.pauseAccepting(); // the system's backlog takes the connection; nobody reads it
    auto l = link(settings(QStringLiteral("m1"), silent.serverPort()));
    l->start();
    l->publishShift("1");
    l->publishShift("2");
    QTRY_COMPARE_WITH_TIMEOUT(Outbox::read(m_folder->filePath(Outbox::FileName)).size(), std::size_t(2), 10000);
    QVERIFY(l->state().kind != PlantLinkState::Connected);
    l.reset();
    QCOMPARE(Outbox::read(m_folder->filePath(Outbox::FileName)).size(), std::size_t(2));
}

QTEST_GUILESS_MAIN(TestPlantLink)
#include "tst_plantlink.moc"
