#pragma once

// Small fixtures shared by the suites.

#include "model/codepage.h"
#include "model/regularfile.h"
#include "model/diskwriter.h"
#include "model/signtable.h"
#include "model/stop.h"
#include "link/linktiming.h"
#include "ui/errorreport.h"
#include "ui/formstate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimeZone>
#include <QWidget>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#endif

namespace testsupport {

// The link's counts as they are, its waits a fraction: a suite over real
// workers runs in seconds.
inline LinkTiming fastLinkTiming()
{
    LinkTiming t;
    t.readTimeoutMs = 200;
    t.retryPauseMs = 50;
    t.afterResetMs = 100;
    return t;
}

// The disk writer has written all it was handed and what it told has
// reached the main thread; for QTRY_VERIFY.
inline bool settled(DiskWriter &writer)
{
    if (!writer.isIdle())
        return false;
    QCoreApplication::sendPostedEvents();
    return writer.isIdle();
}

// 2024-03-05 06:00:01 as the shift log writes it: in the regional formats
// the suites set in main() (short date dd.MM.yyyy, 24-hour long time); on
// Windows in the user's own, as Windows itself renders them.
inline QByteArray logDateTime()
{
#ifdef Q_OS_WIN
    SYSTEMTIME at = {};
    at.wYear = 2024;
    at.wMonth = 3;
    at.wDay = 5;
    at.wHour = 6;
    at.wSecond = 1;
    wchar_t date[100];
    wchar_t time[100];
    if (!GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &at, nullptr, date, 100, nullptr)
        || !GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &at, nullptr, time, 100))
        return {};
    return toAnsi(QString::fromWCharArray(date) + u',' + QString::fromWCharArray(time));
#else
    return "05.03.2024,06:00:01";
#endif
}

