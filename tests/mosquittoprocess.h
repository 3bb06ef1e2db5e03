#pragma once

// A real Mosquitto for a suite, and a real subscriber to it: the broker on
// free loopback ports of its own (MQTT, MQTT over WebSocket, and TLS when
// given a certificate) with a temporary configuration, stopped with the
// fixture; mosquitto_sub as the subscriber, its messages read as they
// come. Outside CI a machine without Mosquitto skips (mosquittoMissing());
// under CI=true it fails.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

namespace mqtttest {

inline QString brokerProgram()
{
    for (const QString &path : {QStringLiteral("/usr/sbin/mosquitto"), QStringLiteral("/usr/local/sbin/mosquitto")}) {
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
}

inline QString subscriberProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub"));
}

// What is missing for these suites, empty when nothing.
inline QString mosquittoMissing()
{
    if (brokerProgram().isEmpty())
        return QStringLiteral("needs Mosquitto (Debian's mosquitto)");
    if (subscriberProgram().isEmpty())
        return QStringLiteral("needs mosquitto_sub (Debian's mosquitto-clients)");
    return {};
}

// A port nobody listens on just now.
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A certificate for CN and SAN localhost and its key, made by openssl;
// false when it could not be made.
inline bool makeCertificate(const QString &folder, const QString &name)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                              "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                                              "-keyout", QDir(folder).filePath(name + QStringLiteral(".key")), "-out",
                                              QDir(folder).filePath(name + QStringLiteral(".pem"))});
    return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

// How a broker is set up.
struct BrokerOptions
{
    // A password file as mosquitto_passwd makes it; anonymous when empty.
    QString passwordFile;
    // The TLS listener's certificate and key; none when empty.
    QString certFile;
    QString keyFile;
    // Sessions and their queued messages kept over a restart.
    bool persistent = false;
};

class MosquittoProcess
{
public:
    using Options = BrokerOptions;

    MosquittoProcess() = default;
    ~MosquittoProcess() { stop(); }
    MosquittoProcess(const MosquittoProcess &) = delete;
    MosquittoProcess &operator=(const MosquittoProcess &) = delete;

    // Starts on fresh ports, or on those of the last start; true once it
    // is running.
    bool start() { return start(Options()); }
    bool start(const Options &options)
    {
        m_options = options;
        m_port = freePort();
        m_wsPort = freePort();
        m_tlsPort = options.certFile.isEmpty() ? 0 : freePort();
        return run();
    }
    bool restart() { return run(); }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
        log();
    }

    quint16 port() const { return m_port; }
    quint16 wsPort() const { return m_wsPort; }
    quint16 tlsPort() const { return m_tlsPort; }

    // What the broker has logged so far.
    QString log()
    {
        m_log += QString::fromLocal8Bit(m_process.readAllStandardError());
        m_log += QString::fromLocal8Bit(m_process.readAllStandardOutput());
        return m_log;
    }
    // Waits until the log has a line that matches.
    bool waitForLog(const QRegularExpression &line, int ms = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!log().contains(line)) {
            if (timer.elapsed() > ms || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(100);
        }
        return true;
    }

