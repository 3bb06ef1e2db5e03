/*
 * Starts this program again as a child, lets the child run the real window, and turns the lines it
 * prints into a MonitorRun. runMonitorProcess is the parent's side. monitorChildMain is the
 * child's, where a ShownProbe waits for the first expose, prints a "shown" line, has measureMemory
 * add a "memory" line if a hold time was given, and quits. The two sides meet in the
 * blank-separated line format, so a change to what is printed needs the same change in the parser.
 */
#include "monitor.h"

#include "measure.h"
#include "program.h"
#include "workers.h"

#include "app/application.h"
#include "app/runmonitor.h"
#include "model/signtable.h"
#include "ui/errorreport.h"
#include "ui/mainwindow.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <memory>

namespace {

constexpr int ConnectWaitMs = 3000;

void say(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    // In the child stdout is a pipe and thus buffered in blocks; flushing hands over each line
    // even if the process dies later.
    std::fflush(stdout);
}

// Fields that show a device time other than zero (the running devices
// are well past their first second by now).
int fieldsShowingTime(const QWidget *form)
{
    int n = 0;
    for (const QLineEdit *field : form->findChildren<QLineEdit *>()) {
        // A field without the property gives an invalid QVariant, which reads as 0 and so is not
        // counted.
        const int tag = field->property("tag").toInt();
        if ((tag == 11 || tag == 12) && field->text() != QLatin1String("00:00:00"))
            ++n;
    }
    return n;
}

// After the window is on screen: connect eight devices, hold them, and
// read the peak memory.
void measureMemory(MainWindow &form, const SignTable &signs, int holdMs)
{
    auto *connect = form.findChild<QPushButton *>(QStringLiteral("connectButton"));
    if (!connect || !connect->isEnabled()) {
        say(QStringLiteral("error connectButton not found or not enabled"));
        return;
    }
    connect->click();
    // 3000 ms are 3000000000 ns, too much for a 32-bit int, hence the cast before multiplying.
    const qint64 deadline = Bench::monotonicNs() + qint64(ConnectWaitMs) * 1000000;
    while (Bench::threadsNamed("DeviceWorker") < 8 && Bench::monotonicNs() < deadline)
        spin(50);

    // Until the window starts workers itself, start them as it will.
    std::unique_ptr<BenchHost> host;
    // Declared after host, which it is built on, so that it is destroyed first; the resets below
    // keep the same order.
    std::unique_ptr<WorkerSet> workers;
    QString how = QStringLiteral("connectButton");
    // Only a count of zero leads to the fallback: with one to seven workers the run goes on and
    // reports that number.
    if (Bench::threadsNamed("DeviceWorker") == 0) {
        how = QStringLiteral("fallback");
        QStringList addresses;
        // Two slots per sign: slot 5 is sign 2, address 1.
        for (int slot = 0; slot < 8; ++slot)
            addresses.append(signs[slot / 2].config.address(slot % 2));
        host = std::make_unique<BenchHost>();
        workers = std::make_unique<WorkerSet>(*host, addresses);
        workers->waitForReplies(5000);
    }
    spin(holdMs);

    // Printed before the teardown below, while the workers still hold their threads and sockets.
    // The parent reads the values by position, so how must stay a single word.
    say(QStringLiteral("memory %1 %2 %3 %4 %5 %6")
            .arg(Bench::procStatusKb("VmHWM"))
            .arg(Bench::procStatusKb("VmRSS"))
            .arg(how)
            .arg(Bench::threadsNamed("DeviceWorker"))
            .arg(Bench::openSockets())
            .arg(fieldsShowingTime(&form)));

    if (workers) {
        workers.reset();
        host.reset();
        return;
    }
    if (auto *disconnect = form.findChild<QPushButton *>(QStringLiteral("disconnectButton"));
        disconnect && disconnect->isEnabled())
        disconnect->click();
    const qint64 end = Bench::monotonicNs() + qint64(3000) * 1000000;
    while (Bench::threadsNamed("DeviceWorker") > 0 && Bench::monotonicNs() < end)
        spin(50);
}

// Notes the first expose of the window, then runs the rest of the visit.
class ShownProbe : public QObject
{
public:
    ShownProbe(MainWindow &form, const SignTable &signs, int holdMs) : m_form(form), m_signs(signs), m_holdMs(holdMs) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Installed on the application, the filter sees events of other objects too;
        // windowHandle() is null until the native window exists.
        if (event->type() != QEvent::Expose || !m_form.windowHandle() || watched != m_form.windowHandle())
            return false;
        // Removed at once, so later exposes cannot start a second report.
        qApp->removeEventFilter(this);
        // The first figure counts from process start; the second is a raw clock reading, from
        // which the parent subtracts its own spawn time.
        const double shownMs = Bench::msSinceProcessStart();
        const qint64 shownNs = Bench::monotonicNs();
        // Runs once the expose, and the paint it brings, is through.
        QTimer::singleShot(0, this, [this, shownMs, shownNs] {
            say(QStringLiteral("shown %1 %2 %3")
                    .arg(shownMs, 0, 'f', 1)
                    .arg(shownNs)
                    .arg(Bench::msSinceProcessStart(), 0, 'f', 1));
            if (m_holdMs > 0)
                measureMemory(m_form, m_signs, m_holdMs);
            qApp->quit();
        });
        // The expose must still reach the window, which paints in answer to it.
        return false;
    }

private:
    MainWindow &m_form;
    const SignTable &m_signs;
    int m_holdMs;
};

} // namespace

