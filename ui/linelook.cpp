/*
 * Maps a line's state to a colour and a short text, keeping nothing between calls.
 */
#include "ui/linelook.h"

#include "link/floorevents.h"

QColor LineLook::colour(LineState state)
{
    switch (state) {
    case LineState::Running:
        return {0x1b, 0x7a, 0x2b};
    case LineState::Down:
        return {0xc0, 0x10, 0x10};
    case LineState::Stopped:
        return {0x1e, 0x5a, 0xc8};
    case LineState::Unknown:
        break;
    }
    // Unknown and any value outside the enum end here, so a valid colour is always returned.
    return {0x60, 0x60, 0x60};
}

QString LineLook::text(const LineStatus &status, const QDateTime &now)
{
    const QString word = lineStateName(status.state);
    if (status.state != LineState::Down)
        return word;
    // A snapshot for the given now: callers must ask again to refresh the duration.
    return word + u' ' + FloorEvents::durationText(status.downSeconds(now));
}
