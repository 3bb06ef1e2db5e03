#pragma once

// The exception of the link's network calls, apart from the client and the
// look-up that both raise it, so that neither needs the other for it.

#include "link/linkfailure.h"
#include "model/errors.h"

#include <QString>

// Every network failure of the client: unknown host, refused or timed-out
// connect, closed connection, overlong line, failed send, a look-up given up.
class ELinkError : public Exception
{
public:
    explicit ELinkError(const QString &message) : Exception(message) {}
    ELinkError(LinkFailure kind, const QString &message) : Exception(message), m_kind(kind) {}
    LinkFailure kind() const { return m_kind; }

private:
    LinkFailure m_kind = LinkFailure::Other;
};
