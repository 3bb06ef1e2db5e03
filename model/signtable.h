#pragma once

// The sign table: four signs' configuration, whose 68-byte record is the
// sign's part of config5.sbc, and their names. The window's thread alone
// reads and writes it; the devices' live values are the device board's
// (link/deviceboard.h). The table lives from before any window until after
// both.

#include "model/codepage.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <array>

// Length-prefixed text of at most N bytes, laid out as one length byte and
// N text bytes.
template<int N>
struct ShortString
{
    quint8 length = 0;
    std::array<char, N> text{};

    // Never reads outside the N text bytes, whatever the length byte says.
    QByteArray bytes() const { return QByteArray(text.data(), length > N ? N : length); }
    void setBytes(const QByteArray &b)
    {
        const int n = b.size() > N ? N : int(b.size());
        text.fill(0);
        std::copy(b.constData(), b.constData() + n, text.begin());
        length = quint8(n);
    }
    bool isEmpty() const { return length == 0; }
};

// One sign's configuration; its 68-byte file record is written and read
// field by field (see toRecord and fromRecord).
struct SignConfig
{
    static constexpr int RecordSize = 68;

    std::array<ShortString<30>, 2> addresses;
    std::array<quint16, 3> startMinutes{1440, 1440, 1440};

    QString address(int channel) const { return fromAnsi(addresses[channel].bytes()); }
    void setAddress(int channel, const QString &s)
    {
        addresses[channel].setBytes(toAnsi(s, addresses[channel].text.size()));
    }

    QByteArray toRecord() const;
    // Lays the given bytes (at most 68) over the start of the record; fields
    // beyond them keep their values.
    void fromRecord(const QByteArray &record);
};

class Sign
{
public:
    Sign() = default;

    SignConfig config;
    // Shown beside the sign's number; empty for none. Kept in its own file
    // (model/signnames.h), not in the record. Changes only while
    // disconnected.
    QString name;

    bool startsAt(qint32 t) const;
};

// The four signs. Whoever makes the monitor owns one and hands it on by
// reference.
using SignTable = std::array<Sign, 4>;
