#pragma once

// A sign device played by its own signsim process on a free loopback port;
// the process ends with this object, or with ours.
// One process per device, so that the device side has a core per device
// and is not what limits eight workers.
//
// signsim writes a line for every poll. Read here, that would be CPU of the
// measured process; a small forked drainer throws it away instead.

#include <QString>

#include <sys/types.h>

class SignsimDevice
{
public:
    // Starts signsim with one device in the given mode ("normal",
    // "delay=2", ...) and waits for it to listen; throws std::runtime_error.
    SignsimDevice(const QString &program, const QString &mode);
    ~SignsimDevice();
    SignsimDevice(const SignsimDevice &) = delete;
    SignsimDevice &operator=(const SignsimDevice &) = delete;

    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    quint16 port() const { return m_port; }
    QString mode() const { return m_mode; }

private:
    QString m_mode;
    quint16 m_port = 0;
    pid_t m_pid = -1;
    pid_t m_drainer = -1;
};
