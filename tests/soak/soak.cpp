#include "soak.h"

#include "floor.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTextStream>
#include <QTimer>
#include <QTimeZone>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// Generous bounds: the machine may be busy with other work.
constexpr qint64 GraceMs = 15000;      // a reset is at a reachable device within this
constexpr qint64 ClockStallMs = 10000; // the clock panel may stand still this long
constexpr qint64 MemBoundKb = 8192;    // resident memory growth allowed after warm-up
constexpr int ConfirmMs = 15000;       // for the window to show a click's effect
constexpr int StopMs = 20000;          // for connections and workers to end after Disconnect
constexpr int PoolMs = 60000;          // for Qt's pooled threads to expire (30 s in Qt)

// The window's design: where to click, what to grab (window coordinates).
// "Connect" is pressed with Enter, as its window's default button.
const QPoint DisconnectButton(351, 474);
const QPoint Rest(200, 500); // where the pointer waits, over no control
QPoint resetNowButton(int sign)
{
    return {265, 47 + 104 * sign};
}
const QRect ConnectRect(314, 431, 75, 25);
QRect clockRect(QSize window)
{
    return {302, window.height() - 18, window.width() - 320, 16};
}

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString clockTime(qint64 ms, const QString &format = QStringLiteral("HH:mm:ss"))
{
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(format);
}

// Tenths, cut: "12.3".
QString tenths(qint64 ms)
{
    return QStringLiteral("%1.%2").arg(ms / 1000).arg(ms % 1000 / 100);
}

// The devices keep being served meanwhile.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Asks until done() holds or ms have passed; whether it held.
bool waitUntil(int ms, int stepMs, const std::function<bool()> &done)
{
    const qint64 end = now() + ms;
    while (!done()) {
        if (now() >= end)
            return false;
        wait(stepMs);
    }
    return true;
}

// A time at or after t whose second of the minute lies in [lo, hi], so that
// Disconnect and Connect keep away from the minute's start, where the shift
// starts fire.
qint64 align(qint64 t, int lo, int hi)
{
    const int second = int(t / 1000 % 60);
    if (second < lo)
        return t + (lo - second) * 1000;
    if (second > hi)
        return t + (60 - second + lo) * 1000;
    return t;
}

void print(const QString &line)
{
    QTextStream(stdout) << line << '\n';
    std::fflush(stdout); // progress shows at once through a pipe too
}

} // namespace

Soak::Soak(const SoakOptions &options)
    : m_options(options),
      m_work(QDir::tempPath() + QStringLiteral("/pilvo-soak.XXXXXX")),
      m_random(options.seed),
      m_faults(
          &m_floor, &m_random, [this](const QString &text) { jot(text); }, [this](const QString &text) { fail(text); }),
      m_clock(ClockStallMs)
{
    m_work.setAutoRemove(false);
    endWithSoak(&m_xvfb);
}

Soak::~Soak()
{
    stopAll();
}

// The display goes before its server: Xlib ends the process on a lost one.
void Soak::stopAll()
{
    m_program.stop();
    m_x.closeDisplay();
    m_xvfb.terminate();
    m_xvfb.waitForFinished(3000);
}

// ------------------------------------------------------------------ the run

