#pragma once

// The program's own errors: Exception, whose message() the application-wide
// handler shows, and EInOutError, a file error with the code and message of
// the run-time library's table, made from the system's error where a file
// operation fails.

#include <QByteArray>
#include <QString>

#include <exception>

// Base of every error the program raises itself; the application-wide
// handler shows message().
class Exception : public std::exception
{
public:
    explicit Exception(const QString &message);
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A file error: the code and message of the run-time library's table.
class EInOutError : public Exception
{
public:
    explicit EInOutError(int code);
    int errorCode() const { return m_code; }

    static QString messageFor(int code);
    // The error an errno (or, on Windows, a system error code) stands for:
    // the table's code where one means the same, otherwise the number itself
    // shown as "I/O error %d", even where it equals a code of the table.
    static EInOutError fromSystemError(int systemError);
    // errno, or on Windows the thread's last system error.
    static int lastSystemError();
    // Forgets the last system error; call it before an operation whose
    // failure raiseLast() reports.
    static void clearLastError();
    // Raises the error that the last failed file operation left behind.
    [[noreturn]] static void raiseLast();
    // The same for a write; one that fails without a system error has found
    // no room.
    [[noreturn]] static void raiseWriteFailure();

private:
    EInOutError(int code, const QString &message);

    int m_code;
};

// Error codes of the table that the program raises by name.
enum IoErrorCode {
    IoFileNotFound = 2,
    IoTooManyOpenFiles = 4,
    IoAccessDenied = 5,
    IoNoStandardOutput = 105,
    IoReadBeyondEnd = 100,
    IoDiskFull = 101,
};
