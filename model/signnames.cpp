#include "model/signnames.h"

#include "model/errors.h"
#include "model/printable.h"
#include "model/regularfile.h"

#include <QStringDecoder>

#include <algorithm>

namespace {

// Four lines of the longest names, with a byte order mark, take far less;
// anything larger is not a names file, however it ends.
constexpr qint64 MaxFileBytes = 4096;

QString fileName()
{
    return QString::fromLatin1(SignNamesFileName);
}

// The names in the file now; none where it is missing. Raises the file
// error otherwise.
ParsedSignNames readFile()
{
    const std::optional<QByteArray> bytes = readRegularFile(fileName(), MaxFileBytes);
    if (!bytes)
        return {};
    if (bytes->size() > MaxFileBytes)
        return {{}, QStringLiteral("it is larger than four names can be")};
    return parseSignNames(*bytes);
}

SignNames namesOf(const SignTable &signs)
{
    SignNames names;
    std::transform(signs.begin(), signs.end(), names.begin(), [](const Sign &s) { return s.name; });
    return names;
}

// Only a regular file that may be written is replaced, looked at where it
// is written (see SaveFile): a rename would go over a read-only one, and a
// link swapped in between a look and a write would send the names anywhere.
void writeFile(const QByteArray &bytes)
{
    writeWholeFile(fileName(), bytes);
}

} // namespace

QString signNameSuffix(const QString &name)
{
    return name.isEmpty() ? QString() : QStringLiteral(" (") + name + u')';
}

bool hasControlCharacter(const QString &text)
{
    return hasLineBreaker(text);
}

ParsedSignNames parseSignNames(const QByteArray &bytes)
{
    const auto damaged = [](const QString &fault) { return ParsedSignNames{{}, fault}; };
    // A leading byte order mark is skipped, as Windows editors write one;
    // stateless, a sequence cut short at the end is an error too.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return damaged(QStringLiteral("it is not UTF-8 text"));

    ParsedSignNames parsed;
    QStringList lines = text.split(u'\n');
    if (lines.back().isEmpty())
        lines.removeLast(); // the last line's end, or an empty file
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(u'\r'))
            line.chop(1);
        const qsizetype n = i + 1;
        const qsizetype equals = line.indexOf(u'=');
        const QStringView number = QStringView(line).left(equals);
        const bool digits = !number.isEmpty()
                         && std::all_of(number.begin(), number.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        const QString name = line.mid(equals + 1);
        if (equals < 0 || !digits || name.isEmpty())
            return damaged(QStringLiteral("line %1 is not N=name").arg(n));
        const int sign = number.size() == 1 ? number.toInt() : 0;
        if (sign < 1 || sign > int(parsed.names.size()))
            return damaged(QStringLiteral("line %1 is for sign %2; the signs are 1 to 4").arg(n).arg(number));
        if (!parsed.names[sign - 1].isEmpty())
            return damaged(QStringLiteral("line %1 names sign %2 a second time").arg(n).arg(sign));
        if (name.size() > SignNameMaxLength)
            return damaged(
                QStringLiteral("line %1 has a name longer than %2 characters").arg(n).arg(SignNameMaxLength));
        if (hasControlCharacter(name))
            return damaged(QStringLiteral("line %1 has a control character in its name").arg(n));
        parsed.names[sign - 1] = name;
    }
    return parsed;
}

QByteArray signNamesText(const SignNames &names)
{
    QByteArray text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!names[i].isEmpty())
            text += QByteArray::number(qulonglong(i + 1)) + '=' + names[i].toUtf8() + '\n';
    }
    return text;
}

std::optional<QString> loadSignNames(SignTable &signs)
{
    ParsedSignNames read;
    try {
        read = readFile();
    } catch (const Exception &e) {
        read = {{}, e.message()};
    }
    for (size_t i = 0; i < signs.size(); ++i)
        signs[i].name = read.names[i];
    if (read.fault.isEmpty())
        return std::nullopt;
    return QStringLiteral("Sign names not read from %1: %2").arg(fileName(), read.fault);
}

void saveSignNames(const SignTable &signs)
{
    const SignNames names = namesOf(signs);
    try {
        ParsedSignNames held;
        try {
            held = readFile();
        } catch (const Exception &) {
            // Unreadable: the write says why, if it fails too.
        }
        if (held.names == names)
            return;
        writeFile(signNamesText(names));
    } catch (const Exception &e) {
        throw Exception(QStringLiteral("Sign names not written to %1: %2").arg(fileName(), e.message()));
    }
}
