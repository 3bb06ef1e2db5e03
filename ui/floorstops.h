#pragma once

// FloorStops: the stops of the four lines, made at each tick from the
// lines' states (see StopTracker), cut at each sign's shift start, and the
// reasons given at the line. The ended stops and the reasons go to the stop
// store through the disk writer, so the window's thread never waits on the
// disk; a store that cannot be written says so once (messageAdded) until a
// record goes in again, and the floor runs on. The ended stops and the
// reasons given also go out as signals, for the plant link.
//
// The floor offers one stop of each sign for a reason (offeredStop): the
// open one once it asks, else the newest of this shift that ended without
// one, so that a jam cleared before anyone touched "Reason?" still gets
// its reason at the line; else, for a change, the open one or the newest
// ended that has one.
// Short stops ask for no reason and are never offered. A reason can be
// given or changed until the stop is a shift old: the open stop, or one
// that ended no earlier than the last shift start of its sign (of a sign
// that never has one, one of its latest 500).

#include "model/stop.h"
#include "model/stopreasons.h"
#include "model/stoptracker.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <array>
#include <optional>
#include <vector>

class DiskWriter;
struct LineStatus;
struct StopJob;

class FloorStops : public QObject
{
    Q_OBJECT

public:
    // The store is pilvo-stops.txt in the working folder as it is now.
    FloorStops(DiskWriter &writer, QObject *parent = nullptr);

    QString storeFile() const { return m_storeFile; }

    // The list loaded at start; none, and no reason is asked. Its
    // short-stop threshold applies to the stops that end from now on.
    void setReasons(const std::optional<StopReasons> &list);
    const std::optional<StopReasons> &reasons() const { return m_reasons; }

    // One tick's state of sign (0 to 3), seen at now.
    void update(int sign, const QDateTime &now, const LineStatus &line);
    // The sign's shift start or "Reset Now" at that moment.
    void shiftStarted(int sign, const QDateTime &at);

    const std::optional<Stop> &openStop(int sign) const { return m_trackers.at(size_t(sign)).openStop(); }
    // The stop the floor offers for a reason at now, for the sign's group,
    // its tile and the picker; none without a list with reasons. First the
    // open stop as long as the threshold and without a reason; else the
    // newest ended stop of this shift, not short, without a reason; else,
    // for a change, the open stop as long as the threshold, or the newest
    // ended stop of this shift, not short, with a reason. Of this shift:
    // begun no earlier than the sign's last shift start, so the part of a
    // stop cut there is the shift before's.
    std::optional<Stop> offeredStop(int sign, const QDateTime &now) const;
    // Whether a stop is offered and lacks a reason ("Reason?", not a change).
    bool asksReason(int sign, const QDateTime &now) const;
    // The reason for the stop of id of sign, open or ended, given at: kept
    // with the stop, a record to the store through the disk writer (for an
    // ended stop one that follows its own) and reasonGiven. The part of a
    // stop cut at the shift start passes its reason to the rest, still
    // open, where that has none. False, and nothing changed, where the stop
    // is unknown or a shift old.
    bool giveReason(int sign, const QString &stopId, const QString &reason, const QDateTime &at);

signals:
    void messageAdded(bool isError, const QString &text);
    void stopEnded(const Stop &stop);
    // The stop with the reason just given (still open, or ended).
    void reasonGiven(const Stop &stop);

private:
    void ended(int sign, const std::optional<Stop> &stop);
    void storeFailed(const StopJob &job, const QString &reason);

    DiskWriter &m_writer;
    QString m_storeFile;
    std::optional<StopReasons> m_reasons;
    std::array<StopTracker, 4> m_trackers{StopTracker(1), StopTracker(2), StopTracker(3), StopTracker(4)};
    std::array<QDateTime, 4> m_shiftStart;
    std::array<std::vector<Stop>, 4> m_ended; // since the sign's last shift start
    bool m_failing = false;
};
