#include "model/configfile.h"

#include "model/errors.h"
#include "model/regularfile.h"
#include "model/signtable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace {

void writeRecord(QFileDevice &f, const Sign &sign)
{
    const QByteArray r = sign.config.toRecord();
    EInOutError::clearLastError();
    const qint64 n = f.write(r);
    if (n != r.size()) {
        if (n >= 0)
            throw EInOutError(IoDiskFull);
        EInOutError::raiseWriteFailure();
    }
}

// A short record is laid over the sign's configuration as far as it goes.
void readRecord(QFileDevice &f, Sign &sign)
{
    EInOutError::clearLastError();
    const QByteArray r = f.read(SignConfig::RecordSize);
    if (r.size() < SignConfig::RecordSize && f.error() != QFileDevice::NoError)
        EInOutError::raiseLast();
    sign.config.fromRecord(r);
    if (r.size() < SignConfig::RecordSize)
        throw EInOutError(IoReadBeyondEnd);
}

// Where the file may not be replaced, though it may be written: a folder
// that takes no new file, or, with the sticky bit, no rename over another
// user's file; on Windows a file that another program holds open.
bool replacingRefused(int systemError)
{
#ifdef Q_OS_WIN
    return systemError == ERROR_ACCESS_DENIED || systemError == ERROR_SHARING_VIOLATION
        || systemError == ERROR_LOCK_VIOLATION;
#else
    return systemError == EACCES || systemError == EPERM;
#endif
}

} // namespace

void loadConfig(SignTable &signs)
{
    if (!QFileInfo(QString::fromLatin1(ConfigFileName)).isFile())
        saveConfig(signs);

    QFile f(QString::fromLatin1(ConfigFileName));
    openRegularFile(f, QIODevice::ReadWrite | QIODevice::ExistingOnly);
    for (Sign &sign : signs)
        readRecord(f, sign);
}

void saveConfig(const SignTable &signs)
{
    QSaveFile f(QString::fromLatin1(ConfigFileName));
    saveConfigTo(signs, f);
}

void saveConfigInPlace(const SignTable &signs, QFile &file)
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
            writeRecord(file, sign);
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

void saveConfigTo(const SignTable &signs, QSaveFile &file)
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
        if (exists && replacingRefused(EInOutError::lastSystemError())) {
            QFile target(name);
            saveConfigInPlace(signs, target);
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
            writeRecord(file, sign);
        EInOutError::clearLastError();
        if (!file.flush())
            EInOutError::raiseWriteFailure();
        syncToDisk(file);
    } catch (...) {
        file.cancelWriting();
        file.commit(); // discards the temporary file
        throw;
    }
    EInOutError::clearLastError();
    if (!file.commit()) {
        if (exists && file.error() == QFileDevice::RenameError && replacingRefused(EInOutError::lastSystemError())) {
            QFile target(name);
            saveConfigInPlace(signs, target);
            return;
        }
        EInOutError::raiseWriteFailure();
    }
}
