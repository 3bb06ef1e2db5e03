/*
 * Moves each device back and forth between normal operation and a randomly chosen fault, driven by
 * the time the caller passes to step(). A deadline per device says when its next change is due;
 * next() then ends the running fault or picks a new one and sets the next deadline. Protected
 * spans are consulted only at the moment of picking, so protect() has no effect on a fault already
 * running. Every mode change goes through setMode(), which keeps the local modes, the journal and
 * the counts in step with the floor.
 */
#include "faults.h"

#include <optional>

namespace {

FaultMode mode(FaultMode::Kind kind, int ms = 0)
{
    FaultMode m;
    m.kind = kind;
    m.ms = ms;
    return m;
}

} // namespace

int randomIn(std::mt19937 &random, int lo, int hi)
{
    // Both ends can come up, so lo must not exceed hi, and an index into a list needs size - 1 as
    // its upper end.
    return std::uniform_int_distribution<int>(lo, hi)(random);
}

FaultRotation::FaultRotation(DeviceFloor *floor, std::mt19937 *random, Report jot, Report fail)
    : m_floor(floor), m_random(random), m_jot(std::move(jot)), m_fail(std::move(fail))
{
}

void FaultRotation::startCycle(int anchor)
{
    m_anchor = anchor;
    m_protections.clear();
}

void FaultRotation::protect(int sign, qint64 from, qint64 to)
{
    m_protections.append({sign, from, to});
}

bool FaultRotation::isProtected(int sign, qint64 from, qint64 to) const
{
    // Both spans include their ends, so touching is enough: a protection from 5000 to 8000 covers
    // a fault that starts at 8000.
    return std::any_of(m_protections.begin(), m_protections.end(), [&](const Protection &p) {
        return (p.sign == sign || p.sign == -1) && from <= p.to && to >= p.from;
    });
}

void FaultRotation::spread(qint64 now)
{
    // Deadlines still ahead stay as they are. Without this, devices that are all overdue would
    // change together in one step().
    for (qint64 &until : m_until) {
        if (until <= now)
            until = now + rand(1000, 8000);
    }
}

void FaultRotation::step(qint64 now)
{
    for (int i = 0; i < DeviceCount; ++i) {
        if (now >= m_until[i])
            next(i, now);
    }
}

bool FaultRotation::closesConnections(int sign, qint64 t) const
{
    for (const int i : {sign * 2, sign * 2 + 1}) {
        // The 2000 ms reach back before t: at t = 10000 a deadline of 8001 still counts, one of
        // 8000 no longer.
        if (m_mode[i].kind == FaultMode::CloseAfter && m_until[i] > t - 2000)
            return true;
    }
    return false;
}

bool FaultRotation::silence(int device, qint64 now, int ms)
{
    if (m_mode[device].kind != FaultMode::Normal)
        return false;
    setMode(device, mode(FaultMode::Silent));
    // setMode() returns nothing; a switch the floor refused shows only in the mode being
    // unchanged, and then neither deadline nor count may move.
    if (m_mode[device].kind != FaultMode::Silent)
        return false;
    m_until[device] = now + ms; // then normal again, as after any fault
    ++m_silentPhases;
    return true;
}

void FaultRotation::endCloseAfter()
{
    for (int i = 0; i < DeviceCount; ++i) {
        // The deadline stays, so when it comes next() finds the device normal and picks a new
        // fault.
        if (m_mode[i].kind == FaultMode::CloseAfter)
            setMode(i, FaultMode());
    }
}

void FaultRotation::allNormal()
{
    for (int i = 0; i < DeviceCount; ++i) {
        setMode(i, FaultMode());
        // Zero makes the device due at the very next step(), unless spread() moves the deadline
        // first.
        m_until[i] = 0;
    }
}

