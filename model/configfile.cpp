#include "model/configfile.h"

#include "model/errors.h"
#include "model/regularfile.h"
#include "model/signtable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    SaveFile f(QString::fromLatin1(ConfigFileName));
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

void saveConfigTo(const SignTable &signs, SaveFile &file)
{
    const QString name = file.targetName();
    try {
        file.begin();
    } catch (const EInOutError &) {
        if (file.replacingRefused()) {
            QFile target(name);
            saveConfigInPlace(signs, target);
            return;
        }
        // In a removed working folder the temporary file is refused; say
        // what creating the file itself would.
        if (QFileInfo(name).isRelative() && QDir::currentPath().isEmpty())
            throw EInOutError(IoFileNotFound);
        throw;
    }
    try {
        for (const Sign &sign : signs)
            writeRecord(file, sign);
    } catch (...) {
        file.cancel();
        throw;
    }
    try {
        file.commit();
    } catch (const EInOutError &) {
        if (file.replacingRefused()) {
            QFile target(name);
            saveConfigInPlace(signs, target);
            return;
        }
        throw;
    }
}
