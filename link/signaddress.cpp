/*
 * Builds the sign and address text for messages, counting signs from 1: sign 0 shows as 1.
 */
#include "link/signaddress.h"

#include "model/signnames.h"
#include "model/timetext.h"

QString signAndAddress(int sign, const QString &name, const QString &address)
{
    return QString::number(sign + 1) + signNameSuffix(name) + QStringLiteral(" IP:") + cutTo(address, AddressLength);
}
