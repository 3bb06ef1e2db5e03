#pragma once

// Opening a file that must be a regular one, without waiting on another
// process and without following another user's symbolic link; reading one;
// appending to one or replacing one whole; syncing what was written to the
// disk. All raise EInOutError.

#include "model/syncpause.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>

#include <optional>

class QFileDevice;

// Opens the file of file.fileName() without waiting on another process:
// anything but a regular file (a folder, FIFO, device or socket) is refused
// with "File access denied" before it is opened. Off Windows a symbolic
// link in the last component is followed only when it is the user's own or
// root's; another user's is refused the same way, as it could point at any
// file this user may write. A write mode without ExistingOnly creates a
// missing file; nothing is truncated. Raises the file error on failure.
void openRegularFile(QFile &file, QIODevice::OpenMode mode);
// Waits until what was written to the open file is on the disk; raises the
// file error when the system reports one.
void syncToDisk(QFileDevice &file);

// The bytes of the named file, opened by openRegularFile; none where it is
// missing. With maxBytes 0 or more, at most maxBytes + 1 bytes are read:
// enough to tell a file larger than maxBytes without reading it all. Raises
// the file error otherwise.
std::optional<QByteArray> readRegularFile(const QString &name, qint64 maxBytes = -1);
// Appends bytes at the end of file, open for appending and unbuffered (so
// that a failing write reports its own error), whole or not at all: any
// part that went in is cut off again before the error is raised, and a
// short write is a full disk. Once the bytes are on the disk, closes the
// file. Raises the file error on failure. pause runs just before the sync.
void appendWhole(QFile &file, const QByteArray &bytes, const SyncPause &pause = {});

// A file replaced whole or not at all: what is written goes to a new
// temporary file beside the target, which commit() syncs and renames over
// its name. The target is looked up once, by begin(), and the check and the
// write happen there: off Windows in its folder held open, following only
// the links openRegularFile follows, with a rename that follows none; on
// Windows never through a link (the name itself is replaced). An existing
// target must be a regular file that opens for writing (a rename would go
// over a read-only one too), and must still be the same file when it is
// replaced; a name swapped meanwhile is "File access denied". Writes go
// through QFile's own calls, which a test may make fail. Destroyed before
// its commit, it removes the temporary file and leaves the target.
class SaveFile : public QFile
{
public:
    explicit SaveFile(const QString &targetName);
    ~SaveFile() override;

    QString targetName() const { return m_target; }
    // Looks the target up and opens the temporary file for writing.
    void begin();
    // Flushes, syncs and renames over the target; on a failure the
    // temporary file is removed and the target stays.
    void commit();
    // After a failed begin() or commit(): the target is there and may be
    // written, but not replaced, as its folder takes no new file or refuses
    // the rename (a sticky folder; on Windows a file another program holds
    // open).
    bool replacingRefused() const { return m_replacingRefused; }
    // Removes the temporary file; the target stays as it was.
    void cancel() noexcept;

private:
    void refuseReplacingOn(int systemError);

    QString m_target;
    bool m_exists = false;
    bool m_replacingRefused = false;
    bool m_pending = false; // a temporary file is there
#ifdef Q_OS_WIN
    QString m_temp;
    quint32 m_volume = 0;
    quint64 m_index = 0;
#else
    int m_folder = -1;
    QByteArray m_name;
    QByteArray m_temp;
    quint64 m_device = 0;
    quint64 m_inode = 0;
#endif
};

// Replaces the named file with bytes through a SaveFile. A short write is a
// full disk. Raises the file error on failure.
void writeWholeFile(const QString &name, const QByteArray &bytes);
