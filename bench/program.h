#pragma once

// The real program: build/pilvo in a fresh process, shown on an Xvfb of the
// bench's own, its "Connect" pressed with xdotool (Enter reaches it), its
// CPU read from /proc and its polls counted from the kernel's byte counts
// of its connections to the devices (the simulator's log is not needed).

#include "reference.h"

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// An X server for the program's window, for as long as this object lives.
class XServer
{
public:
    XServer();
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    // ":N", empty when Xvfb could not be started.
    QString display() const { return m_display; }
    QString error() const { return m_error; }

private:
    QProcess m_process;
    QString m_display;
    QString m_error;
};

// Starts the program with config5.sbc naming the devices, connects, waits
// until every device is polled, lets warmupMs pass and measures durationMs.
// The CPU is the program's own, all its threads; polls are its replies.
PollRun runProgram(const QString &program, const XServer &x, const QStringList &addresses, const QList<quint16> &ports,
                   int warmupMs, int durationMs);

// Writes folder/config5.sbc naming the devices, two a sign, no shift
// starts. Returns an error text, empty on success.
QString writeConfig(const QString &folder, const QStringList &addresses);

// Bytes the kernel has received on this machine's established IPv4 TCP
// connections to 127.0.0.1:port, for each port; -1 where none is open.
QList<qint64> bytesReceivedFrom(const QList<quint16> &ports);
