/*
 * Turns the reasons file into a list, strictly: loadStopReasons() fetches the bytes,
 * parseStopReasons() goes through them line by line, and the first fault gives up the whole list.
 * The parser hands a fault back as text; the loader makes one message of that text or of a raised
 * Exception. A caller so gets a list, a message, or neither where there is no file.
 */
#include "model/stopreasons.h"

#include "model/errors.h"
#include "model/regularfile.h"
#include "model/signnames.h"

#include <QStringDecoder>

#include <algorithm>
#include <optional>

namespace {

// Forty reasons with their groups, comments and blanks take far less;
// anything larger is not a reasons file.
constexpr qint64 MaxFileBytes = 64 * 1024;

QString fileName()
{
    return QString::fromLatin1(StopReasonsFileName);
}

// What follows "short-stop=" on a line, blanks and capitals allowed; none
// on any other line. Looked at by hand rather than by a QRegularExpression:
// this runs on the stop reader's thread too, and a match there leaves Qt's
// thread-local JIT stack behind, which on Windows keeps the program from
// ever exiting.
std::optional<QString> shortStopValue(const QString &line)
{
    const QLatin1String key("short-stop");
    if (!line.startsWith(key, Qt::CaseInsensitive))
        return std::nullopt;
    // Trimmed before the test, so "Short-Stop = 90" yields " 90", while "short-stop sensor" has no
    // "=" and stays an ordinary reason.
    const QString rest = line.mid(key.size()).trimmed();
    if (!rest.startsWith(u'='))
        return std::nullopt;
    return rest.mid(1);
}

QString lineFault(qsizetype n, const QString &what)
{
    return QStringLiteral("line %1 %2").arg(n).arg(what);
}

} // namespace

bool StopReasons::hasGroups() const
{
    return std::any_of(reasons.begin(), reasons.end(), [](const StopReason &r) { return !r.group.isEmpty(); });
}

ParsedStopReasons parseStopReasons(const QByteArray &bytes)
{
    // Each fault returns through here with an empty list, so no reason read before the bad line
    // gets out.
    const auto damaged = [](const QString &fault) { return ParsedStopReasons{{}, fault}; };
    QByteArray text = bytes;
    if (text.startsWith("\xef\xbb\xbf"))
        text.remove(0, 3);
    QList<QByteArray> lines = text.split('\n');
    // A closing LF leaves one empty piece after it, which is no line. split() returns at least one
    // piece even for an empty file, so back() has something to look at.
    if (lines.back().isEmpty())
        lines.removeLast();

    ParsedStopReasons parsed;
    // Comments, blank lines and the setting count as lines too, so a reason's index does not give
    // its line. Grows in step with parsed.list.reasons.
    std::vector<qsizetype> lineOf; // of each reason
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qsizetype n = i + 1;
        QByteArray raw = lines[i];
        if (raw.endsWith('\r'))
            raw.chop(1);
        // Stateless makes a sequence cut short at the line's end an error, instead of one held
        // back for more input. Decoding line by line lets the fault name its line.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString line = utf8.decode(raw);
        if (utf8.hasError())
            return damaged(lineFault(n, QStringLiteral("is not UTF-8 text")));
        // Looks at the untrimmed line, comments included: trimmed() would take away a tab at
        // either end before it was noticed.
        if (hasControlCharacter(line))
            return damaged(lineFault(n, QStringLiteral("has a control character")));
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;

        // Blanks around the "=" or a capital make it no reason either.
        if (const std::optional<QString> setting = shortStopValue(trimmed)) {
            const QString value = setting->trimmed();
            // Four digits at most keep toInt() far from overflow. 3600 passes; 3601 fails the
            // range below, and 03600 fails here for its five digits.
            const bool digits = !value.isEmpty() && value.size() <= 4
                             && std::all_of(value.begin(), value.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
            if (parsed.list.shortStopSeconds)
                return damaged(lineFault(n, QStringLiteral("sets short-stop a second time")));
            if (!digits || value.toInt() > ShortStopMaxSeconds)
                return damaged(lineFault(n, QStringLiteral("needs short-stop=SECONDS, whole seconds from 0 to %1")
                                                .arg(ShortStopMaxSeconds)));
            parsed.list.shortStopSeconds = value.toInt();
            continue;
        }

        StopReason reason;
        // Later colons belong to the reason: "Tooling: Saw: blade" has the group "Tooling" and the
        // text "Saw: blade".
        const qsizetype colon = trimmed.indexOf(u':');
        if (colon >= 0) {
            reason.group = trimmed.left(colon).trimmed();
            reason.text = trimmed.mid(colon + 1).trimmed();
            if (reason.group.isEmpty())
                return damaged(lineFault(n, QStringLiteral("has an empty group")));
        } else {
            reason.text = trimmed;
        }
        if (reason.text.isEmpty())
            return damaged(lineFault(n, QStringLiteral("has an empty reason")));
        if (reason.text.size() > StopReasonMaxLength || reason.group.size() > StopReasonMaxLength)
            return damaged(
                lineFault(n,
                          QStringLiteral("has a reason or group longer than %1 characters").arg(StopReasonMaxLength)));
        // Comes before the push, so the 40th reason still goes in. It also comes before the search
        // for a repeat, so a 41st line is reported as one too many even if it repeats another.
        if (int(parsed.list.reasons.size()) == StopReasonsMax)
            return damaged(lineFault(n, QStringLiteral("is reason %1; there may be at most %2")
                                            .arg(StopReasonsMax + 1)
                                            .arg(StopReasonsMax)));
        // Compares group and text together: the same text under two groups is two reasons, but
        // "Tooling:Saw" and "tooling: saw" are one, as name() joins the trimmed parts alike.
        const auto same = std::find_if(parsed.list.reasons.begin(), parsed.list.reasons.end(),
                                       [&](const StopReason &r) {
                                           return r.name().compare(reason.name(), Qt::CaseInsensitive) == 0;
                                       });
        if (same != parsed.list.reasons.end())
            return damaged(lineFault(n, QStringLiteral("repeats the reason of line %1")
                                            .arg(lineOf[size_t(same - parsed.list.reasons.begin())])));
        parsed.list.reasons.push_back(reason);
        lineOf.push_back(n);
    }
    return parsed;
}

LoadedStopReasons loadStopReasons()
{
    ParsedStopReasons parsed;
    try {
        const std::optional<QByteArray> bytes = readRegularFile(fileName(), MaxFileBytes);
        if (!bytes)
            return {};
        // Exactly 65536 bytes are still parsed; anything longer is refused unparsed.
        parsed = bytes->size() > MaxFileBytes ? ParsedStopReasons{{}, QStringLiteral("it is larger than a list can be")}
                                              : parseStopReasons(*bytes);
    } catch (const Exception &e) {
        parsed = {{}, e.message()};
    }
    if (!parsed.fault.isEmpty())
        return {std::nullopt, QStringLiteral("Stop reasons not read from %1: %2").arg(fileName(), parsed.fault)};
    return {parsed.list, std::nullopt};
}