// A named child of a window; a missing one is named in the log, before the
// test trips over the null.
template<typename T = QWidget>
T *control(const QObject *parent, const QString &name)
{
    T *c = parent->findChild<T *>(name);
    if (!c)
        qWarning("no control %s", qPrintable(name));
    return c;
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

inline void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A folder that may be entered and read but takes no new file, and its
// parent, which its owner may write too. Nobody's group is still root's
// when a test drops to nobody: the group gets what the others get.
constexpr QFile::Permissions ReadOnlyFolder = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                            | QFile::ReadOther | QFile::ExeOther;
constexpr QFile::Permissions OpenFolder = ReadOnlyFolder | QFile::WriteOwner;

// The moment the stop suites count their stops from: 2024-03-05 06:00 at
// UTC+1.
inline QDateTime stopsFrom()
{
    return QDateTime(QDate(2024, 3, 5), QTime(6, 0), QTimeZone(3600));
}

// A stop of sign from startSeconds to endSeconds after stopsFrom(); still
// open where endSeconds is negative.
inline Stop stop(int sign, int startSeconds, int endSeconds, const QString &reason = {}, bool isShort = false)
{
    const QDateTime start = stopsFrom().addSecs(startSeconds);
    return {Stop::idFor(sign, start),
            sign,
            start,
            endSeconds < 0 ? QDateTime() : stopsFrom().addSecs(endSeconds),
            isShort,
            reason};
}

// A save file whose writes fail once a given number of bytes has gone out,
// as on a disk that fills up.
class FailingSaveFile : public SaveFile
{
public:
    FailingSaveFile(const QString &name, qint64 budget) : SaveFile(name), m_budget(budget) {}

protected:
    qint64 writeData(const char *data, qint64 len) override
    {
        if (len > m_budget)
            return -1;
        m_budget -= len;
        return SaveFile::writeData(data, len);
    }

private:
    qint64 m_budget;
};

// A file on a disk without room: it may be overwritten, but a write past
// the size it had when this object was made goes out short.
class FullDiskFile : public QFile
{
public:
    explicit FullDiskFile(const QString &name) : QFile(name), m_room(QFileInfo(name).size()) {}

protected:
    qint64 writeData(const char *data, qint64 len) override
    {
        const qint64 n = qMin(len, m_room - pos());
        return n > 0 ? QFile::writeData(data, n) : -1;
    }

private:
    qint64 m_room;
};

#ifdef Q_OS_UNIX
// A file in a temporary folder of its own, holding "theirs\n": what a link
// another user flips in points at, which a save must never write.
class VictimFile
{
public:
    VictimFile()
    {
        QFile f(path());
        m_written = m_dir.isValid() && f.open(QIODevice::WriteOnly) && f.write("theirs\n") == 7;
    }

    bool isValid() const { return m_written; }
    QString path() const { return m_dir.filePath(QStringLiteral("theirs.txt")); }

private:
    QTemporaryDir m_dir;
    bool m_written = false;
};

// Another user who owns the working folder and flips a name in it between a
// regular file and a symbolic link to target, as fast as it can: a child
// process running as nobody, until this object goes. Needs root; where it
// cannot start, ok() is false and why() says so.
class LinkFlipper
{
public:
    LinkFlipper(const QString &folder, const QString &name, const QString &target)
    {
        if (::geteuid() != 0) {
            m_why = QStringLiteral("another user's link needs root");
            return;
        }
        const QByteArray dir = QFile::encodeName(folder);
        const QByteArray link = QFile::encodeName(name);
        const QByteArray to = QFile::encodeName(target);
        if (::chown(dir.constData(), 65534, 65534) != 0) {
            m_why = QStringLiteral("cannot give the folder to nobody");
            return;
        }
        int started[2];
        if (::pipe(started) != 0) {
            m_why = QStringLiteral("cannot make a pipe");
            return;
        }
        m_child = ::fork();
        if (m_child == 0) {
            // Only system calls here: the parent has threads.
            ::close(started[0]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::chdir(dir.constData()) != 0)
                ::_exit(1);
            for (bool told = false;; told = true) {
                (void)::unlink(".flip");
                if (::symlink(to.constData(), ".flip") == 0)
                    (void)::rename(".flip", link.constData());
                const int fd = ::open(".flip", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
                if (fd >= 0) {
                    (void)!::write(fd, "plain\n", 6);
                    ::close(fd);
                    (void)::rename(".flip", link.constData());
                }
                if (!told) {
                    (void)!::write(started[1], "x", 1);
                    ::close(started[1]);
                }
            }
        }
        ::close(started[1]);
        if (m_child < 0) {
            m_why = QStringLiteral("cannot fork");
        } else {
            // Flipping once the child has made the link and the file both:
            // a save before that would prove nothing.
            char byte = 0;
            if (::read(started[0], &byte, 1) != 1)
                m_why = QStringLiteral("the flipping child did not start");
        }
        ::close(started[0]);
    }
    ~LinkFlipper()
    {
        if (m_child > 0) {
            ::kill(m_child, SIGKILL);
            int status = 0;
            (void)::waitpid(m_child, &status, 0);
        }
    }
    LinkFlipper(const LinkFlipper &) = delete;
    LinkFlipper &operator=(const LinkFlipper &) = delete;

    bool ok() const { return m_child > 0 && m_why.isEmpty(); }
    QString why() const { return m_why; }

private:
    pid_t m_child = -1;
    QString m_why;
};
#endif

#ifdef Q_OS_UNIX
// A step that opens a FIFO to write waits for a reader. If the step still
// waits after a generous while, this opens the other end, so that it ends
// and the test fails instead of hanging.
class FifoRescue
{
public:
    explicit FifoRescue(const QString &path) : m_path(QFile::encodeName(path)), m_thread([this] { watch(); }) {}
    ~FifoRescue() { stop(); }
    FifoRescue(const FifoRescue &) = delete;
    FifoRescue &operator=(const FifoRescue &) = delete;

    // Ends the watch; true when the step had to be released.
    bool stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return m_rescued;
    }

private:
    void watch()
    {
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_for(lock, std::chrono::seconds(20), [this] { return m_done; }))
            return;
        m_rescued = true;
        m_fd = ::open(m_path.constData(), O_RDWR | O_NONBLOCK);
    }

    QByteArray m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    bool m_rescued = false;
    int m_fd = -1;
    std::thread m_thread;
};

// Permission checks do not apply to root; run the step as nobody then.
class Unprivileged
{
public:
    Unprivileged()
    {
        if (geteuid() == 0)
            m_dropped = seteuid(65534) == 0;
    }
    ~Unprivileged()
    {
        if (m_dropped)
            (void)seteuid(0);
    }
    Unprivileged(const Unprivileged &) = delete;
    Unprivileged &operator=(const Unprivileged &) = delete;
    bool ok() const { return geteuid() != 0; }

private:
    bool m_dropped = false;
};
#else
// The read-only attribute binds administrators as well, so there is nobody
// to become; ok() tells whether it binds here at all (under Wine started by
// root it does not).
class Unprivileged
{
public:
    bool ok() const
    {
        QTemporaryFile probe;
        if (!probe.open())
            return false;
        probe.close();
        QFile::setPermissions(probe.fileName(), QFile::ReadOwner);
        QFile f(probe.fileName());
        const bool refused = !f.open(QIODevice::WriteOnly | QIODevice::Append);
        f.close();
        QFile::setPermissions(probe.fileName(), QFile::ReadOwner | QFile::WriteOwner);
        return refused;
    }
};
#endif

