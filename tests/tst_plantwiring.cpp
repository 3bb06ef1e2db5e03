// The plant link over a real monitor against a real Mosquitto, the signs
// played by the simulator: the retained state of each sign and the shift
// messages read back by a real subscriber; a broker away over a shift
// start; the Last Will of a monitor that is killed; settings that cannot
// be used, each with its message and nothing published.

#include "app/application.h"
#include "app/plantwiring.h"
#include "link/linksupervisor.h"
#include "model/outbox.h"
#include "model/plantsettings.h"
#include "model/timetext.h"
#include "ui/brokerpanel.h"
#include "ui/filenameedit.h"
#include "ui/floorstops.h"
#include "ui/mainwindow.h"
#include "app/monitor.h"
#include "tests/childprocess.h"
#include "tests/mosquittoprocess.h"
#include "tests/signsimprocess.h"
#include "tests/testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using mqtttest::MosquittoProcess;
using mqtttest::Subscriber;
using testsupport::TestFloor;

namespace {

// The first retry comes after 50 ms and no wait is longer than 300 ms, so a link finds a restarted
// broker well within the 10 to 20 seconds the tests allow. Other timings keep their defaults.
PlantTiming fastPlant()
{
    PlantTiming t;
    t.firstRetryMs = 50;
    t.longestRetryMs = 300;
    return t;
}

// Bytes that are not a JSON object, empty ones included, give an empty object. Its values read as
// 0, false or an empty text, so a condition polled too early is merely not met yet.
QJsonObject json(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// The file is flushed and closed as f goes out of scope, so it is complete once the call returns.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace

// Every test gets a floor of its own from init() but makes its monitor itself, because settings
// file, sign names and spies have to be in place at different moments before the PlantWiring is
// built.
class TestPlantWiring : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void publishesTheFloor();
    void stopsPublished();
    void brokerAwayOverAShiftStart();
    void lastWillOfAKilledMonitor();
    void unusableSettingsPublishNothing_data();
    void unusableSettingsPublishNothing();

private:
    void makeMonitor();
    void settingsFor(const MosquittoProcess &broker, const QString &id);
    QString logFile() const { return m_floor->filePath(QStringLiteral("shift.csv")); }
    // Sign's event for its start at minute, as the tick raises it.
    void raiseStart(int sign, int minute, const BoardSnapshot &readings)
    {
        // The minute counts from midnight: 840 is split into 14 and 0, so the clock is asked at
        // 14:00, exactly the start just set. The readings come from the caller, who can thus
        // choose the times that are logged.
        m_floor->signs[sign].config.startMinutes[0] = quint16(minute);
        m_monitor->shiftClock().check(QTime(minute / 60, minute % 60), logFile(), readings);
    }

    // Declared before the monitor, which is built on this floor's signs, so that it is destroyed
    // after it.
    std::unique_ptr<TestFloor> m_floor;
    std::unique_ptr<Monitor> m_monitor;
};

void TestPlantWiring::init()
{
    MQTT_REQUIRE_BROKER();
    // A new temporary folder for each test and data row, so no ini, outbox or shift log from an
    // earlier one is picked up.
    m_floor = std::make_unique<TestFloor>();
    QVERIFY(m_floor->isValid());
}

void TestPlantWiring::cleanup()
{
    // The monitor goes first, as it was built on the signs the floor owns. A test's PlantWiring is
    // a local and has already gone by now, also when the test failed halfway.
    m_monitor.reset();
    m_floor.reset();
}

void TestPlantWiring::makeMonitor()
{
    m_monitor = std::make_unique<Monitor>(m_floor->signs, testsupport::fastLinkTiming());
    // The window is given the same path that raiseStart() and resetNow() are passed, inside the
    // floor's temporary folder, so the log lines land where the tests read them.
    testsupport::control<FilenameEdit>(&m_monitor->window(), QStringLiteral("csvFileEdit"))->setText(logFile());
}

// The port is known once the broker runs, so call this after broker.start(), and before the
// PlantWiring is made, which reads the file as it is built.
void TestPlantWiring::settingsFor(const MosquittoProcess &broker, const QString &id)
{
    writeFile(m_floor->filePath(QLatin1String(PlantSettingsFile::FileName)),
              QStringLiteral("[broker]\nhost=127.0.0.1\nport=%1\n[monitor]\nid=%2\n")
                  .arg(broker.port())
                  .arg(id)
                  .toUtf8());
}

// An ended stop and a reason given later, each on pilvo/<id>/stop as the
// broker took them at QoS 1, with the sign's name and the stop's times.
void TestPlantWiring::stopsPublished()
{
    MosquittoProcess broker;
    QVERIFY(broker.start());
    Subscriber sub;
    // Subscribed before the monitor exists, so the counts of messages below leave out none that
    // was sent early.
    QVERIFY(sub.start(broker));
    settingsFor(broker, QStringLiteral("desk1"));
    makeMonitor();
    m_floor->signs[1].name = QStringLiteral("Press B");
    PlantWiring plant(*m_monitor, m_floor->path(), std::nullopt, fastPlant());
    // The link is null when the settings are refused, as unusableSettingsPublishNothing() shows;
    // stop here before the rest waits for messages that cannot come.
    QVERIFY(plant.link());

    FloorStops &stops = m_monitor->window().floorStops();
    // A fixed offset of one hour, so the expected +01:00 does not depend on the time zone of the
    // machine.
    const QDateTime from(QDate(2024, 3, 5), QTime(6, 0, 5), QTimeZone(3600));
    // The stop is noticed 3 seconds after it began. The message has to carry the beginning,
    // 06:00:05, and not the moment of this update.
    stops.update(1, from.addSecs(3), {LineState::Down, from});
    // 715 seconds are 11 min 55 s, which takes 06:00:05 to 06:12:00, the end expected below.
    stops.update(1, from.addSecs(715), {LineState::Running, {}});
    const QString topic = QStringLiteral("pilvo/desk1/stop");
    // Waiting for the first message before the reason is given makes sure there are two, one
    // without and one with it, in a known order.
    QTRY_COMPARE_WITH_TIMEOUT(sub.on(topic).size(), 1, 10000);
    // Messages and stop ids count signs from 1, the calls on FloorStops from 0: index 1 is sign 2.
    const QString id = Stop::idFor(2, from);
    // Given 800 seconds after the start, 85 after the end. The second message still has to show
    // the end and the 715 seconds of the stop itself.
    QVERIFY(stops.giveReason(1, id, QStringLiteral("Material"), from.addSecs(800)));
    QTRY_COMPARE_WITH_TIMEOUT(sub.on(topic).size(), 2, 10000);

    const QList<mqtttest::Message> told = sub.on(topic);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject o = json(told[i].payload);
        QCOMPARE(o.value("sign").toInt(), 2);
        QCOMPARE(o.value("name").toString(), QStringLiteral("Press B"));
        QCOMPARE(o.value("start").toString(), QStringLiteral("2024-03-05T06:00:05+01:00"));
        QCOMPARE(o.value("end").toString(), QStringLiteral("2024-03-05T06:12:00+01:00"));
        QCOMPARE(o.value("duration_s").toInt(), 715);
        QCOMPARE(told[i].qos, 1);
    }
    // isNull() is false for a missing key, so this also demands that "reason" is in the message,
    // as an explicit null.
    QVERIFY(json(told[0].payload).value("reason").isNull());
    QCOMPARE(json(told[1].payload).value("reason").toString(), QStringLiteral("Material"));
    // Acknowledged, the outbox keeps neither.
    QTRY_VERIFY_WITH_TIMEOUT(Outbox::read(m_floor->filePath(Outbox::FileName)).empty(), 10000);
    QVERIFY(sub.on(QStringLiteral("pilvo/desk1/shift")).isEmpty());
}

