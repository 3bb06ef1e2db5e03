// config5.sbc of any length and content: loaded into the sign table, saved
// back, loaded again.

#include "fuzz_check.h"

#include "model/errors.h"
#include "model/signtable.h"
#include "model/configfile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdint>
#include <cstring>

namespace {

constexpr int RecordSize = SignConfig::RecordSize;
constexpr int FileSize = 4 * RecordSize;
constexpr int TextSize = 30;

// The record of a sign that nothing was loaded into, built here from the
// file layout rather than from the code under test.
QByteArray defaultRecord()
{
    QByteArray r(62, '\0');
    r.append("\xA0\x05\xA0\x05\xA0\x05", 6);
    return r;
}

// The whole table as the file describes it: the bytes present over the
// defaults, the defaults where the file ends early.
QByteArray expectedTable(const QByteArray &file)
{
    QByteArray table;
    for (int s = 0; s < 4; ++s)
        table += defaultRecord();
    const qsizetype n = qMin<qsizetype>(file.size(), FileSize);
    table.replace(0, n, file.left(n));
    return table;
}

void checkSign(const Sign &sign, const QByteArray &record)
{
    const SignConfig &c = sign.config;
    for (int ch = 0; ch < 2; ++ch) {
        const int at = ch * (1 + TextSize);
        const auto length = quint8(record.at(at));
        const QByteArray text = record.mid(at + 1, TextSize);
        FUZZ_CHECK(c.addresses[ch].length == length);
        FUZZ_CHECK(QByteArray(c.addresses[ch].text.data(), TextSize) == text);

        // The text bytes lie in one object with the next field, so a read
        // past them would go unseen by the sanitizer: check the size.
        const QByteArray kept = c.addresses[ch].bytes();
        FUZZ_CHECK(kept == text.left(qMin<int>(length, TextSize)));
        const QString address = c.address(ch);
#ifndef Q_OS_WIN
        // Windows-1252: one character per byte, and back to the same bytes,
        // so an address shown in the dialog and confirmed stays as it was.
        FUZZ_CHECK(address.size() == kept.size());
        SignConfig copy = c;
        copy.setAddress(ch, address);
        FUZZ_CHECK(copy.addresses[ch].bytes() == kept);
#endif
    }
    for (int i = 0; i < 3; ++i) {
        const quint16 m = qFromLittleEndian<quint16>(record.constData() + 62 + 2 * i);
        FUZZ_CHECK(c.startMinutes[i] == m);
    }
    FUZZ_CHECK(c.toRecord() == record);
}

void checkTable(const SignTable &signs, const QByteArray &table)
{
    for (int s = 0; s < 4; ++s)
        checkSign(signs[s], table.mid(s * RecordSize, RecordSize));
}

// Returns the error code raised, 0 for none; anything but an EInOutError is
// a broken invariant.
int load(SignTable &signs)
{
    try {
        loadConfig(signs);
    } catch (const EInOutError &e) {
        return e.errorCode();
    } catch (...) {
        FUZZ_CHECK(!"loadConfig raised something other than EInOutError");
    }
    return 0;
}

void writeConfig(const QByteArray &bytes)
{
    QFile f(QString::fromLatin1(ConfigFileName));
    FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(f.write(bytes) == bytes.size());
}

QByteArray readConfig()
{
    QFile f(QString::fromLatin1(ConfigFileName));
    FUZZ_CHECK(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    static const bool inDir = dir.isValid() && QDir::setCurrent(dir.path());
    FUZZ_CHECK(inDir);

    const QByteArray file(reinterpret_cast<const char *>(data), qsizetype(size));
    writeConfig(file);

    SignTable table{};
    FUZZ_CHECK(SignConfig().toRecord() == defaultRecord());

    const int code = load(table);
    FUZZ_CHECK(code == (file.size() >= FileSize ? 0 : IoReadBeyondEnd));
    const QByteArray expected = expectedTable(file);
    checkTable(table, expected);

    // The record is written as held, so every byte of the first 272 comes
    // back, also the insignificant ones after each address's text.
    try {
        saveConfig(table);
    } catch (...) {
        FUZZ_CHECK(!"saveConfig raised");
    }
    const QByteArray saved = readConfig();
    FUZZ_CHECK(saved.size() == FileSize);
    FUZZ_CHECK(saved == expected);

    FUZZ_CHECK(load(table) == 0);
    checkTable(table, expected);

    // A short file laid over a table that is not the default one: what the
    // file does not reach keeps the values loaded before.
    if (file.size() < FileSize) {
        QByteArray before = expected;
        for (char &b : before)
            b = char(b ^ 0x5A);
        writeConfig(before);
        FUZZ_CHECK(load(table) == 0);
        checkTable(table, before);
        writeConfig(file);
        FUZZ_CHECK(load(table) == IoReadBeyondEnd);
        checkTable(table, before.replace(0, file.size(), file));
    }
    return 0;
}
