#include "ui/mainwindow.h"
#include "ui_mainwindow.h"

#include "link/linksupervisor.h"
#include "shift/shiftclock.h"
#include "model/configfile.h"
#include "model/errors.h"
#include "model/signnames.h"
#include "ui/errorreport.h"
#include "ui/formstate.h"
#include "ui/signconfigdialog.h"
#include "ui/signpanel.h"
#include "ui/floorviews.h"
#include "ui/reasonpicker.h"
#include "ui/walldisplay.h"
#include "ui/windowfit.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QScopeGuard>
#include <QScreen>
#include <QSessionManager>
#include <QShortcut>
#include <QTimer>

namespace {

// Ticks from a close request while connected to the window's close.
constexpr int CloseTicks = 4;

} // namespace

// ---------------------------------------------------------------- window

MainWindow::MainWindow(SignTable &signs, LinkSupervisor &supervisor, ShiftClock &shiftClock, DiskWriter &writer,
                       QWidget *parent)
    : QMainWindow(parent),
      ui(std::make_unique<Ui::MainWindow>()),
      m_signs(signs),
      m_supervisor(supervisor),
      m_shiftClock(shiftClock),
      m_tickTimer(new QTimer(this)),
      m_clock([] { return QDateTime::currentDateTime(); })
{
    ui->setupUi(this);
    // Smaller than the design, the window scrolls; only a small screen
    // makes it so. The form stays the window's first child with controls.
    m_fit = new WindowFit(this);
    m_fit->fitToScreen();
    m_configDialog = std::make_unique<SignConfigDialog>(m_signs, this);
    setWindowTitle(QStringLiteral("Pilvo " PILVO_VERSION));
    // Labels grow to their text, as the design font's labels size
    // themselves, so that a substitute font does not clip them.
    for (QLabel *label : ui->centralwidget->findChildren<QLabel *>())
        label->resize(label->size().expandedTo(label->sizeHint()));
    m_status = new StatusPanels(ui->mainStatusBar);
    m_messages = new MessageList(
        ui->messageList, [this] { return m_clock(); }, writer);
    // The last line shown is the status too.
    connect(m_messages, &MessageList::lineShown, this,
            [this](const QString &line) { setStatusText(QStringLiteral("Last Status:") + line); });
    m_signPanels = SignPanel::findAll(ui->centralwidget);
    ui->csvFileEdit->setFieldName(QStringLiteral("CSV file"));
    m_tickTimer->setObjectName(QStringLiteral("tickTimer"));
    m_tickTimer->setInterval(1000);
    m_notices = new FloorNotices(m_signs, m_supervisor, m_shiftClock, this);
    connect(m_notices, &FloorNotices::windowRequested, this, &MainWindow::bringToFront);
    connect(m_notices, &FloorNotices::notificationRaised, this, &MainWindow::notificationRaised);
    m_views = new FloorViews(this, m_signs, m_supervisor, [this](int sign) {
        // The title as its group shows it: a doubled ampersand there is one.
        const auto *box = static_cast<const QGroupBox *>(m_signPanels[sign]->parent());
        return QString(box->title()).replace(QStringLiteral("&&"), QStringLiteral("&"));
    });
    // Each line's state, and the journal's lines for stops and returns.
    m_watch = new FloorWatch(m_signs, m_supervisor, this);
    m_views->setLines(m_watch);
    connect(m_watch, &FloorWatch::messageAdded, this, &MainWindow::addMessage);
    connect(m_watch, &FloorWatch::lineWentDown, this,
            [this](const QString &text) { notify(QStringLiteral("Line down"), text); });
    // The stops, cut at each shift start once its line is written.
    m_stops = new FloorStops(writer, this);
    m_views->setStops(m_stops);
    connect(m_views, &FloorViews::reasonRequested, this, &MainWindow::openReasonPicker);
    connect(m_stops, &FloorStops::messageAdded, this, &MainWindow::addMessage);
    connect(&m_shiftClock, &ShiftClock::shiftLogged, this,
            [this](const ShiftEntry &entry) { m_stops->shiftStarted(entry.sign, entry.at); });
    wireControls();
    wireViews();
    m_tickTimer->start();
}

