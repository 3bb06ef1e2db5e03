#pragma once

// The monitor's link to the plant's MQTT broker (libmosquitto), on a thread
// of its own: the window hands it messages and never waits for it, while
// the broker is down, slow or refusing. Under pilvo/<id>:
//
//   status   retained, "online" once connected; "offline" as the Last Will
//            and on a clean end
//   sign/<n> retained, the latest of each sign, again after each connect
//   shift    QoS 1, through the outbox file: each stays there until the
//            broker has acknowledged it, and they go out in their order,
//            after an outage as after a restart
//   stop     QoS 1, through the same outbox in the same order: each
//            ended stop and each reason given
//   journal  QoS 0, the journal's lines; the last 1000 wait while away
//
// It subscribes to nothing. Lost connections are tried again, the pause
// doubling from a second up to PlantTiming's longest, so that the broker's
// return is seen within that. With TLS the broker's certificate is always
// verified, against ca_file or the system's certificates.

#include "model/plantsettings.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

class PlantWorker;

struct PlantTiming
{
    // The pause before the first retry, and the longest one.
    int firstRetryMs = 1000;
    int longestRetryMs = 25000;
    int keepAliveSeconds = 30;
    // The outbox's bound.
    int outboxCapacity = 10000;
};

struct PlantLinkState
{
    enum Kind {
        Connecting,   // the first attempt has not ended yet
        Connected,    //
        Reconnecting, // not connected since `since`, trying again
        Refused,      // the broker refused the connection, `reason` says why
        Untrusted,    // the TLS handshake failed: the broker's certificate is not trusted
    };
    Kind kind = Connecting;
    QDateTime since;
    QString reason;

    // For the status bar: "Broker connected", "Broker reconnecting since
    // HH:MM", "Broker refused: not authorised", "Broker certificate not
    // trusted".
    QString text() const;
    bool operator==(const PlantLinkState &) const = default;
};
Q_DECLARE_METATYPE(PlantLinkState)

class PlantLink : public QObject
{
    Q_OBJECT

public:
    // outboxFile holds the shift messages that wait (Outbox).
    PlantLink(const PlantSettings &settings, const QString &outboxFile, const PlantTiming &timing = {},
              QObject *parent = nullptr);
    // A clean end: "offline" goes out when connected; waits at most a few
    // seconds for the thread, which ends by itself after that.
    ~PlantLink() override;

    void start();
    // The sign's retained state (sign 1 to 4), to go out once; only the
    // latest of each sign waits.
    void publishSign(int sign, const QByteArray &message);
    // A shift's message, kept in the outbox until acknowledged.
    void publishShift(const QByteArray &message);
    // A stop's message (an ended stop, a reason given), kept the same way.
    void publishStop(const QByteArray &message);
    void publishJournal(const QString &line);

    PlantLinkState state() const { return m_state; }
    const PlantSettings &settings() const { return m_settings; }

signals:
    void stateChanged(const PlantLinkState &state);
    // The link's own lines for the message list and the journal: the link
    // lost and back, refused, the certificate, an outbox that fails or
    // drops its oldest.
    void messageAdded(bool isError, const QString &text);
    // Shift messages the broker has acknowledged, taken out of the outbox.
    void shiftsAcknowledged(int count);

private:
    void takeState(const PlantLinkState &state);

    PlantSettings m_settings;
    QPointer<PlantWorker> m_worker;
    PlantLinkState m_state;
    bool m_everConnected = false;
};
