/*
 * Gathers the settings from the ini file, lays the command line's broker over them, then checks
 * each value and fills in the defaults. load() leaves at the first problem with a Refused that
 * says why, so a PlantSettings comes out only when all checks have passed. Values stay as text
 * until both sources are merged, so a port is checked the same way wherever it came from. The
 * password file is opened last, once everything else holds.
 */
#include "model/plantsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#ifdef Q_OS_WIN
// Qt reads a file's access list for its permissions only while this is
// raised (Qt 6.4; later versions name it QNtfsPermissionCheckGuard).
extern Q_CORE_EXPORT int qt_ntfs_permission_lookup;
#endif

namespace PlantSettingsFile {

namespace {

// ASCII ranges rather than QChar::isLetter(), which takes letters of every script. The id becomes
// one level of a topic, and a "/" in it would make two.
bool isIdCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
}

Refused refused(const QString &problem)
{
    return Refused{QStringLiteral("Plant link off: ") + problem};
}

std::optional<quint16> portOf(const QString &text)
{
    // Five characters at most, so toInt() below cannot overflow; the digit test keeps out signs
    // and spaces, which toInt() might accept.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    const int port = text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

struct HostPort
{
    QString host;
    std::optional<QString> port;
};

// "host", "host:port", "[v6]" or "[v6]:port"; a bare v6 address has more
// than one colon and no port.
HostPort splitBroker(const QString &broker)
{
    // "[::1]:1884" gives host "::1" and port "1884". Text after the bracket without a colon, as in
    // "[::1]x", is handed on as the port, so that portOf() refuses it rather than it being lost.
    if (broker.startsWith(u'[')) {
        const qsizetype close = broker.indexOf(u']');
        if (close < 0)
            return {broker, {}};
        const QString rest = broker.mid(close + 1);
        if (rest.startsWith(u':'))
            return {broker.mid(1, close - 1), rest.mid(1)};
        return {broker.mid(1, close - 1), rest.isEmpty() ? std::nullopt : std::optional<QString>(rest)};
    }
    if (broker.count(u':') == 1) {
        const qsizetype colon = broker.indexOf(u':');
        return {broker.left(colon), broker.mid(colon + 1)};
    }
    return {broker, {}};
}

} // namespace

bool isValidId(const QString &id)
{
    // all_of() is true for an empty text, hence the test before it.
    return !id.isEmpty() && std::all_of(id.begin(), id.end(), isIdCharacter);
}

QString idFromHostName(const QString &hostName)
{
    // "plant-pc.local" becomes "plant-pclocal".
    QString id;
    for (const QChar c : hostName) {
        if (isIdCharacter(c))
            id += c;
    }
    return id;
}

std::variant<QString, Refused> readPassword(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.isFile())
        return refused(QStringLiteral("the password file %1 is missing or not a file").arg(fileName));
    QFileDevice::Permissions others;
#ifdef Q_OS_WIN
    // A counter, not a flag: raised and lowered by one around the query, so a caller that has
    // raised it already keeps its own setting.
    ++qt_ntfs_permission_lookup;
    others = info.permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther);
    --qt_ntfs_permission_lookup;
#else
    others = info.permissions()
           & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther);
#endif
    if (others)
        return refused(QStringLiteral("the password file %1 may be read by others; make it its owner's alone "
                                      "(chmod 600)")
                           .arg(fileName));
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return refused(QStringLiteral("the password file %1 cannot be read: %2").arg(fileName, file.errorString()));
    // A password is one short line; a larger file is not one.
    const QByteArray bytes = file.read(4097);
    // The read stops one byte past the limit, which is enough to tell a larger file without
    // reading it whole.
    if (bytes.size() > 4096)
        return refused(QStringLiteral("the password file %1 holds more than one line").arg(fileName));
    QByteArray line = bytes;
    // One line end goes, LF or CR LF, and a second one is refused below. Spaces stay, as they may
    // belong to the password, and an empty file gives an empty password.
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.contains('\n') || line.contains('\r'))
        return refused(QStringLiteral("the password file %1 holds more than one line").arg(fileName));
    return QString::fromUtf8(line);
}

