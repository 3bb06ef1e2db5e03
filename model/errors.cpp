/*
 * Turns the system's last error into an exception with a code and a message. A caller clears the
 * error, runs its file operation and, if that fails, calls a raise method, which reads the error,
 * maps it and throws. The error is state shared with every other system call on the thread, so
 * nothing else may run between the failure and the raise.
 */
#include "model/errors.h"

#include <cerrno>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

// The UTF-8 copy is kept as a member because what() returns a pointer into it.
Exception::Exception(const QString &message) : m_message(message), m_utf8(message.toUtf8()) {}

EInOutError::EInOutError(int code) : Exception(messageFor(code)), m_code(code) {}

EInOutError::EInOutError(int code, const QString &message) : Exception(message), m_code(code) {}

QString EInOutError::messageFor(int code)
{
    switch (code) {
    case 2:
        return QStringLiteral("The specified file was not found");
    case 3:
        return QStringLiteral("Invalid file name - %s");
    case 4:
        return QStringLiteral("Too many open files");
    case 5:
        return QStringLiteral("File access denied");
    case 100:
        return QStringLiteral("Read beyond end of file");
    case 101:
        return QStringLiteral("Disk full");
    case 106:
        return QStringLiteral("Invalid numeric input");
    default:
        return QStringLiteral("I/O error %1").arg(code);
    }
}

EInOutError EInOutError::fromSystemError(int systemError)
{
#ifdef Q_OS_WIN
    switch (systemError) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return EInOutError(IoDiskFull);
    case ERROR_WRITE_PROTECT:
        return EInOutError(IoAccessDenied);
    default:
        return EInOutError(systemError); // Windows codes are the table's own
    }
#else
    // Several errno values share one code, so callers see the same error for a missing file and
    // for a path that runs through something other than a folder.
    switch (systemError) {
    case ENOENT:
    case ENOTDIR:
        return EInOutError(IoFileNotFound);
    case EMFILE:
    case ENFILE:
        return EInOutError(IoTooManyOpenFiles);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: // Windows reports a folder opened as a file as access denied
        return EInOutError(IoAccessDenied);
    case ENOSPC:
    case EDQUOT:
        return EInOutError(IoDiskFull);
    default:
        // errno numbers mean other things than the table's (5 is EIO here)
        return EInOutError(systemError, QStringLiteral("I/O error %1").arg(systemError));
    }
#endif
}

int EInOutError::lastSystemError()
{
#ifdef Q_OS_WIN
    return int(GetLastError());
#else
    return errno;
#endif
}

void EInOutError::clearLastError()
{
    // A successful call need not reset errno, so an old value could be blamed for a later failure.
    errno = 0;
#ifdef Q_OS_WIN
    SetLastError(0);
#endif
}

void EInOutError::raiseLast()
{
    const int e = lastSystemError();
    // With no error recorded there is nothing to map, and access denied stands in.
    if (e == 0)
        throw EInOutError(IoAccessDenied);
    throw fromSystemError(e);
}

void EInOutError::raiseWriteFailure()
{
    // Tested before raiseLast(), which would report the missing error as access denied instead of
    // a full disk.
    if (lastSystemError() == 0)
        throw EInOutError(IoDiskFull);
    raiseLast();
}
