#pragma once

// The shift log read back: every line this program writes, in every form it
// has written it, becomes a shift record; a line that cannot be read is
// counted with its number, never dropped or guessed. Reading never writes.

#include "model/shiftline.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <atomic>
#include <functional>
#include <vector>

class QFile;

// What refreshes found since the last takeUpdate(), handed on whole.
struct HistoryUpdate
{
    // What was handed on before no longer holds: the file was read afresh.
    bool afresh = false;
    // The records read since, in file order.
    std::vector<ShiftRecord> added;
    // Every line not read, in file order, where they changed (or afresh);
    // else none, the lines not read being as they were.
    std::vector<int> unread;
    QString error;
    // Whether the records or the unread lines changed.
    bool changed = false;
};

// A shift log file followed as it grows. Each refresh() reads what has been
// appended since the last, each byte once; a file that shrank or was
// replaced (another file under the name) is read afresh. Lines end in LF,
// with or without a CR before it. A last line without its line end waits
// for it; once it has stood unchanged for TailStandMs it counts as not
// read, and once it ends it is read as any other. A blank line (nothing or
// only blanks) is neither a record nor unread, though it has its number.
// The part of a line kept while it goes on is bounded, so a log without
// line ends (or a sparse one) costs no memory. The file is opened read-only
// for each refresh and closed again, never locked; only a regular file is
// read. Bytes are taken in the system's encoding, as the log is written (the
// ANSI code page on Windows). One thread at a time uses a history.
class ShiftHistory
{
public:
    // Milliseconds of a steady clock.
    using Clock = std::function<qint64()>;
    // Told of each read of the log's lines: where it began and how many bytes
    // it took (the few bytes read again to tell a replaced file are not).
    using ReadObserver = std::function<void(qint64 offset, qint64 size)>;

    static constexpr qint64 TailStandMs = 3000;

    explicit ShiftHistory(const QString &fileName, const QLocale &locale = QLocale::system());

    void setClock(Clock clock);
    void setReadObserver(ReadObserver observer);
    // A read stops between two chunks once this is set; the next refresh
    // goes on from there.
    void setStopFlag(const std::atomic_bool *stop);

    QString fileName() const;
    // True when the records or the unread lines changed. A file that cannot
    // be opened leaves no records and says why in errorString(); the next
    // refresh tries again, and reads it whole once it opens.
    bool refresh();
    const std::vector<ShiftRecord> &records() const;
    // The numbers of the lines that could not be read, in file order.
    const std::vector<int> &unreadLines() const;
    // Empty after a refresh that could read the file.
    QString errorString() const;
    // The records read since the last take, moved out (records() is empty
    // after it), with every unread line and the error.
    HistoryUpdate takeUpdate();

private:
    // Which file a name stands for: a file put in its place is another.
    struct FileId
    {
        quint64 device = 0;
        quint64 node = 0;
        bool operator==(const FileId &) const = default;
    };
    static FileId idOf(const QFile &file);

    bool forget();
    bool goesOn(QFile &file);
    bool readFrom(QFile &file);
    void keepPending(QByteArrayView bytes);
    bool uncountTail();
    bool countStandingTail();
    bool takeLines(const QByteArray &bytes, bool fileStart);
    void takeLine(QStringView line);

    QString m_fileName;
    ShiftLineReader m_reader;
    std::vector<ShiftRecord> m_records;
    std::vector<int> m_unread;
    QString m_error;
    FileId m_id;
    qint64 m_offset = 0;      // the end of the bytes read
    QDateTime m_modified;     // the file's time when they were read
    QByteArray m_tail;        // the last bytes up to there
    int m_lines = 0;          // the whole lines read
    QByteArray m_pending;     // the start of a line without its end yet, bounded
    qint64 m_pendingSize = 0; // and its whole size
    qint64 m_pendingSince = 0;
    bool m_tailCounted = false; // that line counted as not read
    bool m_afresh = true;
    bool m_changed = false;
    Clock m_clock;
    ReadObserver m_observer;
    const std::atomic_bool *m_stop = nullptr;
};
