#include "model/globs_u.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <cerrno>

#include <fcntl.h>
#ifdef Q_OS_WIN
#include <io.h>
#include <qt_windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

// ---------------------------------------------------------------- errors

Exception::Exception(const QString &message)
    : m_message(message), m_utf8(message.toUtf8())
{
}

EInOutError::EInOutError(int code) : Exception(messageFor(code)), m_code(code) {}

EInOutError::EInOutError(int code, const QString &message) : Exception(message), m_code(code) {}

QString EInOutError::messageFor(int code)
{
    switch (code) {
    case 2: return QStringLiteral("The specified file was not found");
    case 3: return QStringLiteral("Invalid file name - %s");
    case 4: return QStringLiteral("Too many open files");
    case 5: return QStringLiteral("File access denied");
    case 100: return QStringLiteral("Read beyond end of file");
    case 101: return QStringLiteral("Disk full");
    case 106: return QStringLiteral("Invalid numeric input");
    default: return QStringLiteral("I/O error %1").arg(code);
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

static int lastSystemError()
{
#ifdef Q_OS_WIN
    return int(GetLastError());
#else
    return errno;
#endif
}

// A write that fails without a system error has found no room.
[[noreturn]] static void raiseWriteFailure()
{
    if (lastSystemError() == 0)
        throw EInOutError(IoDiskFull);
    EInOutError::raiseLast();
}

void EInOutError::clearLastError()
{
    errno = 0;
#ifdef Q_OS_WIN
    SetLastError(0);
#endif
}

void EInOutError::raiseLast()
{
    const int e = lastSystemError();
    if (e == 0)
        throw EInOutError(IoAccessDenied);
    throw fromSystemError(e);
}

// ---------------------------------------------------------------- code page

#ifndef Q_OS_WIN
// Windows-1252 differs from Latin-1 only in 0x80..0x9F; 0 marks the five
// bytes it leaves undefined.
static constexpr char16_t cp1252High[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};
#endif

#ifdef Q_OS_WIN
QByteArray toCodePage(const QString &s, unsigned codePage, qsizetype maxBytes)
{
    // One character at a time, so that a cut never splits a double-byte
    // character. Without WC_NO_BEST_FIT_CHARS Windows would put a look-alike
    // ("a" for an alpha) where the default character belongs; code pages
    // such as UTF-8 refuse the flag and have no best fit anyway.
    QByteArray out;
    const auto *w = reinterpret_cast<const wchar_t *>(s.utf16());
    DWORD flags = WC_NO_BEST_FIT_CHARS;
    for (qsizetype i = 0; i < s.size();) {
        const qsizetype n = s.at(i).isHighSurrogate() && i + 1 < s.size()
                && s.at(i + 1).isLowSurrogate() ? 2 : 1;
        char bytes[8];
        int m = WideCharToMultiByte(codePage, flags, w + i, int(n), bytes, sizeof bytes,
                                    nullptr, nullptr);
        if (m == 0 && flags != 0 && GetLastError() == ERROR_INVALID_FLAGS) {
            flags = 0;
            continue;
        }
        if (maxBytes >= 0 && out.size() + m > maxBytes)
            break;
        out.append(bytes, m);
        i += n;
    }
    return out;
}

QString fromCodePage(const QByteArray &b, unsigned codePage)
{
    if (b.isEmpty())
        return {};
    const int n = MultiByteToWideChar(codePage, 0, b.constData(), int(b.size()), nullptr, 0);
    QString out(n, Qt::Uninitialized);
    MultiByteToWideChar(codePage, 0, b.constData(), int(b.size()),
                        reinterpret_cast<wchar_t *>(out.data()), n);
    return out;
}

QByteArray toAnsi(const QString &s, qsizetype maxBytes)
{
    return toCodePage(s, CP_ACP, maxBytes);
}

QString fromAnsi(const QByteArray &b)
{
    return fromCodePage(b, CP_ACP);
}
#else
QByteArray toAnsi(const QString &s, qsizetype maxBytes)
{
    QByteArray out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char32_t c = s.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
            ++i; // one character outside the code page, one "?"
        char b = '?';
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            b = char(c);
        } else {
            for (int k = 0; k < 32; ++k) {
                // The undefined bytes stand for the control characters of
                // their own value, as Windows maps them.
                if (cp1252High[k] ? cp1252High[k] == c : c == char32_t(0x80 + k)) {
                    b = char(0x80 + k);
                    break;
                }
            }
        }
        if (maxBytes >= 0 && out.size() >= maxBytes)
            break;
        out.append(b);
    }
    return out;
}

