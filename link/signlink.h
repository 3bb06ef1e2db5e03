#pragma once

// What is said on the wire to a sign device, and what its replies mean.

#include <QByteArray>
#include <QString>

#include <optional>

namespace SignLink {

inline constexpr char Stx = 0x02;
inline constexpr char Etx = 0x03;
inline constexpr int MaxLineLength = 11;
inline constexpr quint16 DefaultPort = 23;

QByteArray PollCommand();  // STX "01P" ETX
QByteArray ResetCommand(); // STX "000" ETX

// The zero to six characters after the last STX of a read text; empty when
// the text is shorter than two characters or does not begin with STX.
QString KeptReply(const QString &readText);

// The running time a kept reply tells, in seconds: its first six characters
// read as the number HHMMSS, loosely (leading blanks, a minus, then digits
// up to the first other character; no digits at all read 0). None for an
// empty reply: the device said nothing usable.
std::optional<qint32> secondsOf(const QString &keptReply);

} // namespace SignLink
