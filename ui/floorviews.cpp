/*
 * Creates the side windows on first request and feeds the large display with the signs' readings.
 * A snapshot reaches the display through showLargeDisplay(), which adds the device states from the
 * supervisor and, where setLines() and setStops() have been called, the line states and reason
 * offers. The history window gets its names and log file anew at each opening.
 */
#include "ui/floorviews.h"

#include "link/linksupervisor.h"
#include "ui/floorstops.h"
#include "ui/floorwatch.h"
#include "ui/historywindow.h"
#include "ui/walldisplay.h"

#include <QWidget>

FloorViews::FloorViews(QWidget *owner, const SignTable &signs, LinkSupervisor &supervisor, TitleOf titleOf)
    : QObject(owner), m_owner(owner), m_signs(signs), m_supervisor(supervisor), m_titleOf(std::move(titleOf))
{
}

void FloorViews::openLargeDisplay()
{
    // Made and connected once; connecting at each opening would repeat the signals.
    if (!m_largeDisplay) {
        m_largeDisplay = new WallDisplay(m_owner);
        connect(m_largeDisplay, &WallDisplay::reasonRequested, this, &FloorViews::reasonRequested);
        connect(m_largeDisplay, &WallDisplay::closed, this, [this] {
            if (m_owner->isVisible())
                m_owner->activateWindow();
        });
    }
    // Opened before it is filled, because showLargeDisplay() does nothing while the display is not
    // visible.
    m_largeDisplay->open(m_owner->screen());
    // Filled at once, not with the next tick.
    showLargeDisplay(m_supervisor.snapshot());
}

void FloorViews::toggleLargeDisplay()
{
    if (m_largeDisplay && m_largeDisplay->isVisible())
        m_largeDisplay->close();
    else
        openLargeDisplay();
}

void FloorViews::showLargeDisplay(const BoardSnapshot &readings)
{
    if (!m_largeDisplay || !m_largeDisplay->isVisible())
        return;
    for (int b = 0; b < int(m_signs.size()); ++b) {
        m_largeDisplay->showSign(b, m_titleOf(b), m_signs[b], readings.signs[b], m_supervisor.devicesOf(b));
        if (m_lines)
            m_largeDisplay->showLine(b, m_lines->status(b), m_lines->at());
        if (m_stops && m_lines) {
            // The offer is judged at the tick's own time, not the clock's, so that it agrees with
            // the line state shown beside it. That is why it needs the lines as well as the stops.
            const std::optional<Stop> offered = m_stops->offeredStop(b, m_lines->at());
            using Offer = WallDisplay::ReasonOffer;
            m_largeDisplay->showReasonOffer(b, !offered                    ? Offer::None
                                               : offered->reason.isEmpty() ? Offer::Asked
                                                                           : Offer::Change);
        }
    }
}

void FloorViews::openHistory(const QString &logFile)
{
    if (!m_history)
        m_history = new HistoryWindow(m_owner);
    // Slots beyond the table's size stay empty; the loop rests on the table having at most four
    // signs.
    std::array<QString, 4> names;
    for (int b = 0; b < int(m_signs.size()); ++b)
        names[b] = m_signs[b].name;
    m_history->setSignNames(names);
    m_history->setLogFile(logFile);
    m_history->show();
    m_history->raise();
    m_history->activateWindow();
}

void FloorViews::closeAll()
{
    if (m_largeDisplay)
        m_largeDisplay->close();
    if (m_history)
        m_history->close();
}
