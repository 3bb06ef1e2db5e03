#include "model/journal.h"

#include "model/errors.h"
#include "model/regularfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <optional>

namespace {

// A reason that is not one of the file table's.
class JournalError : public Exception
{
public:
    using Exception::Exception;
};

// Keeps a message on its one line.
QString oneLine(const QString &message)
{
    QString out = message;
    for (QChar &c : out) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QChar::ReplacementCharacter;
    }
    return out;
}

QString offset(int seconds)
{
    const QChar sign = seconds < 0 ? u'-' : u'+';
    const int minutes = std::abs(seconds) / 60;
    const QChar zero(u'0');
    return sign + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, zero).arg(minutes % 60, 2, 10, zero);
}

void openForAppending(QFile &file)
{
    // Unbuffered, so that a failing write reports its own error.
    openRegularFile(file, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
}

} // namespace

EventJournal::EventJournal(const QString &fileName, qint64 maxBytes, int oldFiles, Clock clock)
    : m_fileName(QFileInfo(fileName).absoluteFilePath()),
      m_maxBytes(maxBytes),
      m_oldFiles(qMax(1, oldFiles)),
      m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
{
}

EventJournal::Result EventJournal::append(const QString &message) noexcept
{
    return appendLines({line(m_clock(), message)});
}

EventJournal::Result EventJournal::appendLines(const QStringList &lines) noexcept
{
    QString reason;
    try {
        QByteArray bytes;
        for (const QString &text : lines)
            bytes += text.toUtf8() + lineEnd();
        write(bytes);
        m_failing = false;
        return {true, {}};
    } catch (const Exception &e) {
        reason = e.message();
    } catch (const std::exception &e) {
        reason = QString::fromLocal8Bit(e.what());
    } catch (...) {
        reason = QStringLiteral("unknown error");
    }
    if (m_failing)
        return {};
    m_failing = true;
    return {false,
            QStringLiteral("Journal %1 cannot be written: %2").arg(QDir::toNativeSeparators(m_fileName), reason)};
}

QString EventJournal::oldFileName(int n) const
{
    return m_fileName + u'.' + QString::number(n);
}

QString EventJournal::line(const QDateTime &at, const QString &message)
{
    // Qt's ISO forms, which no locale changes; the offset always as +hh:mm.
    return at.date().toString(Qt::ISODate) + u'T' + at.time().toString(Qt::ISODate) + offset(at.offsetFromUtc()) + u' '
         + oneLine(message);
}

QByteArray EventJournal::lineEnd()
{
#ifdef Q_OS_WIN
    return QByteArrayLiteral("\r\n");
#else
    return QByteArrayLiteral("\n");
#endif
}

// The newest old file is the one renamed last; on a failure part way the
// files keep their order, only the oldest may have gone.
void EventJournal::rotate() const
{
    for (int n = m_oldFiles; n >= 1; --n) {
        const QString from = n == 1 ? m_fileName : oldFileName(n - 1);
        const QString to = oldFileName(n);
        if (!QFileInfo::exists(from))
            continue;
        // Qt's rename does not replace a file.
        QFile target(to);
        if (QFileInfo(to).isSymLink() || QFileInfo::exists(to)) {
            if (!target.remove())
                throw JournalError(
                    QStringLiteral("%1 cannot be removed: %2").arg(QDir::toNativeSeparators(to), target.errorString()));
        }
        QFile source(from);
        if (!source.rename(to))
            throw JournalError(
                QStringLiteral("%1 cannot be renamed: %2").arg(QDir::toNativeSeparators(from), source.errorString()));
    }
}

void EventJournal::write(const QByteArray &bytes) const
{
    // A file opened from a handle forgets its name: a new one after the
    // rotation.
    std::optional<QFile> opened(std::in_place, m_fileName);
    openForAppending(*opened);
    if (opened->size() > 0 && opened->size() + bytes.size() > m_maxBytes) {
        opened.reset();
        rotate();
        opened.emplace(m_fileName);
        openForAppending(*opened);
    }
    appendWhole(*opened, bytes, m_pause);
}
