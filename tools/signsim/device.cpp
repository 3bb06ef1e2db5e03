/*
 * Simulates a sign's time device on a loopback TCP port: it collects bytes per connection, cuts
 * them into STX...ETX frames, and answers a poll with the running time as six digits. Text options
 * set the address, start time, stop pattern and fault mode, and the fault mode decides how or
 * whether an answer goes out. Data runs from readCommands() through handleFrame() to answer(), and
 * the occurred signal reports each step on the way. The connections share one running time, so a
 * reset on one shows on all, while unfinished bytes and poll counts belong to a single connection.
 */
#include "device.h"

#include <QMetaEnum>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr char Stx = 0x02;
constexpr char Etx = 0x03;
// The literals are joined from pieces because a hex escape takes in every hex digit after it:
// "\x0201" would be read as one number, not as STX followed by "01".
const QByteArray PollFrame("\x02"
                           "01P"
                           "\x03");
const QByteArray ResetFrame("\x02"
                            "000"
                            "\x03");

// An STX with this many bytes and still no ETX is not a command of ours.
constexpr qsizetype MaxPendingFrame = 64;
// Long enough to cross the monitor's 500 ms read time-out.
constexpr int DefaultSplitMs = 700;
// Ten minutes, 600000 ms, the largest pause that delay= and split= accept.
constexpr int MaxPauseMs = 10 * 60 * 1000;

// Takes 0 to max and gives nothing for other input. A leading plus is refused separately, as
// toLongLong() would accept it. The result is cast to int, so max must fit in one.
std::optional<int> parseNumber(const QString &text, qint64 max)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 0 || value > max || text.startsWith(u'+'))
        return std::nullopt;
    return int(value);
}

