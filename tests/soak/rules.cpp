#include "rules.h"

#include "model/shiftlog.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <utility>

namespace {

// Connecting takes this long at most until the window shows it, and so does
// disconnecting; used where the record lacks the time it was seen.
constexpr qint64 SettleMs = 15000;
// Connected this long in a minute, the monitor must have fired its shift start.
constexpr qint64 SureMs = 5000;
constexpr qint64 MinuteMs = 60000;
// A log line names the second its event happened in.
constexpr qint64 SecondMs = 1000;

QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000, 'f', 1);
}

// An event the monitor had to log, or may have: its line lies in [lo, hi].
struct Expected
{
    qint64 lo;
    qint64 hi;
    qint64 at;
    int sign;
    bool required;
    bool click;
    QString what;
};

QList<Expected> expectedEvents(const Journal &journal, qint64 graceMs)
{
    QList<Expected> events;
    for (const Journal::ShiftStart &shift : journal.shiftStarts) {
        const qint64 s = shift.at;
        const qint64 e = s + MinuteMs;
        bool sure = false;
        bool maybe = false;
        for (Journal::Session session : journal.sessions) {
            if (session.run != shift.run)
                continue;
            if (session.disconnect < 0)
                session.disconnect = journal.end;
            if (session.disconnected < 0)
                session.disconnected = session.disconnect + SettleMs;
            if (session.connected < 0)
                session.connected = session.connect + SettleMs;
            sure = sure || std::min(session.disconnect, e) - std::max(session.connected, s) >= SureMs;
            maybe = maybe || (session.connect < e + SecondMs && session.disconnected + SecondMs > s);
        }
        if (sure || maybe) {
            events.append({s, e + SecondMs, s, shift.sign, sure, false,
                           QStringLiteral("shift start of sign %1 at %2").arg(shift.sign + 1).arg(stamp(s).left(5))});
        }
    }
    for (const Journal::Click &click : journal.clicks) {
        events.append({click.at - SecondMs, click.at + graceMs, click.at, click.sign, true, true,
                       QStringLiteral("Reset Now of sign %1 at %2").arg(click.sign + 1).arg(stamp(click.at))});
    }
    return events;
}

} // namespace

bool DeviceRecord::openAt(qint64 t) const
{
    return std::any_of(connections.begin(), connections.end(),
                       [t](const Connection &c) { return c.start <= t && (c.end < 0 || c.end > t); });
}

qint64 DeviceRecord::firstConnectFrom(qint64 t) const
{
    for (const Connection &c : connections) {
        if (c.start >= t)
            return c.start;
    }
    return -1;
}

QList<LogLine> readShiftLog(const QByteArray &log, QStringList *failures)
{
    static const QRegularExpression form(
        QStringLiteral("^([1-4]),([^,]+),([0-9:]+),\"[0-9]{2}:[0-9]{2}:[0-9]{2}\",\"[0-9]{2}:[0-9]{2}:[0-9]{2}\"$"));
    // The soak runs the monitor in the C locale; the date reads as it writes it.
    const QLocale c = QLocale::c();
    QList<LogLine> lines;
    QList<QByteArray> raw = log.split('\n');
    if (raw.last().isEmpty())
        raw.removeLast();
    for (QByteArray bytes : raw) {
        if (!bytes.endsWith('\r'))
            failures->append(QStringLiteral("log line not ended by CR LF: ") + QString::fromUtf8(bytes));
        else
            bytes.chop(1);
        const QString text = QString::fromUtf8(bytes);
        const QRegularExpressionMatch m = form.match(text);
        if (!m.hasMatch()) {
            failures->append(QStringLiteral("log line of an unexpected form: ") + text);
            continue;
        }
        const QDate date = c.toDate(m.captured(2), ShiftLog::shortDateFormat(c));
        const QTime time = QTime::fromString(m.captured(3), QStringLiteral("HH:mm:ss"));
        if (!date.isValid() || !time.isValid()) {
            failures->append(QStringLiteral("log line with a date that does not read: ") + text);
            continue;
        }
        lines.append({QDateTime(date, time, QTimeZone::utc()).toMSecsSinceEpoch(), m.captured(1).toInt() - 1, text});
    }
    return lines;
}

