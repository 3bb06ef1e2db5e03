#pragma once

// One simulated sign device: a TCP server on a loopback address that answers
// the monitor's poll and reset commands, optionally with a deliberate fault.

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>

#include "stops.h"

#include <optional>

class QTcpServer;
class QTcpSocket;

struct FaultMode
{
    enum Kind { Normal, Silent, NoStx, Overlong, CloseAfter, EveryOther, Delay, Split, Refuse };

    Kind kind = Normal;
    int ms = 0; // pause for Delay and Split

    // "normal", "silent", ..., "delay=MS", "split" or "split=MS".
    static std::optional<FaultMode> parse(const QString &text);
    QString toString() const;
};

struct DeviceOptions
{
    QHostAddress address;
    quint16 port = 0;
    FaultMode mode;
    qint64 startSeconds = 0;
    bool resetReply = false;
    // A Downtime device: counts only during made-up stops of this seed.
    std::optional<quint32> stopsSeed;

    // Parses "ADDR:PORT[,OPTION...]". Returns an error text, empty on success.
    static QString parse(const QString &deviceText, DeviceOptions *options);
};

class Device : public QObject
{
    Q_OBJECT

public:
    // What a device sees of the monitor. Connect and Disconnect come with the
    // peer's ADDR:PORT, Poll with the HHMMSS before the answer, Unknown with
    // the bytes in hex.
    enum Event { Connect, Disconnect, Poll, Reset, Unknown };
    Q_ENUM(Event)

    explicit Device(const DeviceOptions &options, QObject *parent = nullptr);

    // Listens, or for Refuse only settles the port number.
    bool start(QString *error);
    // ADDR:PORT with the real port; the name used by the control commands.
    QString label() const;
    FaultMode mode() const { return m_options.mode; }
    bool setMode(const FaultMode &mode, QString *error);
    void dropConnections();

    qint64 runningSeconds() const;
    // HHMMSS; hours are capped at 99.
    static QByteArray timeDigits(qint64 seconds);

    // "CONNECT", "POLL", ...: the word signsim's log writes for an event.
    static QString eventName(Event event);

signals:
    void occurred(Device::Event event, const QString &detail);

private:
    struct Session
    {
        QString peer;
        QByteArray pending;
        int polls = 0;
    };

    bool listen(QString *error);
    void acceptConnections();
    void readCommands(QTcpSocket *socket);
    void handleFrame(QTcpSocket *socket, const QByteArray &frame);
    void answer(QTcpSocket *socket, qint64 seconds);
    void closeSession(QTcpSocket *socket);
    void reportUnknown(const QByteArray &bytes);

    DeviceOptions m_options;
    QTcpServer *m_server = nullptr;
    QHash<QTcpSocket *, Session> m_sessions;
    QElapsedTimer m_clock;
    qint64 m_base = 0;
    // With stops: since the device started, and its last reset then.
    QElapsedTimer m_life;
    qint64 m_resetAt = 0;
    mutable std::optional<StopSchedule> m_stops;
};
