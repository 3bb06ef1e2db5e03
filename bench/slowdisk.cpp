/*
 * Plays a shift start of two signs on a slow disk and measures how far it disturbs the rest of the
 * monitor. Eight simulated devices run on a thread of their own and record poll and reset times in
 * Seen, while the real Monitor runs on the calling thread with a clock that reaches 06:00 eight
 * seconds after its start. The recorded times and the start minute are both on the monotonic
 * clock, so they can be compared directly.
 */
#include "slowdisk.h"

#include "measure.h"

#include "app/monitor.h"
#include "tools/signsim/device.h"
#include "ui/errorreport.h"
#include "ui/filenameedit.h"

#include <QCoreApplication>
#include <QSettings>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

namespace {

constexpr int Devices = 8;

// What the devices saw, with the monotonic time of each poll and reset.
struct Seen
{
    // Taken by the device thread for each entry and by runSlowDisk while it evaluates, as the
    // devices may still be polling then.
    std::mutex mutex;
    std::array<QList<qint64>, Devices> polls;
    std::array<QList<qint64>, Devices> resets;
};

// The devices, made and run on their own thread, so that a stall of the
// window's thread does not hold them up too.
class DeviceThread
{
public:
    explicit DeviceThread(Seen &seen) : m_seen(seen)
    {
        m_thread.start();
        m_owner.moveToThread(&m_thread);
        // The blocking call creates the devices on the thread that will run them, and m_error and
        // m_labels are complete before the constructor returns, so reading them later needs no
        // lock. A failed start leaves fewer than eight labels, so error() has to be checked before
        // labels() is used.
        QMetaObject::invokeMethod(
            &m_owner,
            [this] {
                for (int i = 0; i < Devices; ++i) {
                    DeviceOptions options;
                    options.address = QHostAddress(QHostAddress::LocalHost);
                    options.startSeconds = 3600 * (i + 1);
                    auto *device = new Device(options, &m_owner);
                    QString error;
                    if (!device->start(&error)) {
                        m_error = error;
                        return;
                    }
                    m_labels << device->label();
                    QObject::connect(device, &Device::occurred, &m_owner,
                                     [this, i](Device::Event event, const QString &) {
                                         const qint64 t = Bench::monotonicNs();
                                         const std::lock_guard lock(m_seen.mutex);
                                         if (event == Device::Poll)
                                             m_seen.polls[i] << t;
                                         else if (event == Device::Reset)
                                             m_seen.resets[i] << t;
                                     });
                }
            },
            Qt::BlockingQueuedConnection);
    }
    ~DeviceThread()
    {
        // The devices belong to the other thread and are deleted there, while its event loop still
        // runs. The thread must then have finished before the QThread object is destroyed.
        QMetaObject::invokeMethod(
            &m_owner, [this] { qDeleteAll(m_owner.children()); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    QString error() const { return m_error; }
    QStringList labels() const { return m_labels; }

private:
    Seen &m_seen;
    QThread m_thread;
    QObject m_owner;
    QString m_error;
    QStringList m_labels;
};

// Counts only gaps between two polls inside the range: polls at 10, 30 and 90 ms give 60. A single
// poll gives 0, none gives -1. The times must be in ascending order.
double largestGapMs(const QList<qint64> &times, qint64 from, qint64 to)
{
    double gap = 0;
    qint64 last = -1;
    for (const qint64 t : times) {
        if (t < from || t > to)
            continue;
        if (last >= 0)
            gap = std::max(gap, double(t - last) / 1e6);
        last = t;
    }
    return last < 0 ? -1 : gap;
}

} // namespace

SlowDiskRun runSlowDisk(int extraSyncMs, int runMs)
{
    SlowDiskRun run;
    run.extraSyncMs = extraSyncMs;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        run.error = QStringLiteral("no temporary folder");
        return run;
    }
    const QString oldDir = QDir::currentPath();
    // The current directory belongs to the whole process, so it is put back before returning.
    QDir::setCurrent(dir.path());
    // The window keeps its state in a store of the run's own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath(QStringLiteral("settings")));

    // No box waits for a click here: what it would say ends up in the row.
    QStringList reports;
    ErrorReport::setReporter([&reports](const QString &text) { reports << text; });
    Seen seen;
    auto devices = std::make_unique<DeviceThread>(seen);
    if (!devices->error().isEmpty()) {
        run.error = devices->error();
        QDir::setCurrent(oldDir);
        return run;
    }

    {
        SignTable signs{};
        for (int i = 0; i < Devices; ++i)
            signs[i / 2].config.setAddress(i % 2, devices->labels().at(i));
        // Signs 1 and 2 start their shift at 06:00; the clock runs from
        // 05:59:52 on the monotonic clock, so that every device polls
        // steadily before the minute.
        signs[0].config.startMinutes[0] = 6 * 60;
        signs[1].config.startMinutes[0] = 6 * 60;
        const qint64 base = Bench::monotonicNs();
        const QDateTime startAt(QDate(2024, 3, 5), QTime(5, 59, 52));
        // The start minute in monotonic time: 8 s after base, the clock below has added 8000 ms to
        // 05:59:52 and shows 06:00:00.
        const qint64 minuteNs = base + 8000LL * 1000000;
        const auto clock = [base, startAt] { return startAt.addMSecs((Bench::monotonicNs() - base) / 1000000); };

        Monitor monitor(signs, {}, [extraSyncMs] { QThread::msleep(ulong(extraSyncMs)); });
        // The monitor's own load leaves the table as it was: the addresses again.
        for (int i = 0; i < Devices; ++i)
            signs[i / 2].config.setAddress(i % 2, devices->labels().at(i));
        signs[0].config.startMinutes[0] = 6 * 60;
        signs[1].config.startMinutes[0] = 6 * 60;
        monitor.setClock(clock);
        // After the first showing, which restores the stored file name.
        monitor.window().show();
        monitor.window()
            .findChild<FilenameEdit *>(QStringLiteral("csvFileEdit"))
            ->setText(dir.filePath(QStringLiteral("shift.csv")));
        monitor.window().connectClicked();

        // The window thread's stalls: the largest gap between two fires.
        qint64 lastFire = Bench::monotonicNs();
        double stall = 0;
        qint64 measureFrom = minuteNs - 1000LL * 1000000;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(5);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 t = Bench::monotonicNs();
            // The 5 ms the timer waits anyway are taken off: fires 45 ms apart are a stall of 40
            // ms. lastFire moves on even before measureFrom, so the first counted gap does not
            // reach back to the start.
            if (t >= measureFrom)
                stall = std::max(stall, double(t - lastFire) / 1e6 - 5);
            lastFire = t;
        });
        probe.start();

