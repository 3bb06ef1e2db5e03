#include "model/shiftlog.h"

#include "model/codepage.h"
#include "model/datetimeform.h"
#include "model/errors.h"
#include "model/regularfile.h"
#include "model/shiftentry.h"
#include "model/timetext.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QStringEncoder>

#ifdef Q_OS_WIN
#include <QDir>
#include <qt_windows.h>
#endif

namespace ShiftLog {

namespace {

QByteArray encodedLine(const QString &line)
{
#ifdef Q_OS_WIN
    return toAnsi(line);
#else
    QStringEncoder encoder(QStringConverter::System);
    return encoder.encode(line);
#endif
}

// The log opened for appending, created when missing; closed on every way
// out so that the next event can open it again.
#ifdef Q_OS_WIN
class LogFile
{
public:
    explicit LogFile(const QString &name)
    {
        // Others may read the log while a line goes in, none may write it.
        SetLastError(0);
        m_handle = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(name).utf16()), GENERIC_WRITE,
                               FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_handle == INVALID_HANDLE_VALUE)
            EInOutError::raiseLast();
        // Devices and pipes open at once; only a file on a disk is a log.
        if (GetFileType(m_handle) != FILE_TYPE_DISK) {
            CloseHandle(m_handle);
            m_handle = INVALID_HANDLE_VALUE;
            throw EInOutError(IoAccessDenied);
        }
    }
    ~LogFile()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    // The line goes in whole or not at all, and is on the disk when this
    // returns.
    void write(const QByteArray &bytes, const SyncPause &pause)
    {
        LARGE_INTEGER end{};
        SetLastError(0);
        if (!SetFilePointerEx(m_handle, LARGE_INTEGER{}, &end, FILE_END))
            EInOutError::raiseLast();
        DWORD written = 0;
        DWORD error = 0;
        if (!WriteFile(m_handle, bytes.constData(), DWORD(bytes.size()), &written, nullptr))
            error = GetLastError();
        else if (written == DWORD(bytes.size())) {
            if (pause)
                pause();
            if (FlushFileBuffers(m_handle))
                return;
            error = GetLastError();
        }
        SetFilePointerEx(m_handle, end, nullptr, FILE_BEGIN);
        SetEndOfFile(m_handle);
        if (error == 0)
            throw EInOutError(IoDiskFull);
        throw EInOutError::fromSystemError(int(error));
    }
    void close()
    {
        const HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        SetLastError(0);
        if (!CloseHandle(handle))
            EInOutError::raiseLast();
    }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// The line goes in whole or not at all, and is on the disk when this
// returns.
void appendLine(const QString &fileName, const QByteArray &bytes, const SyncPause &pause)
{
    LogFile file(fileName);
    file.write(bytes, pause);
    file.close();
}
#else
// As any other file appended to whole.
void appendLine(const QString &fileName, const QByteArray &bytes, const SyncPause &pause)
{
    QFile file(fileName);
    // Unbuffered, so that a failing write reports its own error.
    openRegularFile(file, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    appendWhole(file, bytes, pause);
}
#endif

} // namespace

QString line(const ShiftEntry &entry)
{
    return line(entry, QLocale::system());
}

QString line(const ShiftEntry &entry, const QLocale &locale)
{
    const QDateTime &at = entry.at;
    return QString::number(entry.sign + 1) + u',' + locale.toString(at.date(), shortDateFormat(locale)) + u','
         + locale.toString(at.time(), timeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat)))
         + QStringLiteral(",\"") + secondsToHhmmss(entry.elapsedSeconds) + QStringLiteral("\",\"")
         + secondsToHhmmss(entry.downtimeSeconds) + QStringLiteral("\"\r\n");
}

void append(const QString &fileName, const QString &line, const SyncPause &pause)
{
    if (fileName.isEmpty())
        throw EInOutError(IoNoStandardOutput);
    appendLine(fileName, encodedLine(line), pause);
}

QString timeFormatWithoutZone(const QString &format)
{
    QString out;
    bool inQuotes = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'')
            inQuotes = !inQuotes;
        if (inQuotes || c != u't') {
            out.append(c);
            continue;
        }
        // A run of "t" is the zone; it goes with its brackets and the blanks
        // that part it from the rest.
        qsizetype end = i;
        while (end < format.size() && format.at(end) == u't')
            ++end;
        if (!out.isEmpty() && end < format.size()) {
            const QChar open = out.back();
            const QChar close = format.at(end);
            if ((open == u'(' && close == u')') || (open == u'[' && close == u']')) {
                out.chop(1);
                ++end;
            }
        }
        while (!out.isEmpty() && out.back().isSpace())
            out.chop(1);
        if (out.isEmpty()) {
            while (end < format.size() && format.at(end).isSpace())
                ++end;
        }
        i = end - 1;
    }
    return out;
}

QString shortDateFormat(const QLocale &locale)
{
#ifdef Q_OS_WIN
    // The system locale here is the regional settings, also where LANG=C
    // makes Qt call its language C.
    if (locale.language() == QLocale::C && locale != QLocale::system())
        return QStringLiteral("yyyy-MM-dd");
    return locale.dateFormat(QLocale::ShortFormat);
#else
    if (locale.language() == QLocale::C)
        return QStringLiteral("yyyy-MM-dd");
    return withFourDigitYears(locale.dateFormat(QLocale::ShortFormat));
#endif
}

} // namespace ShiftLog