int Soak::run()
{
    if (!m_work.isValid()) {
        print(QStringLiteral("soak: cannot make a work folder: ") + m_work.errorString());
        return 1;
    }
    say(QStringLiteral("soak of %1 min, cycles of up to %2 min, seed %3, record in %4")
            .arg(m_options.minutes)
            .arg(m_options.cycleMinutes)
            .arg(m_options.seed)
            .arg(m_work.path()));
    m_journalFile.setFileName(m_work.filePath(QStringLiteral("journal")));
    if (!m_journalFile.open(QIODevice::WriteOnly | QIODevice::Text)) {
        print(QStringLiteral("soak: cannot write ") + m_journalFile.fileName());
        return 1;
    }
    if (!startXvfb())
        return 1;
    m_environment = programEnvironment();
    QString error;
    if (!m_floor.start(m_work.filePath(QStringLiteral("devices.log")), &error)) {
        print(QStringLiteral("soak: the devices did not start: ") + error);
        return 1;
    }
    QStringList labels;
    for (int i = 0; i < DeviceCount; ++i) {
        labels << m_floor.label(i);
        jot(QStringLiteral("DEV %1 %2").arg(i).arg(m_floor.label(i)));
    }
    say(QStringLiteral("Xvfb on %1, devices %2").arg(m_display, labels.join(u' ')));

    for (int left = m_options.minutes, c = 1; left > 0; ++c) {
        const int minutes = std::min(m_options.cycleMinutes, left);
        if (!cycle(c, minutes)) {
            m_program.stop();
            break;
        }
        left -= minutes;
    }

    const int status = report();
    stopAll();
    if (status == 0 && !m_options.keep)
        m_work.remove();
    else
        print(QStringLiteral("soak: record kept in ") + m_work.path());
    return status;
}

void Soak::abort(int status)
{
    stopAll();
    print(QStringLiteral("soak: stopped; record kept in ") + m_work.path());
    std::fflush(stdout);
    std::exit(status);
}

bool Soak::startXvfb()
{
    // -displayfd: the server picks a free display and says which once ready.
    m_xvfb.setStandardErrorFile(m_work.filePath(QStringLiteral("xvfb.log")));
    m_xvfb.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                  QStringLiteral("-noreset")});
    QByteArray number;
    waitUntil(30000, 100, [&] {
        number += m_xvfb.readAllStandardOutput();
        return number.contains('\n') || m_xvfb.state() == QProcess::NotRunning;
    });
    if (!number.contains('\n')) {
        print(QStringLiteral("soak: Xvfb did not start (see %1)").arg(m_work.filePath(QStringLiteral("xvfb.log"))));
        return false;
    }
    m_display = u':' + QString::fromLatin1(number.trimmed());
    QString error;
    if (!waitUntil(10000, 100, [&] { return m_x.open(m_display, &error); })) {
        print(QStringLiteral("soak: no answer from Xvfb: ") + error);
        return false;
    }
    return true;
}

// The program's surroundings: its X display, settings and runtime folder.
QProcessEnvironment Soak::programEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    for (const char *name : {"QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "WAYLAND_DISPLAY",
                             "SESSION_MANAGER", "DBUS_SESSION_BUS_ADDRESS", "QT_STYLE_OVERRIDE", "LANGUAGE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_ENABLE_HIGHDPI_SCALING"), QStringLiteral("0"));
    // UTC and the C locale: the journal, the devices' record and the shift
    // log then tell the same times, without daylight saving in between.
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));

    const QString settings = m_work.filePath(QStringLiteral("settings"));
    const QString runtime = m_work.filePath(QStringLiteral("runtime"));
    QDir().mkpath(settings);
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), settings);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    if (const QString error = chooseShiftLog(settings, m_work.filePath(QStringLiteral("shifts.csv"))); !error.isEmpty())
        fail(error);

    // Under AddressSanitizer, strict string checks trip over the xcb
    // platform's keyboard library, which hands strndup() strings without a
    // terminating zero (valid for strndup); the later option wins.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    if (asan.contains(QLatin1String("strict_string_checks=1")))
        env.insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral(":strict_string_checks=0"));
    if (m_options.sanitized) {
        // The xcb platform's own leaks, added to the suppressions given.
        const QString lsan = env.value(QStringLiteral("LSAN_OPTIONS"));
        static const QRegularExpression given(QStringLiteral("suppressions=([^:]*)"));
        QString givenFile; // the last one given is the one in force
        for (const QRegularExpressionMatch &m : given.globalMatch(lsan))
            givenFile = m.captured(1);
        QByteArray list;
        if (QFile file(givenFile); !givenFile.isEmpty() && file.open(QIODevice::ReadOnly))
            list = file.readAll() + '\n';
        QFile own(QStringLiteral(SOAK_LSAN_SUPPRESSIONS));
        if (own.open(QIODevice::ReadOnly))
            list += own.readAll();
        QFile merged(m_work.filePath(QStringLiteral("lsan.supp")));
        if (merged.open(QIODevice::WriteOnly))
            merged.write(list);
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   (lsan.isEmpty() ? QString() : lsan + u':') + QStringLiteral("suppressions=") + merged.fileName());
    }
    return env;
}

