#pragma once

// The monitor window: the four sign groups with their times and device
// lines, the CSV file field, the message list, the status bar and the
// one-second clock. It shows the sign table and a snapshot of the link
// supervisor's board, taken once a tick, forwards the clicks, and keeps its close countdown and its state
// between runs; the connections are the supervisor's and the shift starts
// the shift clock's. Every message of the list also goes to the event
// journal through the disk writer, and the list shows when it came (see
// MessageList); nothing here waits on the disk; the status
// bar has the last of them and the clock (see StatusPanels). Where the
// desktop has a tray, the floor's state and its notifications are shown
// there too (see FloorNotices). The form keeps its design size and fits the
// screen (see WindowFit); F11 or "Large Display" opens the signs' times on a
// large display, F2 or "History" (historyRequested) the shift history (see
// FloorViews).

#include "model/boardsnapshot.h"
#include "model/journal.h"
#include "model/signtable.h"
#include "ui/floornotices.h"
#include "ui/floorstops.h"
#include "ui/floorviews.h"
#include "ui/floorwatch.h"
#include "ui/messagelist.h"
#include "ui/signpanel.h"
#include "ui/statuspanels.h"
#include "ui/trayicon.h"

#include <QDateTime>
#include <QMainWindow>
#include <QPointer>

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

class DiskWriter;
class LinkSupervisor;
class QTimer;
class ReasonPicker;
class ShiftClock;
class SignConfigDialog;
class HistoryWindow;
class WallDisplay;
class WindowFit;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow(SignTable &signs, LinkSupervisor &supervisor, ShiftClock &shiftClock, DiskWriter &writer,
               QWidget *parent = nullptr);
    ~MainWindow() override;

    // Display. Each sign's controls are found once, when the window is made
    // (see SignPanel). The times from a snapshot taken now, or from the one
    // given.
    void showTimes();
    void showTimes(const BoardSnapshot &readings);
    void updateControls();
    // A line of the list, its moment in the tooltip, and of the journal.
    // The list follows the newest unless it has been scrolled back.
    void addMessage(bool isError, const QString &text);
    // A notification for someone who may not be watching: the tray's
    // balloon where there is one; always notificationRaised.
    void notify(const QString &title, const QString &text) { m_notices->notify(title, text); }
    // The floor's state as of the last tick.
    FloorState floorState() const { return m_notices->state(); }
    // The tray icon; null where the desktop had no tray.
    FloorTrayIcon *trayIcon() const { return m_notices->trayIcon(); }
    const EventJournal &journal() const { return m_messages->journal(); }
    // Up from the tray: shown, raised and activated.
    void bringToFront();
    void setStatusText(const QString &s) { m_status->setText(s); }
    QString statusPanelText(int panel) const { return m_status->text(panel); }

    // The buttons.
    void connectClicked();
    void disconnectClicked();
    void resetSignClicked(QObject *button);     // the four "Reset Now" buttons
    void configureSignClicked(QObject *button); // the four "Configure..." buttons
    // The button beside a device's status line, once its worker has given up.
    void tryAgainClicked(int sign, int channel);

    // Whether a request to close the window may go ahead; while connected
    // it disconnects and starts the countdown instead.
    bool mayClose();
    // Ticks left before the window closes itself; 0 when no close is pending.
    int closeCountdown() const { return m_closeCountdown; }

    // Each line's state as of the last tick.
    const LineStatus &lineStatus(int sign) const { return m_watch->status(sign); }

    // The lines' stops and their reasons, fed by the tick and the shift clock.
    FloorStops &floorStops() const { return *m_stops; }
    // The picker for the sign's offered stop (FloorStops::offeredStop), over
    // the large display where it asked, else over the window; one at a
    // time. Nothing where no stop is offered. The reason chosen goes to the
    // stop the picker was opened for.
    void openReasonPicker(int sign);
    ReasonPicker *reasonPicker() const;

    // Once a second: the close countdown, else the lines' states, the
    // times, the device lines, the clock text, the missed starts and, while
    // connected, the shift starts; then the floor's state.
    void tick();

    // Where the window reads local time; tests set a fixed one.
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // The sign configuration dialog, one for every sign.
    SignConfigDialog &configDialog() const { return *m_configDialog; }

    // The large display, full screen on the window's screen and refreshed by
    // the tick; closed, it gives the focus back to the window. Null until
    // first opened.
    void openLargeDisplay() { m_views->openLargeDisplay(); }
    WallDisplay *largeDisplay() const { return m_views->largeDisplay(); }
    // The shift history over the chosen CSV file, as F2 and "History" open it.
    void openHistory();
    HistoryWindow *history() const { return m_views->history(); }

    // The smallest size for a screen whose available area is this, the
    // window's size fitted to it (see WindowFit). The first showing and a
    // change of screen fit the window to its own screen.
    void fitToArea(const QRect &available);

signals:
    void notificationRaised(const QString &title, const QString &text);
    void historyRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // The close countdown; true when the tick ends there.
    bool countdownStep();
    // The state of each device, one line each under its sign's buttons.
    void showStatusLines();
    // The error box of a shift-log line that failed; none while one is
    // open: each failure has its line in the list already.
    void reportLogFailure(const std::exception_ptr &failure);
    QString csvFileName() const;
    void wireControls();
    void wireViews();
    void centreOnDesktop();
    void restoreFormState();
    void saveFormState();

    std::unique_ptr<Ui::MainWindow> ui;
    SignTable &m_signs;
    LinkSupervisor &m_supervisor;
    ShiftClock &m_shiftClock;
    std::unique_ptr<SignConfigDialog> m_configDialog;
    std::array<SignPanel *, 4> m_signPanels{}; // children of their group boxes
    WindowFit *m_fit;
    FloorViews *m_views; // a child
    QTimer *m_tickTimer;
    Clock m_clock;
    MessageList *m_messages; // a child of the list
    StatusPanels *m_status;  // a child of the status bar
    FloorNotices *m_notices; // a child
    FloorWatch *m_watch;     // a child
    FloorStops *m_stops;     // a child
    QPointer<ReasonPicker> m_picker;
    bool m_logBoxOpen = false;
    // The first showing restores the stored state. A close request that
    // comes before it is through waits for it: closing inside it would save
    // the design state and leave the window on the screen.
    enum class FirstShowing { NotYet, Running, Done };
    FirstShowing m_firstShowing = FirstShowing::NotYet;
    bool m_closeWaiting = false;
    bool m_stateSaved = false;
    int m_closeCountdown = 0;
};
