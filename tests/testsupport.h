#pragma once

// Small fixtures shared by the suites.

#include "ui/errorreport.h"
#include "model/globs_u.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace testsupport {

// A named child of a window; a missing one is named in the log, before the
// test trips over the null.
template<typename T = QWidget>
T *control(const QObject *parent, const QString &name)
{
    T *c = parent->findChild<T *>(name);
    if (!c)
        qWarning("no control %s", qPrintable(name));
    return c;
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// A save file whose writes fail once a given number of bytes has gone out,
// as on a disk that fills up.
class FailingSaveFile : public QSaveFile
{
public:
    FailingSaveFile(const QString &name, qint64 budget) : QSaveFile(name), m_budget(budget) {}

protected:
    qint64 writeData(const char *data, qint64 len) override
    {
        if (len > m_budget)
            return -1;
        m_budget -= len;
        return QSaveFile::writeData(data, len);
    }

private:
    qint64 m_budget;
};

#ifdef Q_OS_UNIX
// Permission checks do not apply to root; run the step as nobody then.
class Unprivileged
{
public:
    Unprivileged()
    {
        if (geteuid() == 0)
            m_dropped = seteuid(65534) == 0;
    }
    ~Unprivileged()
    {
        if (m_dropped)
            (void)seteuid(0);
    }
    Unprivileged(const Unprivileged &) = delete;
    Unprivileged &operator=(const Unprivileged &) = delete;
    bool ok() const { return geteuid() != 0; }

private:
    bool m_dropped = false;
};
#endif

// A temporary folder entered as the working folder for the fixture's life.
// It also holds the user's settings, so each test starts with none.
class WorkFolder
{
public:
    WorkFolder()
    {
        if (!m_dir.isValid())
            return;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           m_dir.filePath(QStringLiteral("settings")));
        m_entered = QDir::setCurrent(m_dir.path());
    }
    ~WorkFolder() { QDir::setCurrent(m_oldDir); }
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;

    bool isValid() const { return m_entered; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QString m_oldDir = QDir::currentPath();
    QTemporaryDir m_dir;
    bool m_entered = false;
};

// What the windows work on: a working folder, a fresh sign table, not
// connected, and error boxes caught as text instead of shown. Windows made
// on it must be gone before it ends.
class TestFloor : public WorkFolder
{
public:
    TestFloor()
    {
        Connected = false;
        ErrorReport::setReporter([this](const QString &text) { reports << text; });
    }
    ~TestFloor()
    {
        ErrorReport::setReporter({});
        Connected = false;
    }

    QStringList reports;

private:
    SignTable m_signs;
};

} // namespace testsupport