// ------------------------------------------------------------------ one cycle

bool Soak::cycle(int c, int minutes)
{
    const qint64 planned = qint64(minutes) * 60000;
    m_cycle = c;
    m_runs.append(RunFigures());
    const int anchor = (c * 3 + 5) % DeviceCount;
    m_faults.startCycle(anchor);
    m_warmUntil = 0;
    m_warmMs = std::clamp<qint64>(planned / 4, 15000, 60000);

    // A shift start in each of the next twelve minutes, signs in turn.
    const qint64 minute = now() / 60000 * 60000;
    QList<FloorSign> signs(4);
    for (int j = 1; j <= 12; ++j) {
        const int sign = (j - 1) % 4;
        const qint64 at = minute + j * 60000;
        signs[sign].startMinutes << quint16(at / 60000 % 1440);
        m_journal.shiftStarts.append({c, at, sign});
        jot(QStringLiteral("SCHED %1 %2 %3").arg(c).arg(clockTime(at, QStringLiteral("HH:mm"))).arg(sign));
        m_faults.protect(sign, at - 2000, at + GraceMs);
    }
    for (int sign = 0; sign < 4; ++sign)
        signs[sign].addresses = {m_floor.label(sign * 2), m_floor.label(sign * 2 + 1)};
    if (const QString error = writeFloorConfig(m_work.path(), signs); !error.isEmpty()) {
        fail(QStringLiteral("cycle %1: cannot write the configuration: %2").arg(c).arg(error));
        return false;
    }

    const QString output = m_work.filePath(QStringLiteral("pilvo-%1.out").arg(c));
    m_program.start(QStringLiteral(PILVO_BIN), m_work.path(), m_environment, output);
    jot(QStringLiteral("CYCLE %1 %2").arg(c).arg(m_program.pid()));
    m_window = 0;
    waitUntil(30000, 100, [&] {
        const QList<XSession::WindowId> windows = m_x.windowsOf(m_program.pid());
        m_window = windows.value(0);
        return m_window != 0 || !m_program.alive();
    });
    if (m_window == 0) {
        fail(QStringLiteral("cycle %1: the window did not appear (see %2)").arg(c).arg(output));
        return false;
    }
    const QString expected = QStringLiteral("Pilvo " PILVO_VERSION);
    if (const QString caption = m_x.caption(m_window); caption != expected)
        fail(QStringLiteral("cycle %1: the window's caption is \"%2\", not \"%3\"").arg(c).arg(caption, expected));
    m_size = m_x.size(m_window);
    if (m_size.width() < 400 || m_size.height() < 600) {
        fail(QStringLiteral("cycle %1: the window is %2x%3, not the designed 411x616")
                 .arg(c)
                 .arg(m_size.width())
                 .arg(m_size.height()));
        return false;
    }
    m_boxesSeen.clear();
    m_deathSeen = false;
    m_grabFailed = false;

    // The idle thread count: what is left when it stays the same for a while.
    RunFigures &run = m_runs.last();
    ThreadCount threads;
    for (int i = 0, previous = -1; i < 20; ++i, previous = threads.all) {
        wait(1000);
        threads = m_program.threads();
        if (threads.all == previous && threads.pooled == 0)
            break;
    }
    run.idleThreads = threads.all;
    run.maxThreads = threads.all;
    run.memIdle = m_program.residentKb().value_or(-1);
    say(QStringLiteral("cycle %1: pid %2, window %3, %4 threads and %5 kB idle, shift starts %6-%7, anchor device %8")
            .arg(c)
            .arg(m_program.pid())
            .arg(m_window)
            .arg(threads.all)
            .arg(run.memIdle)
            .arg(clockTime(minute + 60000, QStringLiteral("HH:mm")),
                 clockTime(minute + 12 * 60000, QStringLiteral("HH:mm")))
            .arg(anchor));
    m_clock.restart(now());
    watchClock();

    // Connect away from the start of a minute.
    qint64 t = now();
    pause(int((align(t, 3, 54) - t + 999) / 1000));
    // The last Disconnect keeps away from the minute's start as well.
    const qint64 cycleEnd = align(now() + planned, 12, 49);
    int s = 0;
    qint64 lastDisconnect = 0;
    for (bool final = false; !final;) {
        ++s;
        qint64 end = align(now() + rand(70, 150) * 1000, 25, 35);
        if (end >= cycleEnd - 45000) {
            end = cycleEnd;
            final = true;
        }
        if (!session(c, s, end))
            return false;
        if (final) {
            // Every device back, so that workers still trying get their
            // resets out before the Disconnect.
            m_faults.allNormal();
            pause(6);
        } else {
            // The next session starts clean of connection-closing faults.
            m_faults.endCloseAfter();
        }
        lastDisconnect = now();
        disconnect(c, s, final);
    }

    // Connect once more: resets still waiting for a worker that gave up go
    // out now. Then close while connected, which waits four ticks.
    const qint64 since = now();
    if (!connect(c, s + 1))
        return false;
    if (!waitUntil(30000, 200, [&] { return m_floor.devicesPolledSince(since) == DeviceCount; }))
        fail(QStringLiteral("cycle %1: not all devices polled after the last Connect").arg(c));
    // A new minute since the last Disconnect may have fired its shift start
    // in the first connected tick: its resets go out before the close.
    pause(now() / 60000 != lastDisconnect / 60000 ? int(GraceMs / 1000) : 3);
    watchProcess();
    closeWindow(c);
    return true;
}