QString fromAnsi(const QByteArray &b)
{
    QString out;
    out.reserve(b.size());
    for (const char ch : b) {
        const auto u = uchar(ch);
        if (u >= 0x80 && u < 0xA0)
            out.append(QChar(cp1252High[u - 0x80] ? cp1252High[u - 0x80] : u));
        else
            out.append(QChar(u));
    }
    return out;
}
#endif

// ---------------------------------------------------------------- sign table

QByteArray SignConfig::toRecord() const
{
    QByteArray r(RecordSize, '\0');
    char *p = r.data();
    for (const auto &a : addresses) {
        *p++ = char(a.length);
        std::copy(a.text.begin(), a.text.end(), p);
        p += a.text.size();
    }
    for (const quint16 m : startMinutes) {
        qToLittleEndian(m, p);
        p += 2;
    }
    return r;
}

void SignConfig::fromRecord(const QByteArray &record)
{
    QByteArray full = toRecord();
    full.replace(0, qMin<qsizetype>(record.size(), RecordSize), record.left(RecordSize));
    const char *p = full.constData();
    for (auto &a : addresses) {
        a.length = quint8(*p++);
        std::copy(p, p + a.text.size(), a.text.begin());
        p += a.text.size();
    }
    for (quint16 &m : startMinutes) {
        m = qFromLittleEndian<quint16>(p);
        p += 2;
    }
}

bool Sign::startsAt(qint32 t) const
{
    for (const quint16 m : config.startMinutes) {
        if (m <= 1439 && qint32(m) == t)
            return true;
    }
    return false;
}

void Sign::requestReset()
{
    devices[0].resetPending = true;
    devices[1].resetPending = true;
}

void Sign::SaveToFile(QFileDevice &f) const
{
    const QByteArray r = config.toRecord();
    EInOutError::clearLastError();
    const qint64 n = f.write(r);
    if (n != r.size()) {
        if (n >= 0)
            throw EInOutError(IoDiskFull);
        raiseWriteFailure();
    }
}

void Sign::LoadFromFile(QFileDevice &f)
{
    EInOutError::clearLastError();
    const QByteArray r = f.read(SignConfig::RecordSize);
    if (r.size() < SignConfig::RecordSize && f.error() != QFileDevice::NoError)
        EInOutError::raiseLast();
    config.fromRecord(r);
    if (r.size() < SignConfig::RecordSize)
        throw EInOutError(IoReadBeyondEnd);
}

// ---------------------------------------------------------------- files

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

// ---------------------------------------------------------------- config file

void LoadConfig(SignTable &signs)
{
    if (!QFileInfo(QString::fromLatin1(ConfigFileName)).isFile())
        SaveConfig(signs);

    QFile f(QString::fromLatin1(ConfigFileName));
    openRegularFile(f, QIODevice::ReadWrite | QIODevice::ExistingOnly);
    for (Sign &sign : signs)
        sign.LoadFromFile(f);
}

void SaveConfig(const SignTable &signs)
{
    QSaveFile f(QString::fromLatin1(ConfigFileName));
    SaveConfigTo(signs, f);
}

// Where the file may not be replaced, though it may be written: a folder
// that takes no new file, or, with the sticky bit, no rename over another
// user's file; on Windows a file that another program holds open.
static bool replacingRefused(int systemError)
{
#ifdef Q_OS_WIN
    return systemError == ERROR_ACCESS_DENIED || systemError == ERROR_SHARING_VIOLATION
        || systemError == ERROR_LOCK_VIOLATION;
#else
    return systemError == EACCES || systemError == EPERM;
#endif
}

