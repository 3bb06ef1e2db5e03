/*
 * Sorts a socket error number into a failure kind with one stateless switch, its case labels
 * picked at compile time because Winsock codes differ from errno values.
 */
#include "link/linkfailure.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <cerrno>
#endif

LinkFailure linkFailureOf(int systemError)
{
    switch (systemError) {
#ifdef Q_OS_WIN
    case WSAECONNREFUSED:
        return LinkFailure::Refused;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
        return LinkFailure::NoRoute;
    case WSAETIMEDOUT:
        return LinkFailure::TimedOut;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAESHUTDOWN:
    case WSAENETRESET:
        return LinkFailure::Lost;
#else
    case ECONNREFUSED:
        return LinkFailure::Refused;
    case ENETUNREACH:
    case EHOSTUNREACH:
        return LinkFailure::NoRoute;
    case ETIMEDOUT:
        return LinkFailure::TimedOut;
    case ECONNRESET:
    case ECONNABORTED:
    // Sending after the peer has closed can raise this instead of ECONNRESET.
    case EPIPE:
    case ESHUTDOWN:
    case ENETRESET:
        return LinkFailure::Lost;
#endif
    // Zero lands here too: a call without an error gives Other, never None.
    default:
        return LinkFailure::Other;
    }
}
