#pragma once

// The little the TCP client needs of the system's sockets, as the same calls
// on Windows and POSIX: the last error and what it means, waiting, aborting,
// blocking or not, and the system's record of a numeric address.

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

class QHostAddress;

namespace SocketCalls {

#ifdef Q_OS_WIN
using Native = SOCKET;
constexpr int SendFlags = 0;
// The socket stays non-blocking: every call returns at once.
constexpr int NoWait = 0;
#else
using Native = int;
#ifdef MSG_NOSIGNAL
constexpr int SendFlags = MSG_NOSIGNAL; // a closed peer is an error, not a signal
#else
constexpr int SendFlags = 0;
#endif
// Once connected the socket blocks, so that the wait for a reply is the
// receive itself; every other call asks not to wait.
constexpr int NoWait = MSG_DONTWAIT;
#endif

inline Native native(qintptr s)
{
    return Native(s);
}

int lastError();
bool wouldBlock(int e);
bool interrupted(int e);
bool connecting(int e);
bool peerGone(int e);
// Closes with a reset (no lingering), never an orderly close: whatever is
// still queued on the socket is dropped there, so nothing of a connection
// given up on can reach the peer once another has taken over.
void abortNative(Native s);
bool makeNonBlocking(Native s);
#ifndef Q_OS_WIN
bool setNonBlocking(Native s, bool on);
#endif
// Once per process where the system needs it (Winsock).
void startSockets();
// > 0 ready (or failed: the next call tells), 0 time-out, < 0 error.
int waitFor(Native s, bool forWriting, int ms);

// The system's address record for a numeric address (with its scope, for a
// link-local IPv6 one) and a port.
struct SocketAddress
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = 0;
};

bool toSocketAddress(const QHostAddress &address, quint16 port, SocketAddress *out);

} // namespace SocketCalls
