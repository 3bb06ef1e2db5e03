#include "link/signlink.h"

#include "model/timetext.h"

namespace SignLink {

QByteArray PollCommand()
{
    // The literal is split because a hex escape would swallow the digits after it.
    return QByteArrayLiteral("\x02"
                             "01P"
                             "\x03");
}

QByteArray ResetCommand()
{
    return QByteArrayLiteral("\x02"
                             "000"
                             "\x03");
}

QString KeptReply(const QString &readText)
{
    if (readText.size() < 2 || readText.at(0) != QChar(Stx))
        return {};
    // A reply begins at its STX: a later one means the start of an earlier
    // reply that never ended (its rest came after the read gave up), and
    // what stands before it is not this reply's time.
    return readText.mid(readText.lastIndexOf(QChar(Stx)) + 1, 6);
}

std::optional<qint32> secondsOf(const QString &keptReply)
{
    if (keptReply.isEmpty())
        return std::nullopt;
    const qint32 v = strToIntLoose(keptReply.left(6));
    // "013005" gives 3600 + 1800 + 5 = 5405.
    return (v / 10000) * 3600 + ((v / 100) % 100) * 60 + (v % 100);
}

} // namespace SignLink
