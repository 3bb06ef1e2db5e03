#include "app/folderlock.h"

#include "model/printable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>
#endif

namespace {

// The file is small; anything longer is not ours.
constexpr qint64 MaxText = 4096;
// A name from a file anyone may write goes into a message: printable and short.
constexpr int MaxName = 64;

QString cleanName(const QByteArray &bytes)
{
    // One printable line in the message that names the holder: what could
    // break it (a line separator) or reorder it (a bidirectional control)
    // is left out.
    const QString text = QString::fromUtf8(bytes).trimmed();
    QString name;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!breaksLine(text, i))
            name += text[i];
    }
    return name.left(MaxName);
}

// The program's name as QLockFile compares it with the running process.
QString programName()
{
    const QFileInfo program(QCoreApplication::applicationFilePath());
#ifdef Q_OS_WIN
    return program.completeBaseName();
#else
    return program.fileName();
#endif
}

#ifndef Q_OS_WIN
QString userNameOf(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry = {};
    passwd *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    // In a container the user may have no entry: the number says enough.
    return QString::number(uid);
}

QByteArray readText(int fd)
{
    QByteArray text(MaxText, Qt::Uninitialized);
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? n : 0);
    return text;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
#endif

QString userName()
{
#ifdef Q_OS_WIN
    return qEnvironmentVariable("USERNAME");
#else
    return userNameOf(geteuid());
#endif
}

} // namespace

QString FolderLock::Holder::text() const
{
    const QString who = user.isEmpty() ? QStringLiteral("unknown user") : user;
    if (host.isEmpty())
        return u'(' + who + u')';
    return QStringLiteral("(%1 on %2)").arg(who, host);
}

QByteArray FolderLock::identity()
{
    return QByteArray::number(QCoreApplication::applicationPid()) + '\n' + programName().toUtf8() + '\n'
         + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId()
         + '\n' + userName().toUtf8() + '\n';
}

FolderLock::Holder FolderLock::holderOf(const QByteArray &text, const QString &owner)
{
    const QList<QByteArray> lines = text.split('\n');
    Holder holder;
    holder.host = cleanName(lines.value(2));
    // Older copies locked through QLockFile, which names no user.
    holder.user = cleanName(lines.value(5));
    if (holder.user.isEmpty())
        holder.user = cleanName(owner.toUtf8());
    return holder;
}

FolderLock::FolderLock(const QString &fileName) : m_fileName(fileName)
{
    m_outcome = take();
}

#ifdef Q_OS_WIN

FolderLock::Outcome FolderLock::take()
{
    const std::wstring path = QDir::toNativeSeparators(m_fileName).toStdWString();
    // Nobody else may write while it is held: a running copy refuses the
    // next one, as QLockFile's lock of an older copy does.
    m_writable = true;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        // Another user's file: holding it open is the lock all the same.
        m_writable = false;
        h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    }
    const auto heldElsewhere = [this] {
        QFile f(m_fileName);
        if (f.open(QIODevice::ReadOnly))
            m_holder = holderOf(f.read(MaxText), QString());
        return Outcome::HeldElsewhere;
    };
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION ? heldElsewhere() : Outcome::Unavailable;
    // Two copies that may only read keep each other out through a byte far
    // past the text, which stays readable.
    OVERLAPPED range = {};
    range.OffsetHigh = 0x7fffffff;
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)
        && GetLastError() == ERROR_LOCK_VIOLATION) {
        CloseHandle(h);
        return heldElsewhere();
    }
    m_handle = h;
    if (m_writable) {
        const QByteArray text = identity();
        DWORD written = 0;
        SetFilePointer(h, 0, nullptr, FILE_BEGIN);
        WriteFile(h, text.constData(), DWORD(text.size()), &written, nullptr);
        SetEndOfFile(h);
        FlushFileBuffers(h);
    }
    return Outcome::Taken;
}

FolderLock::~FolderLock()
{
    if (!m_handle)
        return;
    CloseHandle(m_handle);
    // Refused while a copy that came just now holds it open: it is theirs.
    if (m_writable)
        DeleteFileW(QDir::toNativeSeparators(m_fileName).toStdWString().c_str());
}

#else

FolderLock::Outcome FolderLock::take()
{
    const QByteArray path = QFile::encodeName(m_fileName);
    // No link is followed and no FIFO waited on: the folder may be shared.
    constexpr int Flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    // A copy that ends removes its file; one opened just before that is
    // opened again. A few rounds are plenty.
    for (int round = 0; round < 8; ++round) {
        bool writable = true;
        int fd = ::open(path.constData(), O_RDWR | Flags);
        if (fd < 0 && errno == ENOENT)
            fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | Flags, 0644);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            // Another user's file, which a sticky folder does not let us
            // replace either: the lock on it is what counts.
            writable = false;
            fd = ::open(path.constData(), O_RDONLY | Flags);
        }
        if (fd < 0)
            return Outcome::Unavailable;
        struct stat opened = {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            return Outcome::Unavailable;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool held = errno == EWOULDBLOCK;
            if (held)
                m_holder = holderOf(readText(fd), userNameOf(opened.st_uid));
            ::close(fd);
            return held ? Outcome::HeldElsewhere : Outcome::Unavailable;
        }
        // Locked, but the copy before may have removed it meanwhile.
        struct stat named = {};
        if (::lstat(path.constData(), &named) != 0 || !sameFile(named, opened)) {
            ::close(fd);
            continue;
        }
        m_fd = fd;
        m_writable = writable;
        if (writable) {
            const QByteArray text = identity();
            if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.constData(), text.size(), 0) == text.size())
                (void)::fdatasync(fd);
        }
        return Outcome::Taken;
    }
    return Outcome::Unavailable;
}

FolderLock::~FolderLock()
{
    if (m_fd < 0)
        return;
    // Removed while still locked, so that no later copy's file goes.
    const QByteArray path = QFile::encodeName(m_fileName);
    struct stat opened = {};
    struct stat named = {};
    if (m_writable && ::fstat(m_fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 && sameFile(opened, named))
        ::unlink(path.constData());
    ::close(m_fd);
}

#endif
