#include "link/tcpclient.h"

#include "link/hostlookup.h"
#include "link/socketcalls.h"

#include <QElapsedTimer>
#include <QHostAddress>

#include <algorithm>
#include <utility>

using namespace SocketCalls;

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

bool isControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7F;
}

} // namespace

TcpClient::Endpoint TcpClient::parseAddress(const QString &address, quint16 defaultPort)
{
    // Checked before the blanks go: trimming would take tabs and line ends
    // as blanks, and the system cuts a name at a NUL.
    if (std::any_of(address.cbegin(), address.cend(), isControl))
        return {};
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

QString TcpClient::printableAddress(const QString &address)
{
    QString shown;
    shown.reserve(address.size());
    for (const QChar c : address) {
        if (isControl(c))
            shown += QStringLiteral("\\x") + QString::number(c.unicode(), 16).toUpper().rightJustified(2, u'0');
        else
            shown += c;
    }
    return shown;
}

void TcpClient::setNameLookup(NameLookup lookup)
{
    HostLookup::setFunction(std::move(lookup));
}

int TcpClient::lookupsRunning()
{
    return HostLookup::running();
}

TcpClient::TcpClient() = default;

TcpClient::~TcpClient()
{
    closeSocket();
}

void TcpClient::closeSocket() noexcept
{
    if (isOpen())
        abortNative(native(std::exchange(m_socket, NoSocket)));
}

void TcpClient::fail(const QString &what, int error)
{
    throw ELinkError(linkFailureOf(error), QStringLiteral("%1: %2").arg(what, qt_error_string(error)));
}

// Bytes that have arrived land in our own buffer, up to limit bytes in all;
// the buffer outlives the connection until the next Connect(). With wait,
// the first receive blocks for the socket's receive time-out (POSIX, where
// the connected socket blocks); false when that ran out with nothing come.
bool TcpClient::takeIn(qsizetype limit, bool wait)
{
    char chunk[ReceiveLimit];
    while (isOpen() && m_buffer.size() < limit) {
        const int want = int(qMin(limit - m_buffer.size(), qsizetype(sizeof chunk)));
        const auto n = ::recv(native(m_socket), chunk, want, wait ? 0 : NoWait);
        if (n > 0) {
            m_buffer.append(chunk, n);
            if (n < want)
                return true; // all there is for now
            wait = false;
            continue;
        }
        if (n == 0) {
            closeSocket(); // closed by the peer
            return true;
        }
        const int error = lastError();
        if (interrupted(error))
            continue;
        if (wouldBlock(error))
            return !wait;
        closeSocket();
        if (!peerGone(error))
            fail(QStringLiteral("Receive failed"), error);
        return true;
    }
    return true;
}

qsizetype TcpClient::bufferedBytes() const
{
    return m_buffer.size();
}

void TcpClient::Connect()
{
    Disconnect();
    m_buffer.clear();

    const Endpoint endpoint = parseAddress(m_host, m_port);
    if (!endpoint.valid)
        throw ELinkError(LinkFailure::InvalidAddress,
                         QStringLiteral("Invalid address: %1").arg(printableAddress(m_host)));

    QHostAddress address;
    if (!address.setAddress(endpoint.host)) {
        const QList<QHostAddress> found = HostLookup::lookUp(endpoint.host, m_interrupted);
        if (found.isEmpty())
            throw ELinkError(LinkFailure::NameNotFound, QStringLiteral("Host not found: %1").arg(endpoint.host));
        // Devices are addressed over IPv4; take an IPv6 one only if that is all.
        address = found.first();
        for (const QHostAddress &a : found) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                address = a;
                break;
            }
        }
    }
    SocketAddress to;
    if (!toSocketAddress(address, endpoint.port, &to))
        throw ELinkError(LinkFailure::InvalidAddress,
                         QStringLiteral("Invalid address: %1").arg(printableAddress(m_host)));

    // A fresh socket: nothing of an earlier connection can reach this one.
    startSockets();
    const QString failed = QStringLiteral("Could not connect to %1").arg(m_host);