private:
    bool run()
    {
        QString conf = m_options.persistent
                         ? QStringLiteral("persistence true\npersistence_location %1/\n").arg(m_folder.path())
                         : QStringLiteral("persistence false\n");
        // Run by root it would become the user "mosquitto", who may not read
        // the test's files; by anyone else this is no change.
        if (const passwd *user = getpwuid(getuid()))
            conf += QStringLiteral("user %1\n").arg(QString::fromLocal8Bit(user->pw_name));
        conf += QStringLiteral(
            "log_dest stderr\nlog_type all\nconnection_messages true\nper_listener_settings false\n");
        conf += m_options.passwordFile.isEmpty()
                  ? QStringLiteral("allow_anonymous true\n")
                  : QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(m_options.passwordFile);
        conf += QStringLiteral("listener %1 127.0.0.1\n").arg(m_port);
        conf += QStringLiteral("listener %1 127.0.0.1\nprotocol websockets\n").arg(m_wsPort);
        if (m_tlsPort) {
            conf += QStringLiteral("listener %1 127.0.0.1\ncertfile %2\nkeyfile %3\n")
                        .arg(m_tlsPort)
                        .arg(m_options.certFile, m_options.keyFile);
        }
        const QString confFile = m_folder.filePath(QStringLiteral("mosquitto.conf"));
        QFile f(confFile);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(conf.toUtf8()) < 0)
            return false;
        f.close();
        m_log.clear();
        m_process.start(brokerProgram(), {QStringLiteral("-c"), confFile});
        if (!m_process.waitForStarted(10000))
            return false;
        static const QRegularExpression running(QStringLiteral("mosquitto version \\S+ running"));
        return waitForLog(running);
    }

    QTemporaryDir m_folder;
    Options m_options;
    QProcess m_process;
    QString m_log;
    quint16 m_port = 0;
    quint16 m_wsPort = 0;
    quint16 m_tlsPort = 0;
};

// One message as the subscriber got it.
struct Message
{
    QString topic;
    QByteArray payload;
    bool retained = false;
    int qos = 0;
};

// mosquitto_sub on pilvo/# (or the topic given) at QoS 1, every message
// with its retain flag and QoS; the event loop reads them. With a lasting
// session the broker keeps what comes while the subscriber is away, and
// mosquitto_sub connects again by itself.
class Subscriber
{
public:
    explicit Subscriber(const QString &topic = QStringLiteral("pilvo/#"), bool lastingSession = false)
        : m_topic(topic), m_lasting(lastingSession)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { read(); });
    }
    ~Subscriber()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    // Started and subscribed: the broker has sent its SUBACK.
    bool start(MosquittoProcess &broker)
    {
        static int n = 0;
        const QString id = QStringLiteral("tst-sub-%1-%2").arg(QCoreApplication::applicationPid()).arg(++n);
        QStringList args{"-h",    "127.0.0.1", "-p",         QString::number(broker.port()), "-i", id, "-q", "1", "-t",
                         m_topic, "-F",        "%r %q %t %p"};
        if (m_lasting)
            args << QStringLiteral("-c");
        m_process.start(subscriberProgram(), args);
        if (!m_process.waitForStarted(10000))
            return false;
        return broker.waitForLog(QRegularExpression(QStringLiteral("Sending SUBACK to ") + id));
    }

    const QList<Message> &messages() const { return m_messages; }
    QList<Message> on(const QString &topic) const
    {
        QList<Message> found;
        for (const Message &m : m_messages) {
            if (m.topic == topic)
                found << m;
        }
        return found;
    }
    // The last payload on the topic; empty for none.
    QByteArray last(const QString &topic) const
    {
        const QList<Message> found = on(topic);
        return found.isEmpty() ? QByteArray() : found.last().payload;
    }

private:
    void read()
    {
        m_buffer += m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() < 3)
                continue;
            Message m;
            m.retained = parts[0] == "1";
            m.qos = parts[1].toInt();
            m.topic = QString::fromUtf8(parts[2]);
            m.payload = line.mid(parts[0].size() + parts[1].size() + parts[2].size() + 3);
            m_messages << m;
        }
    }

    QString m_topic;
    bool m_lasting;
    QProcess m_process;
    QByteArray m_buffer;
    QList<Message> m_messages;
};

} // namespace mqtttest

// Skips outside CI, fails under it, when Mosquitto is missing.
#define MQTT_REQUIRE_BROKER()                                                                                          \
    do {                                                                                                               \
        const QString missing = mqtttest::mosquittoMissing();                                                          \
        if (!missing.isEmpty()) {                                                                                      \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                                                   \
                QFAIL(qPrintable(missing));                                                                            \
            QSKIP(qPrintable(missing));                                                                                \
        }                                                                                                              \
    } while (false)
