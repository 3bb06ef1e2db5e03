#include "model/shifthistory.h"

#include "model/errors.h"
#include "model/regularfile.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <chrono>
#include <utility>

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

ShiftHistory::ShiftHistory(const QString &fileName, const QLocale &locale)
    : m_fileName(fileName), m_reader(locale), m_clock([] {
          return qint64(
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                  .count());
      })
{
}

void ShiftHistory::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void ShiftHistory::setReadObserver(ReadObserver observer)
{
    m_observer = std::move(observer);
}

void ShiftHistory::setStopFlag(const std::atomic_bool *stop)
{
    m_stop = stop;
}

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

HistoryUpdate ShiftHistory::takeUpdate()
{
    HistoryUpdate update;
    update.afresh = std::exchange(m_afresh, false);
    update.added = std::exchange(m_records, {});
    update.changed = std::exchange(m_changed, false);
    // A damaged log may have millions of them: not copied each time.
    if (update.changed || update.afresh)
        update.unread = m_unread;
    update.error = m_error;
    return update;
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
    // Records handed on count as there too.
    const bool handedOn = !std::exchange(m_afresh, true);
    const bool had = handedOn || !m_records.empty() || !m_unread.empty();
    m_records.clear();
    m_unread.clear();
    m_id = {};
    m_offset = 0;
    m_modified = {};
    m_tail.clear();
    m_lines = 0;
    m_pending.clear();
    m_pendingSize = 0;
    m_tailCounted = false;
    return had;
}

// The file read so far, grown or as it was: not another put in its place,
// nor one cut and written anew, which would not have the last bytes read
// where they were (an inode may be used again at once). A file of the same
// size and time is taken as it was without reading it.
bool ShiftHistory::goesOn(QFile &file)
{
    if (idOf(file) != m_id || file.size() < m_offset)
        return false;
    const QDateTime modified = file.fileTime(QFileDevice::FileModificationTime);
    if (file.size() == m_offset && modified == m_modified)
        return true;
    m_modified = modified;
    return m_tail.isEmpty() || (file.seek(m_offset - m_tail.size()) && file.read(m_tail.size()) == m_tail);
}

bool ShiftHistory::refresh()
{
    QFile file(m_fileName);
    try {
        openRegularFile(file, QIODevice::ReadOnly);
    } catch (const EInOutError &e) {
        m_error = e.message();
        const bool had = forget();
        m_changed = m_changed || had;
        return had;
    }
    m_error.clear();
    bool changed = false;
    if (!goesOn(file)) {
        changed = forget();
        m_id = idOf(file);
        m_modified = file.fileTime(QFileDevice::FileModificationTime);
    }
    changed = readFrom(file) || changed;
    changed = countStandingTail() || changed;
    m_changed = m_changed || changed;
    return changed;
}

// Reads the bytes after m_offset, a chunk at a time, and takes the whole
// lines among them; the start of a line without its end is kept for the
// next chunk or refresh. A line too long to be a shift line is not kept
// while it goes on, only counted once it ends.
bool ShiftHistory::readFrom(QFile &file)
{
    if (file.size() <= m_offset)
        return false;
    EInOutError::clearLastError();
    if (!file.seek(m_offset)) {
        m_error = EInOutError::fromSystemError(EInOutError::lastSystemError()).message();
        return false;
    }
    bool changed = uncountTail();
    m_pendingSince = m_clock();
    while (!(m_stop && m_stop->load(std::memory_order_relaxed))) {
        EInOutError::clearLastError();
        const QByteArray chunk = file.read(ChunkSize);
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                m_error = EInOutError::fromSystemError(EInOutError::lastSystemError()).message();
            break;
        }
        if (m_observer)
            m_observer(m_offset, chunk.size());
        const qint64 chunkStart = m_offset;
        m_offset += chunk.size();
        m_tail = (m_tail + chunk).right(64);
        const qsizetype lastEnd = chunk.lastIndexOf('\n');
        if (lastEnd < 0) {
            keepPending(chunk);
            continue;
        }
        if (m_pendingSize > m_pending.size()) {
            // The end of an overlong line: counted, not read.
            const qsizetype firstEnd = chunk.indexOf('\n');
            m_unread.push_back(++m_lines);
            changed = true;
            if (firstEnd < lastEnd)
                changed = takeLines(chunk.sliced(firstEnd + 1, lastEnd - firstEnd), false) || changed;
        } else {
            const bool fileStart = chunkStart - m_pendingSize == 0;
            changed = takeLines(m_pending + chunk.first(lastEnd + 1), fileStart) || changed;
        }
        m_pending.clear();
        m_pendingSize = 0;
        keepPending(QByteArrayView(chunk).sliced(lastEnd + 1));
    }
    return changed;
}

// The line that goes on: its first bytes, enough to tell it overlong.
void ShiftHistory::keepPending(QByteArrayView bytes)
{
    constexpr qsizetype MaxPending = ShiftLineReader::MaxLineSize * 4;
    m_pendingSize += bytes.size();
    if (m_pending.size() <= MaxPending)
        m_pending += bytes.first(std::min(bytes.size(), MaxPending + 1 - m_pending.size()));
}

// The last line grew: it is no longer counted as it stood.
bool ShiftHistory::uncountTail()
{
    if (!m_tailCounted)
        return false;
    m_tailCounted = false;
    m_unread.pop_back();
    return true;
}

// A last line without its end, unchanged for a while, is counted as not
// read: a writer that stopped half-way, or a file with other line ends.
bool ShiftHistory::countStandingTail()
{
    if (m_tailCounted || m_pendingSize == 0 || m_clock() - m_pendingSince < TailStandMs)
        return false;
    const bool blank = m_pendingSize == m_pending.size() && std::all_of(m_pending.begin(), m_pending.end(), [](char c) {
                           return c == ' ' || c == '\t' || c == '\r';
                       });
    if (blank)
        return false;
    m_unread.push_back(m_lines + 1);
    m_tailCounted = true;
    return true;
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