#ifdef SOCK_CLOEXEC
    const Native s = ::socket(to.family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
#else
    const Native s = ::socket(to.family, SOCK_STREAM, IPPROTO_TCP);
#endif
#ifdef Q_OS_WIN
    if (s == INVALID_SOCKET)
#else
    if (s < 0)
#endif
        fail(failed, lastError());
    m_socket = qintptr(s);
    if (!makeNonBlocking(s)) {
        const int error = lastError();
        closeSocket();
        fail(failed, error);
    }
    if (::connect(s, reinterpret_cast<const sockaddr *>(&to.storage), to.length) != 0) {
        int error = lastError();
        if (connecting(error)) {
            const int ready = waitFor(s, true, m_connectTimeout);
            if (ready == 0) {
                closeSocket();
                throw ELinkError(LinkFailure::TimedOut, QStringLiteral("%1: Connect timed out").arg(failed));
            }
            error = ready < 0 ? lastError() : 0;
            if (error == 0) {
                socklen_t length = sizeof error;
                if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length) != 0)
                    error = lastError();
            }
        }
        if (error != 0) {
            closeSocket();
            fail(failed, error);
        }
    }
#ifndef Q_OS_WIN
    m_receiveTimeoutMs = 0;
    if (!setNonBlocking(s, false)) {
        const int error = lastError();
        closeSocket();
        fail(failed, error);
    }
#endif
}

void TcpClient::Disconnect() noexcept
{
    if (!isOpen())
        return;
    try {
        takeIn(ReceiveLimit);
    } catch (...) {
        // It is being closed anyway.
    }
    closeSocket();
}

bool TcpClient::Connected()
{
    // Reading whatever has arrived also notices a close that came right
    // behind it.
    takeIn(ReceiveLimit);
    return isOpen() || !m_buffer.isEmpty();
}

void TcpClient::Write(const QByteArray &bytes)
{
    const QString failed = QStringLiteral("Write failed");
    qsizetype sent = 0;
    QElapsedTimer clock;
    clock.start();
    while (sent < bytes.size()) {
        if (!isOpen())
            throw ELinkError(LinkFailure::Lost, failed + QStringLiteral(": Connection closed"));
        const auto n = ::send(native(m_socket), bytes.constData() + sent, int(bytes.size() - sent), SendFlags | NoWait);
        if (n >= 0) {
            sent += n;
            continue;
        }
        const int error = lastError();
        if (interrupted(error))
            continue;
        if (!wouldBlock(error)) {
            closeSocket();
            if (peerGone(error))
                throw ELinkError(LinkFailure::Lost, failed + QStringLiteral(": Connection closed"));
            fail(failed, error);
        }
        const qint64 left = WriteTimeoutMs - clock.elapsed();
        if (left <= 0 || waitFor(native(m_socket), true, int(left)) == 0)
            throw ELinkError(LinkFailure::TimedOut, failed + QStringLiteral(": timed out"));
    }
}

QByteArray TcpClient::ReadLn(char terminator, int timeoutMs, int maxLength)
{
    // Enough to see whether the line and its terminator fit.
    const qsizetype limit = qMax(ReceiveLimit, qsizetype(maxLength) + 1);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // A terminator only counts among the first maxLength + 1 bytes.
        const qsizetype end =
            QByteArrayView(m_buffer).first(qMin(m_buffer.size(), qsizetype(maxLength) + 1)).indexOf(terminator);
        if (end < 0 && m_buffer.size() > maxLength)
            throw ELinkError(QStringLiteral("Maximum line length exceeded"));
        if (end >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            return line;
        }
        if (!isOpen())
            throw ELinkError(LinkFailure::Lost, QStringLiteral("Connection closed"));
        if (!waitAndTakeIn(timeoutMs, limit))
            return {};
        // Bytes that come once the time is up, a trickle without an end
        // among them, are left for the next read. After a close, what came
        // before it is looked at first.
        if (isOpen() && clock.elapsed() >= timeoutMs)
            return {};
    }
}

// Waits up to ms for bytes, then takes in what has arrived; false when
// nothing came in time.
bool TcpClient::waitAndTakeIn(int ms, qsizetype limit)
{
#ifndef Q_OS_WIN
    // A blocking receive bounded by the socket's receive time-out: one call
    // where a poll and a receive would take two. (A time-out of zero there
    // would mean none at all.)
    if (ms > 0) {
        if (ms != m_receiveTimeoutMs) {
            const timeval tv{ms / 1000, (ms % 1000) * 1000};
            if (::setsockopt(native(m_socket), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
                fail(QStringLiteral("Receive failed"), lastError());
            m_receiveTimeoutMs = ms;
        }
        return takeIn(limit, true);
    }
#endif
    const int ready = waitFor(native(m_socket), false, ms);
    if (ready < 0)
        fail(QStringLiteral("Receive failed"), lastError());
    if (ready == 0)
        return false;
    takeIn(limit);
    return true;
}
