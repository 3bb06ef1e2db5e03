/*
 * Gives TcpClient the socket calls that differ between Winsock and POSIX. A caller reads
 * lastError() straight after a failed call, before closing the socket or anything else that may
 * overwrite it, and hands the code to the predicates to choose between retrying, waiting and
 * giving up. No state is kept here apart from the one-time Winsock start.
 */
#include "link/socketcalls.h"

#include <QHostAddress>

#include <cstring>

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace SocketCalls {

#ifdef Q_OS_WIN
int lastError()
{
    return WSAGetLastError();
}
bool wouldBlock(int e)
{
    return e == WSAEWOULDBLOCK;
}
bool interrupted(int e)
{
    return e == WSAEINTR;
}
bool connecting(int e)
{
    return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS;
}
bool peerGone(int e)
{
    return e == WSAECONNRESET || e == WSAECONNABORTED || e == WSAESHUTDOWN || e == WSAENETRESET;
}
void abortNative(Native s)
{
    const linger none{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&none), sizeof none);
    ::closesocket(s);
}
bool makeNonBlocking(Native s)
{
    u_long on = 1;
    return ::ioctlsocket(s, FIONBIO, &on) == 0;
}
void startSockets()
{
    // A static local is initialised once, even when several workers connect at the same time.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    Q_UNUSED(started)
}
int waitFor(Native s, bool forWriting, int ms)
{
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    // Winsock reports a failed connect in this set, not as writable; without it a refusal would
    // look like a time-out.
    FD_SET(s, &failed);
    // 1500 ms becomes 1 s and 500000 microseconds.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    return ::select(0, forWriting ? nullptr : &ready, forWriting ? &ready : nullptr, &failed, &tv);
}
#else
int lastError()
{
    return errno;
}
bool wouldBlock(int e)
{
    return e == EAGAIN || e == EWOULDBLOCK;
}
bool interrupted(int e)
{
    return e == EINTR;
}
bool connecting(int e)
{
    return e == EINPROGRESS;
}
bool peerGone(int e)
{
    return e == ECONNRESET || e == ECONNABORTED || e == EPIPE || e == ESHUTDOWN;
}
void abortNative(Native s)
{
    const linger none{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &none, sizeof none);
    ::close(s);
}
bool setNonBlocking(Native s, bool on)
{
    // The flags are read first so that only O_NONBLOCK changes.
    const int flags = ::fcntl(s, F_GETFL);
    return flags >= 0 && ::fcntl(s, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}
bool makeNonBlocking(Native s)
{
    return setNonBlocking(s, true);
}
void startSockets() {}
int waitFor(Native s, bool forWriting, int ms)
{
    // poll reports errors and hang-ups unasked, so a failed connect ends the wait too.
    pollfd p{s, short(forWriting ? POLLOUT : POLLIN), 0};
    int n;
    do {
        n = ::poll(&p, 1, ms);
    } while (n < 0 && interrupted(errno));
    return n;
}
#endif

bool toSocketAddress(const QHostAddress &address, quint16 port, SocketAddress *out)
{
    addrinfo hints{};
    // Numeric only: a host name fails here instead of starting a look-up that could block.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(address.toString().toLatin1().constData(), QByteArray::number(port).constData(), &hints, &found)
            != 0
        || !found)
        return false;
    // Copied out because the list it belongs to is freed below.
    std::memcpy(&out->storage, found->ai_addr, found->ai_addrlen);
    out->length = socklen_t(found->ai_addrlen);
    out->family = found->ai_family;
    ::freeaddrinfo(found);
    return true;
}

} // namespace SocketCalls