// Returns an error text, or empty once both address and port are stored. The address is stored
// before the port is read, so a bad port leaves it set.
QString parseAddress(const QString &hostPort, DeviceOptions *options)
{
    QString host;
    QString portText;
    if (hostPort.startsWith(u'[')) {
        const qsizetype close = hostPort.indexOf(QLatin1String("]:"));
        if (close < 0)
            return QStringLiteral("expected [::1]:PORT, got \"%1\"").arg(hostPort);
        // For "[::1]:7000" the "]:" is at 4, so the host is the 3 characters from 1, "::1", and
        // the port text starts at 6.
        host = hostPort.mid(1, close - 1);
        portText = hostPort.mid(close + 2);
        const QHostAddress address(host);
        if (address.protocol() != QAbstractSocket::IPv6Protocol || address != QHostAddress(QHostAddress::LocalHostIPv6))
            return QStringLiteral("refusing \"%1\": only loopback addresses (127.x.y.z or [::1]) are allowed")
                .arg(host);
        options->address = address;
    } else {
        // The last colon is taken so that an unbracketed IPv6 address leaves colons in the host
        // part, which gets its own message below.
        const qsizetype colon = hostPort.lastIndexOf(u':');
        if (colon < 0)
            return QStringLiteral("expected ADDR:PORT, got \"%1\"").arg(hostPort);
        host = hostPort.left(colon);
        portText = hostPort.mid(colon + 1);
        if (host.contains(u':'))
            return QStringLiteral("write IPv6 addresses in brackets, as [::1]:PORT");
        // Only a plain dotted quad: names and short forms could mean anything.
        static const QRegularExpression quad(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
        const QRegularExpressionMatch m = quad.match(host);
        quint32 ip = 0;
        bool valid = m.hasMatch();
        for (int i = 1; valid && i <= 4; ++i) {
            const int part = m.captured(i).toInt();
            valid = part <= 255;
            ip = (ip << 8) | quint32(part);
        }
        if (!valid || (ip >> 24) != 127)
            return QStringLiteral("refusing \"%1\": only loopback addresses (127.x.y.z or [::1]) are allowed")
                .arg(host);
        options->address = QHostAddress(ip);
    }
    // Port 0 is allowed: the system then picks a free one, which listen() reads back.
    const std::optional<int> port = parseNumber(portText, 65535);
    if (!port)
        return QStringLiteral("bad port \"%1\"").arg(portText);
    options->port = quint16(*port);
    return {};
}

// IPv6 goes in brackets, the same form parseAddress() reads, so that the port's colon stands out
// from the address's own.
QString endpoint(const QHostAddress &address, quint16 port)
{
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(address.toString()).arg(port);
    return QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

} // namespace

// Reads either a bare word or NAME=MS. Only delay and split take a time, so "silent=5" is refused,
// and so is a bare "delay", which has no default.
std::optional<FaultMode> FaultMode::parse(const QString &text)
{
    static const QHash<QString, Kind> plain = {
        {QStringLiteral("normal"), Normal},         {QStringLiteral("silent"), Silent},
        {QStringLiteral("nostx"), NoStx},           {QStringLiteral("overlong"), Overlong},
        {QStringLiteral("closeafter"), CloseAfter}, {QStringLiteral("everyother"), EveryOther},
        {QStringLiteral("refuse"), Refuse},         {QStringLiteral("split"), Split},
    };
    FaultMode mode;
    const qsizetype eq = text.indexOf(u'=');
    // Without an equals sign eq is -1, and left() then returns the whole text.
    const QString name = text.left(eq);
    if (eq < 0) {
        const auto it = plain.constFind(name);
        if (it == plain.constEnd())
            return std::nullopt;
        mode.kind = *it;
        if (mode.kind == Split)
            mode.ms = DefaultSplitMs;
        return mode;
    }
    if (name == QLatin1String("delay"))
        mode.kind = Delay;
    else if (name == QLatin1String("split"))
        mode.kind = Split;
    else
        return std::nullopt;
    const std::optional<int> ms = parseNumber(text.mid(eq + 1), MaxPauseMs);
    if (!ms)
        return std::nullopt;
    mode.ms = *ms;
    return mode;
}

// Gives text that parse() reads back as the same mode; a bare "split" comes out as "split=700".
QString FaultMode::toString() const
{
    switch (kind) {
    case Normal:
        return QStringLiteral("normal");
    case Silent:
        return QStringLiteral("silent");
    case NoStx:
        return QStringLiteral("nostx");
    case Overlong:
        return QStringLiteral("overlong");
    case CloseAfter:
        return QStringLiteral("closeafter");
    case EveryOther:
        return QStringLiteral("everyother");
    case Delay:
        return QStringLiteral("delay=%1").arg(ms);
    case Split:
        return QStringLiteral("split=%1").arg(ms);
    case Refuse:
        return QStringLiteral("refuse");
    }
    return {};
}

QString DeviceOptions::parse(const QString &deviceText, DeviceOptions *options)
{
    const QStringList parts = deviceText.split(u',');
    *options = DeviceOptions();
    if (QString error = parseAddress(parts.first(), options); !error.isEmpty())
        return error;
    bool haveMode = false;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString &option = parts.at(i);
        if (option == QLatin1String("resetreply")) {
            options->resetReply = true;
        } else if (option.startsWith(QLatin1String("start="))) {
            // Up to 100 days, 8640000 seconds, which goes past the 99 hours the digits can show.
            // Both "start=" and "stops=" are six characters long, hence mid(6).
            const std::optional<int> seconds = parseNumber(option.mid(6), 100 * 24 * 3600);
            if (!seconds)
                return QStringLiteral("bad start time in \"%1\"").arg(option);
            options->startSeconds = *seconds;
        } else if (option.startsWith(QLatin1String("stops="))) {
            const std::optional<int> seed = parseNumber(option.mid(6), 1 << 30);
            if (!seed)
                return QStringLiteral("bad seed in \"%1\"").arg(option);
            options->stopsSeed = quint32(*seed);
        } else if (const std::optional<FaultMode> mode = FaultMode::parse(option)) {
            // A flag rather than a look at the mode itself, so that an explicit "normal" counts
            // too and "normal,silent" is refused.
            if (haveMode)
                return QStringLiteral("more than one fault mode in \"%1\"").arg(deviceText);
            haveMode = true;
            options->mode = *mode;
        } else {
            return QStringLiteral("unknown option \"%1\"").arg(option);
        }
    }
    return {};
}

// Two timers run from here: m_clock starts again at each reset, while m_life keeps going so that
// the stop pattern has one steady time line. The server is a child of the device and goes with it.
Device::Device(const DeviceOptions &options, QObject *parent)
    : QObject(parent), m_options(options), m_server(new QTcpServer(this)), m_base(options.startSeconds)
{
    m_clock.start();
    m_life.start();
    if (options.stopsSeed)
        m_stops.emplace(*options.stopsSeed);
    connect(m_server, &QTcpServer::newConnection, this, &Device::acceptConnections);
}

