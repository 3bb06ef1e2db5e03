/*
 * Puts a real Mosquitto broker under the load of many monitors and times how soon a changed
 * reading appears on the plant page. runPlant starts the broker, a counting subscriber and a
 * headless Chromium, then one PlantLink per monitor, and a timer publishes the signs that have
 * changed. The processes' output arrives through signals, so waiting goes through waitFor, which
 * keeps the event loop running; a plain sleep would stop both the load and the counting. The
 * measured window opens only after the page has shown the first monitor.
 */
#include "plant.h"

#include "link/plantlink.h"
#include "model/plantmessages.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

// Binding to port 0 makes the kernel choose an unused port. The probe closes on return, which
// leaves the number for the broker to bind.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// user+sys of a process in clock ticks, from /proc/PID/stat.
qint64 cpuTicks(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // The command name in parentheses may itself hold spaces or brackets, so splitting starts
    // after the last ')' and the space behind it. The first piece is then the state, field 3 of
    // the line, which puts utime (field 14) at index 11 and stime (field 15) at index 12.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

// Waits, with the event loop running, until done() or ms have passed.
template<typename F>
bool waitFor(F done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Hours are not wrapped at 24: 100000 s gives 27:46:40. The form has to match the page's own,
// since runPlant searches for this text in its trace.
QString hhmmss(qint64 s)
{
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// One monitor's signs as PlantWiring hands them on.
struct LoadMonitor
{
    std::unique_ptr<PlantLink> link;
    std::array<PlantSign, 4> signs;
    // Empty until the first publish, then the sign as last sent, which tick compares with the
    // current one.
    std::array<std::optional<PlantSign>, 4> sent;
    std::array<QElapsedTimer, 4> sentAt;
};

} // namespace

// A failure before the measuring starts returns with run.error set and the figures at their
// defaults; the QProcess destructors then end what was already started.
PlantRun runPlant(int monitors, int seconds, int changes)
{
    PlantRun run;
    run.monitors = monitors;
    const QString broker = QStringLiteral("/usr/sbin/mosquitto");
    const QString sub = QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub"));
    QString chromium;
    for (const char *name : {"chromium", "chromium-browser"}) {
        if (chromium.isEmpty())
            chromium = QStandardPaths::findExecutable(QLatin1String(name));
    }
    if (!QFile::exists(broker) || sub.isEmpty() || chromium.isEmpty()) {
        run.error = QStringLiteral("needs mosquitto, mosquitto-clients and chromium");
        return run;
    }

    QTemporaryDir dir;
    const quint16 port = freePort();
    const quint16 wsPort = freePort();
    // The protocol line applies to the listener above it: the first port speaks plain MQTT, for
    // the links and the subscriber, the second WebSockets, which a page in a browser needs.
    QString conf = QStringLiteral("listener %1 127.0.0.1\nlistener %2 127.0.0.1\nprotocol websockets\n"
                                  "allow_anonymous true\npersistence false\nmax_queued_messages 100000\n")
                       .arg(port)
                       .arg(wsPort);
    // Started as root, Mosquitto would otherwise switch to an unprivileged account.
    if (getuid() == 0)
        conf += QStringLiteral("user root\n");
    QFile confFile(dir.filePath(QStringLiteral("mosquitto.conf")));
    if (!confFile.open(QIODevice::WriteOnly) || confFile.write(conf.toUtf8()) < 0) {
        run.error = QStringLiteral("mosquitto.conf not written");
        return run;
    }
    confFile.close();
    QProcess mosquitto;
    mosquitto.setProcessChannelMode(QProcess::MergedChannels);
    mosquitto.start(broker, {QStringLiteral("-c"), confFile.fileName(), QStringLiteral("-v")});
    QByteArray brokerLog;
    QObject::connect(&mosquitto, &QProcess::readyRead, [&] { brokerLog += mosquitto.readAll(); });
    if (!waitFor([&] { return brokerLog.contains(" running"); }, 10000)) {
        run.error = QStringLiteral("mosquitto did not start");
        return run;
    }

    qint64 received = 0;
    QProcess counter;
    // The subscriber prints the topic and a line break for each message, so counting line breaks
    // counts messages, however the output is cut into chunks.
    QObject::connect(&counter, &QProcess::readyReadStandardOutput,
                     [&] { received += counter.readAllStandardOutput().count('\n'); });
    counter.start(sub, {"-h", "127.0.0.1", "-p", QString::number(port), "-t", "pilvo/#", "-F", "%t"});

    // The page, drawing the first monitor's tiles to the console.
    const QString watched = QStringLiteral("bench-000");
    QUrl url = QUrl::fromLocalFile(QStringLiteral(PLANT_PAGE));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("broker"), QStringLiteral("ws://127.0.0.1:%1").arg(wsPort));
    query.addQueryItem(QStringLiteral("trace"), watched);
    url.setQuery(query);
    QTemporaryDir profile;
    QProcess page;
    QStringList args{"--headless=new",
                     "--disable-gpu",
                     "--no-first-run",
                     "--disable-background-networking",
                     "--disable-component-update",
                     "--enable-logging=stderr",
                     "--user-data-dir=" + profile.path(),
                     url.toString()};
    if (getuid() == 0)
        args.prepend(QStringLiteral("--no-sandbox"));
    QByteArray pageLog;
    QString lastDrawn;
    QElapsedTimer clock;
    clock.start();
    qint64 drawnAt = 0;
    QObject::connect(&page, &QProcess::readyReadStandardError, [&] {
        pageLog += page.readAllStandardError();
        qsizetype end;
        // A read may end in the middle of a line; the rest stays in pageLog until its line break
        // arrives. drawnAt is the moment the line is read here, on the same clock as markedAt, so
        // that the two can be subtracted.
        while ((end = pageLog.indexOf('\n')) >= 0) {
            const QByteArray line = pageLog.left(end);
            pageLog.remove(0, end + 1);
            if (line.contains("\"plant-view ")) {
                lastDrawn = QString::fromUtf8(line);
                drawnAt = clock.elapsed();
            }
        }
    });
    page.start(chromium, args);

    std::vector<LoadMonitor> load(monitors);
    for (int m = 0; m < monitors; ++m) {
        PlantSettings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = port;
        // Padded to three digits, monitor 0 becomes bench-000, the id the page is told to trace.
        s.monitorId = QStringLiteral("bench-%1").arg(m, 3, 10, QLatin1Char('0'));
        load[m].link = std::make_unique<PlantLink>(s, dir.filePath(QStringLiteral("outbox-%1").arg(m)));
        for (int n = 0; n < 4; ++n) {
            PlantSign &sign = load[m].signs[n];
            sign.sign = n + 1;
            sign.name = QStringLiteral("Line %1.%2").arg(m).arg(n + 1);
            sign.configured = true;
            sign.devices << PlantDevice{QStringLiteral("elapsed"), QStringLiteral("10.0.%1.%2:4001").arg(m).arg(n),
                                        QStringLiteral("connected"), true}
                         << PlantDevice{QStringLiteral("downtime"), QStringLiteral("10.0.%1.%2:4002").arg(m).arg(n),
                                        QStringLiteral("connected"), true};
        }
        load[m].link->start();
    }
    if (!waitFor(
            [&] {
                for (const LoadMonitor &l : load) {
                    if (l.link->state().kind != PlantLinkState::Connected)
                        return false;
                }
                return true;
            },
            30000)) {
        run.error = QStringLiteral("not every monitor connected");
        return run;
    }

    // The readings: each sign's running time goes up once a second; one
    // change of the watched sign's downtime is the mark the page must show.
    qint64 marked = -1;  // the downtime value the page is to show
    qint64 markedAt = 0; // when the reading changed
    qint64 baseSeconds = 3600;
    const QElapsedTimer &since = clock;
    const auto tick = [&] {
        const qint64 now = since.elapsed();
        const qint32 elapsed = qint32(baseSeconds + now / 1000);
        const QDateTime at = QDateTime::currentDateTime();
        for (LoadMonitor &l : load) {
            for (int n = 0; n < 4; ++n) {
                l.signs[n].elapsedSeconds = elapsed;
                // The time stamp is not part of the comparison; it would make every look a change.
                if (l.sent[n] && *l.sent[n] == l.signs[n])
                    continue;
                // A sign sent less than a second ago waits for a later tick, which sends its
                // newest values. A change made just after a send is thus held back for about a
                // second, and that wait is part of shownMs.
                if (l.sentAt[n].isValid() && l.sentAt[n].elapsed() < 1000)
                    continue;
                l.link->publishSign(n + 1, PlantMessages::signMessage(l.signs[n], at));
                l.sent[n] = l.signs[n];
                l.sentAt[n].start();
            }
        }
    };
    QTimer timer;
    timer.setInterval(250);
    QObject::connect(&timer, &QTimer::timeout, tick);
    tick();
    timer.start();
    if (!waitFor([&] { return lastDrawn.contains(QStringLiteral("Line 0.1")); }, 60000)) {
        run.error = QStringLiteral("the page did not show the monitors");
        return run;
    }

    const qint64 ticks0 = cpuTicks(mosquitto.processId());
    const qint64 received0 = received;
    const qint64 start = clock.elapsed();
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause(300, 900);
    int done = 0;
    // Runs until the time is up and all changes are made, so many changes can stretch the window
    // beyond the given seconds; the rates use the time really taken.
    while (clock.elapsed() - start < qint64(seconds) * 1000 || done < changes) {
        if (done < changes) {
            // Each change has a value of its own, so the drawing of an earlier one cannot be taken
            // for it.
            marked = 100000 + done; // a downtime no sign reaches by itself
            load[0].signs[0].downtimeSeconds = qint32(marked);
            markedAt = clock.elapsed();
            const QString text = hhmmss(marked);
            if (!waitFor([&] { return drawnAt >= markedAt && lastDrawn.contains(text); }, 10000)) {
                run.error = QStringLiteral("the page did not show a change within 10 s");
                break;
            }
            run.shownMs << double(drawnAt - markedAt);
            ++done;
        }
        const int rest = pause(random);
        waitFor([] { return false; }, rest);
    }
    const qint64 elapsedMs = clock.elapsed() - start;
    const qint64 ticks1 = cpuTicks(mosquitto.processId());
    run.seconds = elapsedMs / 1000.0;
    run.messagesPerSecond = run.seconds > 0 ? (received - received0) / run.seconds : 0;
    const double hz = double(sysconf(_SC_CLK_TCK));
    // Ticks divided by ticks per second are CPU seconds: with hz at 100, 50 ticks over 10 s are
    // 0.5 s, or 5 % of one core. If either reading failed, the result is -1.
    run.brokerCorePercent = ticks0 >= 0 && ticks1 >= 0 && run.seconds > 0
                              ? 100.0 * double(ticks1 - ticks0) / hz / run.seconds
                              : -1;

    // The timer stops before the links it publishes through are destroyed, and the links go while
    // the broker is still running.
    timer.stop();
    load.clear();
    page.terminate();
    if (!page.waitForFinished(10000))
        page.kill();
    page.waitForFinished(10000);
    counter.kill();
    counter.waitForFinished(5000);
    mosquitto.terminate();
    mosquitto.waitForFinished(10000);
    return run;
}
