#pragma once

// Small fixtures shared by the suites.

#include <QFile>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace testsupport {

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

} // namespace testsupport
