#pragma once

// The event journal: every message of the run, with its local date and
// time, appended to a file that outlasts the run and keeps to a bounded
// size. A journal that cannot be written never stops the monitor: append()
// neither throws nor waits on anything but a regular file, and says once
// that the journal fails, not at every line.
//
// A line reads "2026-12-21T10:05:35+01:00 Reset Event for SB#0": the local
// time in ISO 8601 to the second with its offset from UTC (so that the hour
// that repeats when the clocks go back stays in order), one space and the
// message, whose control characters and line breaks each become U+FFFD.
// UTF-8 without a byte-order mark, lines ended by CR LF on Windows and by
// LF elsewhere. Each line goes in whole or not at all and is on the disk
// when append() returns. Before a line would take the file past its bound,
// the file is renamed "<name>.1" (an older ".1" becoming ".2" and so on, up
// to the number of old files kept, the oldest going) and a new one begins.
//
// One thread at a time: the disk writer's (model/diskwriter.h) in the
// program.

#include "model/syncpause.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class EventJournal
{
public:
    // Beside config5.sbc, in the working folder.
    static constexpr char DefaultFileName[] = "pilvo-journal.txt";
    static constexpr qint64 DefaultMaxBytes = 1024 * 1024;
    static constexpr int DefaultOldFiles = 1;

    using Clock = std::function<QDateTime()>;

    struct Result
    {
        bool written = false;
        // The first failure after a start or after a line that went in:
        // "Journal <file> cannot be written: <reason>", for the caller to
        // show once. Empty otherwise, also for later failures in the same
        // run of them. Journalling the notice itself is harmless: it fails
        // and reports nothing.
        QString notice;
    };

    // The file is taken relative to the working folder as it is now. A
    // bound below one line still keeps every file to a single line; at
    // least one old file is kept. The clock gives the local time, and is
    // replaced in tests.
    explicit EventJournal(const QString &fileName = QString::fromLatin1(DefaultFileName),
                          qint64 maxBytes = DefaultMaxBytes, int oldFiles = DefaultOldFiles, Clock clock = {});

    Result append(const QString &message) noexcept;
    // Lines made by line(), as one block with one sync: all go in, or none.
    // The file is renamed before the block where the block would take it
    // past its bound.
    Result appendLines(const QStringList &lines) noexcept;

    // Run before each sync; see model/syncpause.h.
    void setSyncPause(SyncPause pause) { m_pause = std::move(pause); }

    // The absolute name of the journal file.
    QString fileName() const { return m_fileName; }
    // The name of old file n (1 the newest).
    QString oldFileName(int n) const;

    // The line for a message at the given time, without its line end. The
    // offset is the local zone's: this reads libc's zone state.
    static QString line(const QDateTime &at, const QString &message);
    static QByteArray lineEnd();

private:
    void rotate() const;
    void write(const QByteArray &bytes) const;

    QString m_fileName;
    qint64 m_maxBytes;
    int m_oldFiles;
    Clock m_clock;
    SyncPause m_pause;
    bool m_failing = false;
};