#ifdef Q_OS_LINUX
// A file system of its own, a few pages of memory, so that a test can fill
// it up; never one of the machine's disks. Mounting needs root; where the
// test may not mount, isValid() is false and why() says so.
class SmallDisk
{
public:
    explicit SmallDisk(int pages = 16)
    {
        if (!m_dir.isValid()) {
            m_why = QStringLiteral("no temporary folder for the mount");
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(pages * pageSize()) + ",mode=1777";
        AsRoot root;
        if (!root.ok()) {
            m_why = QStringLiteral("mounting a tmpfs needs root");
            return;
        }
        if (::mount("tmpfs", QFile::encodeName(path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                    options.constData())
            != 0) {
            m_why = QStringLiteral("cannot mount a tmpfs: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        m_mounted = true;
    }
    ~SmallDisk()
    {
        if (!m_mounted)
            return;
        AsRoot root;
        const QByteArray p = QFile::encodeName(path());
        // A file still open or a working folder inside keeps it busy; it
        // goes as soon as they do.
        if (::umount2(p.constData(), 0) != 0)
            (void)::umount2(p.constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    static qint64 pageSize() { return sysconf(_SC_PAGESIZE); }

    bool isValid() const { return m_mounted; }
    QString why() const { return m_why; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

    // Takes every free page, so that a file can grow only into the unused
    // end of its own last page.
    bool fill()
    {
        AsRoot root; // the filler counts against the space, not a quota
        QFile filler(filePath(QStringLiteral(".filler")));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return false;
        const QByteArray page(int(pageSize()), 'f');
        for (int i = 0; i < 1 << 16 && filler.write(page) == page.size(); ++i) {
        }
        // The last page taken may be partly free; nothing else is.
        while (filler.write("f", 1) == 1) {
        }
        return true;
    }

private:
    // Mounting needs the effective root id, also while a test runs as nobody.
    class AsRoot
    {
    public:
        AsRoot() : m_raised(geteuid() != 0 && getuid() == 0 && seteuid(0) == 0) {}
        ~AsRoot()
        {
            if (m_raised)
                (void)seteuid(m_euid);
        }
        bool ok() const { return geteuid() == 0; }

    private:
        uid_t m_euid = geteuid();
        bool m_raised;
    };

    QTemporaryDir m_dir;
    QString m_why;
    bool m_mounted = false;
};
#endif

// A temporary folder entered as the working folder for the fixture's life.
// It also holds the user's settings, so each test starts with none.
class WorkFolder
{
public:
    WorkFolder()
    {
        if (!m_dir.isValid())
            return;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("settings")));
#ifdef Q_OS_WIN
        // The registry has no folder to move: a key of this fixture's own.
        static int fixtures = 0;
        m_testKey = QStringLiteral("%1-%2-%3")
                        .arg(QCoreApplication::applicationName())
                        .arg(QCoreApplication::applicationPid())
                        .arg(++fixtures);
        FormState::setRegistryKey(TestsKey + u'\\' + m_testKey);
#endif
        m_entered = QDir::setCurrent(m_dir.path());
    }
    ~WorkFolder()
    {
        QDir::setCurrent(m_oldDir);
#ifdef Q_OS_WIN
        FormState::setRegistryKey(m_defaultKey);
        QSettings tests(TestsKey, QSettings::NativeFormat);
        tests.remove(m_testKey);
#endif
    }
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;

    bool isValid() const
    {
        return m_entered;
    }
    QString path() const
    {
        return m_dir.path();
    }
    QString filePath(const QString &name) const
    {
        return m_dir.filePath(name);
    }

private:
    QString m_oldDir = QDir::currentPath();
    QTemporaryDir m_dir;
    bool m_entered = false;
#ifdef Q_OS_WIN
    static inline const QString TestsKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Pilvo tests");
    QString m_defaultKey = FormState::registryKey();
    QString m_testKey;
#endif
};

// What the windows work on: a working folder, a fresh sign table, and error
// boxes caught as text instead of shown. Windows made on it must be gone
// before it ends.
class TestFloor : public WorkFolder
{
public:
    TestFloor()
    {
        ErrorReport::setReporter([this](const QString &text) { reports << text; });
    }
    ~TestFloor() { ErrorReport::setReporter({}); }

    SignTable signs{};
    QStringList reports;
};

} // namespace testsupport
