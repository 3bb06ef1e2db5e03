#pragma once

// The lock of a working folder: a lock file held with an advisory lock of
// the system's (flock on POSIX, a byte range and the share mode on Windows)
// for as long as the object lives. The system drops it when the process
// ends, however it ends, so a file left behind is stale whatever pid it
// names: no pid is compared, which in a container of its own may be the
// same for another process. The file names the holder (pid, program, host,
// machine and boot ids, as QLockFile writes them, then the user), and a
// copy that finds QLockFile's own lock of an older copy held sees it held.

#include <QByteArray>
#include <QString>

class FolderLock
{
public:
    enum class Outcome {
        Taken,         // held by this object now
        HeldElsewhere, // by a process that runs
        Unavailable,   // no lock can be made there, so nothing can be told
    };

    // Who holds the lock, as the file names them.
    struct Holder
    {
        QString user;
        QString host;
        // "(user on host)"
        QString text() const;
    };

    explicit FolderLock(const QString &fileName);
    // Releases the lock and removes the file when it is this object's own.
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    Outcome outcome() const { return m_outcome; }
    // Known when held elsewhere.
    const Holder &holder() const { return m_holder; }

    // What a holder writes into the file.
    static QByteArray identity();
    // The holder named by a file's text; owner is the file's owner, for a
    // file that names no user.
    static Holder holderOf(const QByteArray &text, const QString &owner);

private:
    Outcome take();

    QString m_fileName;
    Outcome m_outcome = Outcome::Unavailable;
    Holder m_holder;
    // The file may be written: it is then this object's own, and removed
    // at the end. Another user's stale file is only locked.
    bool m_writable = false;
#ifdef Q_OS_WIN
    void *m_handle = nullptr; // a HANDLE
#else
    int m_fd = -1;
#endif
};
