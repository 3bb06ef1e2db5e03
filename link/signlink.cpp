#include "link/signlink.h"

#include "model/timetext.h"

namespace SignLink {

QByteArray PollCommand()
{
    return QByteArrayLiteral("\x02" "01P" "\x03");
}

QByteArray ResetCommand()
{
    return QByteArrayLiteral("\x02" "000" "\x03");
}

QString KeptReply(const QString &readText)
{
    if (readText.size() < 2 || readText.at(0) != QChar(Stx))
        return {};
    return readText.mid(1, 6);
}

QString ReplyReport(int channel, const QString &keptReply)
{
    return QString::number(channel) + u',' + keptReply;
}

DecodedReport DecodeReplyReport(const QString &report)
{
    DecodedReport d;
    const qsizetype comma = report.indexOf(u',');
    if (comma < 0)
        return d;
    d.hasComma = true;
    d.channel = strToIntLoose(report.left(comma));
    const qint32 v = strToIntLoose(report.mid(comma + 1, 6));
    d.seconds = (v / 10000) * 3600 + ((v / 100) % 100) * 60 + (v % 100);
    return d;
}

} // namespace SignLink