void SaveConfigInPlace(const SignTable &signs, QFile &file)
{
    openRegularFile(file, QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered);
    EInOutError::clearLastError();
    const QByteArray old = file.readAll();
    if (file.error() != QFileDevice::NoError)
        EInOutError::raiseLast();
    // The old bytes fit in the room they had, so they can be put back when
    // the new ones do not all go in.
    try {
        file.seek(0);
        for (const Sign &sign : signs)
            sign.SaveToFile(file);
        EInOutError::clearLastError();
        if (!file.resize(file.pos()))
            EInOutError::raiseLast();
        syncToDisk(file);
    } catch (...) {
        file.seek(0);
        file.write(old);
        file.resize(old.size());
        throw;
    }
}

void SaveConfigTo(const SignTable &signs, QSaveFile &file)
{
    const QString name = file.fileName();
    // Only a regular file is replaced, and only one that may be written: an
    // existing read-only file stays as it is, even though a rename over it
    // would succeed.
    const bool exists = QFileInfo::exists(name);
    if (exists) {
        QFile target(name);
        openRegularFile(target, QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly);
    }

    // Qt's own fallback would write in place with the file emptied first.
    file.setDirectWriteFallback(false);
    EInOutError::clearLastError();
    if (!file.open(QIODevice::WriteOnly)) {
        if (exists && replacingRefused(lastSystemError())) {
            QFile target(name);
            SaveConfigInPlace(signs, target);
            return;
        }
        // In a removed working folder the unnamed temporary file is refused
        // with a permission error; say what creating the file itself would.
        if (QFileInfo(name).isRelative() && QDir::currentPath().isEmpty())
            throw EInOutError(IoFileNotFound);
        EInOutError::raiseLast();
    }
    // commit() renames the temporary file even when the flush inside it
    // fails, so every byte is seen on the disk first.
    try {
        for (const Sign &sign : signs)
            sign.SaveToFile(file);
        EInOutError::clearLastError();
        if (!file.flush())
            raiseWriteFailure();
        syncToDisk(file);
    } catch (...) {
        file.cancelWriting();
        file.commit(); // discards the temporary file
        throw;
    }
    EInOutError::clearLastError();
    if (!file.commit()) {
        if (exists && file.error() == QFileDevice::RenameError && replacingRefused(lastSystemError())) {
            QFile target(name);
            SaveConfigInPlace(signs, target);
            return;
        }
        raiseWriteFailure();
    }
}

// ---------------------------------------------------------------- conversions

// Characters p to p+1, counted from 1.
static QString pair(const QString &s, int p)
{
    return s.mid(p - 1, 2);
}

// Characters 2 to 3 of the decimal text of value + 100.
static QString twoDigits(qint64 value)
{
    return QString::number(value + 100).mid(1, 2);
}

qint32 StrToIntLoose(const QString &s)
{
    qsizetype i = 0;
    while (i < s.size() && s.at(i) == u' ')
        ++i;
    bool negative = false;
    if (i < s.size() && s.at(i) == u'-') {
        negative = true;
        ++i;
    }
    // Past the 32-bit range the value wraps, as the callers never pass
    // more than six characters.
    quint32 value = 0;
    while (i < s.size() && s.at(i) >= u'0' && s.at(i) <= u'9') {
        value = value * 10 + quint32(s.at(i).unicode() - u'0');
        ++i;
    }
    return negative ? qint32(0u - value) : qint32(value);
}

static qint32 hhmmValue(const QString &s)
{
    const qint64 v = qint64(StrToIntLoose(pair(s, 1))) * 60 + StrToIntLoose(pair(s, 4));
    return qint32(v);
}

bool IsValidHHMM(const QString &s)
{
    const qint32 v = hhmmValue(s);
    return v >= 0 && v <= 1440;
}

quint16 HHMMToMinutes(const QString &s)
{
    return IsValidHHMM(s) ? quint16(hhmmValue(s)) : 0;
}

QString MinutesToHHMM(quint16 m)
{
    return twoDigits(m / 60) + u':' + twoDigits(m % 60);
}

QString SecondsToHHMMSS(qint32 s)
{
    const qint32 seconds = s % 60;
    const qint32 s1 = s / 60;
    return twoDigits(s1 / 60) + u':' + twoDigits(s1 % 60) + u':' + twoDigits(seconds);
}
