#pragma once

// The sign simulator as a child process of a suite: its devices listen on
// loopback ports of their own, and what it prints ("<time> <address>
// <event>...") tells what each device saw. Needs SIGNSIM_BIN.

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

class SignSimProcess
{
public:
    SignSimProcess() = default;
    ~SignSimProcess()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    SignSimProcess(const SignSimProcess &) = delete;
    SignSimProcess &operator=(const SignSimProcess &) = delete;

    // One device per mode; true once every one listens.
    bool start(const QStringList &modes, const QStringList &options = {})
    {
        QStringList args = options;
        for (const QString &mode : modes)
            args << QStringLiteral("--device") << QStringLiteral("127.0.0.1:0,") + mode;
        m_process.start(QStringLiteral(SIGNSIM_BIN), args);
        if (!m_process.waitForStarted(10000))
            return false;
        static const QRegularExpression ready(QStringLiteral("^ready$"), QRegularExpression::MultilineOption);
        while (!output().contains(ready)) {
            if (!m_process.waitForReadyRead(10000))
                return false;
        }
        static const QRegularExpression listening(QStringLiteral("^listening (\\S+) "),
                                                  QRegularExpression::MultilineOption);
        for (const QRegularExpressionMatch &m : listening.globalMatch(output()))
            m_addresses << m.captured(1);
        return m_addresses.size() == modes.size();
    }

    QString address(int device) const { return m_addresses.value(device); }

    // Switches a device's fault mode ("refuse" stops listening, any other
    // listens again); true once the simulator says so.
    bool setMode(int device, const QString &mode)
    {
        const int before = count(device, QStringLiteral("MODE"));
        m_process.write(QStringLiteral("mode %1 %2\n").arg(address(device), mode).toLatin1());
        while (count(device, QStringLiteral("MODE")) == before) {
            if (!m_process.waitForReadyRead(10000))
                return false;
        }
        return true;
    }

    // The lines of one device's event.
    int count(int device, const QString &event)
    {
        const QRegularExpression line(QStringLiteral("^\\S+ ") + QRegularExpression::escape(address(device)) + u' '
                                          + event + QStringLiteral("\\b"),
                                      QRegularExpression::MultilineOption);
        int n = 0;
        for (auto it = line.globalMatch(output()); it.hasNext(); it.next())
            ++n;
        return n;
    }

private:
    QString output()
    {
        // A Windows console program ends its lines with CR LF.
        m_output += QString::fromLatin1(m_process.readAllStandardOutput()).remove(u'\r');
        return m_output;
    }

    QProcess m_process;
    QString m_output;
    QStringList m_addresses;
};