MainWindow::~MainWindow()
{
    m_configDialog.reset(); // the dialog goes first, then the window
    // A window never shown has no state of its own to keep.
    if (m_stateSaved || m_firstShowing != FirstShowing::Done)
        return;
    try {
        saveFormState();
    } catch (...) {
        ErrorReport::reportCurrentException();
    }
}

void MainWindow::wireControls()
{
    using ErrorReport::connectGuarded;
    for (const SignPanel *panel : m_signPanels) {
        QPushButton *reset = panel->resetButton();
        QPushButton *configure = panel->configureButton();
        connectGuarded(reset, &QPushButton::clicked, this, [this, reset] { resetSignClicked(reset); });
        connectGuarded(configure, &QPushButton::clicked, this, [this, configure] { configureSignClicked(configure); });
        if (QPushButton *reason = panel->reasonButton())
            connectGuarded(reason, &QPushButton::clicked, this,
                           [this, reason] { openReasonPicker(SignPanel::signOf(reason)); });
        for (int channel = 0; channel < 2; ++channel) {
            QPushButton *tryAgain = panel->tryAgainButton(channel);
            if (!tryAgain)
                continue;
            connectGuarded(tryAgain, &QPushButton::clicked, this,
                           [this, tryAgain, channel] { tryAgainClicked(SignPanel::signOf(tryAgain), channel); });
        }
    }
    connectGuarded(ui->connectButton, &QPushButton::clicked, this, [this] { connectClicked(); });
    connectGuarded(ui->disconnectButton, &QPushButton::clicked, this, [this] { disconnectClicked(); });
    connectGuarded(m_tickTimer, &QTimer::timeout, this, [this] { tick(); });
    connect(&m_supervisor, &LinkSupervisor::messageAdded, this, &MainWindow::addMessage);
    connect(&m_shiftClock, &ShiftClock::messageAdded, this, &MainWindow::addMessage);
    // The writer's answer: the floor's state, and the box of a line not written.
    connect(&m_shiftClock, &ShiftClock::shiftLogged, this, [this] { m_notices->showState(); });
    connect(&m_shiftClock, &ShiftClock::logFailed, this, [this](const std::exception_ptr &failure) {
        m_notices->showState();
        reportLogFailure(failure);
    });
    connect(&m_supervisor, &LinkSupervisor::connectedChanged, this, &MainWindow::updateControls);
    // The line tells at once, not with the next tick.
    connect(&m_supervisor, &LinkSupervisor::deviceGaveUp, this, &MainWindow::showStatusLines);
    connectGuarded(&m_supervisor, &LinkSupervisor::deviceGaveUp, this,
                   [this](int sign, int channel) { m_notices->deviceGaveUp(sign, channel); });
#ifndef QT_NO_SESSIONMANAGER
    // Log-off and shutdown ask the close query too; while connected it
    // refuses and the window closes itself when the countdown has run.
    connectGuarded(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &manager) {
        if (!mayClose())
            manager.cancel();
    });
#endif
}

void MainWindow::showTimes()
{
    showTimes(m_supervisor.snapshot());
}

void MainWindow::showTimes(const BoardSnapshot &readings)
{
    m_supervisor.takeReplies();
    const QDateTime now = m_clock();
    for (int b = 0; b < int(m_signPanels.size()); ++b) {
        m_signPanels[b]->showTimes(m_signs[b], readings.signs[b], m_supervisor.devicesOf(b), now);
        m_signPanels[b]->showLine(m_watch->status(b), m_watch->at());
        const std::optional<Stop> offered = m_stops->offeredStop(b, m_watch->at());
        m_signPanels[b]->showReason(offered ? &*offered : nullptr, m_watch->at());
    }
    m_views->showLargeDisplay(readings);
}

ReasonPicker *MainWindow::reasonPicker() const
{
    return m_picker.data();
}

