#include "model/regularfile.h"

#include "model/errors.h"

#include <QFile>

#include <fcntl.h>
#ifdef Q_OS_WIN
#include <QDir>
#include <io.h>
#include <qt_windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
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
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t *>(
                                         QDir::toNativeSeparators(file.fileName()).utf16()),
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
    // Opening a FIFO waits for its other end and opening a device may do
    // anything, so look first; open without waiting and look again, as the
    // name may have changed hands in between.
    struct stat st;
    if (::stat(path.constData(), &st) == 0 && !S_ISREG(st.st_mode))
        throw EInOutError(IoAccessDenied);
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
    EInOutError::clearLastError();
    const int fd = ::open(path.constData(), flags, 0666);
    if (fd < 0)
        EInOutError::raiseLast();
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
