#pragma once

// The shift log read back: every line this program writes, in every form it
// has written it, becomes a shift record; a line that cannot be read is
// counted with its number, never dropped or guessed. Reading never writes.

#include "model/shiftline.h"

#include <QByteArray>
#include <QLocale>
#include <QString>

#include <vector>

class QFile;

// A shift log file followed as it grows. Each refresh() reads what has been
// appended since the last; a file that shrank or was replaced (another file
// under the name) is read afresh; a last line without its line end waits for
// it. Lines end in LF, with or without a CR before it. A blank line (nothing
// or only blanks) is neither a record nor unread, though it has its number.
// The file is opened read-only for each refresh and closed again, never
// locked; only a regular file is read. Bytes are taken in the system's
// encoding, as the log is written (the ANSI code page on Windows).
class ShiftHistory
{
public:
    explicit ShiftHistory(const QString &fileName, const QLocale &locale = QLocale::system());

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
    bool goesOn(QFile &file) const;
    bool readFrom(QFile &file);
    bool takeLines(const QByteArray &bytes, bool fileStart);
    void takeLine(QStringView line);

    QString m_fileName;
    ShiftLineReader m_reader;
    std::vector<ShiftRecord> m_records;
    std::vector<int> m_unread;
    QString m_error;
    FileId m_id;
    qint64 m_offset = 0; // the end of the last whole line read
    QByteArray m_tail;   // the bytes up to there
    int m_lines = 0;     // the whole lines read
};
