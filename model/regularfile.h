#pragma once

// Opening a file that must be a regular one, without waiting on another
// process and without following another user's symbolic link, and syncing
// what was written to the disk. Both raise EInOutError.

#include <QIODevice>

class QFile;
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
// Replaces the named file with bytes, whole or not at all: a temporary file
// is written, synced and only then renamed over the name; on a failure it
// is removed and the old file stays. A short write is a full disk. Raises
// the file error on failure.
void writeWholeFile(const QString &name, const QByteArray &bytes);