void MainWindow::openReasonPicker(int sign)
{
    const QDateTime now = m_watch->at().isValid() ? m_watch->at() : m_clock();
    const std::optional<Stop> offered = m_stops->offeredStop(sign, now);
    if (!offered)
        return;
    if (m_picker) {
        m_picker->raise();
        m_picker->activateWindow();
        return;
    }
    WallDisplay *display = largeDisplay();
    QWidget *over = display && display->isVisible() ? static_cast<QWidget *>(display) : this;
    m_picker = new ReasonPicker(*offered, m_signs[sign].name, *m_stops->reasons(), over);
    m_picker->setAttribute(Qt::WA_DeleteOnClose);
    m_picker->setNow(now);
    // The picker keeps its stop's id: the reason goes to the stop it was
    // opened for, even where that stop ended, or another opened, meanwhile.
    connect(m_stops, &FloorStops::stopEnded, m_picker, &ReasonPicker::showEnded);
    connect(m_picker, &ReasonPicker::reasonChosen, this, [this, sign](const QString &stopId, const QString &reason) {
        m_stops->giveReason(sign, stopId, reason, m_clock());
        showTimes();
    });
    connect(m_tickTimer, &QTimer::timeout, m_picker, [this] { m_picker->setNow(m_clock()); });
    m_picker->open();
}

void MainWindow::showStatusLines()
{
    m_supervisor.takeReplies();
    const QDateTime now = m_clock();
    for (int b = 0; b < int(m_signPanels.size()); ++b)
        m_signPanels[b]->showStatusLines(m_supervisor.devicesOf(b), now,
                                         {m_supervisor.mayTryAgain(b, 0), m_supervisor.mayTryAgain(b, 1)});
}

void MainWindow::updateControls()
{
    const bool connected = m_supervisor.isConnected();
    ui->connectButton->setEnabled(!connected);
    ui->disconnectButton->setEnabled(connected);
    for (SignPanel *panel : m_signPanels)
        panel->setConnected(connected);
}

void MainWindow::addMessage(bool isError, const QString &text)
{
    Q_UNUSED(isError) // failures and notes are shown alike
    m_messages->add(text);
}

