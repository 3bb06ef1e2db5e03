#pragma once

// Host names to addresses for the TCP client. The system's resolver cannot
// be interrupted, so each look-up runs on a thread of its own, which ends
// with it; at most one look-up per name is in flight, and an attempt for a
// name already being looked up waits for that one. Answers are not kept:
// the next attempt after a look-up has returned asks again.

#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>

namespace HostLookup {

// How names are looked up: the system's resolver through QHostInfo (also
// when an empty function is set), or what a test puts here while no client
// runs. An empty list: not found.
using Function = std::function<QList<QHostAddress>(const QString &name)>;
void setFunction(Function lookup);

// Look-ups still running, those that callers gave up on among them.
int running();

// The addresses of name. interrupted is asked every 100 ms; when it says
// true the caller stops waiting (ELinkError), and the look-up runs on.
QList<QHostAddress> lookUp(const QString &name, const std::function<bool()> &interrupted);

} // namespace HostLookup
