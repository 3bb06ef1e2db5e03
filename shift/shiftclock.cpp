/*
 * Raises shift events and follows each through to its resets. check() and resetNow() build jobs
 * through raise() and hand them to the disk writer, whose signals come back to written(), which
 * asks for the resets, or to failed(), which reports and asks for none. watchMissed() keeps the
 * starts that pass while disconnected, and raise() takes a sign's starts off that list, so the two
 * paths share m_pending and m_raised.
 */
#include "shift/shiftclock.h"

#include "model/diskwriter.h"
#include "model/errors.h"
#include "model/signnames.h"
#include "model/timetext.h"
#include "shift/resetrequester.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace {

// A reason as a sentence, as the error box shows it.
QString sentence(const QString &text)
{
    if (!text.isEmpty() && text.back() > u'.')
        return text + u'.';
    return text;
}

// The lasting message of a failed log line, the sign's name after its
// number; in one pass, so that no part is read for another's placeholder.
QString logFailureLine(const QString &logFile, int sign, const QString &name, std::optional<int> startMinute,
                       const QString &reason)
{
    const QString file = logFile.isEmpty()
                           ? QStringLiteral("(no file chosen)")
                           : QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(logFile).absoluteFilePath()));
    const QString start = startMinute ? QStringLiteral("start ") + minutesToHhmm(quint16(*startMinute))
                                      : QStringLiteral("Reset Now");
    return QStringLiteral("Shift log %1 not written for sign %2%3 (%4): %5 No reset sent.")
        .arg(file, QString::number(sign + 1), signNameSuffix(name), start, sentence(reason));
}

} // namespace

ShiftClock::ShiftClock(const SignTable &signs, ResetRequester &resets, DiskWriter &writer, QObject *parent)
    : QObject(parent), m_signs(signs), m_resets(resets), m_writer(writer), m_clock([] {
          return QDateTime::currentDateTime();
      })
{
    // Queued, so both slots run from the event loop of this object's thread and not inside the
    // writer's call.
    connect(&m_writer, &DiskWriter::shiftLineWritten, this, &ShiftClock::written, Qt::QueuedConnection);
    connect(&m_writer, &DiskWriter::shiftLineFailed, this, &ShiftClock::failed, Qt::QueuedConnection);
}

void ShiftClock::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void ShiftClock::setNotifier(Notifier notifier)
{
    m_notifier = std::move(notifier);
}

void ShiftClock::check(const QTime &now, const QString &logFile, const BoardSnapshot &readings)
{
    const int m = now.minute();
    const int hm = now.hour() * 60 + m;
    QList<ShiftJob> jobs;
    for (int i = 0; i < int(m_signs.size()); ++i) {
        // With a start at 06:00, the first tick in that minute raises and latches, later ticks in
        // it do nothing, the first tick at 06:01 only releases, and the tick after that compares
        // again.
        Latch &latch = m_latches[i];
        if (!latch.latched) {
            latch.lastMinute = m;
            if (m_signs[i].startsAt(hm))
                jobs << raise(i, logFile, readings.signs[i], hm);
        } else if (latch.lastMinute != m) {
            // Released; the start times are compared again from the next tick.
            latch.latched = false;
        }
    }
    m_writer.writeShiftLines(jobs);
}

void ShiftClock::watchMissed(const QDateTime &now, bool connected)
{
    const QDate day = now.date();
    const int hm = now.time().hour() * 60 + now.time().minute();
    // Dropping other days lets the same start be told again tomorrow and keeps the list short.
    m_told.removeIf([&](const Start &s) { return s.day != day; });

    // Told once its minute is over: a connect within the minute may still
    // raise the event.
    for (qsizetype i = 0; i < m_pending.size();) {
        const Start s = m_pending[i];
        if (s.day == day && s.minute == hm) {
            ++i;
            continue;
        }
        // The next entry moves into this place, so i is not advanced.
        m_pending.removeAt(i);
        if (m_told.contains(s))
            continue;
        // A 23:59 start is told at 00:00, already on the next day; it is not kept, as the next
        // call would drop it anyway.
        if (s.day == day)
            m_told << s;
        const QString text = QStringLiteral(
                                 "Missed shift start %1 for sign %2%3: not connected, neither reset nor logged")
                                 .arg(minutesToHhmm(quint16(s.minute)), QString::number(s.sign + 1),
                                      signNameSuffix(m_signs[s.sign].name));
        emit messageAdded(true, text);
        if (m_notifier)
            m_notifier(QStringLiteral("Missed shift start"), text);
    }

    // Only now, so that starts already waiting are told after a reconnect too.
    if (connected)
        return;
    for (int i = 0; i < int(m_signs.size()); ++i) {
        // An event in this minute came before the disconnect.
        const Start s{i, hm, day};
        // Later ticks of the same minute find the start in m_pending and do not add it twice.
        if (m_signs[i].startsAt(hm) && !m_raised.contains(s) && !m_pending.contains(s) && !m_told.contains(s))
            m_pending << s;
    }
}

void ShiftClock::resetNow(int sign, const QString &logFile, const BoardSnapshot &readings)
{
    // Without a start minute, a failure message says "Reset Now" in its place.
    m_writer.writeShiftLines({raise(sign, logFile, readings.signs.at(sign), std::nullopt)});
}

// Marks the event as raised and builds its job, but hands nothing to the writer; that is left to
// the caller.
ShiftJob ShiftClock::raise(int sign, const QString &logFile, const SignSnapshot &readings,
                           std::optional<int> startMinute)
{
    emit messageAdded(false, QStringLiteral("Reset Event for SB#") + QString::number(sign)
                                 + signNameSuffix(m_signs[sign].name));
    // A "Reset Now" latches too, until check() sees another minute.
    m_latches[sign].latched = true;
    // Raised after all: not missed.
    m_pending.removeIf([sign](const Start &s) { return s.sign == sign; });
    // Read once, so that the log entry and m_raised hold the same moment.
    const QDateTime at = m_clock();
    m_raised.removeIf([sign](const Start &s) { return s.sign == sign; });
    // A "Reset Now" at 06:00 is recorded as minute 360, so a disconnect later in that minute does
    // not make the 06:00 start count as missed.
    m_raised << Start{sign, at.time().hour() * 60 + at.time().minute(), at.date()};
    // The line records the times of this moment, from before the reset.
    ShiftJob job;
    job.entry.sign = sign;
    job.entry.name = m_signs[sign].name;
    job.entry.at = at;
    job.entry.elapsedSeconds = readings[0].seconds;
    job.entry.downtimeSeconds = readings[1].seconds;
    job.entry.startMinute = startMinute;
    job.logFile = logFile;
    return job;
}

void ShiftClock::written(const ShiftEntry &entry)
{
    // Cleared before the signal, so that its receivers already read the new state from
    // shiftLogFailing().
    m_logFailing = false;
    m_resets.requestResets(entry.sign);
    emit shiftLogged(entry);
}

// No line, no reset.
void ShiftClock::failed(const ShiftEntry &entry, const QString &logFile, const QString &reason)
{
    m_logFailing = true;
    const QString text = logFailureLine(logFile, entry.sign, entry.name, entry.startMinute, reason);
    emit messageAdded(true, text);
    if (m_notifier)
        m_notifier(QStringLiteral("Shift log not written"), text);
    // The reason travels as an exception object that is not thrown here; a receiver can rethrow
    // it.
    emit logFailed(std::make_exception_ptr(Exception(reason)));
}
