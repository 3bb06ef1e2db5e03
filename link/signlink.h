#pragma once

// What is said on the wire to a sign device, and the reply report that a
// worker hands to the main thread.

#include <QByteArray>
#include <QString>

namespace SignLink {

inline constexpr char Stx = 0x02;
inline constexpr char Etx = 0x03;
inline constexpr int ReadTimeoutMs = 500;
inline constexpr int MaxLineLength = 11;
inline constexpr quint16 DefaultPort = 23;

QByteArray PollCommand();   // STX "01P" ETX
QByteArray ResetCommand();  // STX "000" ETX

// The zero to six characters after the STX of a read text; empty when the
// text is shorter than two characters or does not begin with STX.
QString KeptReply(const QString &readText);

// Channel in decimal, a comma, the kept reply.
QString ReplyReport(int channel, const QString &keptReply);

struct DecodedReport
{
    bool hasComma = false;
    qint32 channel = 0;
    qint32 seconds = 0;
    // True when the report names channel 0 or 1, the only ones stored.
    bool storable() const { return hasComma && (channel == 0 || channel == 1); }
};

DecodedReport DecodeReplyReport(const QString &report);

} // namespace SignLink