void FaultRotation::next(int i, qint64 now)
{
    const int sign = i / 2;
    // If the switch back fails, the mode stays a fault and this branch tries again after the new
    // deadline.
    if (m_mode[i].kind != FaultMode::Normal) {
        setMode(i, FaultMode());
        m_until[i] = now + rand(3000, 10000);
        return;
    }
    // No mode stands for dropping the device's connections once.
    using Fault = std::optional<FaultMode::Kind>;
    static const QList<Fault> faults = {FaultMode::Silent,     FaultMode::NoStx,      FaultMode::Overlong,
                                        FaultMode::CloseAfter, FaultMode::EveryOther, FaultMode::Delay,
                                        FaultMode::Split,      FaultMode::Refuse,     std::nullopt};
    static const QList<Fault> anchorFaults = {FaultMode::Overlong, FaultMode::CloseAfter, FaultMode::EveryOther,
                                              FaultMode::Delay,    FaultMode::Split,      std::nullopt};
    const QList<Fault> &choice = i == m_anchor ? anchorFaults : faults;
    const Fault kind = choice.at(rand(0, int(choice.size()) - 1));
    if (!kind) {
        // A drop in a protected span is skipped, not postponed: the device just waits for its next
        // turn.
        if (!isProtected(sign, now, now + 1000)) {
            m_floor->drop(i);
            m_jot(QStringLiteral("DROP %1").arg(i));
            ++m_drops;
        }
        m_until[i] = now + rand(3000, 10000);
        return;
    }
    // Kept apart from the drawn kind, because the cases below may replace the fault while keeping
    // the duration drawn for it.
    FaultMode fault = mode(*kind);
    QString note;
    int duration = 0;
    switch (*kind) {
    case FaultMode::Silent:
    case FaultMode::EveryOther:
        duration = rand(4000, 12000);
        break;
    case FaultMode::NoStx:
        // Each second of nostx ends a connection by silence; six such ends
        // make the worker give up until the next Connect.
        duration = rand(1000, 2500);
        break;
    case FaultMode::Overlong:
        duration = rand(3000, 8000);
        break;
    case FaultMode::CloseAfter:
        duration = rand(3000, 8000);
        // This fault can close a connection at any time while it lasts, so its whole span is
        // checked, plus the 2000 ms that closesConnections() also allows. With now = 100000 and a
        // duration of 5000, a protection beginning at 107000 still prevents it.
        if (isProtected(sign, now, now + duration + 2000))
            fault = mode(FaultMode::EveryOther);
        break;
    case FaultMode::Delay: {
        static const QList<int> any = {50, 200, 450, 700, 1200};
        static const QList<int> survived = {50, 200, 450};
        const QList<int> &ms = i == m_anchor ? survived : any;
        fault.ms = ms.at(rand(0, int(ms.size()) - 1));
        duration = rand(4000, 10000);
        break;
    }
    case FaultMode::Split: {
        static const QList<int> ms = {100, 300, 700};
        fault.ms = ms.at(rand(0, int(ms.size()) - 1));
        duration = rand(4000, 10000);
        break;
    }
    case FaultMode::Refuse:
        // Mostly short enough for the worker to get back; now and then so
        // long that it gives up until the next Connect.
        if (rand(0, 4) == 0) {
            // One refusal in five; the note is also what makes setMode() count it as long.
            duration = rand(15000, 25000);
            note = QStringLiteral("long");
        } else {
            duration = rand(2000, 4000);
        }
        // Unlike the check for CloseAfter, this one covers only the first second. The anchor
        // cannot end up silent here, as Refuse is not among its faults.
        if (isProtected(sign, now, now + 1000)) {
            fault = mode(FaultMode::Silent);
            note.clear();
        }
        break;
    case FaultMode::Normal:
        break;
    }
    setMode(i, fault, note);
    m_until[i] = now + duration;
}

void FaultRotation::setMode(int device, const FaultMode &mode, const QString &note)
{
    // Asking for the current mode leaves no journal line and no count, so allNormal() can be
    // called on devices that have no fault.
    if (m_mode[device].toString() == mode.toString())
        return;
    QString error;
    if (!m_floor->setMode(device, mode, &error)) {
        m_fail(
            QStringLiteral("device %1 could not switch to %2: %3").arg(m_floor->label(device), mode.toString(), error));
        return;
    }
    // Reached only once the floor has accepted the mode, so a refused switch is neither journaled
    // nor counted.
    m_mode[device] = mode;
    m_jot(QStringLiteral("MODE %1 %2 %3").arg(device).arg(mode.toString(), note));
    if (mode.kind != FaultMode::Normal)
        ++m_count[mode.kind];
    if (!note.isEmpty())
        ++m_longRefusals;
}

QString FaultRotation::summary() const
{
    QStringList counts;
    // Refuse has to stay last, because the number of long refusals is appended to the last entry.
    // Kinds that never occurred show as 0.
    for (const auto &[kind, name] :
         std::initializer_list<std::pair<FaultMode::Kind, const char *>>{{FaultMode::Silent, "silent"},
                                                                         {FaultMode::NoStx, "nostx"},
                                                                         {FaultMode::Overlong, "overlong"},
                                                                         {FaultMode::CloseAfter, "closeafter"},
                                                                         {FaultMode::EveryOther, "everyother"},
                                                                         {FaultMode::Delay, "delay"},
                                                                         {FaultMode::Split, "split"},
                                                                         {FaultMode::Refuse, "refuse"}}) {
        counts << QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(m_count.value(kind));
    }
    counts.last() += QStringLiteral(" (%1 long)").arg(m_longRefusals);
    counts << QStringLiteral("drop %1").arg(m_drops);
    counts << QStringLiteral("silent phase %1").arg(m_silentPhases);
    return counts.join(QStringLiteral(", "));
}
