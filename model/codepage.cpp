#include "model/codepage.h"

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

#ifndef Q_OS_WIN
// Windows-1252 differs from Latin-1 only in 0x80..0x9F; 0 marks the five
// bytes it leaves undefined.
static constexpr char16_t cp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};
#endif

#ifdef Q_OS_WIN
QByteArray toCodePage(const QString &s, unsigned codePage, qsizetype maxBytes)
{
    // One character at a time, so that a cut never splits a double-byte
    // character. Without WC_NO_BEST_FIT_CHARS Windows would put a look-alike
    // ("a" for an alpha) where the default character belongs; code pages
    // such as UTF-8 refuse the flag and have no best fit anyway.
    QByteArray out;
    const auto *w = reinterpret_cast<const wchar_t *>(s.utf16());
    DWORD flags = WC_NO_BEST_FIT_CHARS;
    for (qsizetype i = 0; i < s.size();) {
        const qsizetype n = s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate() ? 2 : 1;
        char bytes[8];
        int m = WideCharToMultiByte(codePage, flags, w + i, int(n), bytes, sizeof bytes, nullptr, nullptr);
        if (m == 0 && flags != 0 && GetLastError() == ERROR_INVALID_FLAGS) {
            flags = 0;
            continue;
        }
        if (maxBytes >= 0 && out.size() + m > maxBytes)
            break;
        out.append(bytes, m);
        i += n;
    }
    return out;
}

QString fromCodePage(const QByteArray &b, unsigned codePage)
{
    if (b.isEmpty())
        return {};
    const int n = MultiByteToWideChar(codePage, 0, b.constData(), int(b.size()), nullptr, 0);
    QString out(n, Qt::Uninitialized);
    MultiByteToWideChar(codePage, 0, b.constData(), int(b.size()), reinterpret_cast<wchar_t *>(out.data()), n);
    return out;
}

QByteArray toAnsi(const QString &s, qsizetype maxBytes)
{
    return toCodePage(s, CP_ACP, maxBytes);
}

QString fromAnsi(const QByteArray &b)
{
    return fromCodePage(b, CP_ACP);
}
#else
QByteArray toAnsi(const QString &s, qsizetype maxBytes)
{
    QByteArray out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char32_t c = s.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
            ++i; // one character outside the code page, one "?"
        char b = '?';
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            b = char(c);
        } else {
            for (int k = 0; k < 32; ++k) {
                // The undefined bytes stand for the control characters of
                // their own value, as Windows maps them.
                if (cp1252High[k] ? cp1252High[k] == c : c == char32_t(0x80 + k)) {
                    b = char(0x80 + k);
                    break;
                }
            }
        }
        if (maxBytes >= 0 && out.size() >= maxBytes)
            break;
        out.append(b);
    }
    return out;
}

QString fromAnsi(const QByteArray &b)
{
    QString out;
    out.reserve(b.size());
    for (const char ch : b) {
        const auto u = uchar(ch);
        if (u >= 0x80 && u < 0xA0)
            out.append(QChar(cp1252High[u - 0x80] ? cp1252High[u - 0x80] : u));
        else
            out.append(QChar(u));
    }
    return out;
}
#endif
