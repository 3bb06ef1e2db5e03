#include "model/regularfile.h"

#include "model/errors.h"

#include <QFile>
#include <QSaveFile>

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

// Opens the last component of path with flags (O_NOFOLLOW added), following
// only links that mayFollow allows. Each link is held open while its owner
// and its target are read, and every name is opened relative to the folder
// it was looked at in, without following: a link swapped in meanwhile is
// looked at again, never followed unseen. Anything but a regular file is
// refused before it is opened, as opening a FIFO waits for its other end and
// opening a device may do anything.
int openLastComponent(const QByteArray &path, int flags)
{
    auto [folderName, name] = splitLast(path);
    Descriptor folder(::open(folderName.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        EInOutError::raiseLast();
    for (int links = 0; links <= MaxLinks; ++links) {
        struct stat st;
        const bool exists = ::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (exists && S_ISLNK(st.st_mode)) {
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
            continue;
        }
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

void writeWholeFile(const QString &name, const QByteArray &bytes)
{
    QSaveFile file(name);
    // Qt's own fallback would write in place with the file emptied first.
    file.setDirectWriteFallback(false);
    EInOutError::clearLastError();
    if (!file.open(QIODevice::WriteOnly))
        EInOutError::raiseLast();
    try {
        EInOutError::clearLastError();
        const qint64 n = file.write(bytes);
        if (n != bytes.size()) {
            if (n >= 0)
                throw EInOutError(IoDiskFull);
            EInOutError::raiseWriteFailure();
        }
        EInOutError::clearLastError();
        if (!file.flush())
            EInOutError::raiseWriteFailure();
        syncToDisk(file);
    } catch (...) {
        file.cancelWriting();
        file.commit(); // discards the temporary file
        throw;
    }
    EInOutError::clearLastError();
    if (!file.commit())
        EInOutError::raiseWriteFailure();
}