void Soak::closeWindow(int c)
{
    say(QStringLiteral("cycle %1: closing the window while connected").arg(c));
    jot(QStringLiteral("CLOSE %1").arg(c));
    m_journal.sessions.last().disconnect = now();
    const qint64 closedAt = now();
    if (!m_x.close(m_window))
        fail(QStringLiteral("cycle %1: could not send the close request").arg(c));
    const bool ended = waitUntil(30000, 100, [&] { return !m_program.alive(); });
    const qint64 took = now() - closedAt;
    RunFigures &run = m_runs.last();
    if (ended) {
        run.exitStatus = m_program.exitStatus();
    } else {
        fail(QStringLiteral("cycle %1: the program did not end within 30 s of the close request").arg(c));
        m_program.stop();
        run.exitStatus = QStringLiteral("timeout");
    }
    jot(QStringLiteral("EXIT %1 %2 %3").arg(c).arg(run.exitStatus).arg(took));
    m_journal.sessions.last().disconnected = now();
    if (run.exitStatus != QLatin1String("0")) {
        fail(QStringLiteral("cycle %1: the program ended with exit status %2 (see %3)")
                 .arg(c)
                 .arg(run.exitStatus, m_work.filePath(QStringLiteral("pilvo-%1.out").arg(c))));
    }
    if (took < 2500) {
        fail(QStringLiteral(
                 "cycle %1: the program closed %2 ms after the close request, not after the four-tick countdown")
                 .arg(c)
                 .arg(took));
    }
    if (!waitUntil(10000, 200, [&] { return m_floor.openConnections() == 0; }))
        fail(QStringLiteral("cycle %1: connections open after the program ended").arg(c));
}

// ------------------------------------------------------------------ one session