// Connected to two devices of sign 1: its state shows both live with
// their times, the three signs without devices once as not configured;
// "Reset Now" gives one shift message with the line's times.
void TestPlantWiring::publishesTheFloor()
{
    MosquittoProcess broker;
    QVERIFY(broker.start());
    Subscriber sub;
    QVERIFY(sub.start(broker));
    SignSimProcess sim;
    QVERIFY(sim.start({QStringLiteral("start=3600"), QStringLiteral("start=125")}));
    settingsFor(broker, QStringLiteral("desk1"));

    makeMonitor();
    // The quotes in the name would break the JSON if it were put together without escaping.
    m_floor->signs[0].name = QStringLiteral("Press \"A\"");
    m_floor->signs[0].config.setAddress(0, sim.address(0));
    m_floor->signs[0].config.setAddress(1, sim.address(1));
    PlantWiring plant(*m_monitor, m_floor->path(), std::nullopt, fastPlant());
    QVERIFY(plant.link());
    auto *panel = testsupport::control<QLabel>(&m_monitor->window(), QStringLiteral("statusPanel2"));
    QVERIFY(panel);
    m_monitor->window().connectClicked();

    const QString sign1 = QStringLiteral("pilvo/desk1/sign/1");
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // The macro evaluates the lambda anew on each poll, so it looks at the latest state
            // each time. The size is tested first, which keeps d[0] and d[1] within the array. The
            // times are compared with >= because the simulated devices count on from 3600 and 125.
            const QJsonObject o = json(sub.last(sign1));
            const QJsonArray d = o.value("devices").toArray();
            return d.size() == 2 && d[0].toObject().value("live").toBool() && d[1].toObject().value("live").toBool()
                && o.value("elapsed_s").toInt() >= 3600 && o.value("downtime_s").toInt() >= 125;
        }(),
        20000);
    const QJsonObject o = json(sub.last(sign1));
    QCOMPARE(o.value("sign").toInt(), 1);
    QCOMPARE(o.value("name").toString(), QStringLiteral("Press \"A\""));
    QCOMPARE(o.value("configured").toBool(), true);
    QCOMPARE(o.value("state").toString(), QStringLiteral("unknown"));
    const QJsonArray devices = o.value("devices").toArray();
    QCOMPARE(devices[0].toObject().value("channel").toString(), QStringLiteral("elapsed"));
    QCOMPARE(devices[0].toObject().value("address").toString(), sim.address(0));
    QCOMPARE(devices[0].toObject().value("phase").toString(), QStringLiteral("connected"));
    QCOMPARE(devices[1].toObject().value("channel").toString(), QStringLiteral("downtime"));
    QCOMPARE(devices[1].toObject().value("address").toString(), sim.address(1));
    QCOMPARE(sub.last(QStringLiteral("pilvo/desk1/status")), QByteArray("online"));
    QCOMPARE(panel->text(), QStringLiteral("Broker connected"));
    for (int n = 2; n <= 4; ++n) {
        const QList<mqtttest::Message> others = sub.on(QStringLiteral("pilvo/desk1/sign/%1").arg(n));
        // Nothing changes on these signs while sign 1 is updated, so a second message would mean
        // that unchanged states are sent again.
        QCOMPARE(others.size(), 1);
        const QJsonObject other = json(others.first().payload);
        QCOMPARE(other.value("configured").toBool(), false);
        QVERIFY(other.value("devices").toArray().isEmpty());
    }
    // At most one message a second for a sign whose times run on.
    const QList<mqtttest::Message> updates = sub.on(sign1);
    // Two messages with the same "at" fall together in the set: five updates with four different
    // moments would give 4 against 5 and fail.
    QSet<QString> moments;
    for (const mqtttest::Message &m : updates)
        moments << json(m.payload).value("at").toString();
    QCOMPARE(moments.size(), updates.size());

    // Index 0 here is "sign": 1 in the message. The snapshot is taken at the call, so message and
    // log line are made from one set of readings.
    m_monitor->shiftClock().resetNow(0, logFile(), m_monitor->supervisor().snapshot());
    const QString shift = QStringLiteral("pilvo/desk1/shift");
    QTRY_COMPARE_WITH_TIMEOUT(sub.on(shift).size(), 1, 10000);
    const QJsonObject s = json(sub.on(shift).first().payload);
    QCOMPARE(s.value("sign").toInt(), 1);
    QCOMPARE(s.value("name").toString(), QStringLiteral("Press \"A\""));
    QCOMPARE(s.value("source").toString(), QStringLiteral("reset-now"));
    // A reset by hand belongs to no shift start, so the key is there but null; a start raised by
    // the clock carries its time, such as "14:00".
    QVERIFY(s.contains("start") && s.value("start").isNull());
    QVERIFY(s.value("elapsed_s").toInt() >= 3600);
    // The times in the message are those of the line.
    const QByteArray line = testsupport::readAll(logFile());
    // The message gives seconds and the log clock text, so the seconds are converted with the
    // program's own function and looked for in the line.
    QVERIFY2(line.contains(secondsToHhmmss(s.value("elapsed_s").toInt()).toLatin1()), line.constData());
    QVERIFY2(line.contains(secondsToHhmmss(s.value("downtime_s").toInt()).toLatin1()), line.constData());
    QVERIFY(QDateTime::fromString(s.value("at").toString(), Qt::ISODate).isValid());
    // The journal's lines go out too, the reset's among them.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // The journal counts the signs from 0, so SB#0 is the sign that the topics call 1.
            for (const mqtttest::Message &m : sub.on(QStringLiteral("pilvo/desk1/journal"))) {
                if (m.payload.contains("Reset Event for SB#0"))
                    return true;
            }
            return false;
        }(),
        10000);
}

