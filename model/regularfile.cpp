#include "model/regularfile.h"

#include "model/errors.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#ifdef Q_OS_WIN
#include <QDir>
#include <io.h>
#include <qt_windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <tuple>
#include <utility>
#endif

#ifndef Q_OS_WIN
namespace {

// The kernel's own limit on the links one name may pass through.
constexpr int MaxLinks = 40;

class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    void swap(Descriptor &other) { std::swap(m_fd, other.m_fd); }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// The folder and the last component of a path; "." for a path that ends
// in a slash.
std::pair<QByteArray, QByteArray> splitLast(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    QByteArray name = path.mid(slash + 1);
    if (name.isEmpty())
        name = ".";
    return {folder, name};
}

// A link in the last component is followed only when it is the user's own
// or root's: another user who may write the folder could point it at any
// file this user may write. The kernel's protected_symlinks does the same,
// but only in sticky folders and only where it is switched on.
bool mayFollow(const struct stat &link)
{
    return link.st_uid == ::geteuid() || link.st_uid == 0;
}

// Finds the last component of path: the folder it is in, held open, and
// its name there, following only links that mayFollow allows. Each link is
// held open while its owner and its target are read, and every name is
// looked at relative to the folder it was found in, without following: a
// link swapped in meanwhile is looked at again, never followed unseen. True
// with st filled when the name is there (never a link then).
bool findLastComponent(const QByteArray &path, Descriptor &folder, QByteArray &name, struct stat &st)
{
    QByteArray folderName;
    std::tie(folderName, name) = splitLast(path);
    Descriptor top(::open(folderName.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0)
        EInOutError::raiseLast();
    folder.swap(top);
    for (int links = 0; links <= MaxLinks; ++links) {
        const bool exists = ::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists || !S_ISLNK(st.st_mode))
            return exists;
        const Descriptor link(::openat(folder.get(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (link.get() < 0 || ::fstat(link.get(), &st) != 0)
            EInOutError::raiseLast();
        if (!S_ISLNK(st.st_mode))
            continue; // replaced since it was looked at
        if (!mayFollow(st))
            throw EInOutError(IoAccessDenied);
        QByteArray target(PATH_MAX, '\0');
        const ssize_t n = ::readlinkat(link.get(), "", target.data(), target.size());
        if (n < 0)
            EInOutError::raiseLast();
        if (n >= target.size())
            throw EInOutError::fromSystemError(ENAMETOOLONG);
        target.truncate(n);
        // A relative target starts from the link's own folder.
        std::tie(folderName, name) = splitLast(target);
        Descriptor next(::openat(folder.get(), folderName.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (next.get() < 0)
            EInOutError::raiseLast();
        folder.swap(next);
    }
    throw EInOutError::fromSystemError(ELOOP);
}

// Opens the last component of path with flags (O_NOFOLLOW added), found by
// findLastComponent. Anything but a regular file is refused before it is
// opened, as opening a FIFO waits for its other end and opening a device
// may do anything.
int openLastComponent(const QByteArray &path, int flags)
{
    for (int tries = 0; tries <= MaxLinks; ++tries) {
        Descriptor folder(-1);
        QByteArray name;
        struct stat st;
        const bool exists = findLastComponent(path, folder, name, st);
        if (exists && !S_ISREG(st.st_mode))
            throw EInOutError(IoAccessDenied);
        EInOutError::clearLastError();
        const int fd = ::openat(folder.get(), name.constData(), flags | O_NOFOLLOW, 0666);
        if (fd >= 0)
            return fd;
        if (errno != ELOOP)
            EInOutError::raiseLast();
        // A link came in since the name was looked at; look again.
    }
    throw EInOutError::fromSystemError(ELOOP);
}

} // namespace
#endif

void openRegularFile(QFile &file, QIODevice::OpenMode mode)
{
#ifdef Q_OS_WIN
    // Opened here rather than by Qt, so that the system's error is taken
    // where it happens; the sharing is Qt's own.
    DWORD access = 0;
    int crtFlags = _O_BINARY;
    if ((mode & QIODevice::ReadWrite) == QIODevice::ReadWrite) {
        access = GENERIC_READ | GENERIC_WRITE;
        crtFlags |= _O_RDWR;
    } else if (mode & QIODevice::WriteOnly) {
        access = GENERIC_WRITE;
        crtFlags |= _O_WRONLY;
    } else {
        access = GENERIC_READ;
        crtFlags |= _O_RDONLY;
    }
    if (mode & QIODevice::Append)
        crtFlags |= _O_APPEND;
    DWORD disposition = OPEN_EXISTING;
    if ((mode & QIODevice::WriteOnly) && !(mode & QIODevice::ExistingOnly))
        disposition = (mode & QIODevice::Truncate) ? CREATE_ALWAYS : OPEN_ALWAYS;
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(file.fileName()).utf16()),
                                 access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        EInOutError::raiseLast();
    // Devices and pipes open at once here; only a file on a disk is taken.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        throw EInOutError(IoAccessDenied);
    }
    const int fd = _open_osfhandle(intptr_t(h), crtFlags);
    if (fd < 0) {
        CloseHandle(h);
        throw EInOutError(IoTooManyOpenFiles);
    }
    if (!file.open(fd, mode & ~QIODevice::ExistingOnly, QFileDevice::AutoCloseHandle)) {
        _close(fd);
        throw EInOutError(IoAccessDenied);
    }
#else
    const QByteArray path = QFile::encodeName(file.fileName());
    if (path.isEmpty())
        throw EInOutError(IoFileNotFound);
    // Opened without waiting, and looked at again, as the name may have
    // changed hands since it was looked at.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if ((mode & QIODevice::ReadWrite) == QIODevice::ReadWrite)
        flags |= O_RDWR;
    else if (mode & QIODevice::WriteOnly)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (mode & QIODevice::Append)
        flags |= O_APPEND;
    if ((mode & QIODevice::WriteOnly) && !(mode & QIODevice::ExistingOnly))
        flags |= O_CREAT;
    const int fd = openLastComponent(path, flags);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw EInOutError(IoAccessDenied);
    }
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, mode & ~QIODevice::ExistingOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw EInOutError(IoAccessDenied);
    }
#endif
}

void syncToDisk(QFileDevice &file)
{
    EInOutError::clearLastError();
#ifdef Q_OS_WIN
    if (!FlushFileBuffers(HANDLE(_get_osfhandle(file.handle()))))
        EInOutError::raiseLast();
#else
    if (::fsync(file.handle()) != 0)
        EInOutError::raiseLast();
#endif
}

std::optional<QByteArray> readRegularFile(const QString &name, qint64 maxBytes)
{
    QFile file(name);
    try {
        openRegularFile(file, QIODevice::ReadOnly);
    } catch (const EInOutError &e) {
        if (e.errorCode() == IoFileNotFound)
            return std::nullopt;
        throw;
    }
    EInOutError::clearLastError();
    QByteArray bytes = maxBytes < 0 ? file.readAll() : file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        EInOutError::raiseLast();
    return bytes;
}

void appendWhole(QFile &file, const QByteArray &bytes, const SyncPause &pause)
{
    const qint64 size = file.size();
    EInOutError::clearLastError();
    const qint64 n = file.write(bytes);
    const int error = EInOutError::lastSystemError();
    if (n != bytes.size()) {
        file.resize(size);
        if (n >= 0 || error == 0)
            throw EInOutError(IoDiskFull);
        throw EInOutError::fromSystemError(error);
    }
    try {
        if (pause)
            pause();
        syncToDisk(file);
    } catch (...) {
        file.resize(size);
        throw;
    }
    EInOutError::clearLastError();
    file.close();
    if (file.error() != QFileDevice::NoError)
        EInOutError::raiseLast();
}

namespace {

// A name for the temporary file beside the target, hidden and unlikely to
// be taken; creating it exclusively settles the rest.
QString temporaryName(const QString &target)
{
    return u'.' + target.left(100) + u'.' + QString::number(QRandomGenerator::global()->generate(), 36)
         + QStringLiteral(".tmp");
}

#ifdef Q_OS_WIN
std::wstring nativeName(const QString &name)
{
    return QDir::toNativeSeparators(name).toStdWString();
}

// The file a name stands for now, the name itself where it is a link: false
// where it is missing; raises for anything but a file on a disk.
bool lookAt(const QString &name, DWORD access, BY_HANDLE_FILE_INFORMATION &info)
{
    const HANDLE h = CreateFileW(nativeName(name).c_str(), access,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND)
            return false;
        throw EInOutError::fromSystemError(int(e));
    }
    const bool regular = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info)
                      && !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    CloseHandle(h);
    if (!regular)
        throw EInOutError(IoAccessDenied);
    return true;
}

