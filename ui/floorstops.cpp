/*
 * Feeds each tick's line state to the sign's tracker and keeps what the tracker reports as ended,
 * in the order of ending. ended() is the one way into that list, for stops that finish in update()
 * as for those cut in shiftStarted(), and it also writes the record and raises stopEnded.
 * offeredStop() and giveReason() then work on the tracker's open stop and this list. A sign
 * outside 0 to 3 makes at() throw.
 */
#include "ui/floorstops.h"

#include "model/diskwriter.h"
#include "model/linestate.h"
#include "model/stopstore.h"

#include <QDir>

namespace {

constexpr size_t MaxRecentStops = 500;

} // namespace

FloorStops::FloorStops(DiskWriter &writer, QObject *parent)
    : QObject(parent),
      m_writer(writer),
      m_storeFile(QDir::current().absoluteFilePath(QString::fromLatin1(StopStore::DefaultFileName)))
{
    connect(&m_writer, &DiskWriter::stopRecordFailed, this, &FloorStops::storeFailed);
    connect(&m_writer, &DiskWriter::stopRecordWritten, this, [this](const StopJob &job) {
        // Records of another store file say nothing about this one, so they do not clear the
        // failure.
        if (job.storeFile == m_storeFile)
            m_failing = false;
    });
}

void FloorStops::setReasons(const std::optional<StopReasons> &list)
{
    m_reasons = list;
    // Without a list, or with one that names no threshold, the trackers go back to the default.
    const int seconds = list && list->shortStopSeconds ? *list->shortStopSeconds : StopTracker::DefaultShortStopSeconds;
    for (StopTracker &tracker : m_trackers)
        tracker.setShortStopSeconds(seconds);
}

void FloorStops::update(int sign, const QDateTime &now, const LineStatus &line)
{
    StopTracker &tracker = m_trackers.at(size_t(sign));
    // An unknown state is not passed on as running, which would end an open stop on mere silence.
    if (line.state == LineState::Unknown)
        tracker.silent();
    else
        ended(sign, tracker.update(now, line.state == LineState::Down, line.downSince));
}

void FloorStops::shiftStarted(int sign, const QDateTime &at)
{
    // The part cut off here joins the list before the sweep below, which drops stops that ended
    // before the shift start. With a start at 14:00:00, a stop ended at 13:59:59 goes and one
    // ended at 14:00:00 stays, as giveReason() needs to find it.
    ended(sign, m_trackers.at(size_t(sign)).shiftStarted(at));
    m_shiftStart.at(size_t(sign)) = at;
    std::erase_if(m_ended.at(size_t(sign)), [&at](const Stop &stop) { return stop.end < at; });
}

std::optional<Stop> FloorStops::offeredStop(int sign, const QDateTime &now) const
{
    if (!m_reasons || m_reasons->reasons.empty())
        return std::nullopt;
    const StopTracker &tracker = m_trackers.at(size_t(sign));
    const std::optional<Stop> &open = tracker.openStop();
    // The threshold itself counts as long: with 60 seconds, an open stop is passed over at 59 and
    // offered at 60.
    const bool openLong = open && open->seconds(now) >= tracker.shortStopSeconds();
    if (openLong && open->reason.isEmpty())
        return open;
    const QDateTime &shiftStart = m_shiftStart.at(size_t(sign));
    const std::vector<Stop> &recent = m_ended.at(size_t(sign));
    const auto newest = [&](bool withReason) -> const Stop * {
        for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
            // Stops lie in order of time, so the search from the back can end at the first one
            // begun before the shift. Without a shift start the whole list is searched.
            if (shiftStart.isValid() && it->start < shiftStart)
                break; // the rest are older still
            // With withReason false this matches an empty reason, with true a given one.
            if (!it->isShort && it->reason.isEmpty() != withReason)
                return &*it;
        }
        return nullptr;
    };
    if (const Stop *lacking = newest(false))
        return *lacking;
    if (openLong)
        return open;
    if (const Stop *given = newest(true))
        return *given;
    return std::nullopt;
}

bool FloorStops::asksReason(int sign, const QDateTime &now) const
{
    const std::optional<Stop> offered = offeredStop(sign, now);
    return offered && offered->reason.isEmpty();
}

bool FloorStops::giveReason(int sign, const QString &stopId, const QString &reason, const QDateTime &at)
{
    StopTracker &tracker = m_trackers.at(size_t(sign));
    Stop given;
    if (tracker.openStop() && tracker.openStop()->id == stopId) {
        tracker.setOpenReason(reason);
        given = *tracker.openStop();
    } else {
        std::vector<Stop> &recent = m_ended.at(size_t(sign));
        const auto it = std::find_if(recent.begin(), recent.end(),
                                     [&stopId](const Stop &stop) { return stop.id == stopId; });
        // Those a shift old are gone from the list at the shift start.
        if (it == recent.end())
            return false;
        it->reason = reason;
        given = *it;
        // The part of a standstill cut at the shift start, its reason given
        // late (a picker open over the start): the rest, still open, takes
        // it too, as it would have at the cut, so it is not asked twice.
        const std::optional<Stop> &open = tracker.openStop();
        // The three times must be equal to the millisecond: a standstill cut at 14:00 has its
        // ended part's end, the open part's start and the shift start all there. A new stop that
        // began later keeps its own question.
        if (open && open->reason.isEmpty() && it->end == m_shiftStart.at(size_t(sign)) && open->start == it->end)
            tracker.setOpenReason(reason);
    }
    m_writer.writeStopRecord({given, at, m_storeFile});
    emit reasonGiven(given);
    return true;
}

void FloorStops::ended(int sign, const std::optional<Stop> &stop)
{
    if (!stop)
        return;
    std::vector<Stop> &recent = m_ended.at(size_t(sign));
    // A line that never has a shift start keeps its latest stops alone.
    if (recent.size() >= MaxRecentStops)
        recent.erase(recent.begin());
    // Added at the back, since offeredStop() reads the newest from there and the limit above drops
    // the oldest from the front.
    recent.push_back(*stop);
    m_writer.writeStopRecord({*stop, {}, m_storeFile});
    emit stopEnded(*stop);
}

void FloorStops::storeFailed(const StopJob &job, const QString &reason)
{
    if (job.storeFile != m_storeFile || m_failing)
        return;
    m_failing = true;
    emit messageAdded(true, reason);
}