// The broker stops before a shift starts and comes back later: the line
// is in the shift log at once, as without a broker; the message waits in
// the outbox and arrives once, after the one before it. The status bar
// says since when the link is away.
void TestPlantWiring::brokerAwayOverAShiftStart()
{
    MosquittoProcess broker;
    mqtttest::BrokerOptions options;
    options.persistent = true;
    QVERIFY(broker.start(options));
    // This one subscriber stays in use across the broker's restart, so its list holds both shift
    // messages in the order they arrived.
    Subscriber sub(QStringLiteral("pilvo/#"), true);
    QVERIFY(sub.start(broker));
    settingsFor(broker, QStringLiteral("desk1"));
    makeMonitor();
    PlantWiring plant(*m_monitor, m_floor->path(), std::nullopt, fastPlant());
    QSignalSpy lines(&m_monitor->supervisor(), &LinkSupervisor::messageAdded);
    auto *panel = testsupport::control<QLabel>(&m_monitor->window(), QStringLiteral("statusPanel2"));
    // Connected before the first start is raised, so that message takes the ordinary way and the
    // second one is the one that has to wait.
    QTRY_COMPARE_WITH_TIMEOUT(plant.link()->state().kind, PlantLinkState::Connected, 10000);
    raiseStart(0, 6 * 60, m_monitor->supervisor().snapshot());
    const QString shift = QStringLiteral("pilvo/desk1/shift");
    QTRY_COMPARE_WITH_TIMEOUT(sub.on(shift).size(), 1, 10000);

    broker.stop();
    // The link has to have noticed the loss before the next start is raised; otherwise the test
    // would not show a message raised while the link is known to be away.
    QTRY_COMPARE_WITH_TIMEOUT(plant.link()->state().kind, PlantLinkState::Reconnecting, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(panel->text().startsWith(QLatin1String("Broker reconnecting since ")), 10000);
    const QByteArray before = testsupport::readAll(logFile());
    BoardSnapshot readings = m_monitor->supervisor().snapshot();
    // A changed copy of the snapshot: 25200 seconds on the first channel of sign 2, a value that
    // can be recognised when the message arrives later.
    readings.signs[1][0].seconds = 7 * 3600;
    raiseStart(1, 14 * 60, readings);
    // The line goes in while the broker is away.
    QTRY_COMPARE_WITH_TIMEOUT(testsupport::readAll(logFile()).count('\n'), before.count('\n') + 1, 10000);
    const QByteArray after = testsupport::readAll(logFile());
    // The log may be added to but not rewritten: what stood there before has to be unchanged at
    // its beginning.
    QVERIFY(after.startsWith(before));
    // The first message was acknowledged and has left the outbox, so the one entry is the 14:00
    // start.
    QTRY_COMPARE_WITH_TIMEOUT(Outbox::read(m_floor->filePath(Outbox::FileName)).size(), std::size_t(1), 10000);

    QVERIFY(broker.restart());
    QTRY_COMPARE_WITH_TIMEOUT(plant.link()->state().kind, PlantLinkState::Connected, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(sub.on(shift).size(), 2, 20000);
    const QJsonObject second = json(sub.on(shift).at(1).payload);
    QCOMPARE(second.value("sign").toInt(), 2);
    QCOMPARE(second.value("start").toString(), QStringLiteral("14:00"));
    // The reading of the moment the shift started, kept through the outage; a message made up
    // afresh on reconnecting would carry other times.
    QCOMPARE(second.value("elapsed_s").toInt(), 7 * 3600);
    // An empty outbox shows that the acknowledgement has been taken in, which the count of
    // messages further down relies on.
    QTRY_VERIFY_WITH_TIMEOUT(Outbox::read(m_floor->filePath(Outbox::FileName)).empty(), 10000);
    QCOMPARE(testsupport::readAll(logFile()), after); // the broker's return wrote nothing to the log
    QCOMPARE(panel->text(), QStringLiteral("Broker connected"));
    // Once arrived, no second copy follows the acknowledgement.
    QCOMPARE(sub.on(shift).size(), 2);
    QStringList texts;
    for (const QList<QVariant> &l : lines)
        texts << l.at(1).toString();
    // The link tries again at least every 300 ms or so while the broker is away, yet the loss and
    // the return are told once each and not per attempt.
    QCOMPARE(texts.filter(QStringLiteral("Broker link lost")).size(), 1);
    QCOMPARE(texts.filter(QStringLiteral("Broker link back")).size(), 1);
}

// The program itself, killed: the broker tells its Last Will.
void TestPlantWiring::lastWillOfAKilledMonitor()
{
    MosquittoProcess broker;
    QVERIFY(broker.start());
    Subscriber sub;
    QVERIFY(sub.start(broker));
    // The file gives the id alone and the address comes from --broker, so this also runs the two
    // sources together in the real program.
    writeFile(m_floor->filePath(QLatin1String(PlantSettingsFile::FileName)), "[monitor]\nid=killed-1\n");
    QProcess pilvo;
    childprocess::Reaper reaper(pilvo);
    pilvo.setWorkingDirectory(m_floor->path());
    pilvo.setProcessEnvironment(childprocess::environment(m_floor->filePath(QStringLiteral("config-home"))));
    pilvo.start(QStringLiteral(PILVO_BIN),
                {QStringLiteral("--broker"), QStringLiteral("127.0.0.1:%1").arg(broker.port())});
    QVERIFY(pilvo.waitForStarted(10000));
    const QString status = QStringLiteral("pilvo/killed-1/status");
    // The will reaches the broker with the connection itself, so the monitor has to be seen online
    // before it is killed.
    QTRY_COMPARE_WITH_TIMEOUT(sub.last(status), QByteArray("online"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(sub.on(QStringLiteral("pilvo/killed-1/sign/1")).size(), 1, 20000);
    // A killed process cannot send a DISCONNECT. After an orderly one the broker would drop the
    // will and "offline" would not come from it.
    pilvo.kill();
    QVERIFY(pilvo.waitForFinished(10000));
    QTRY_COMPARE_WITH_TIMEOUT(sub.last(status), QByteArray("offline"), 20000);
}

// The placeholders are filled in by the test. {port} is the port of a broker that really runs, so
// a client made in spite of the bad setting could reach it and would show in its log.
void TestPlantWiring::unusableSettingsPublishNothing_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("problem");
    QTest::newRow("no host") << QByteArray("[broker]\nport={port}\n[monitor]\nid=m\n")
                             << "Plant link off: no broker host in {file} or --broker";
    // The broker's port with a letter behind it: the number at the front must not be taken for the
    // whole.
    QTest::newRow("a bad port") << QByteArray("[broker]\nhost=127.0.0.1\nport={port}x\n[monitor]\nid=m\n")
                                << "Plant link off: the broker port \"{port}x\" is not a number from 1 to 65535";
    QTest::newRow("a bad id") << QByteArray("[broker]\nhost=127.0.0.1\nport={port}\n[monitor]\nid=hall/#\n")
                              << "Plant link off: the monitor id \"hall/#\" may hold letters, digits, - and _ only";
#ifndef Q_OS_WIN
    QTest::newRow("a password file others may read")
        << QByteArray("[broker]\nhost=127.0.0.1\nport={port}\nusername=u\npassword_file=pw.txt\n[monitor]\nid=m\n")
        << "Plant link off: the password file {pw} may be read by others; make it its owner's alone (chmod 600)";
#endif
}

// Each is told in the list (and so the journal) and no client is made: the
// broker sees no connection but the subscriber's.
void TestPlantWiring::unusableSettingsPublishNothing()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, problem);
    MosquittoProcess broker;
    QVERIFY(broker.start());
    const QString file = m_floor->filePath(QLatin1String(PlantSettingsFile::FileName));
    const QString passwordFile = m_floor->filePath(QStringLiteral("pw.txt"));
    writeFile(passwordFile, "s3cret\n");
    // Opened to group and others for every row, though just the password row names the file; the
    // other rows fail on their own setting.
    QVERIFY(QFile::setPermissions(passwordFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                    | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    const QString port = QString::number(broker.port());
    writeFile(file, QString::fromUtf8(ini).replace(QLatin1String("{port}"), port).toUtf8());
    makeMonitor();
    // The refusal is told while the PlantWiring is being built, so a spy attached after it would
    // miss the message.
    QSignalSpy lines(&m_monitor->supervisor(), &LinkSupervisor::messageAdded);
    PlantWiring plant(*m_monitor, m_floor->path(), std::nullopt, fastPlant());
    QVERIFY(!plant.link());
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().at(0).toBool(), true);
    QCOMPARE(lines.first().at(1).toString(), problem.replace(QLatin1String("{port}"), port)
                                                 .replace(QLatin1String("{file}"), file)
                                                 .replace(QLatin1String("{pw}"), passwordFile));
    QVERIFY(!lines.first().at(1).toString().contains(QLatin1String("s3cret")));
    // Without a link there is no broker panel in the status bar at all, not even an empty one.
    QVERIFY(!m_monitor->window().findChild<QLabel *>(QStringLiteral("statusPanel2")));
    plant.publishChanges(); // a tick with no link
    // This test starts no subscriber, so a single such line in Mosquitto's log would be the
    // monitor's own connection.
    QVERIFY(!broker.log().contains(QLatin1String("New client connected")));
}

// Written out because the tests need the program's own application class. The variable is set
// before it is built, so on systems that follow XDG the configuration goes to a temporary folder
// and not to the user's. That folder is declared first and therefore removed last.
int main(int argc, char *argv[])
{
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
    PilvoApplication app(argc, argv);
    TestPlantWiring t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_plantwiring.moc"