quint64 indexOf(const BY_HANDLE_FILE_INFORMATION &info)
{
    return (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}
#endif

} // namespace

SaveFile::SaveFile(const QString &targetName) : m_target(targetName) {}

SaveFile::~SaveFile()
{
    cancel();
}

void SaveFile::refuseReplacingOn(int systemError)
{
#ifdef Q_OS_WIN
    m_replacingRefused = m_exists
                      && (systemError == ERROR_ACCESS_DENIED || systemError == ERROR_SHARING_VIOLATION
                          || systemError == ERROR_LOCK_VIOLATION);
#else
    m_replacingRefused = m_exists && (systemError == EACCES || systemError == EPERM);
#endif
}

void SaveFile::cancel() noexcept
{
    if (isOpen())
        close();
    if (m_pending) {
#ifdef Q_OS_WIN
        DeleteFileW(nativeName(m_temp).c_str());
#else
        (void)::unlinkat(m_folder, m_temp.constData(), 0);
#endif
        m_pending = false;
    }
#ifndef Q_OS_WIN
    if (m_folder >= 0)
        ::close(std::exchange(m_folder, -1));
#endif
}

void SaveFile::begin()
{
    cancel();
    m_replacingRefused = false;
#ifdef Q_OS_WIN
    // The check opens the name itself, never what a link points at.
    BY_HANDLE_FILE_INFORMATION info{};
    m_exists = lookAt(m_target, GENERIC_WRITE, info);
    if (m_exists) {
        m_volume = info.dwVolumeSerialNumber;
        m_index = indexOf(info);
    }
    const QFileInfo target(m_target);
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int tries = 0; h == INVALID_HANDLE_VALUE; ++tries) {
        m_temp = target.dir().filePath(temporaryName(target.fileName()));
        h = CreateFileW(nativeName(m_temp).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD e = GetLastError();
        if (h == INVALID_HANDLE_VALUE && (e != ERROR_FILE_EXISTS || tries > 100)) {
            refuseReplacingOn(int(e));
            throw EInOutError::fromSystemError(int(e));
        }
    }
    m_pending = true;
    const int fd = _open_osfhandle(intptr_t(h), _O_BINARY | _O_WRONLY);
    if (fd < 0) {
        CloseHandle(h);
        cancel();
        throw EInOutError(IoTooManyOpenFiles);
    }
    if (!QFile::open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        _close(fd);
        cancel();
        throw EInOutError(IoAccessDenied);
    }
#else
    const QByteArray path = QFile::encodeName(m_target);
    if (path.isEmpty())
        throw EInOutError(IoFileNotFound);
    Descriptor folder(-1);
    struct stat st;
    m_exists = findLastComponent(path, folder, m_name, st);
    mode_t mode = 0666;
    if (m_exists) {
        if (!S_ISREG(st.st_mode))
            throw EInOutError(IoAccessDenied);
        EInOutError::clearLastError();
        const Descriptor target(::openat(folder.get(), m_name.constData(),
                                         O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (target.get() < 0) {
            if (errno == ELOOP)
                throw EInOutError(IoAccessDenied); // a link came in
            EInOutError::raiseLast();
        }
        struct stat opened;
        if (::fstat(target.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev
            || opened.st_ino != st.st_ino)
            throw EInOutError(IoAccessDenied);
        m_device = quint64(st.st_dev);
        m_inode = quint64(st.st_ino);
        // Private until it has the target's permissions.
        mode = 0600;
    }
    int fd = -1;
    for (int tries = 0; fd < 0; ++tries) {
        m_temp = QFile::encodeName(temporaryName(QFile::decodeName(m_name)));
        EInOutError::clearLastError();
        fd = ::openat(folder.get(), m_temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        const int e = errno;
        if (fd < 0 && (e != EEXIST || tries > 100)) {
            refuseReplacingOn(e);
            EInOutError::raiseLast();
        }
    }
    m_folder = folder.release();
    m_pending = true;
    if (m_exists)
        (void)::fchmod(fd, st.st_mode & 07777);
    if (!QFile::open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        cancel();
        throw EInOutError(IoAccessDenied);
    }
#endif
}

void SaveFile::commit()
{
    try {
        EInOutError::clearLastError();
        if (!isOpen() || !flush())
            EInOutError::raiseWriteFailure();
        syncToDisk(*this);
#ifdef Q_OS_WIN
        BY_HANDLE_FILE_INFORMATION now{};
        const bool there = lookAt(m_target, 0, now);
        if (there != m_exists || (there && (now.dwVolumeSerialNumber != m_volume || indexOf(now) != m_index)))
            throw EInOutError(IoAccessDenied); // the name changed hands
        close();
        // A link swapped in at the last moment is replaced itself.
        if (!MoveFileExW(nativeName(m_temp).c_str(), nativeName(m_target).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            const DWORD e = GetLastError();
            refuseReplacingOn(int(e));
            throw EInOutError::fromSystemError(int(e));
        }
#else
        struct stat now;
        const bool there = ::fstatat(m_folder, m_name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0;
        if (there != m_exists || (there && (quint64(now.st_dev) != m_device || quint64(now.st_ino) != m_inode)))
            throw EInOutError(IoAccessDenied); // the name changed hands
        close();
        // renameat replaces the name itself, whatever it is by now, and
        // never what a link swapped in at the last moment points at.
        EInOutError::clearLastError();
        if (::renameat(m_folder, m_temp.constData(), m_folder, m_name.constData()) != 0) {
            const int e = errno;
            refuseReplacingOn(e);
            throw EInOutError::fromSystemError(e);
        }
#endif
    } catch (...) {
        cancel();
        throw;
    }
    m_pending = false;
    cancel();
}

void writeWholeFile(const QString &name, const QByteArray &bytes)
{
    SaveFile file(name);
    file.begin();
    EInOutError::clearLastError();
    const qint64 n = file.write(bytes);
    if (n != bytes.size()) {
        if (n >= 0)
            throw EInOutError(IoDiskFull);
        EInOutError::raiseWriteFailure();
    }
    file.commit();
}
