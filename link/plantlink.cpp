/*
 * Carries the monitor's messages to an MQTT broker on a worker thread. The publish methods put
 * them into an inbox under a mutex; the worker's loop moves shift and stop messages into the
 * outbox, and keeps signs and journal lines in memory until a connection is up. The library's
 * callbacks run inside mosquitto_loop() on that same thread, so connection state and
 * acknowledgements need no lock. What the worker finds out goes back as signals, and takeState()
 * turns changes of state into lines for the user. The order of the outbox and of m_handed must
 * match throughout, because acknowledged messages are removed from the front by count.
 */
#include "link/plantlink.h"

#include "model/errors.h"
#include "model/outbox.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QWaitCondition>

#include <mosquitto.h>

#include <cerrno>
#include <deque>
#include <map>
#include <mutex>

namespace {

// In the outbox a stop's message is told from a shift's, which is JSON
// and so starts with "{", by this mark before it.
constexpr char StopMark[] = "stop ";

// How long one turn of the loop waits on the broker's socket; also how
// long a message handed in waits at most before it is looked at.
constexpr int LoopMs = 50;
// Shift messages handed to the library ahead of the broker's acknowledgements.
constexpr int ShiftWindow = 100;
// Bounds the inbox and the worker's own queue alike: the 1001st line pushes out the oldest, so a
// long outage costs old lines and not memory.
constexpr int JournalBound = 1000;

QString reasonOf(int rc)
{
    // The library's text for this code says nothing of the cause, which is in errno. Call this
    // right after the failing call, before something else overwrites errno.
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(strerror(errno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

} // namespace

QString PlantLinkState::text() const
{
    switch (kind) {
    case Connecting:
        return QStringLiteral("Broker connecting");
    case Connected:
        return QStringLiteral("Broker connected");
    case Reconnecting:
        return QStringLiteral("Broker reconnecting since ") + since.toString(QStringLiteral("HH:mm"));
    case Refused:
        return QStringLiteral("Broker refused: ") + reason;
    case Untrusted:
        return QStringLiteral("Broker certificate not trusted");
    }
    return {};
}

// The thread that owns the library's client and the outbox. run() is one
// loop: take what was handed in, connect when it is time, let the library
// read and write, hand it what is to go out. Everything here but the inbox
// belongs to this thread alone.
class PlantWorker : public QThread
{
    Q_OBJECT

public:
    PlantWorker(const PlantSettings &settings, const QString &outboxFile, const PlantTiming &timing)
        : m_settings(settings), m_timing(timing), m_outbox(outboxFile, timing.outboxCapacity)
    {
    }

    void stop()
    {
        // Taking the lock closes the gap between the worker's check of m_stopping and its wait.
        // The wake only helps while no socket is open; otherwise the stop is seen when the current
        // turn of mosquitto_loop() ends.
        QMutexLocker lock(&m_mutex);
        m_stopping = true;
        m_wake.wakeAll();
    }
    void handSign(const QString &topic, const QByteArray &message)
    {
        QMutexLocker lock(&m_mutex);
        // Overwrites a state of the same topic not yet taken, so a sign that changes often holds
        // one entry here.
        m_inSigns[topic] = message;
        m_wake.wakeAll();
    }
    void handShift(const QByteArray &message)
    {
        QMutexLocker lock(&m_mutex);
        // Not bounded here: the worker soon moves these into the outbox, which has its own
        // capacity.
        m_inShifts.push_back(message);
        m_wake.wakeAll();
    }
    void handJournal(const QByteArray &line)
    {
        QMutexLocker lock(&m_mutex);
        m_inJournal.push_back(line);
        if (m_inJournal.size() > JournalBound)
            m_inJournal.pop_front();
        m_wake.wakeAll();
    }

signals:
    void stateChanged(const PlantLinkState &state);
    void messageAdded(bool isError, const QString &text);
    void shiftsAcknowledged(int count);

protected:
    void run() override;

private:
    // The library hands back the pointer given to mosquitto_new(). Both callbacks come from within
    // mosquitto_loop(), on the worker's thread.
    static void onConnect(mosquitto *, void *self, int rc) { static_cast<PlantWorker *>(self)->connected(rc); }
    static void onPublish(mosquitto *, void *self, int mid) { static_cast<PlantWorker *>(self)->published(mid); }

    void connected(int rc);
    void published(int mid);
    bool setUp();
    void takeInbox(bool &stopping);
    void keep(const QByteArray &message);
    void tryConnect();
    void lost(int rc);
    void sendWaiting();
    void takeAcknowledged();
    void report(PlantLinkState::Kind kind, const QString &reason = {});
    QString topic(const char *leaf) const { return m_settings.topicPrefix() + u'/' + QLatin1String(leaf); }
    void publish(const QString &topic, const QByteArray &payload, int qos, bool retain, int *mid = nullptr);

    const PlantSettings m_settings;
    const PlantTiming m_timing;
    Outbox m_outbox;

    // Guards m_stopping and the three m_in containers, the members that both threads touch.
    QMutex m_mutex;
    QWaitCondition m_wake;
    bool m_stopping = false;
    std::map<QString, QByteArray> m_inSigns;
    std::deque<QByteArray> m_inShifts;
    std::deque<QByteArray> m_inJournal;

    mosquitto *m_client = nullptr;
    bool m_socketOpen = false; // a connection is up or on its way
    bool m_connected = false;  // the broker has accepted it
    bool m_everTried = false;
    QElapsedTimer m_sinceFailure;
    // In milliseconds on m_sinceFailure, which is started once and never restarted. Zero makes the
    // first attempt due at once.
    qint64 m_nextTryMs = 0;
    // The current pause; 0 means that the next failure starts again from firstRetryMs.
    int m_retryMs = 0;
    PlantLinkState m_state;
    std::map<QString, QByteArray> m_signs; // the latest of each, sent again after a connect
    // Has the same topics as m_signs; false means that the latest state still has to go out on
    // this connection.
    std::map<QString, bool> m_signSent;
    std::deque<QByteArray> m_journal;
    // The outbox's oldest messages that the library has: their ids, and
    // whether the broker has acknowledged them. The library sends them
    // again itself after a reconnect.
    std::deque<std::pair<int, bool>> m_handed;
    // Stays -1 until "offline" is published at the end; "online" is sent without asking for its
    // id, so its acknowledgement is not mistaken for that one.
    int m_statusMid = -1;
    bool m_statusAcknowledged = false;
};

void PlantWorker::run()
{
    static std::once_flag libraryReady;
    // The library's initialisation is for the whole process and must come before its other calls;
    // the static flag keeps a second worker from repeating it.
    std::call_once(libraryReady, [] { mosquitto_lib_init(); });
    try {
        // A failed load is reported and the link still starts.
        m_outbox.load();
    } catch (const Exception &e) {
        emit messageAdded(true, QStringLiteral("Plant outbox %1 not read: %2").arg(Outbox::FileName, e.message()));
    }
    if (!setUp()) {
        if (m_client)
            mosquitto_destroy(m_client);
        return;
    }
    m_sinceFailure.start();
    report(PlantLinkState::Connecting);

    bool stopping = false;
    while (!stopping) {
        // The stop flag and the inbox are read under one lock, so shift and stop messages handed
        // in before stop() are put to the outbox before the loop is left.
        takeInbox(stopping);
        if (stopping)
            break;
        if (!m_socketOpen && m_sinceFailure.elapsed() >= m_nextTryMs)
            tryConnect();
        if (m_socketOpen) {
            // May call connected() and published() before it returns. An error here covers a
            // connection that broke as well as an attempt that came to nothing; lost() deals with
            // both.
            const int rc = mosquitto_loop(m_client, LoopMs, 1);
            if (rc != MOSQ_ERR_SUCCESS)
                lost(rc);
        } else {
            QMutexLocker lock(&m_mutex);
            // Checked again under the lock, since a message or a stop may have arrived after
            // takeInbox(), and its wake would be missed. A shift message ends the wait so that it
            // reaches the outbox file now and not after a pause of many seconds.
            if (!m_stopping && m_inShifts.empty())
                m_wake.wait(&m_mutex, QDeadlineTimer(std::max<qint64>(1, m_nextTryMs - m_sinceFailure.elapsed())));
        }
        if (m_connected)
            sendWaiting();
        takeAcknowledged();
    }

    // A clean end: "offline" before the Last Will would say it.
    if (m_connected) {
        m_statusAcknowledged = false;
        publish(topic("status"), "offline", 1, true, &m_statusMid);
        QElapsedTimer waited;
        waited.start();
        // Bounded so that a silent broker cannot hold up the end; the 1.5 seconds lie within the 3
        // that the destructor of PlantLink waits.
        while (!m_statusAcknowledged && waited.elapsed() < 1500) {
            if (mosquitto_loop(m_client, LoopMs, 1) != MOSQ_ERR_SUCCESS)
                break;
        }
        // The turns above may also have brought acknowledgements for shift messages; without this
        // they would stay in the outbox and be sent again after a restart.
        takeAcknowledged();
        // After a proper DISCONNECT the broker discards the Last Will. The further turn of the
        // loop gives the library a chance to write it out.
        mosquitto_disconnect(m_client);
        mosquitto_loop(m_client, LoopMs, 1);
    }
    mosquitto_destroy(m_client);
    m_client = nullptr;
}

bool PlantWorker::setUp()
{
    // MQTT lets a client id be connected once per broker: a second monitor with the same id would
    // make the broker close the first one's connection, and the two would go on displacing each
    // other.
    const QByteArray clientId = QByteArray("pilvo-") + m_settings.monitorId.toUtf8();
    m_client = mosquitto_new(clientId.constData(), true, this);
    if (!m_client) {
        emit messageAdded(true, QStringLiteral("Plant link not started: no memory for the MQTT client"));
        return false;
    }
    mosquitto_connect_callback_set(m_client, onConnect);
    mosquitto_publish_callback_set(m_client, onPublish);
    mosquitto_max_inflight_messages_set(m_client, 0); // as many as handed; the window bounds them
    const QByteArray statusTopic = topic("status").toUtf8();
    // The will travels in the CONNECT packet, so it has to be set before the first attempt. 7 is
    // the length of "offline" and must follow any change of that text. Retained, so that it
    // replaces the retained "online".
    int rc = mosquitto_will_set(m_client, statusTopic.constData(), 7, "offline", 1, true);
    if (rc == MOSQ_ERR_SUCCESS && !m_settings.username.isEmpty()) {
        const QByteArray user = m_settings.username.toUtf8();
        const QByteArray password = m_settings.password.value_or(QString()).toUtf8();
        // A null password means that none is sent, which differs from an empty one. From here each
        // step runs only if those before it succeeded, so rc holds the first failure for the
        // report below.
        rc = mosquitto_username_pw_set(m_client, user.constData(),
                                       m_settings.password ? password.constData() : nullptr);
    }
    if (rc == MOSQ_ERR_SUCCESS && m_settings.tls) {
        const QByteArray caFile = m_settings.caFile.toLocal8Bit();
        if (caFile.isEmpty()) {
            mosquitto_int_option(m_client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
#ifdef Q_OS_WIN
            rc = mosquitto_tls_set(m_client, nullptr, nullptr, nullptr, nullptr, nullptr);
#else
            rc = mosquitto_tls_set(m_client, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr);
#endif
        } else {
            rc = mosquitto_tls_set(m_client, caFile.constData(), nullptr, nullptr, nullptr, nullptr);
        }
        // Peer verification is the library's default; say so all the same.
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_opts_set(m_client, 1, nullptr, nullptr);
        // False keeps the check that the certificate was issued for the host name connected to,
        // beyond its being signed by a known authority.
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_insecure_set(m_client, false);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        emit messageAdded(true, QStringLiteral("Plant link not started: %1").arg(reasonOf(rc)));
        return false;
    }
    return true;
}

void PlantWorker::takeInbox(bool &stopping)
{
    std::map<QString, QByteArray> signs;
    std::deque<QByteArray> shifts;
    {
        QMutexLocker lock(&m_mutex);
        stopping = m_stopping;
        signs.swap(m_inSigns);
        shifts.swap(m_inShifts);
        // Lines are added behind those still waiting from before, and the bound is applied again,
        // since the two queues together can exceed it.
        for (QByteArray &line : m_inJournal) {
            m_journal.push_back(std::move(line));
            if (m_journal.size() > JournalBound)
                m_journal.pop_front();
        }
        m_inJournal.clear();
    }
    for (auto &[topic, message] : signs) {
        m_signs[topic] = message;
        // Marks the topic as due again even if an earlier state of it has already gone out on this
        // connection.
        m_signSent[topic] = false;
    }
    for (const QByteArray &message : shifts)
        keep(message);
}

void PlantWorker::keep(const QByteArray &message)
{
    try {
        // A full outbox gives back the oldest message, which it dropped. If that one was already
        // with the library, its entry in m_handed must go too, or each later acknowledgement would
        // remove the wrong message. An acknowledgement that still comes for it then matches no
        // entry.
        if (const std::optional<QByteArray> dropped = m_outbox.append(message)) {
            if (!m_handed.empty())
                m_handed.pop_front();
            emit messageAdded(true, QStringLiteral("Plant outbox full: the oldest shift message dropped: ")
                                        + QString::fromUtf8(*dropped));
        }
    } catch (const Exception &e) {
        emit messageAdded(true, QStringLiteral("Plant outbox %1 not written: %2; the shift message is lost: %3")
                                    .arg(Outbox::FileName, e.message(), QString::fromUtf8(message)));
    }
}

void PlantWorker::tryConnect()
{
    // Without waiting for the connection: it completes in the loop, so that
    // a broker that never answers holds up nothing here, the outbox least of
    // all; the library gives it up after the keep-alive. Only the name's
    // look-up waits.
    const QByteArray host = m_settings.host.toUtf8();
    // A reconnect reuses the host, port and keep-alive given to the first connect.
    const int rc = m_everTried
                     ? mosquitto_reconnect_async(m_client)
                     : mosquitto_connect_async(m_client, host.constData(), m_settings.port, m_timing.keepAliveSeconds);
    m_everTried = true;
    if (rc == MOSQ_ERR_SUCCESS) {
        m_socketOpen = true; // the broker's answer comes in the loop
        return;
    }
    lost(rc);
}

void PlantWorker::lost(int rc)
{
    const bool wasConnected = m_connected;
    m_socketOpen = false;
    m_connected = false;
    // With the default timing the pauses after failures in a row are 1000, 2000, 4000, 8000, 16000
    // and then 25000 ms, as 32000 is over the limit. A loss after an accepted connection starts
    // again at 1000.
    m_retryMs = wasConnected || m_retryMs == 0 ? m_timing.firstRetryMs
                                               : std::min(m_retryMs * 2, m_timing.longestRetryMs);
    m_nextTryMs = m_sinceFailure.elapsed() + m_retryMs;
    if (rc == MOSQ_ERR_TLS)
        report(PlantLinkState::Untrusted, reasonOf(rc));
    else if (m_state.kind == PlantLinkState::Refused && !wasConnected)
        ; // still refused as far as anyone can tell
    else
        report(PlantLinkState::Reconnecting, reasonOf(rc));
    // No DISCONNECT: the broker is to tell the Last Will where it still
    // holds the connection; the next attempt closes this one.
}

void PlantWorker::connected(int rc)
{
    if (rc != 0) {
        m_connected = false;
        report(PlantLinkState::Refused, QString::fromUtf8(mosquitto_connack_string(rc)));
        return; // the library closes the connection; the loop tells it as lost
    }
    m_connected = true;
    m_retryMs = 0;
    publish(topic("status"), "online", 1, true);
    // All signs go out again after each connect, in case the broker has lost its retained messages
    // or a state was on its way when the connection broke.
    for (auto &[topic, sent] : m_signSent)
        sent = false;
    report(PlantLinkState::Connected);
}

void PlantWorker::published(int mid)
{
    if (mid == m_statusMid)
        m_statusAcknowledged = true;
    // Only marks the entry; takeAcknowledged() removes it, so that the outbox file is not written
    // from inside a library callback.
    for (auto &[handedMid, acknowledged] : m_handed) {
        if (handedMid == mid) {
            acknowledged = true;
            break;
        }
    }
}

void PlantWorker::sendWaiting()
{
    for (auto &[topic, sent] : m_signSent) {
        if (!sent) {
            publish(topic, m_signs[topic], 1, true);
            sent = true;
        }
    }
    while (!m_journal.empty()) {
        publish(topic("journal"), m_journal.front(), 0, false);
        m_journal.pop_front();
    }
    const std::deque<QByteArray> &waiting = m_outbox.messages();
    // m_handed[i] stands for message i of the outbox, so its size is the index of the next one to
    // hand over. With 250 waiting, 0 to 99 go out; once the first 3 are acknowledged and removed,
    // 97 are left in m_handed and index 97 is the former message 100.
    while (m_handed.size() < waiting.size() && m_handed.size() < ShiftWindow) {
        int mid = 0;
        const QByteArray &message = waiting[m_handed.size()];
        // sizeof counts the closing zero byte: 6 - 1 = 5 characters are cut off, so "stop {...}"
        // goes out as "{...}".
        if (message.startsWith(StopMark))
            publish(topic("stop"), message.mid(qsizetype(sizeof StopMark) - 1), 1, false, &mid);
        else
            publish(topic("shift"), message, 1, false, &mid);
        m_handed.emplace_back(mid, false);
    }
}

void PlantWorker::takeAcknowledged()
{
    int n = 0;
    // Stops at the first entry without an acknowledgement, because the outbox can only remove from
    // its front. With the second and third acknowledged but not the first, nothing is removed;
    // when the first follows, all three go at once.
    while (!m_handed.empty() && m_handed.front().second) {
        m_handed.pop_front();
        ++n;
    }
    if (n == 0)
        return;
    try {
        m_outbox.removeFirst(n);
    } catch (const Exception &e) {
        emit messageAdded(true, QStringLiteral("Plant outbox %1 not written: %2").arg(Outbox::FileName, e.message()));
    }
    emit shiftsAcknowledged(n);
}

void PlantWorker::publish(const QString &topic, const QByteArray &payload, int qos, bool retain, int *mid)
{
    const QByteArray t = topic.toUtf8();
    // The library takes its own copy of topic and payload, so the local bytes may go when this
    // returns. A null mid means that the caller does not track the message.
    mosquitto_publish(m_client, mid, t.constData(), int(payload.size()), payload.constData(), qos, retain);
}

void PlantWorker::report(PlantLinkState::Kind kind, const QString &reason)
{
    // The first report has the same kind and reason as the default state; only its missing time
    // lets it through. Later repeats are dropped, so a retry that fails for the same reason emits
    // nothing.
    if (kind == m_state.kind && reason == m_state.reason && m_state.since.isValid())
        return;
    // Away since the first failure, whatever the failures that follow.
    const bool keepSince = kind != PlantLinkState::Connected && m_state.kind != PlantLinkState::Connected
                        && m_state.kind != PlantLinkState::Connecting && m_state.since.isValid();
    // A link lost at 10:00 whose retries fail until 10:20 keeps 10:00. A failure straight after
    // Connecting takes the current time, not that of the start.
    m_state = PlantLinkState{kind, keepSince ? m_state.since : QDateTime::currentDateTime(), reason};
    emit stateChanged(m_state);
}

PlantLink::PlantLink(const PlantSettings &settings, const QString &outboxFile, const PlantTiming &timing,
                     QObject *parent)
    : QObject(parent), m_settings(settings), m_worker(new PlantWorker(settings, outboxFile, timing))
{
    qRegisterMetaType<PlantLinkState>();
    // The worker emits from its own thread while this object belongs to the one that made it, so
    // Qt queues these calls and takeState() needs no lock.
    connect(m_worker, &PlantWorker::stateChanged, this, &PlantLink::takeState);
    connect(m_worker, &PlantWorker::messageAdded, this, &PlantLink::messageAdded);
    connect(m_worker, &PlantWorker::shiftsAcknowledged, this, &PlantLink::shiftsAcknowledged);
}

PlantLink::~PlantLink()
{
    if (!m_worker)
        return;
    m_worker->stop();
    // A QThread must not be deleted while it runs, hence the delete only after a wait that
    // succeeded.
    if (m_worker->wait(3000)) {
        delete m_worker;
        return;
    }
    // Still in a connect the system has not ended: it goes by itself.
    QObject::connect(m_worker, &QThread::finished, m_worker, &QObject::deleteLater);
}

void PlantLink::start()
{
    m_worker->start();
}

void PlantLink::publishSign(int sign, const QByteArray &message)
{
    m_worker->handSign(m_settings.topicPrefix() + QStringLiteral("/sign/") + QString::number(sign), message);
}

void PlantLink::publishShift(const QByteArray &message)
{
    m_worker->handShift(message);
}

void PlantLink::publishStop(const QByteArray &message)
{
    // Shares the shift queue, so stops and shifts keep their order among each other; the mark
    // tells sendWaiting() which topic to use.
    m_worker->handShift(QByteArray(StopMark) + message);
}

void PlantLink::publishJournal(const QString &line)
{
    m_worker->handJournal(line.toUtf8());
}

void PlantLink::takeState(const PlantLinkState &state)
{
    const PlantLinkState before = m_state;
    // Set before the signals below, so that a handler asking state() gets the new one.
    m_state = state;
    const QString where = m_settings.host + u':' + QString::number(m_settings.port);
    switch (state.kind) {
    case PlantLinkState::Connected:
        emit messageAdded(false, (m_everConnected ? QStringLiteral("Broker link back: ")
                                                  : QStringLiteral("Broker connected: "))
                                     + where);
        m_everConnected = true;
        break;
    case PlantLinkState::Reconnecting:
        // Only the step out of Connected or Connecting is worth a line; a change of reason between
        // retries, or coming from Refused or Untrusted, changes the state without adding one.
        if (before.kind == PlantLinkState::Connected)
            emit messageAdded(true, QStringLiteral("Broker link lost: %1 (%2)").arg(where, state.reason));
        else if (before.kind == PlantLinkState::Connecting)
            emit messageAdded(true, QStringLiteral("Broker not reached: %1 (%2)").arg(where, state.reason));
        break;
    case PlantLinkState::Refused:
        emit messageAdded(true, QStringLiteral("Broker refused the connection: %1 (%2)").arg(where, state.reason));
        break;
    case PlantLinkState::Untrusted:
        if (before.kind != PlantLinkState::Untrusted)
            emit messageAdded(true, QStringLiteral("Broker certificate not trusted: %1 (%2)").arg(where, state.reason));
        break;
    case PlantLinkState::Connecting:
        break;
    }
    emit stateChanged(state);
}

#include "plantlink.moc"
