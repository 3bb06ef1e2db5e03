#pragma once

// Starting the real program, or this suite again, as a child: its own
// settings place and no display.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace childprocess {

inline QProcessEnvironment environment(const QString &configHome)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
#ifndef Q_OS_WIN
    // On Windows the child keeps the suite's platform: there QProcess ends
    // it through its window.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
#endif
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    // Its warnings on its standard error, also without a console.
    env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    return env;
}

// Reads the child's standard output into out, its lines ended by LF alone,
// until a line reads line; false when the child stops talking for 30 s or
// ends first.
inline bool waitForLine(QProcess &child, QByteArray &out, const QByteArray &line)
{
    while (!out.startsWith(line + '\n') && !out.contains('\n' + line + '\n')) {
        if (!child.waitForReadyRead(30000))
            return false;
        out += child.readAllStandardOutput();
        out.replace("\r", "");
    }
    return true;
}

// Ends a child that a failed test left running.
class Reaper
{
public:
    explicit Reaper(QProcess &child) : m_child(child) {}
    ~Reaper()
    {
        if (m_child.state() == QProcess::NotRunning)
            return;
        m_child.kill();
        m_child.waitForFinished(5000);
    }
    Reaper(const Reaper &) = delete;
    Reaper &operator=(const Reaper &) = delete;

private:
    QProcess &m_child;
};

} // namespace childprocess