// Connected from now until end, with faults, clicks and watching.
bool Soak::session(int c, int s, qint64 end)
{
    ++m_sessions;
    if (!connect(c, s))
        return false;
    if (m_warmUntil == 0)
        m_warmUntil = now() + m_warmMs;
    m_faults.spread(now());

    // "Reset Now" clicks, planned ahead so that faults keep away from them.
    // Every other one falls into a silent phase of one of the sign's
    // devices: its line must log the device's last reading, not 0.
    QList<Journal::Click> clicks;
    struct Silence
    {
        qint64 at;
        int device;
        int ms;
    };
    QList<Silence> silences;
    for (qint64 t = now() + rand(4000, 8000); t < end - GraceMs; t += rand(10000, 22000)) {
        const int sign = rand(0, 3);
        if (!m_faults.closesConnections(sign, t)) {
            clicks.append({c, t, sign});
            m_faults.protect(sign, t - 2000, t + GraceMs);
            if (rand(0, 1) == 0)
                silences.append({t - rand(1000, 2000), sign * 2 + rand(0, 1), rand(3000, 4500)});
        }
    }
    say(QStringLiteral("cycle %1 session %2: connected until %3, %4 Reset Now clicks planned")
            .arg(c)
            .arg(s)
            .arg(clockTime(end))
            .arg(clicks.size()));

    qint64 nextWatch = 0;
    qint64 nextSlow = 0;
    qsizetype next = 0;
    qsizetype nextSilence = 0;
    m_clock.restart(now());
    while (now() < end) {
        if (!m_program.alive()) {
            watchProcess();
            return false;
        }
        // No fault changes just before Disconnect: a worker that connects at
        // that moment with a reset waiting would drop it (as designed).
        if (now() < end - 6000)
            m_faults.step(now());
        for (; nextSilence < silences.size() && now() >= silences.at(nextSilence).at; ++nextSilence) {
            const Silence &silence = silences.at(nextSilence);
            if (m_faults.silence(silence.device, now(), silence.ms))
                jot(QStringLiteral("SILENCE %1 %2").arg(silence.device).arg(silence.ms));
        }
        for (; next < clicks.size() && now() >= clicks.at(next).at; ++next) {
            const Journal::Click &click = clicks.at(next);
            jot(QStringLiteral("CLICK %1 %2").arg(c).arg(click.sign));
            m_journal.clicks.append({c, now(), click.sign});
            m_x.click(m_window, resetNowButton(click.sign), Rest);
        }
        if (now() >= nextWatch) {
            watchClock();
            if (m_connectHash != m_connectedHash) {
                jot(QStringLiteral("SELFDISC %1 %2").arg(c).arg(s));
                Journal::Session &current = m_journal.sessions.last();
                if (current.disconnect < 0)
                    current.disconnect = now();
                current.disconnected = now();
                fail(QStringLiteral("cycle %1 session %2: the monitor shows itself disconnected (Connect enabled) "
                                    "without a Disconnect")
                         .arg(c)
                         .arg(s));
                return false;
            }
            nextWatch = now() + 2000;
        }
        if (now() >= nextSlow) {
            watchProcess();
            watchBoxes();
            nextSlow = now() + 5000;
        }
        wait(200);
    }
    return true;
}

// ------------------------------------------------------------------ Connect and Disconnect