Outcome load(const QString &folder, const std::optional<QString> &broker, const QString &hostName)
{
    const QString fileName = QDir(folder).filePath(QLatin1String(FileName));
    const bool hasFile = QFileInfo(fileName).isFile();
    if (!hasFile && !broker)
        return Off{};

    PlantSettings settings;
    QString portText;
    QString idText;
    std::optional<QString> idGiven;
    QString passwordFile;
    QString tlsText;
    if (hasFile) {
        QSettings ini(fileName, QSettings::IniFormat);
        if (ini.status() != QSettings::NoError)
            return refused(QStringLiteral("%1 cannot be read").arg(fileName));
        settings.host = ini.value(QStringLiteral("broker/host")).toString().trimmed();
        portText = ini.value(QStringLiteral("broker/port")).toString().trimmed();
        tlsText = ini.value(QStringLiteral("broker/tls")).toString().trimmed().toLower();
        settings.caFile = ini.value(QStringLiteral("broker/ca_file")).toString().trimmed();
        settings.username = ini.value(QStringLiteral("broker/username")).toString();
        passwordFile = ini.value(QStringLiteral("broker/password_file")).toString().trimmed();
        if (ini.contains(QStringLiteral("monitor/id")))
            idGiven = ini.value(QStringLiteral("monitor/id")).toString().trimmed();
    }
    if (broker) {
        const HostPort given = splitBroker(*broker);
        // The host is replaced even if empty, so ":1884" is refused below. A port in the ini file
        // stays when --broker names none, and tls, certificates and user name still come from the
        // file.
        settings.host = given.host;
        if (given.port)
            portText = *given.port;
    }

    // Settled before the port, whose default depends on it: 8883 with TLS, 1883 without.
    if (tlsText.isEmpty() || tlsText == u"false" || tlsText == u"0" || tlsText == u"no")
        settings.tls = false;
    else if (tlsText == u"true" || tlsText == u"1" || tlsText == u"yes")
        settings.tls = true;
    else
        return refused(QStringLiteral("tls is \"%1\", not true or false").arg(tlsText));

    if (settings.host.isEmpty())
        return refused(QStringLiteral("no broker host in %1 or --broker").arg(fileName));
    if (!portText.isEmpty()) {
        const std::optional<quint16> port = portOf(portText);
        if (!port)
            return refused(QStringLiteral("the broker port \"%1\" is not a number from 1 to 65535").arg(portText));
        settings.port = *port;
    } else if (settings.tls) {
        settings.port = 8883;
    }

    // An id that was set is refused when it has a wrong character, not trimmed to fit as a host
    // name is; an empty one counts as not set.
    if (idGiven && !idGiven->isEmpty()) {
        if (!isValidId(*idGiven))
            return refused(
                QStringLiteral("the monitor id \"%1\" may hold letters, digits, - and _ only").arg(*idGiven));
        settings.monitorId = *idGiven;
    } else {
        settings.monitorId = idFromHostName(hostName);
        if (settings.monitorId.isEmpty())
            return refused(QStringLiteral("no monitor id, and the host name gives none; set [monitor] id"));
    }

    // An empty name is left alone, as it stands for the system's certificates; made absolute it
    // would name the folder.
    if (!settings.caFile.isEmpty())
        settings.caFile = QDir(folder).absoluteFilePath(settings.caFile);
    if (!passwordFile.isEmpty()) {
        std::variant<QString, Refused> password = readPassword(QDir(folder).absoluteFilePath(passwordFile));
        if (const Refused *problem = std::get_if<Refused>(&password))
            return *problem;
        settings.password = std::get<QString>(password);
    }
    return settings;
}

} // namespace PlantSettingsFile
