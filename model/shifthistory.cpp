#include "model/shifthistory.h"

#include "model/errors.h"
#include "model/regularfile.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>

#ifdef Q_OS_WIN
#include "model/codepage.h"

#include <io.h>
#include <qt_windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

// Bytes read at a time, so that a long log never lies in memory whole.
constexpr qint64 ChunkSize = 1 << 20;

bool isBlank(QStringView line)
{
    return std::all_of(line.begin(), line.end(), [](QChar c) { return c.isSpace(); });
}

} // namespace

ShiftHistory::ShiftHistory(const QString &fileName, const QLocale &locale) : m_fileName(fileName), m_reader(locale) {}

QString ShiftHistory::fileName() const
{
    return m_fileName;
}

const std::vector<ShiftRecord> &ShiftHistory::records() const
{
    return m_records;
}

const std::vector<int> &ShiftHistory::unreadLines() const
{
    return m_unread;
}

QString ShiftHistory::errorString() const
{
    return m_error;
}

ShiftHistory::FileId ShiftHistory::idOf(const QFile &file)
{
#ifdef Q_OS_WIN
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(HANDLE(_get_osfhandle(file.handle())), &info))
        return {};
    return {info.dwVolumeSerialNumber, quint64(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
#else
    struct stat st;
    if (::fstat(file.handle(), &st) != 0)
        return {};
    return {quint64(st.st_dev), quint64(st.st_ino)};
#endif
}

// Back to no file read; true when something was there.
bool ShiftHistory::forget()
{
    const bool had = !m_records.empty() || !m_unread.empty();
    m_records.clear();
    m_unread.clear();
    m_id = {};
    m_offset = 0;
    m_tail.clear();
    m_lines = 0;
    return had;
}

// The file read so far, grown or as it was: not another put in its place,
// nor one cut and written anew, which would not have the last line read
// where it was (an inode may be used again at once).
bool ShiftHistory::goesOn(QFile &file) const
{
    if (idOf(file) != m_id || file.size() < m_offset)
        return false;
    return m_tail.isEmpty() || (file.seek(m_offset - m_tail.size()) && file.read(m_tail.size()) == m_tail);
}

bool ShiftHistory::refresh()
{
    QFile file(m_fileName);
    try {
        openRegularFile(file, QIODevice::ReadOnly);
    } catch (const EInOutError &e) {
        m_error = e.message();
        return forget();
    }
    m_error.clear();
    bool changed = false;
    if (!goesOn(file)) {
        changed = forget();
        m_id = idOf(file);
    }
    return readFrom(file) || changed;
}

// Reads the whole lines after m_offset, a chunk at a time; a line without
// its end is left for the next refresh. A line too long to be a shift line
// is not kept while it goes on, only counted once it ends.
bool ShiftHistory::readFrom(QFile &file)
{
    if (file.size() == m_offset)
        return false;
    EInOutError::clearLastError();
    if (!file.seek(m_offset)) {
        m_error = EInOutError::fromSystemError(EInOutError::lastSystemError()).message();
        return false;
    }
    constexpr qsizetype MaxPending = ShiftLineReader::MaxLineSize * 4;
    bool changed = false;
    QByteArray pending; // the start of a line that goes on in the next chunk
    qint64 pendingSize = 0;
    for (;;) {
        EInOutError::clearLastError();
        const QByteArray chunk = file.read(ChunkSize);
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                m_error = EInOutError::fromSystemError(EInOutError::lastSystemError()).message();
            return changed;
        }
        const qsizetype lastEnd = chunk.lastIndexOf('\n');
        if (lastEnd < 0) {
            pendingSize += chunk.size();
            if (pending.size() <= MaxPending)
                pending += chunk.first(std::min(chunk.size(), MaxPending + 1 - pending.size()));
            continue;
        }
        if (pendingSize > pending.size()) {
            // The end of an overlong line: counted, not read.
            const qsizetype firstEnd = chunk.indexOf('\n');
            m_unread.push_back(++m_lines);
            changed = true;
            if (firstEnd < lastEnd)
                changed = takeLines(chunk.sliced(firstEnd + 1, lastEnd - firstEnd), false) || changed;
        } else {
            changed = takeLines(pending + chunk.first(lastEnd + 1), m_offset == 0) || changed;
        }
        m_offset += pendingSize + lastEnd + 1;
        m_tail = chunk.first(lastEnd + 1).right(64);
        pending = chunk.sliced(lastEnd + 1);
        pendingSize = pending.size();
    }
}

// Whole lines, each with its LF.
bool ShiftHistory::takeLines(const QByteArray &bytes, bool fileStart)
{
#ifdef Q_OS_WIN
    Q_UNUSED(fileStart);
    const QString text = fromAnsi(bytes);
#else
    // A byte-order mark is dropped only at the start of the file.
    QStringDecoder decoder(QStringConverter::System,
                           fileStart ? QStringConverter::Flag::Default : QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder.decode(bytes);
#endif
    const std::size_t records = m_records.size();
    const std::size_t unread = m_unread.size();
    const QStringView view(text);
    for (qsizetype start = 0; start < view.size();) {
        qsizetype end = view.indexOf(u'\n', start);
        if (end < 0)
            end = view.size();
        takeLine(view.sliced(start, end - start));
        start = end + 1;
    }
    return m_records.size() != records || m_unread.size() != unread;
}

void ShiftHistory::takeLine(QStringView line)
{
    ++m_lines;
    if (isBlank(line))
        return;
    if (auto record = m_reader.read(line, m_lines))
        m_records.push_back(std::move(*record));
    else
        m_unread.push_back(m_lines);
}
