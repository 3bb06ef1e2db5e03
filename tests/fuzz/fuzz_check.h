#pragma once

// A broken invariant ends the run at once, so that libFuzzer keeps the input
// and the replay test fails.

#include <QString>
#include <QtEndian>
#include <QtGlobal>

#include <cstdint>
#include <optional>

#define FUZZ_CHECK(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            qFatal("fuzz invariant broken at %s:%d: %s", __FILE__, __LINE__, #cond);                                   \
    } while (false)

// The text an input stands for: after a first byte whose lowest bit picks
// the form, either UTF-16 code units (little-endian, so any unpaired
// surrogate is reachable) or bytes read by narrow.
inline QString fuzzText(const uint8_t *data, size_t size, QString (*narrow)(const char *, qsizetype))
{
    if (size == 0)
        return {};
    const auto *rest = reinterpret_cast<const char *>(data + 1);
    const qsizetype n = qsizetype(size - 1);
    if (!(data[0] & 1))
        return narrow(rest, n);
    QString text(n / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(qFromLittleEndian<quint16>(rest + 2 * i));
    return text;
}

// The lenient parser, written from its rules; nullopt when the digits
// leave the 32-bit range, where the result is left open.
inline std::optional<qint32> looseValue(const QString &s)
{
    qsizetype i = 0;
    while (i < s.size() && s.at(i) == u' ')
        ++i;
    const bool negative = i < s.size() && s.at(i) == u'-';
    if (negative)
        ++i;
    qint64 value = 0;
    for (; i < s.size() && s.at(i).unicode() >= '0' && s.at(i).unicode() <= '9'; ++i) {
        value = value * 10 + (s.at(i).unicode() - '0');
        if (value > qint64(1) << 31)
            return std::nullopt;
    }
    value = negative ? -value : value;
    if (value > INT32_MAX)
        return std::nullopt;
    return qint32(value);
}