bool Soak::connect(int c, int s)
{
    const qint64 since = now();
    grab();
    const QByteArray before = m_connectHash;
    jot(QStringLiteral("CONN %1 %2").arg(c).arg(s));
    m_journal.sessions.append({c, now()});
    // Enter presses "Connect", the window's default button.
    m_x.focus(m_window);
    wait(100);
    m_x.pressReturn();
    if (s == 1) {
        // All eight devices answer at this point: the window's connected
        // look is learnt once they are all there.
        waitUntil(30000, 200, [&] { return m_floor.devicesPolledSince(since) == DeviceCount; });
        // The same new look in two grabs in a row: the repaint is done.
        QByteArray last;
        waitUntil(ConfirmMs, 300, [&] {
            const QByteArray previous = std::exchange(last, grab() ? m_connectHash : QByteArray());
            return !last.isEmpty() && last != before && last == previous;
        });
        if (m_floor.devicesPolledSince(since) != DeviceCount || m_connectHash == before || m_connectHash != last) {
            fail(QStringLiteral("cycle %1: Connect did not connect all eight devices (see %2)")
                     .arg(c)
                     .arg(m_work.filePath(QStringLiteral("devices.log"))));
            return false;
        }
        m_connectedHash = m_connectHash;
    } else if (!waitUntil(ConfirmMs, 200, [&] { return grab() && m_connectHash == m_connectedHash; })) {
        fail(QStringLiteral("cycle %1 session %2: the window did not show the connected state after Connect")
                 .arg(c)
                 .arg(s));
        return false;
    }
    jot(QStringLiteral("CONNOK %1 %2").arg(c).arg(s));
    m_journal.sessions.last().connected = now();
    // A shift start that falls into the first connected tick fires now.
    m_faults.protect(-1, now(), now() + GraceMs);
    return true;
}

// Disconnect, and check that nothing of the connection is left: every
// connection closed at the devices, no worker thread, and, when full, also
// Qt's pooled threads gone, so that the count is back at its idle value.
void Soak::disconnect(int c, int s, bool full)
{
    jot(QStringLiteral("DISC %1 %2").arg(c).arg(s));
    const qint64 t0 = now();
    m_journal.sessions.last().disconnect = t0;
    m_x.click(m_window, DisconnectButton, Rest);
    ++m_disconnects;
    if (!waitUntil(ConfirmMs, 200, [&] { return grab() && m_connectHash != m_connectedHash; }))
        fail(QStringLiteral("cycle %1 session %2: the window still shows the connected state after Disconnect")
                 .arg(c)
                 .arg(s));
    jot(QStringLiteral("DISCOK %1 %2").arg(c).arg(s));
    m_journal.sessions.last().disconnected = now();

    const int idle = m_runs.last().idleThreads;
    ThreadCount threads;
    waitUntil(StopMs, 200, [&] {
        threads = m_program.threads();
        return m_floor.openConnections() == 0 && workersGone(threads, idle);
    });
    qint64 took = now() - t0;
    m_stopLongest = std::max(m_stopLongest, took);
    if (const int open = m_floor.openConnections(); open != 0) {
        fail(QStringLiteral("cycle %1 session %2: %3 connection(s) still open %4 s after Disconnect: %5")
                 .arg(c)
                 .arg(s)
                 .arg(open)
                 .arg(StopMs / 1000)
                 .arg(m_floor.openList().join(u';')));
    }
    if (!workersGone(threads, idle)) {
        fail(
            QStringLiteral("cycle %1 session %2: %3 threads (%4 workers, %5 pooled) %6 s after Disconnect, idle was %7")
                .arg(c)
                .arg(s)
                .arg(threads.all)
                .arg(threads.workers)
                .arg(threads.pooled)
                .arg(StopMs / 1000)
                .arg(idle));
    }
    jot(QStringLiteral("STOPPED %1 %2 %3 %4 %5").arg(c).arg(s).arg(took).arg(threads.all).arg(threads.pooled));

    if (full) {
        const qint64 end = now() + PoolMs;
        while ((threads = m_program.threads()).all > idle && now() < end) {
            watchClock();
            wait(500);
        }
        took = now() - t0;
        m_poolLongest = std::max(m_poolLongest, took);
        if (threads.all > idle) {
            fail(QStringLiteral("cycle %1: thread count %2 not back at its idle value %3 %4 s after Disconnect")
                     .arg(c)
                     .arg(threads.all)
                     .arg(idle)
                     .arg(PoolMs / 1000));
        }
        jot(QStringLiteral("IDLE %1 %2 %3").arg(c).arg(took).arg(threads.all));
    }

    // Disconnected means quiet: no worker may come back and connect.
    const qint64 quiet = now();
    pause(2);
    if (const int late = m_floor.connectsSince(quiet); late != 0)
        fail(QStringLiteral("cycle %1 session %2: %3 connection(s) made while disconnected").arg(c).arg(s).arg(late));
}