        QEventLoop loop;
        QTimer::singleShot(8000 + runMs, &loop, &QEventLoop::quit);
        loop.exec();
        probe.stop();
        run.stallMs = stall;

        const qint64 end = Bench::monotonicNs();
        {
            const std::lock_guard lock(seen.mutex);
            run.otherGapMs = 0;
            run.quietGapMs = 0;
            // Devices 4 to 7 belong to signs 3 and 4, which are given no shift start here. The
            // range begins 1 s early, so that a gap already open at the minute is counted too.
            for (int i = 4; i < Devices; ++i) {
                run.otherGapMs = std::max(run.otherGapMs,
                                          largestGapMs(seen.polls[i], minuteNs - 1000LL * 1000000, end));
                run.quietGapMs = std::max(run.quietGapMs, largestGapMs(seen.polls[i], minuteNs - 3000LL * 1000000,
                                                                       minuteNs - 1000LL * 1000000));
            }
            // The resets are in time order, so the first one at or after the minute is taken and
            // earlier ones are skipped. A reset 250 ms after the minute gives 250; a device
            // without one gives -1.
            for (int i = 0; i < 4; ++i) {
                double delay = -1;
                for (const qint64 t : std::as_const(seen.resets[i])) {
                    if (t >= minuteNs) {
                        delay = double(t - minuteNs) / 1e6;
                        break;
                    }
                }
                run.resetDelayMs << delay;
            }
        }
        monitor.window().disconnectClicked();
        // The close: the queued lines written, the workers given their time.
        QEventLoop settle;
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();
        // The limit grows with the pause: 200 ms a sync allows 3600 ms.
        const QStringList left = monitor.finishWriting(3 * extraSyncMs + 3000);
        if (!left.isEmpty())
            run.error = QStringLiteral("%1 lines not written at the end").arg(left.size());
        monitor.window().close();
    }
    // The devices end only after the block above has destroyed the monitor that polls them.
    devices.reset();
    ErrorReport::setReporter({});
    if (!reports.isEmpty() && run.error.isEmpty())
        run.error = reports.join(u' ');
    QDir::setCurrent(oldDir);
    return run;
}
