#pragma once

// The views beside the main window: the large display of the live times
// for a screen on the wall, and the shift history read from the log. Each
// is made when first asked for, as a window of its own over the owner, and
// goes when the owner closes; neither changes the floor.

#include "model/boardsnapshot.h"
#include "model/signtable.h"

#include <QObject>

#include <array>
#include <functional>

class FloorStops;
class FloorWatch;
class HistoryWindow;
class LinkSupervisor;
class QWidget;
class WallDisplay;

class FloorViews : public QObject
{
    Q_OBJECT

public:
    // The title each sign has in the owner, as the large display shows it.
    using TitleOf = std::function<QString(int sign)>;

    FloorViews(QWidget *owner, const SignTable &signs, LinkSupervisor &supervisor, TitleOf titleOf);

    // Full screen on the owner's screen, filled at once; closed, it gives
    // the owner its focus back.
    void openLargeDisplay();
    // Closed where it shows, otherwise opened.
    void toggleLargeDisplay();
    // The signs' times, titles, device states and, once given, line states,
    // where the display shows.
    void showLargeDisplay(const BoardSnapshot &readings);
    void setLines(const FloorWatch *lines) { m_lines = lines; }
    // Whose offered stops the tiles offer "Reason?" for.
    void setStops(const FloorStops *stops) { m_stops = stops; }
    WallDisplay *largeDisplay() const { return m_largeDisplay; }

    // Shown and raised over the log named; the signs' names as they are now.
    void openHistory(const QString &logFile);
    HistoryWindow *history() const { return m_history; }

    void closeAll();

signals:
    // The large display asks for a reason for the sign's offered stop.
    void reasonRequested(int sign);

private:
    QWidget *m_owner;
    const SignTable &m_signs;
    LinkSupervisor &m_supervisor;
    TitleOf m_titleOf;
    const FloorWatch *m_lines = nullptr;
    const FloorStops *m_stops = nullptr;
    WallDisplay *m_largeDisplay = nullptr;
    HistoryWindow *m_history = nullptr;
};
