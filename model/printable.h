#pragma once

// Texts that come from a file or another process (a lock file's holder, the
// names file, config5.sbc, a file name) shown as one printable line: what
// could break the line or reorder it is shown as its code instead.

#include <QString>

// A character that can break a line or reorder the text around it: a
// control character (Cc), a line or paragraph separator, and a format
// character (Cf) such as the bidirectional embeddings, overrides, isolates
// and marks, apart from the zero-width joiner and non-joiner, which only
// join letters; also half of a surrogate pair without its other half.
bool breaksLine(QStringView text, qsizetype at);

bool hasLineBreaker(QStringView text);

// The text with each such character as "\xNN" (below U+0100) or "\uNNNN",
// everything else as it was.
QString printableLine(QStringView text);
