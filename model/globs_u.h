#pragma once

// The sign table's types, the configuration file and the text and time
// conversions shared by the rest of the program.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <exception>

#include <QIODevice>

class QFile;
class QFileDevice;
class QSaveFile;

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
    // Forgets the last system error; call it before an operation whose
    // failure raiseLast() reports.
    static void clearLastError();
    // Raises the error that the last failed file operation left behind.
    [[noreturn]] static void raiseLast();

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

// Length-prefixed text of at most N bytes, laid out as one length byte and
// N text bytes.
template<int N>
struct ShortString
{
    quint8 length = 0;
    std::array<char, N> text{};

    // Never reads outside the N text bytes, whatever the length byte says.
    QByteArray bytes() const
    {
        return QByteArray(text.data(), length > N ? N : length);
    }
    void setBytes(const QByteArray &b)
    {
        const int n = b.size() > N ? N : int(b.size());
        text.fill(0);
        std::copy(b.constData(), b.constData() + n, text.begin());
        length = quint8(n);
    }
    bool isEmpty() const { return length == 0; }
};

// The system's ANSI code page: the active one on Windows, Windows-1252
// elsewhere so that a file made on a Western Windows machine reads the same.
// Characters the code page lacks become its default character "?"; with
// maxBytes the text is cut to whole characters within that many bytes.
QByteArray toAnsi(const QString &s, qsizetype maxBytes = -1);
QString fromAnsi(const QByteArray &b);
#ifdef Q_OS_WIN
// The same for a code page named by its number.
QByteArray toCodePage(const QString &s, unsigned codePage, qsizetype maxBytes = -1);
QString fromCodePage(const QByteArray &b, unsigned codePage);
#endif

// One sign's configuration; its 68-byte file record is written and read
// field by field (see toRecord and fromRecord).
struct SignConfig
{
    static constexpr int RecordSize = 68;

    std::array<ShortString<30>, 2> addresses;
    std::array<quint16, 3> startMinutes{1440, 1440, 1440};

    QString address(int channel) const { return fromAnsi(addresses[channel].bytes()); }
    void setAddress(int channel, const QString &s)
    {
        addresses[channel].setBytes(toAnsi(s, addresses[channel].text.size()));
    }

    QByteArray toRecord() const;
    // Lays the given bytes (at most 68) over the start of the record; fields
    // beyond them keep their values.
    void fromRecord(const QByteArray &record);
};

struct DeviceReading
{
    qint32 seconds = 0;
    bool shiftLatched = false;
    qint32 lastMinute = 0;
    bool resetPending = false;
};

class Sign
{
public:
    Sign() = default;

    std::array<DeviceReading, 2> devices;
    SignConfig config;

    bool startsAt(qint32 t) const;
    void requestReset();
    void SaveToFile(QFileDevice &f) const;
    void LoadFromFile(QFileDevice &f);
};

// The four signs. Whoever makes the monitor owns one and hands it on by
// reference.
using SignTable = std::array<Sign, 4>;

// Opens the file of file.fileName() without waiting on another process:
// anything but a regular file (a folder, FIFO, device or socket) is refused
// with "File access denied" before it is opened. A write mode without
// ExistingOnly creates a missing file; nothing is truncated. Raises the
// file error on failure.
void openRegularFile(QFile &file, QIODevice::OpenMode mode);
// Waits until what was written to the open file is on the disk; raises the
// file error when the system reports one.
void syncToDisk(QFileDevice &file);

inline constexpr char ConfigFileName[] = "config5.sbc";

void LoadConfig(SignTable &signs);
void SaveConfig(const SignTable &signs);
// The body of SaveConfig over a save file that the caller names; the file
// replaces its target only when every byte has been written and flushed.
// Where the target may not be replaced, it is written in place.
void SaveConfigTo(const SignTable &signs, QSaveFile &file);
// The save where the file may be written but not replaced: the records go
// over the file of file.fileName() itself, which opening does not change;
// when they do not all go in, the old bytes are put back.
void SaveConfigInPlace(const SignTable &signs, QFile &file);

// Conversions.
qint32 StrToIntLoose(const QString &s);
bool IsValidHHMM(const QString &s);
quint16 HHMMToMinutes(const QString &s);
QString MinutesToHHMM(quint16 m);
QString SecondsToHHMMSS(qint32 s);

// Texts held in short strings are cut to their length.
inline QString cutTo(const QString &s, int n) { return s.size() > n ? s.left(n) : s; }