int monitorChildMain(int argc, char **argv)
{
    // argv[1] is the flag itself; a missing or unreadable number gives 0, which leaves out the
    // memory part.
    const int holdMs = argc > 2 ? QByteArray(argv[2]).toInt() : 0;

    // The program's own run, with the probe added before the window shows.
    PilvoApplication app(argc, argv);
    // An error box would wait for a click that never comes.
    ErrorReport::setReporter([](const QString &text) { say(QStringLiteral("error ") + text); });
    MonitorHooks options;
    options.made = [&](Monitor &monitor) {
        auto *probe = new ShownProbe(monitor.window(), monitor.signs(), holdMs);
        probe->setParent(&monitor.window());
        app.installEventFilter(probe);
    };
    return runMonitor(app, options);
}

MonitorRun runMonitorProcess(const QString &self, const QStringList &addresses, int holdMs)
{
    MonitorRun run;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        run.error = QStringLiteral("no temporary folder");
        return run;
    }
    run.error = writeConfig(dir.path(), addresses);
    if (!run.error.isEmpty())
        return run;

    QProcess child;
    child.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config-home")));
    child.setProcessEnvironment(env);
    // Taken before start(), so spawnMs includes creating the process.
    const qint64 spawnNs = Bench::monotonicNs();
    child.start(self, {QString::fromLatin1(MonitorChildFlag), QString::number(holdMs)});
    if (!child.waitForStarted(10000) || !child.waitForFinished(holdMs + 30000)) {
        // The message is built before kill(), whose effect on the child would change
        // errorString().
        run.error = QStringLiteral("the monitor process did not finish: %1").arg(child.errorString());
        child.kill();
        child.waitForFinished(5000);
        return run;
    }

    const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> w = line.split(' ');
        if (w.first() == "shown" && w.size() >= 4) {
            run.shownMs = w.at(1).toDouble();
            // A spawn at 5000000000 ns and an expose at 5250000000 ns give 250 ms.
            run.spawnMs = double(w.at(2).toLongLong() - spawnNs) / 1e6;
            run.paintedMs = w.at(3).toDouble();
        } else if (w.first() == "memory" && w.size() >= 7) {
            run.measuredMemory = true;
            run.peakKb = w.at(1).toLongLong();
            run.residentKb = w.at(2).toLongLong();
            run.how = QString::fromLatin1(w.at(3));
            run.workers = w.at(4).toInt();
            run.sockets = w.at(5).toInt();
            run.fieldsShowingTime = w.at(6).toInt();
        } else if (w.first() == "error") {
            // Skips "error " and keeps the rest whole, blanks included.
            run.childErrors.append(QString::fromLocal8Bit(line.mid(6)));
        }
    }
    if (run.shownMs < 0)
        run.error = QStringLiteral("the window was never shown (exit %1): %2")
                        .arg(child.exitCode())
                        .arg(QString::fromLocal8Bit(child.readAllStandardError()).trimmed());
    return run;
}