EventVerdict checkEvents(const Journal &journal, const QList<LogLine> &lines, const DeviceRecords &devices,
                         qint64 graceMs)
{
    EventVerdict verdict;
    QList<Expected> events = expectedEvents(journal, graceMs);

    // Required events first, each by the end of its window: the earliest
    // free line of the sign inside the window is its line.
    std::stable_sort(events.begin(), events.end(), [](const Expected &a, const Expected &b) {
        return a.required != b.required ? a.required : a.hi < b.hi;
    });
    QList<qsizetype> lineOf(events.size(), -1);
    QList<bool> used(lines.size(), false);
    // Per line, the time from which its resets count: the event came after
    // the click, so its resets did too.
    QList<qint64> lower(lines.size());
    for (qsizetype i = 0; i < events.size(); ++i) {
        const Expected &x = events.at(i);
        for (qsizetype j = 0; j < lines.size() && lineOf.at(i) < 0; ++j) {
            const LogLine &line = lines.at(j);
            if (!used.at(j) && line.sign == x.sign && line.at >= x.lo && line.at <= x.hi) {
                lineOf[i] = j;
                used[j] = true;
                lower[j] = std::max(line.at, x.at);
            }
        }
        if (lineOf.at(i) < 0 && x.required)
            verdict.failures.append(QStringLiteral("no log line for the ") + x.what);
    }
    for (qsizetype j = 0; j < lines.size(); ++j) {
        if (!used.at(j)) {
            lower[j] = lines.at(j).at;
            verdict.failures.append(QStringLiteral("log line without an event: ") + lines.at(j).text);
        }
    }

    // Every line's event must reach both devices of its sign, each by its
    // deadline: graceMs after the event while connected, or else after the
    // device's next connection (-1: it never came back).
    struct Delivery
    {
        qint64 deadline = -1;
        bool connected = false;
        bool reached = false;
        // From the event, or from the next connection: a reset that came
        // just before its link dropped can come before that.
        qint64 delay = 0;
    };
    QList<std::array<Delivery, 2>> delivery(lines.size());
    for (qsizetype j = 0; j < lines.size(); ++j) {
        const LogLine &line = lines.at(j);
        const qint64 upper = line.at + SecondMs;
        for (int c = 0; c < 2; ++c) {
            const DeviceRecord &device = devices.at(line.sign * 2 + c);
            Delivery &d = delivery[j][c];
            d.connected = device.openAt(upper);
            const qint64 base = d.connected ? upper : device.firstConnectFrom(lower.at(j));
            if (base < 0) {
                verdict.failures.append(QStringLiteral("device %1 never connected again after the event of: %2")
                                            .arg(device.label, line.text));
                continue;
            }
            d.deadline = base + graceMs;
            const auto reset = std::find_if(device.resets.begin(), device.resets.end(),
                                            [&](qint64 t) { return t >= lower.at(j) && t <= d.deadline; });
            if (reset != device.resets.end()) {
                d.reached = true;
                d.delay = *reset - (d.connected ? lower.at(j) : base);
                continue;
            }
            verdict.failures.append(
                QStringLiteral("no RESET at %1 (%2 at the event) between %3 and %4 for: %5")
                    .arg(device.label, d.connected ? QStringLiteral("connected") : QStringLiteral("not connected"),
                         stamp(lower.at(j)), stamp(d.deadline), line.text));
        }
    }
    // And no reset that no event asked for. A reset stays owed until the
    // device answers after it, so one that no answer followed is sent
    // again on the next connection: that repeat was asked for too.
    int stray = 0;
    for (int dev = 0; dev < DeviceCount; ++dev) {
        const DeviceRecord &device = devices.at(dev);
        qint64 unproven = -1; // the last reset asked for, while no answer followed it
        for (const qint64 t : device.resets) {
            bool asked = false;
            for (qsizetype j = 0; j < lines.size() && !asked; ++j) {
                const qint64 deadline = delivery.at(j)[dev % 2].deadline;
                asked = lines.at(j).sign * 2 + dev % 2 == dev && t >= lower.at(j) && t <= deadline;
            }
            if (!asked && unproven >= 0) {
                asked = std::none_of(device.answers.begin(), device.answers.end(),
                                     [&](qint64 a) { return a > unproven && a < t; });
            }
            unproven = asked ? t : -1;
            if (!asked) {
                ++stray;
                verdict.failures.append(
                    QStringLiteral("RESET at %1 at %2 that no event asked for").arg(device.label, stamp(t)));
            }
        }
    }

    // The events that pass a test of the event and of whether it was logged.
    const auto countEvents = [&](auto test) {
        int n = 0;
        for (qsizetype i = 0; i < events.size(); ++i)
            n += test(events.at(i), lineOf.at(i) >= 0) ? 1 : 0;
        return n;
    };
    int toConnected = 0;
    int toAway = 0;
    qint64 worstConnected = 0;
    qint64 worstAway = 0;
    for (const auto &pair : std::as_const(delivery)) {
        for (const Delivery &d : pair) {
            if (!d.reached)
                continue;
            ++(d.connected ? toConnected : toAway);
            qint64 &worst = d.connected ? worstConnected : worstAway;
            worst = std::max(worst, d.delay);
        }
    }
    const int shiftLines = countEvents([](const Expected &x, bool logged) { return !x.click && logged; });
    const int clickLines = countEvents([](const Expected &x, bool logged) { return x.click && logged; });
    const int edge = countEvents([](const Expected &x, bool) { return !x.click && !x.required; });
    verdict.figures
        << figure(QStringLiteral("Shift-start events"),
                  QStringLiteral("%1 expected, %2 logged (%3 minute(s) at a session edge, %4 of them fired)")
                      .arg(countEvents([](const Expected &x, bool) { return !x.click && x.required; }))
                      .arg(shiftLines)
                      .arg(edge)
                      .arg(countEvents([](const Expected &x, bool logged) { return !x.required && logged; })))
        << figure(QStringLiteral("Reset Now events"),
                  QStringLiteral("%1 clicked, %2 logged").arg(journal.clicks.size()).arg(clickLines))
        << figure(QStringLiteral("CSV lines"),
                  QStringLiteral("%1 (%2 missing, %3 without an event)")
                      .arg(lines.size())
                      .arg(countEvents([](const Expected &x, bool logged) { return x.required && !logged; }))
                      .arg(used.count(false)))
        << figure(QStringLiteral("Resets at the devices"), QStringLiteral("%1 required, %2 reached, %3 stray")
                                                               .arg(lines.size() * 2)
                                                               .arg(toConnected + toAway)
                                                               .arg(stray))
        << figure(QStringLiteral("Reset delay"),
                  QStringLiteral("%1 to a connected device, at most %2 s after the event; "
                                 "%3 to a device away then, at most %4 s after its next CONNECT")
                      .arg(toConnected)
                      .arg(seconds(worstConnected))
                      .arg(toAway)
                      .arg(seconds(worstAway)));
    return verdict;
}