void MainWindow::bringToFront()
{
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void MainWindow::reportLogFailure(const std::exception_ptr &failure)
{
    if (m_logBoxOpen)
        return;
    m_logBoxOpen = true;
    const auto closed = qScopeGuard([this] { m_logBoxOpen = false; });
    ErrorReport::reportException(failure);
}

QString MainWindow::csvFileName() const
{
    return ui->csvFileEdit->FileName();
}

// ---------------------------------------------------------------- buttons

void MainWindow::connectClicked()
{
    m_supervisor.connectDevices();
}

void MainWindow::disconnectClicked()
{
    m_supervisor.disconnectDevices();
}

void MainWindow::resetSignClicked(QObject *button)
{
    m_shiftClock.resetNow(SignPanel::signOf(button), csvFileName(), m_supervisor.snapshot());
}

void MainWindow::configureSignClicked(QObject *button)
{
    m_configDialog->editSign(SignPanel::signOf(button));
    showTimes(); // with the group's title
    // Written however the dialog ended. Names a failed save left out stay
    // in the table, and go with the next save.
    saveConfig(m_signs);
    saveSignNames(m_signs);
}

void MainWindow::tryAgainClicked(int sign, int channel)
{
    m_supervisor.tryAgain(sign, channel);
    showStatusLines();
}

// ---------------------------------------------------------------- clock

bool MainWindow::mayClose()
{
    if (m_closeCountdown > 0)
        return false;
    if (m_supervisor.isConnected()) {
        // The workers get the countdown's ticks to finish.
        m_supervisor.disconnectDevices();
        m_closeCountdown = CloseTicks;
        return false;
    }
    return true;
}

bool MainWindow::countdownStep()
{
    if (m_closeCountdown <= 0)
        return false;
    if (--m_closeCountdown == 0)
        close(); // asks mayClose again, which may start over
    return true;
}

void MainWindow::tick()
{
    if (countdownStep())
        return;
    // One snapshot serves the times, the line states and the shift starts
    // alike.
    const BoardSnapshot readings = m_supervisor.snapshot();
    m_supervisor.takeReplies(); // the devices live as their replies left them
    m_watch->update(m_clock(), readings);
    for (int b = 0; b < int(m_signPanels.size()); ++b)
        m_stops->update(b, m_watch->at(), m_watch->status(b));
    showTimes(readings);
    showStatusLines();

    // One reading serves the clock text and the shift starts alike.
    const QDateTime at = m_clock();
    const QTime now = at.time();
    m_status->showTime(now);

    const bool connected = m_supervisor.isConnected();
    m_shiftClock.watchMissed(at, connected);
    if (connected)
        m_shiftClock.check(now, csvFileName(), readings);
    m_notices->setLinesDown(m_watch->linesDown());
    m_notices->showState();
}

// ---------------------------------------------------------------- events

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    // Qt gives default buttons to dialogs only. As there, Enter that no
    // control took goes to a focused push button, otherwise to connectButton.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool plain = !event->modifiers()
                    || (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    if (enter && plain) {
        auto *focused = qobject_cast<QPushButton *>(focusWidget());
        QPushButton *button = focused ? focused : ui->connectButton;
        if (button->isVisible() && button->isEnabled()) {
            button->click();
            event->accept();
            return;
        }
    }
    QMainWindow::keyPressEvent(event);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_firstShowing != FirstShowing::NotYet)
        return;
    m_firstShowing = FirstShowing::Running;
    // Now that the frame is known.
    m_fit->fitToScreen();
    centreOnDesktop();
    try {
        restoreFormState();
    } catch (...) {
        ErrorReport::reportCurrentException();
    }
    m_firstShowing = FirstShowing::Done;
    // Once the window is on the screen.
    if (m_closeWaiting)
        QMetaObject::invokeMethod(this, &MainWindow::close, Qt::QueuedConnection);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_firstShowing != FirstShowing::Done) {
        m_closeWaiting = true;
        event->ignore();
        return;
    }
    // A query that fails keeps the window open.
    bool canClose = false;
    ErrorReport::guard([&] { canClose = mayClose(); });
    if (!canClose) {
        event->ignore();
        return;
    }
    // The views go with the window, not with the program's end.
    m_views->closeAll();
    // Saved once here; a failure is reported and the window closes anyway.
    m_stateSaved = true;
    try {
        saveFormState();
    } catch (...) {
        ErrorReport::reportCurrentException();
    }
    event->accept();
}

// ---------------------------------------------------------------- views

void MainWindow::wireViews()
{
    using ErrorReport::connectGuarded;
    connectGuarded(ui->largeDisplayButton, &QPushButton::clicked, this, [this] { openLargeDisplay(); });
    // F11 leaves the display too, where the window's shortcut gets the key
    // before the display does (on Windows, while the display is not yet
    // the active window).
    connectGuarded(new QShortcut(Qt::Key_F11, this), &QShortcut::activated, this,
                   [this] { m_views->toggleLargeDisplay(); });
    connect(ui->historyButton, &QPushButton::clicked, this, &MainWindow::historyRequested);
    connect(new QShortcut(Qt::Key_F2, this), &QShortcut::activated, this, &MainWindow::historyRequested);
    connectGuarded(this, &MainWindow::historyRequested, this, [this] { openHistory(); });
}

void MainWindow::openHistory()
{
    m_views->openHistory(csvFileName());
}

void MainWindow::fitToArea(const QRect &available)
{
    m_fit->fitTo(available);
}

// ---------------------------------------------------------------- window state

void MainWindow::centreOnDesktop()
{
    QRect r(QPoint(), size());
    r.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
    setGeometry(r);
}

void MainWindow::restoreFormState()
{
    const FormState::Restored restored = FormState::restore();
    FormState::place(this, restored);
    if (restored.fileName)
        ui->csvFileEdit->setFileName(*restored.fileName);
}

void MainWindow::saveFormState()
{
    FormState::save(this, csvFileName());
}
