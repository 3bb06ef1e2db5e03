// The plant page in a real headless Chromium against a real Mosquitto's
// WebSocket listener, with two real monitors (the program, run twice, on
// the simulator's devices): both show with their signs, a device that
// falls silent shows on its tile, and a monitor that is killed turns
// offline. The page, opened with trace=1, writes what it draws to the
// console, which Chromium's log hands to the test.

#include "tests/childprocess.h"
#include "tests/mosquittoprocess.h"
#include "tests/signsimprocess.h"

#include "floor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <unistd.h>

using mqtttest::MosquittoProcess;

namespace {

QString chromium()
{
    for (const char *name : {"chromium", "chromium-browser", "google-chrome"}) {
        const QString path = QStandardPaths::findExecutable(QLatin1String(name));
        if (!path.isEmpty())
            return path;
    }
    return {};
}

// Chromium with the page, its console read as it comes.
class Browser
{
public:
    ~Browser()
    {
        // Asked, Chromium ends its own children before its profile goes.
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(10000);
        // Its network service, a process of its own, may still write its
        // state into the profile for a moment.
        if (!QTest::qWaitFor([this] { return QDir(m_profile.path()).removeRecursively(); }, 5000))
            qWarning("the browser profile %s stays", qPrintable(m_profile.path()));
    }
    bool open(const QUrl &url)
    {
        QStringList args{"--headless=new",
                         "--disable-gpu",
                         "--no-first-run",
                         "--no-default-browser-check",
                         "--disable-background-networking",
                         "--disable-component-update",
                         "--disable-sync",
                         "--disable-extensions",
                         "--enable-logging=stderr",
                         "--user-data-dir=" + m_profile.path(),
                         url.toString()};
        // Chromium's sandbox will not run as root.
        if (getuid() == 0)
            args.prepend(QStringLiteral("--no-sandbox"));
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { read(); });
        m_process.start(chromium(), args);
        return m_process.waitForStarted(20000);
    }
    // The page's latest drawing.
    const QJsonObject &view() const { return m_view; }
    QJsonObject monitor(const QString &id) const
    {
        for (const QJsonValue &m : m_view.value("monitors").toArray()) {
            if (m.toObject().value("id").toString() == id)
                return m.toObject();
        }
        return {};
    }

private:
    void read()
    {
        m_buffer += m_process.readAllStandardError();
        qsizetype end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            // [...:INFO:CONSOLE:1] "plant-view {...}", source: ...
            const qsizetype start = line.indexOf("\"plant-view ");
            const qsizetype stop = line.lastIndexOf("\", source:");
            if (start < 0 || stop < start)
                continue;
            // The console's text is the string as it is, quotes and all.
            const QByteArray text = line.mid(start + 12, stop - start - 12);
            const QJsonDocument doc = QJsonDocument::fromJson(text);
            if (doc.isObject())
                m_view = doc.object();
        }
    }

    QTemporaryDir m_profile;
    QProcess m_process;
    QByteArray m_buffer;
    QJsonObject m_view;
};

} // namespace

class TestPlantPage : public QObject
{
    Q_OBJECT

private slots:
    void twoMonitors();

private:
    bool startMonitor(QProcess &pilvo, QTemporaryDir &dir, const QString &id, const QString &address, quint16 port);
};

bool TestPlantPage::startMonitor(QProcess &pilvo, QTemporaryDir &dir, const QString &id, const QString &address,
                                 quint16 port)
{
    if (!dir.isValid() || !writeFloorConfig(dir.path(), {FloorSign{{address, QString()}, {}, id + " press"}}).isEmpty())
        return false;
    QFile ini(dir.filePath(QStringLiteral("pilvo-plant.ini")));
    if (!ini.open(QIODevice::WriteOnly)
        || ini.write(QStringLiteral("[broker]\nhost=127.0.0.1\nport=%1\n[monitor]\nid=%2\n").arg(port).arg(id).toUtf8())
               < 0)
        return false;
    ini.close();
    pilvo.setWorkingDirectory(dir.path());
    pilvo.setProcessEnvironment(childprocess::environment(dir.filePath(QStringLiteral("config-home"))));
    pilvo.start(QStringLiteral(PILVO_BIN), {QStringLiteral("--connect")});
    return pilvo.waitForStarted(10000);
}

