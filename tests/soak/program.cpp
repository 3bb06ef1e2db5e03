/*
 * Runs the program under test as a child process and watches it from outside through /proc.
 * start() stores the process id that residentKb() and threads() build their paths from, so they
 * have nothing to report before it or after the program has ended. stop() ends the program, also
 * from the destructor.
 */
#include "program.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <sys/prctl.h>

void endWithSoak(QProcess *process)
{
    // Runs in the child between fork and exec and survives the exec, so the program gets SIGTERM
    // even if the soak dies without reaching a destructor.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

Program::Program()
{
    endWithSoak(&m_process);
}

Program::~Program()
{
    stop();
}

void Program::start(const QString &binary, const QString &folder, const QProcessEnvironment &environment,
                    const QString &outputFile)
{
    m_process.setWorkingDirectory(folder);
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.setStandardOutputFile(outputFile);
    m_process.start(binary, {});
    m_process.waitForStarted();
    m_pid = m_process.processId();
}

bool Program::alive() const
{
    return m_process.state() != QProcess::NotRunning;
}

std::optional<qint64> Program::residentKb() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(m_pid));
    if (!alive() || !status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // "VmRSS:   51200 kB" gives 51200: the prefix has six characters, and the unit falls away
        // at the split.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return std::nullopt;
}

ThreadCount Program::threads() const
{
    ThreadCount threads;
    if (!alive())
        return threads;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(m_pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + u'/' + task + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly))
            continue; // ended meanwhile
        const QByteArray name = comm.readAll().trimmed();
        ++threads.all;
        // Linux cuts thread names to 15 characters; this one is exactly that long, and the worker
        // names are matched by prefix.
        if (name == "Thread (pooled)")
            ++threads.pooled;
        else if (name.startsWith("DeviceWorker"))
            ++threads.workers;
    }
    return threads;
}

QString Program::exitStatus() const
{
    if (m_process.exitStatus() == QProcess::CrashExit)
        return QStringLiteral("crash");
    return QString::number(m_process.exitCode());
}

void Program::stop()
{
    if (!alive())
        return;
    // Each wait is limited to three seconds, so a program that ignores SIGTERM holds up the soak
    // for about six at most.
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}
