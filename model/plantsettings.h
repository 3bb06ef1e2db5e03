#pragma once

// Where a monitor publishes its floor: pilvo-plant.ini beside config5.sbc,
//
//   [broker]  host, port (1883), tls (false), ca_file (empty: the system's
//             certificates), username, password_file
//   [monitor] id (letters, digits, - and _; default: the host name)
//
// and the command line's --broker HOST[:PORT] over its host and port. No
// file and no --broker: nothing is published. The password is read from its
// file here, once, and is kept nowhere else: it never goes into a message,
// the journal, the command line or the environment.

#include <QString>

#include <optional>
#include <variant>

struct PlantSettings
{
    QString host;
    quint16 port = 1883;
    bool tls = false;
    QString caFile; // empty: the system's certificates
    QString username;
    std::optional<QString> password; // none: no password file
    QString monitorId;

    // "pilvo/<id>", the start of every topic the monitor publishes.
    QString topicPrefix() const { return QStringLiteral("pilvo/") + monitorId; }
};

namespace PlantSettingsFile {

inline constexpr char FileName[] = "pilvo-plant.ini";

// Publishing is off: neither the file nor --broker.
struct Off
{
};
// The settings cannot be used; nothing is published, and the text says why.
struct Refused
{
    QString problem;
};
using Outcome = std::variant<Off, PlantSettings, Refused>;

// Letters, digits, - and _ only, and at least one of them.
bool isValidId(const QString &id);
// The host name with every other character dropped; empty when none is
// left.
QString idFromHostName(const QString &hostName);

// Reads folder's pilvo-plant.ini, with broker ("HOST" or "HOST:PORT", or
// "[v6]:PORT") over its host and port when given, and hostName for the
// monitor's default id. A relative password_file is taken from folder.
Outcome load(const QString &folder, const std::optional<QString> &broker, const QString &hostName);

// The password file's one line, its final line end not part of it. Off
// Windows the file must be readable and writable by its owner only; on
// Windows as far as Qt tells its access list. A text for what is wrong.
std::variant<QString, Refused> readPassword(const QString &fileName);

} // namespace PlantSettingsFile