void TestPlantPage::twoMonitors()
{
    MQTT_REQUIRE_BROKER();
    if (chromium().isEmpty()) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL("needs Chromium (Debian's chromium)");
        QSKIP("needs Chromium (Debian's chromium)");
    }
    MosquittoProcess broker;
    QVERIFY(broker.start());
    SignSimProcess sim;
    QVERIFY(sim.start({QStringLiteral("start=3600"), QStringLiteral("start=7200")}));
    QTemporaryDir dirA, dirB;
    QProcess a, b;
    childprocess::Reaper reapA(a), reapB(b);
    QVERIFY(startMonitor(a, dirA, QStringLiteral("mon-a"), sim.address(0), broker.port()));
    QVERIFY(startMonitor(b, dirB, QStringLiteral("mon-b"), sim.address(1), broker.port()));

    QUrl url = QUrl::fromLocalFile(QStringLiteral(PLANT_PAGE));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("broker"), QStringLiteral("ws://127.0.0.1:%1").arg(broker.wsPort()));
    query.addQueryItem(QStringLiteral("trace"), QStringLiteral("1"));
    url.setQuery(query);
    Browser page;
    QVERIFY(page.open(url));

    // Both, online, their first sign a tile with its name and its device live.
    const auto shown = [&](const QString &id, bool online) {
        const QJsonObject m = page.monitor(id);
        if (m.isEmpty() || m.value("offline").toBool() == online)
            return false;
        const QJsonArray tiles = m.value("tiles").toArray();
        return !tiles.isEmpty() && tiles[0].toObject().value("text").toString().contains(id + " press");
    };
    QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("mon-a"), true) && shown(QStringLiteral("mon-b"), true), 60000);
    const auto tileA = [&] { return page.monitor(QStringLiteral("mon-a")).value("tiles").toArray()[0].toObject(); };
    // The three signs without devices show as such.
    QCOMPARE(page.monitor(QStringLiteral("mon-a")).value("tiles").toArray().size(), 4);
    QVERIFY(page.monitor(QStringLiteral("mon-a"))
                .value("tiles")
                .toArray()[3]
                .toObject()
                .value("cls")
                .toString()
                .contains(QLatin1String("unconfigured")));
    QTRY_VERIFY_WITH_TIMEOUT(!tileA().value("text").toString().contains(sim.address(0)), 30000);
    // The device's times run on the tile.
    const QString before = tileA().value("text").toString();
    QTRY_VERIFY_WITH_TIMEOUT(tileA().value("text").toString() != before, 10000);

    // A device of mon-a falls silent: its tile names it as not live.
    QElapsedTimer sinceChange;
    QVERIFY(sim.setMode(0, QStringLiteral("silent")));
    sinceChange.start();
    QTRY_VERIFY_WITH_TIMEOUT(tileA().value("text").toString().contains(sim.address(0)), 30000);
    qInfo("the silent device showed on the page %lld ms after its change", sinceChange.elapsed());
    QVERIFY(!page.monitor(QStringLiteral("mon-b"))
                 .value("tiles")
                 .toArray()[0]
                 .toObject()
                 .value("text")
                 .toString()
                 .contains(sim.address(1)));

    // mon-b is killed: its Last Will greys it on the page.
    b.kill();
    QVERIFY(b.waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(page.monitor(QStringLiteral("mon-b")).value("offline").toBool(), 30000);
    QVERIFY(page.monitor(QStringLiteral("mon-b")).value("title").toString().contains(QLatin1String("offline since ")));
    QVERIFY(!page.monitor(QStringLiteral("mon-a")).value("offline").toBool());
}

QTEST_GUILESS_MAIN(TestPlantPage)
#include "tst_plantpage.moc"
