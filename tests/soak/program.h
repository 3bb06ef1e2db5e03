#pragma once

// One run of the monitor under test, and what /proc tells of it.

#include "rules.h"

#include <QProcess>

#include <optional>

// The child ends when the soak does, however that ends (a harness's time-out
// kills outright).
void endWithSoak(QProcess *process);

class Program
{
public:
    Program();
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    // Starts binary in folder, its output going to outputFile.
    void start(const QString &binary, const QString &folder, const QProcessEnvironment &environment,
               const QString &outputFile);
    qint64 pid() const { return m_pid; }
    // Needs the event loop to notice the end.
    bool alive() const;
    std::optional<qint64> residentKb() const;
    ThreadCount threads() const;
    // "0" and so on once it has ended, "crash" for a signal.
    QString exitStatus() const;
    // Asks it to end, and ends it after a few seconds.
    void stop();

private:
    QProcess m_process;
    qint64 m_pid = 0;
};
