#include "link/tcpclient.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QTcpSocket>

namespace {

// A send that has not gone out by then is a dead link, not a slow one.
constexpr int WriteTimeoutMs = 5000;

// How much of what arrives the client takes in ahead of the reader: a line
// with its terminator and the start of the next few. A peer that sends
// more is held back by TCP instead of filling our memory.
constexpr qsizetype ReceiveLimit = 256;

bool isPortText(const QString &s, quint16 *port)
{
    if (s.isEmpty() || s.size() > 5)
        return false;
    for (const QChar c : s) {
        if (c < u'0' || c > u'9')
            return false;
    }
    const uint value = s.toUInt();
    if (value == 0 || value > 65535)
        return false;
    *port = quint16(value);
    return true;
}

} // namespace

TcpClient::Endpoint TcpClient::parseAddress(const QString &address, quint16 defaultPort)
{
    const QString text = address.trimmed();
    Endpoint e;
    e.port = defaultPort;

    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return {};
        e.host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty() && !(rest.startsWith(u':') && isPortText(rest.mid(1), &e.port)))
            return {};
    } else if (text.count(u':') == 1) {
        const qsizetype colon = text.indexOf(u':');
        e.host = text.left(colon);
        if (!isPortText(text.mid(colon + 1), &e.port))
            return {};
    } else {
        // No colon: a name or IPv4 address; two or more: a bare IPv6 address.
        e.host = text;
    }
    e.valid = !e.host.isEmpty();
    return e.valid ? e : Endpoint{};
}

TcpClient::TcpClient() = default;

TcpClient::~TcpClient() = default;

bool TcpClient::isOpen() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

// Bytes the socket has already read land in our own buffer, up to limit
// bytes in all; the buffer outlives the connection until the next Connect().
void TcpClient::takeIn(qsizetype limit)
{
    if (m_socket && m_socket->bytesAvailable() > 0 && m_buffer.size() < limit)
        m_buffer += m_socket->read(limit - m_buffer.size());
}

qsizetype TcpClient::bufferedBytes() const
{
    return m_buffer.size() + (m_socket ? m_socket->bytesAvailable() : 0);
}

void TcpClient::Connect()
{
    Disconnect();
    m_buffer.clear();

    const Endpoint endpoint = parseAddress(m_host, m_port);
    if (!endpoint.valid)
        throw ELinkError(QStringLiteral("Invalid address: %1").arg(m_host));

    QHostAddress address;
    if (!address.setAddress(endpoint.host)) {
        const QHostInfo info = QHostInfo::fromName(endpoint.host);
        const QList<QHostAddress> found = info.addresses();
        if (info.error() != QHostInfo::NoError || found.isEmpty())
            throw ELinkError(QStringLiteral("Host not found: %1").arg(endpoint.host));
        // Devices are addressed over IPv4; take an IPv6 one only if that is all.
        address = found.first();
        for (const QHostAddress &a : found) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                address = a;
                break;
            }
        }
    }

    // A fresh socket: nothing of an earlier connection can reach this one.
    m_socket = std::make_unique<QTcpSocket>();
    m_socket->setProxy(QNetworkProxy::NoProxy);
    m_socket->setReadBufferSize(ReceiveLimit);
    m_socket->connectToHost(address, endpoint.port);
    if (!m_socket->waitForConnected(m_connectTimeout)) {
        const QString reason = m_socket->error() == QAbstractSocket::SocketTimeoutError
                ? QStringLiteral("Connect timed out")
                : m_socket->errorString();
        m_socket->abort();
        throw ELinkError(QStringLiteral("Could not connect to %1: %2").arg(m_host, reason));
    }
}

void TcpClient::Disconnect() noexcept
{
    if (!m_socket || m_socket->state() == QAbstractSocket::UnconnectedState)
        return;
    takeIn(ReceiveLimit);
    m_socket->disconnectFromHost();
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
}

bool TcpClient::Connected()
{
    if (isOpen()) {
        // The first look takes in data, a second one notices a close that
        // came right behind it.
        for (int i = 0; i < 2 && isOpen() && m_socket->waitForReadyRead(0); ++i)
            takeIn(ReceiveLimit);
        takeIn(ReceiveLimit);
        if (!isOpen() && m_socket->error() != QAbstractSocket::RemoteHostClosedError)
            throw ELinkError(m_socket->errorString());
    } else {
        takeIn(ReceiveLimit);
    }
    return isOpen() || !m_buffer.isEmpty();
}

void TcpClient::Write(const QByteArray &bytes)
{
    if (!isOpen())
        throw ELinkError(QStringLiteral("Connection closed"));
    if (m_socket->write(bytes) != bytes.size())
        throw ELinkError(QStringLiteral("Write failed: %1").arg(m_socket->errorString()));
    // Send now rather than on the first wait below: one poll() less.
    m_socket->flush();
    while (m_socket->bytesToWrite() > 0) {
        if (!m_socket->waitForBytesWritten(WriteTimeoutMs)) {
            const QString reason = isOpen() ? m_socket->errorString()
                                            : QStringLiteral("Connection closed");
            throw ELinkError(QStringLiteral("Write failed: %1").arg(reason));
        }
    }
}

QByteArray TcpClient::ReadLn(char terminator, int timeoutMs, int maxLength)
{
    // Enough to see whether the line and its terminator fit.
    const qsizetype limit = qMax(ReceiveLimit, qsizetype(maxLength) + 1);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        takeIn(limit);
        // A terminator only counts among the first maxLength + 1 bytes.
        const qsizetype end = QByteArrayView(m_buffer)
                                      .first(qMin(m_buffer.size(), qsizetype(maxLength) + 1))
                                      .indexOf(terminator);
        if (end < 0 && m_buffer.size() > maxLength)
            throw ELinkError(QStringLiteral("Maximum line length exceeded"));
        if (end >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            return line;
        }
        if (!isOpen())
            throw ELinkError(QStringLiteral("Connection closed"));
        if (!m_socket->waitForReadyRead(timeoutMs)) {
            if (isOpen())
                return {};
            continue; // closed: what came before the close is looked at first
        }
        // Bytes that come once the time is up, a trickle without an end
        // among them, are left for the next read.
        if (clock.elapsed() >= timeoutMs)
            return {};
    }
}