// In refuse mode with a given port nothing is opened, and success is returned without touching the
// network.
bool Device::start(QString *error)
{
    if (m_options.mode.kind != FaultMode::Refuse)
        return listen(error);
    if (m_options.port == 0) {
        // Take a port nobody listens on, so connecting to it is refused.
        if (!listen(error))
            return false;
        // The number found by listen() stays in m_options.port, so label() can still name the port
        // after the server has closed.
        m_server->close();
    }
    return true;
}

bool Device::listen(QString *error)
{
    if (!m_server->listen(m_options.address, m_options.port)) {
        *error = QStringLiteral("cannot listen on %1: %2").arg(label(), m_server->errorString());
        return false;
    }
    // Replaces a requested port 0 by the real one. Listening again after a refuse mode then uses
    // the same port, and a client can find the device where it was.
    m_options.port = m_server->serverPort();
    return true;
}

QString Device::label() const
{
    return endpoint(m_options.address, m_options.port);
}

// Only a change into or out of refuse touches the server; other modes just apply from the next
// answer, on open connections too. If listening again fails, the old mode stays and error holds
// the reason.
bool Device::setMode(const FaultMode &mode, QString *error)
{
    const bool wasRefusing = m_options.mode.kind == FaultMode::Refuse;
    const bool refuse = mode.kind == FaultMode::Refuse;
    if (refuse && !wasRefusing) {
        // Like a device switched off: gone from the network altogether.
        m_server->close();
        // Closing the server only stops new connections; those already accepted stay open until
        // dropped here.
        dropConnections();
    } else if (!refuse && wasRefusing && !listen(error)) {
        return false;
    }
    m_options.mode = mode;
    return true;
}

void Device::dropConnections()
{
    // Closing may report the disconnect at once, which edits m_sessions.
    const QList<QTcpSocket *> sockets = m_sessions.keys();
    for (QTcpSocket *socket : sockets)
        socket->disconnectFromHost();
}

// With a stop pattern, only the stopped seconds between the last reset and now count; without one,
// all the time since then does. The start time is in m_base until a reset clears it.
qint64 Device::runningSeconds() const
{
    if (m_stops)
        return m_base + m_stops->stoppedWithin(m_resetAt, m_life.elapsed() / 1000);
    return m_base + m_clock.elapsed() / 1000;
}

// Formats HHMMSS: 3725 seconds give "010205". Hours are held at 99 to keep the text at six digits,
// while minutes and seconds run on.
QByteArray Device::timeDigits(qint64 seconds)
{
    const qint64 hours = qMin<qint64>(seconds / 3600, 99);
    return QString::asprintf("%02d%02d%02d", int(hours), int(seconds / 60 % 60), int(seconds % 60)).toLatin1();
}

// Takes the name from the enum's own key, so Poll gives "POLL"; renaming an enumerator changes the
// text as well.
QString Device::eventName(Event event)
{
    return QString::fromLatin1(QMetaEnum::fromType<Event>().valueToKey(event)).toUpper();
}

// Shown as hex with spaces, since the bytes may be control characters: an STX and a "0" read "02
// 30".
void Device::reportUnknown(const QByteArray &bytes)
{
    emit occurred(Unknown, QString::fromLatin1(bytes.toHex(' ')));
}

void Device::acceptConnections()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        Session session;
        session.peer = endpoint(socket->peerAddress(), socket->peerPort());
        // The session goes in before the signals are connected, because both handlers look the
        // socket up there and do nothing without it.
        m_sessions.insert(socket, session);
        emit occurred(Connect, session.peer);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readCommands(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { closeSession(socket); });
        // Bytes that came in before the connection to readyRead was made raise no signal of their
        // own, so they are read here.
        if (socket->bytesAvailable() > 0)
            readCommands(socket);
    }
}

// A second call for the same socket finds no session and does nothing. The session is copied and
// removed before anything is emitted, so a receiver that calls back finds it gone.
void Device::closeSession(QTcpSocket *socket)
{
    const auto it = m_sessions.find(socket);
    if (it == m_sessions.end())
        return;
    const Session session = *it;
    m_sessions.erase(it);
    // What is left of an unfinished command is reported before the disconnect, so no received
    // bytes go missing from the log.
    if (!session.pending.isEmpty())
        reportUnknown(session.pending);
    emit occurred(Disconnect, session.peer);
    // Deleted later because this runs from the socket's own disconnected signal.
    socket->deleteLater();
}

