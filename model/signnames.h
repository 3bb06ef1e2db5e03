#pragma once

// The signs' names, in pilvo-names.txt beside config5.sbc in the working
// folder; config5.sbc itself has no room for them.
//
// The file is UTF-8 text (a byte order mark at its start is allowed), one
// line per named sign: "N=name", N the sign's number 1 to 4 and the name as
// typed, at most 40 characters (UTF-16 code units, as the dialog's field
// counts them) and no control character. Lines end in LF or CR LF; the last
// one may have no end. Unnamed signs have no line, and a file with no lines
// names no sign. Anything else (a line that is not "N=name", N out of range
// or named twice, a name too long or with a control character, bytes that
// are not UTF-8, a file that is not a regular one or cannot be read) makes
// the whole file damaged: no sign is named.

#include "model/signtable.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

inline constexpr char SignNamesFileName[] = "pilvo-names.txt";
inline constexpr int SignNameMaxLength = 40;

using SignNames = std::array<QString, std::tuple_size_v<SignTable>>;

// What follows a sign's number wherever a message names the sign: " (name)",
// or nothing at all for a sign without a name.
QString signNameSuffix(const QString &name);

// Whether text holds a control character, or anything else that could
// break the line or reorder it where the name is shown (see
// model/printable.h): a line separator or a bidirectional override among
// them.
bool hasControlCharacter(const QString &text);

// The names a file's bytes hold, or why they hold none: the reason, such as
// "line 3 is not N=name".
struct ParsedSignNames
{
    SignNames names;
    QString fault; // empty when the bytes are a names file
};
ParsedSignNames parseSignNames(const QByteArray &bytes);
// The file's bytes for the names: a line for each named sign, in sign
// order, each ending in LF.
QByteArray signNamesText(const SignNames &names);

// Reads the file into the table's names. A missing file names no sign and
// says nothing; a damaged one names no sign, and the returned message for
// the list says which file and what is wrong: "Sign names not read from
// pilvo-names.txt: line 3 is not N=name". Never raises.
std::optional<QString> loadSignNames(SignTable &signs);
// Writes the table's names, whole or not at all: the file is replaced once
// every byte is on the disk. Nothing is written when the names are those
// the file holds (none, where it is missing or damaged), so a save that
// changes no name never makes the file. Only a regular file that may be
// written is replaced; another user's symbolic link is refused. Raises
// Exception naming the file.
void saveSignNames(const SignTable &signs);
