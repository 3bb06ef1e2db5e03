/*
 * Replaces the characters that would break or disturb a line of text with visible escapes.
 * breaksLine() judges one position, and printableLine() first asks hasLineBreaker(), so that
 * ordinary text is returned unchanged.
 */
#include "model/printable.h"

namespace {

constexpr char16_t ZeroWidthNonJoiner = 0x200C;
constexpr char16_t ZeroWidthJoiner = 0x200D;

} // namespace

bool breaksLine(QStringView text, qsizetype at)
{
    const QChar c = text[at];
    // Half of a pair is judged by its neighbour: a complete pair passes, a lone half does not.
    if (c.isHighSurrogate())
        return at + 1 >= text.size() || !text[at + 1].isLowSurrogate();
    if (c.isLowSurrogate())
        return at == 0 || !text[at - 1].isHighSurrogate();
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    case QChar::Other_Format:
        // Some scripts and joined emoji need these two to be drawn rightly.
        return c != ZeroWidthNonJoiner && c != ZeroWidthJoiner;
    default:
        return false;
    }
}

bool hasLineBreaker(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (breaksLine(text, i))
            return true;
    }
    return false;
}

QString printableLine(QStringView text)
{
    if (!hasLineBreaker(text))
        return text.toString();
    QString line;
    line.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!breaksLine(text, i))
            line += c;
        else if (c.unicode() < 0x100)
            line += QStringLiteral("\\x") + QString::number(c.unicode(), 16).toUpper().rightJustified(2, u'0');
        else
            line += QStringLiteral("\\u") + QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0');
    }
    return line;
}