// ------------------------------------------------------------------ watching

bool Soak::grab()
{
    const QByteArray clock = m_x.grab(m_window, clockRect(m_size));
    const QByteArray button = m_x.grab(m_window, ConnectRect);
    if (clock.isEmpty() || button.isEmpty())
        return false;
    m_clockHash = clock;
    m_connectHash = button;
    return true;
}

void Soak::watchClock()
{
    if (!grab()) {
        if (!std::exchange(m_grabFailed, true))
            fail(QStringLiteral("cycle %1: could not grab the window").arg(m_cycle));
        return;
    }
    if (const std::optional<QString> stall = m_clock.see(m_clockHash, now()))
        fail(*stall);
}

bool Soak::watchProcess()
{
    if (!m_program.alive()) {
        if (!std::exchange(m_deathSeen, true))
            fail(QStringLiteral("cycle %1: the program ended by itself").arg(m_cycle));
        return false;
    }
    RunFigures &run = m_runs.last();
    run.maxThreads = std::max(run.maxThreads, m_program.threads().all);
    const std::optional<qint64> rss = m_program.residentKb();
    if (!rss)
        return true;
    if (m_warmUntil > 0 && now() >= m_warmUntil) {
        if (run.memStart < 0)
            run.memStart = *rss;
        run.memMax = std::max(run.memMax, *rss);
    }
    run.memEnd = *rss;
    return true;
}

// Any other window of the program is an error box: some event or file
// operation failed.
void Soak::watchBoxes()
{
    const QList<XSession::WindowId> windows = m_x.windowsOf(m_program.pid());
    for (const XSession::WindowId box : windows) {
        if (box == m_window || m_boxesSeen.contains(box))
            continue;
        m_boxesSeen.append(box);
        fail(QStringLiteral("an error box appeared (window %1, %2)").arg(box).arg(m_x.caption(box)));
        m_x.focus(box);
        m_x.pressReturn();
    }
}

void Soak::pause(int seconds)
{
    const qint64 end = now() + qint64(seconds) * 1000;
    for (qint64 next = 0; now() < end; wait(200)) {
        if (now() >= next) {
            watchClock();
            watchProcess();
            watchBoxes();
            next = now() + 2000;
        }
    }
}

// ------------------------------------------------------------------ the report