void Device::readCommands(QTcpSocket *socket)
{
    if (!m_sessions.contains(socket))
        return;
    // TCP keeps no message bounds: one read may bring half a command or several, so bytes are
    // added to what is left from the last read.
    m_sessions[socket].pending += socket->readAll();
    // Re-find the session on every turn: answering can close it.
    for (auto it = m_sessions.find(socket); it != m_sessions.end() && !it->pending.isEmpty();
         it = m_sessions.find(socket)) {
        // Once an answer has begun closing the connection, no further commands are handled; the
        // bytes left are reported by closeSession().
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        QByteArray &pending = it->pending;
        const qsizetype stx = pending.indexOf(Stx);
        if (stx != 0) {
            // Bytes outside any frame.
            const QByteArray junk = stx < 0 ? pending : pending.left(stx);
            pending.remove(0, junk.size());
            reportUnknown(junk);
            continue;
        }
        const qsizetype etx = pending.indexOf(Etx, 1);
        const qsizetype nextStx = pending.indexOf(Stx, 1);
        // For 02 30 02 30 31 50 03 the next STX is at 2 and the ETX at 6, so "02 30" is reported
        // and the poll after it is still understood.
        if (nextStx > 0 && (etx < 0 || nextStx < etx)) {
            // A frame cut short by the start of the next one.
            const QByteArray junk = pending.left(nextStx);
            pending.remove(0, junk.size());
            reportUnknown(junk);
            continue;
        }
        if (etx < 0) {
            // Keeps a sender that never ends its frame from growing the buffer without limit; the
            // 65th byte without an ETX discards it all.
            if (pending.size() > MaxPendingFrame) {
                const QByteArray junk = pending;
                pending.clear();
                reportUnknown(junk);
            }
            return; // wait for the rest of the frame
        }
        const QByteArray frame = pending.left(etx + 1);
        // Taken out before it is handled: answering can close the session, and the pending
        // reference is no longer valid after that.
        pending.remove(0, frame.size());
        handleFrame(socket, frame);
    }
}

void Device::handleFrame(QTcpSocket *socket, const QByteArray &frame)
{
    // Read once, so that the time reported for a poll and the time sent for it are the same.
    const qint64 now = runningSeconds();
    if (frame == PollFrame) {
        emit occurred(Poll, QString::fromLatin1(timeDigits(now)));
        int &polls = m_sessions[socket].polls;
        ++polls;
        // The count is per connection: the first poll is answered, the second isn't, and a new
        // connection starts with an answer again. The unanswered poll has still been reported
        // above.
        if (m_options.mode.kind == FaultMode::EveryOther && polls % 2 == 0)
            return;
        answer(socket, now);
    } else if (frame == ResetFrame) {
        emit occurred(Reset, QString());
        // All three belong together: the base drops the start time, the clock serves the plain
        // running time, and m_resetAt is where the stop pattern counts from.
        m_base = 0;
        m_clock.restart();
        m_resetAt = m_life.elapsed() / 1000;
        // The reply to a reset goes through answer() too, so the fault mode shapes it like any
        // other.
        if (m_options.resetReply)
            answer(socket, 0);
    } else {
        reportUnknown(frame);
    }
}

void Device::answer(QTcpSocket *socket, qint64 seconds)
{
    // Copied into the timers below, so the state is tested when the bytes are due, not when the
    // answer was made; a connection closing by then gets nothing.
    const auto send = [socket](const QByteArray &bytes) {
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->write(bytes);
    };
    const QByteArray digits = timeDigits(seconds);
    const QByteArray frame = Stx + digits + Etx;
    const int ms = m_options.mode.ms;
    switch (m_options.mode.kind) {
    case FaultMode::Normal:
    case FaultMode::EveryOther:
        send(frame);
        break;
    case FaultMode::Silent:
    case FaultMode::Refuse:
        break;
    case FaultMode::NoStx:
        send(digits + Etx);
        break;
    case FaultMode::Overlong:
        // Eleven digits: twelve bytes before the ETX, one more than a reader takes.
        send(Stx + digits + "00000" + Etx);
        break;
    case FaultMode::CloseAfter:
        send(frame);
        socket->disconnectFromHost(); // still delivers the frame first
        break;
    case FaultMode::Delay:
        // The socket as context drops the answer if the connection goes first.
        QTimer::singleShot(ms, Qt::PreciseTimer, socket, [send, frame] { send(frame); });
        break;
    case FaultMode::Split:
        // For "010205" this sends STX and "01" now, then "0205" and ETX after the pause, so the
        // reader gets a frame that is right but late in its second part.
        send(Stx + digits.left(2));
        QTimer::singleShot(ms, Qt::PreciseTimer, socket, [send, digits] { send(digits.mid(2) + Etx); });
        break;
    }
}
