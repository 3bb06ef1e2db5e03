#pragma once

// The journal's and the shift log's lines that the program could not write
// before it ended, kept for the next start in "pilvo-unwritten.txt" in the
// working folder, which the next start journals and removes.

#include <QString>
#include <QStringList>

inline constexpr char UnwrittenFileName[] = "pilvo-unwritten.txt";

// Adds the lines to the file, on a thread of its own, waiting at most ms
// for it: the disk that kept them from being written may hang here too.
// True when they are on the disk.
bool keepUnwrittenLines(const QStringList &lines, int ms);

// The lines kept by an earlier run, the file removed; none where there is
// no file or it cannot be read.
QStringList takeUnwrittenLines();
