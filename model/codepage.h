#pragma once

// Text to and from the system's ANSI code page, the encoding of the
// addresses in config5.sbc and, on Windows, of the shift log: the active
// code page on Windows, Windows-1252 elsewhere so that a file made on a
// Western Windows machine reads the same. Characters the code page lacks
// become its default character "?"; with maxBytes the text is cut to whole
// characters within that many bytes.

#include <QByteArray>
#include <QString>

QByteArray toAnsi(const QString &s, qsizetype maxBytes = -1);
QString fromAnsi(const QByteArray &b);
#ifdef Q_OS_WIN
// The same for a code page named by its number.
QByteArray toCodePage(const QString &s, unsigned codePage, qsizetype maxBytes = -1);
QString fromCodePage(const QByteArray &b, unsigned codePage);
#endif