int Soak::report()
{
    QStringList logFailures;
    QFile csv(m_work.filePath(QStringLiteral("shifts.csv")));
    const QList<LogLine> lines = readShiftLog(csv.open(QIODevice::ReadOnly) ? csv.readAll() : QByteArray(),
                                              &logFailures);
    for (const QString &failure : std::as_const(logFailures))
        fail(failure);

    print(QString());
    print(QStringLiteral("== Soak summary (seed %1)").arg(m_options.seed));
    const EventVerdict verdict = checkEvents(m_journal, lines, m_floor.records(), GraceMs);
    for (const QString &line : verdict.figures)
        print(line);
    for (const QString &failure : verdict.failures)
        fail(failure);
    // Under the sanitizers the program runs several times slower, and a
    // reading was seen to lag seconds behind its device: told, not judged,
    // as memory is.
    for (const QString &failure : zeroFailures(m_journal, lines, m_floor.records())) {
        if (m_options.sanitized)
            print(QStringLiteral("  (not judged under the sanitizers) ") + failure);
        else
            fail(failure);
    }

    print(figure(QStringLiteral("Faults injected"), m_faults.summary()));
    print(figure(QStringLiteral("Device polls"), QString::number(m_floor.polls())));

    print(figure(QStringLiteral("Run"), QStringLiteral("%1 min, %2 program run(s), %3 session(s), %4 Disconnect(s)")
                                            .arg(m_options.minutes)
                                            .arg(m_runs.size())
                                            .arg(m_sessions)
                                            .arg(m_disconnects)));
    print(figure(QStringLiteral("Clock panel"), QStringLiteral("%1 grabs, %2 changes, longest still %3 s")
                                                    .arg(m_clock.grabs())
                                                    .arg(m_clock.changes())
                                                    .arg(tenths(m_clock.longestStill()))));
    const auto kb = [](qint64 v) { return v < 0 ? QStringLiteral("?") : QString::number(v); };
    for (qsizetype k = 0; k < m_runs.size(); ++k) {
        const RunFigures &run = m_runs.at(k);
        const int n = int(k + 1);
        print(figure(QStringLiteral("Memory (VmRSS), run %1").arg(n),
                     QStringLiteral("idle %1 kB, after warm-up start %2 max %3 end %4 kB")
                         .arg(kb(run.memIdle), kb(run.memStart), kb(run.memMax), kb(run.memEnd))));
        if (run.memStart >= 0 && run.memMax >= 0) {
            QString note;
            if (const std::optional<QString> failure = memoryGrowthFailure(n, run.memStart, run.memMax, MemBoundKb,
                                                                           m_options.sanitized, &note))
                fail(*failure);
            if (!note.isEmpty())
                print(note);
        } else if (!run.exitStatus.isEmpty()) {
            fail(QStringLiteral("run %1: no memory samples after warm-up").arg(n));
        }
        print(figure(QStringLiteral("Threads, run %1").arg(n),
                     QStringLiteral("idle %1, at most %2; exit status %3")
                         .arg(run.idleThreads)
                         .arg(run.maxThreads)
                         .arg(run.exitStatus.isEmpty() ? QStringLiteral("none") : run.exitStatus)));
    }
    print(figure(QStringLiteral("After Disconnect"),
                 QStringLiteral("connections and workers gone within %1 s, pooled threads within %2 s")
                     .arg(tenths(m_stopLongest))
                     .arg(m_poolLongest / 1000)));

    print(QString());
    if (m_fails.isEmpty()) {
        print(QStringLiteral("soak: PASS"));
        return 0;
    }
    print(QStringLiteral("soak: FAILED, %1 check(s):").arg(m_fails.size()));
    for (const QString &failure : std::as_const(m_fails))
        print(QStringLiteral("  - ") + failure);
    for (qsizetype k = 0; k < m_runs.size(); ++k) {
        QFile out(m_work.filePath(QStringLiteral("pilvo-%1.out").arg(k + 1)));
        if (!out.open(QIODevice::ReadOnly))
            continue;
        // Qt's warning about the runtime folder is no news.
        const QStringList output = QString::fromLocal8Bit(out.readAll()).split(u'\n', Qt::SkipEmptyParts);
        if (output.filter(QStringLiteral("XDG_RUNTIME_DIR")).size() == output.size())
            continue;
        print(QStringLiteral("-- output of run %1:").arg(k + 1));
        for (const QString &line : output.mid(std::max<qsizetype>(0, output.size() - 20)))
            print(line);
    }
    return 1;
}

void Soak::fail(const QString &text)
{
    m_fails.append(text);
    jot(QStringLiteral("FAIL ") + text);
    QTextStream(stderr) << "soak: FAIL: " << text << '\n';
}

void Soak::say(const QString &text) const
{
    print(QStringLiteral("soak: %1 %2").arg(clockTime(now()), text));
}

// The journal: what the soak did, one line each, for a person reading the
// kept record.
void Soak::jot(const QString &text)
{
    m_journal.end = now();
    m_journalFile.write(QStringLiteral("%1 %2\n").arg(stamp(m_journal.end), text).toUtf8());
    m_journalFile.flush();
}

int Soak::rand(int lo, int hi)
{
    return randomIn(m_random, lo, hi);
}