QStringList zeroFailures(const Journal &journal, const QList<LogLine> &lines, const DeviceRecords &devices)
{
    // The poll in flight at the line before may still bring its answer
    // after it; a line names the second its event came in.
    constexpr qint64 InFlightMs = 2000;
    static const QRegularExpression times(QStringLiteral("\"([0-9:]{8})\",\"([0-9:]{8})\"$"));
    QStringList failures;
    for (qsizetype j = 0; j < lines.size(); ++j) {
        const LogLine &line = lines.at(j);
        const QRegularExpressionMatch m = times.match(line.text);
        if (!m.hasMatch())
            continue; // readShiftLog tells of it
        // The run's start: its first Connect at or before the line.
        qint64 since = -1;
        for (const Journal::Session &session : journal.sessions) {
            if (session.connect > line.at)
                continue;
            qint64 first = session.connect;
            for (const Journal::Session &other : journal.sessions) {
                if (other.run == session.run)
                    first = std::min(first, other.connect);
            }
            since = std::max(since, first);
        }
        qint64 lineBefore = -1;
        for (qsizetype k = 0; k < j; ++k) {
            if (lines.at(k).sign == line.sign)
                lineBefore = std::max(lineBefore, lines.at(k).at);
        }
        for (int c = 0; c < 2; ++c) {
            if (m.captured(c + 1) != QStringLiteral("00:00:00"))
                continue;
            const DeviceRecord &device = devices.at(line.sign * 2 + c);
            qint64 reset = -1;
            for (const qint64 t : device.resets) {
                if (t <= line.at)
                    reset = std::max(reset, t);
            }
            // Answers count from the last reset, or, while the line
            // before's reset has not come, from that line.
            qint64 from = std::max(since, reset);
            if (lineBefore >= 0 && lineBefore > reset)
                from = std::max(from, lineBefore + InFlightMs);
            const auto answer = std::find_if(device.answers.begin(), device.answers.end(),
                                             [&](qint64 t) { return t > from && t < line.at - SecondMs; });
            if (answer != device.answers.end()) {
                failures.append(QStringLiteral("00:00:00 for %1, which answered at %2, after its last reset: %3")
                                    .arg(device.label, stamp(*answer), line.text));
            }
        }
    }
    return failures;
}

std::optional<QString> memoryGrowthFailure(int run, qint64 startKb, qint64 maxKb, qint64 boundKb, bool sanitized,
                                           QString *note)
{
    const qint64 growth = maxKb - startKb;
    if (growth <= boundKb)
        return std::nullopt;
    if (sanitized) {
        *note = QStringLiteral("  (grew %1 kB; not judged under the sanitizers)").arg(growth);
        return std::nullopt;
    }
    return QStringLiteral("run %1: resident memory grew %2 kB after warm-up (bound %3 kB)")
        .arg(run)
        .arg(growth)
        .arg(boundKb);
}

void ClockWatch::restart(qint64 now)
{
    m_last.clear();
    m_lastChange = now;
    m_failed = false;
}

std::optional<QString> ClockWatch::see(const QByteArray &digest, qint64 now)
{
    ++m_grabs;
    if (digest != m_last) {
        if (!m_last.isEmpty())
            ++m_changes;
        m_last = digest;
        m_lastChange = now;
        return std::nullopt;
    }
    const qint64 still = now - m_lastChange;
    m_longest = std::max(m_longest, still);
    if (still <= m_stallMs || std::exchange(m_failed, true))
        return std::nullopt;
    return QStringLiteral("the clock panel stood still for %1 s: the tick stopped").arg(still / 1000);
}

bool workersGone(const ThreadCount &threads, int idle)
{
    return threads.workers == 0 && threads.all - threads.pooled <= idle;
}

QString stamp(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString figure(const QString &name, const QString &value)
{
    return name.leftJustified(34) + u' ' + value;
}
