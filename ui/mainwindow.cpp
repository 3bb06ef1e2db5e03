#include "ui/mainwindow.h"
#include "ui_mainwindow.h"

#include "link/signlink.h"
#include "model/globs_u.h"
#include "model/shiftlog.h"
#include "ui/signconfigdialog.h"
#include "ui/errorreport.h"
#include "ui/formstate.h"
#include "ui/signpanel.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QScopeGuard>
#include <QScreen>
#include <QSessionManager>
#include <QTimer>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>


namespace {

// Ticks from a close request while connected to the window's close.
constexpr int CloseTicks = 4;
// Status texts are kept as short strings of this length.
constexpr int StatusLength = 30;
// The status bar's first panel, in pixels.
constexpr int StatusPanelWidth = 300;

bool isSign(int b)
{
    return b >= 0 && b < int(std::tuple_size_v<SignTable>);
}

bool isSlot(int b, int s2)
{
    return isSign(b) && (s2 == 0 || s2 == 1);
}

} // namespace

// ---------------------------------------------------------------- window

MainWindow::MainWindow(SignTable &signs, QWidget *parent)
    : QMainWindow(parent),
      ui(std::make_unique<Ui::MainWindow>()),
      m_signs(signs),
      m_tickTimer(new QTimer(this)),
      m_clock([] { return QDateTime::currentDateTime(); }),
      m_workerFactory(&DeviceWorker::CreateCon)
{
    ui->setupUi(this);
    m_configDialog = std::make_unique<SignConfigDialog>(m_signs, this);
    setWindowTitle(QStringLiteral("Pilvo " PILVO_VERSION));
    // Smaller, the window would hide whole signs.
    setMinimumSize(size());
    // Labels grow to their text, as the design font's labels size
    // themselves, so that a substitute font does not clip them.
    for (QLabel *label : ui->centralwidget->findChildren<QLabel *>())
        label->resize(label->size().expandedTo(label->sizeHint()));
    setUpStatusBar();
    findSignControls();
    m_tickTimer->setObjectName(QStringLiteral("tickTimer"));
    m_tickTimer->setInterval(1000);
    wireControls();
    m_tickTimer->start();

    // An error in the creation handler is reported before the window shows;
    // the window still appears and the rest of the handler is skipped.
    try {
        loadConfiguration();
    } catch (...) {
        ErrorReport::reportCurrentException();
    }
}

MainWindow::~MainWindow()
{
    // First of all: no worker may reach this window any more.
    m_gate->close();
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

void MainWindow::setUpStatusBar()
{
    for (int i = 0; i < 2; ++i) {
        m_statusPanels[i] = new QLabel(ui->mainStatusBar);
        m_statusPanels[i]->setObjectName(QStringLiteral("statusPanel%1").arg(i));
    }
    m_statusPanels[0]->setFixedWidth(StatusPanelWidth);
    // A long text must not widen the window.
    m_statusPanels[1]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ui->mainStatusBar->addWidget(m_statusPanels[0]);
    ui->mainStatusBar->addWidget(m_statusPanels[1], 1);
    // The status bar keeps the system's font, not the window's.
    ui->mainStatusBar->setFont(QApplication::font(ui->mainStatusBar));
}

void MainWindow::findSignControls()
{
    m_signPanels = SignPanel::findAll(ui->centralwidget);
}

void MainWindow::wireControls()
{
    using ErrorReport::connectGuarded;
    for (const SignPanel *panel : m_signPanels) {
        QPushButton *reset = panel->resetButton();
        QPushButton *configure = panel->configureButton();
        connectGuarded(reset, &QPushButton::clicked, this, [this, reset] { resetSignClicked(reset); });
        connectGuarded(configure, &QPushButton::clicked, this, [this, configure] { configureSignClicked(configure); });
    }
    connectGuarded(ui->connectButton, &QPushButton::clicked, this, [this] { connectClicked(); });
    connectGuarded(ui->disconnectButton, &QPushButton::clicked, this, [this] { disconnectClicked(); });
    connectGuarded(m_tickTimer, &QTimer::timeout, this, [this] { tick(); });
#ifndef QT_NO_SESSIONMANAGER
    // Log-off and shutdown ask the close query too; while connected it
    // refuses and the window closes itself when the countdown has run.
    connectGuarded(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &manager) {
        if (!mayClose())
            manager.cancel();
    });
#endif
}

void MainWindow::loadConfiguration()
{
    LoadConfig(m_signs);
    showTimes();
    updateControls();
}

void MainWindow::showTimes()
{
    takeReplies();
    const QDateTime now = m_clock();
    for (int b = 0; b < int(m_signPanels.size()); ++b)
        m_signPanels[b]->showTimes(m_signs[b], devicesOf(b), now);
}

void MainWindow::showStatusLines()
{
    takeReplies();
    const QDateTime now = m_clock();
    for (int b = 0; b < int(m_signPanels.size()); ++b)
        m_signPanels[b]->showStatusLines(devicesOf(b), now);
}

SignPanel::Devices MainWindow::devicesOf(int b) const
{
    return SignPanel::Devices(&m_devices[b * 2], 2);
}

void MainWindow::takeReply(int s)
{
    if (m_replied[s].exchange(false, std::memory_order_acquire))
        m_devices[s].replied();
}

void MainWindow::takeReplies()
{
    for (int s = 0; s < SlotCount; ++s)
        takeReply(s);
}

void MainWindow::updateControls()
{
    ui->connectButton->setEnabled(!m_connected);
    ui->disconnectButton->setEnabled(m_connected);
    for (SignPanel *panel : m_signPanels)
        panel->setConnected(m_connected);
}

void MainWindow::addMessage(bool IsError, const QString &e)
{
    Q_UNUSED(IsError) // failures and notes are shown alike
    ui->messageList->addItem(e);
    setStatusText(QStringLiteral("Last Status:") + e);
}

void MainWindow::setStatusText(const QString &s)
{
    // A message longer than the panel ends in "..."; the tooltip has it all.
    m_statusText = s;
    QLabel *panel = m_statusPanels[0];
    panel->setText(panel->fontMetrics().elidedText(s, Qt::ElideRight, StatusPanelWidth));
    panel->setToolTip(s);
}

QString MainWindow::statusPanelText(int panel) const
{
    if (panel == 0)
        return m_statusText;
    return panel == 1 ? m_statusPanels[1]->text() : QString();
}

// ---------------------------------------------------------------- connection

void MainWindow::connectClicked()
{
    connectDevices();
}

void MainWindow::disconnectClicked()
{
    disconnectDevices();
}

void MainWindow::setWorkerFactory(WorkerFactory factory)
{
    m_workerFactory = std::move(factory);
}

void MainWindow::connectDevices()
{
    // A slot whose old worker has not been reported finished is skipped. A
    // worker that cannot be made ends the handler here; those started so
    // far keep running.
    for (int s = 0; s < SlotCount; ++s) {
        const QString address = m_signs[s / 2].config.address(s % 2);
        if (m_slotActive[s] || address.isEmpty())
            continue;
        m_slotWorkers[s] = m_workerFactory(s / 2, s % 2, address, m_gate);
        m_slotActive[s] = true;
        takeReply(s); // one left by the slot's last worker is not this one's
        m_devices[s].start();
    }
    addMessage(false, QStringLiteral("Connecting to Scoreboards"));
    m_connected = true;
    updateControls();
}

void MainWindow::disconnectDevices()
{
    m_connected = false;
    // Only asks; each slot is released by its worker's finish notice. A
    // worker that has already deleted itself is null here, and one that has
    // finished but not yet gone takes the request as a no-op.
    for (int s = 0; s < SlotCount; ++s) {
        if (m_slotActive[s] && m_slotWorkers[s])
            m_slotWorkers[s]->requestInterruption();
    }
    addMessage(false, QStringLiteral("Disconnected."));
    updateControls();
}

void MainWindow::ThreadDone(int slot)
{
    // Dispatched by the gate from the event loop: report here.
    ErrorReport::guard([&] {
        if (slot >= 0 && slot < SlotCount) {
            m_slotActive[slot] = false;
            m_slotWorkers[slot] = nullptr;
        }
        const bool anyActive = std::find(m_slotActive.begin(), m_slotActive.end(), true) != m_slotActive.end();
        if (!anyActive && m_connected)
            disconnectDevices();
    });
}

// The next three run on a worker's thread, under sign b's part of the table
// lock.
bool MainWindow::takeReset(int b, int s2)
{
    if (!isSign(b) || s2 < 0 || s2 > 1)
        return false;
    return std::exchange(m_signs[b].devices[s2].resetPending, false);
}

void MainWindow::giveBackReset(int b, int s2)
{
    if (isSign(b) && s2 >= 0 && s2 <= 1)
        m_signs[b].devices[s2].resetPending = true;
}

void MainWindow::ReplyReceived(int b, const QString &r)
{
    if (!isSign(b))
        return;
    const SignLink::DecodedReport report = SignLink::DecodeReplyReport(r);
    if (report.storable()) {
        m_signs[b].devices[report.channel].seconds = report.seconds;
        m_replied[b * 2 + report.channel].store(true, std::memory_order_release);
    }
}

void MainWindow::SetSBStatus(int b, int l, const QString &s)
{
    if (!isSign(b))
        return;
    // Both channels of a sign write the same two texts; the last one wins.
    DeviceReading &d = m_signs[b].devices[0];
    (l == 1 ? d.Status1 : d.Status2) = cutTo(s, StatusLength);
}

void MainWindow::SetDeviceStatus(int b, int s2, int l, const QString &s)
{
    SetSBStatus(b, l, s);
    if (!isSlot(b, s2))
        return;
    // Each device keeps its own, beside the sign's shared texts above.
    // The worker's replies came before this text.
    takeReply(b * 2 + s2);
    DeviceState &device = m_devices[b * 2 + s2];
    if (l == 1)
        device.setAddress(cutTo(s, StatusLength));
    else
        device.setPhase(cutTo(s, StatusLength), m_clock());
}

void MainWindow::DeviceFailed(int b, int s2, const QString &reason)
{
    if (!isSlot(b, s2))
        return;
    takeReply(b * 2 + s2);
    m_devices[b * 2 + s2].setFailure(reason, m_clock());
}

bool MainWindow::mayClose()
{
    if (m_closeCountdown > 0)
        return false;
    if (m_connected) {
        // The workers get the countdown's ticks to finish.
        disconnectDevices();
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

// ---------------------------------------------------------------- shift clock

void MainWindow::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void MainWindow::tick()
{
    if (countdownStep())
        return;
    // The rest of the tick sees the workers' values as they are now. The
    // countdown stays outside: the close it issues may show an error box.
    const auto table = m_gate->lockTable();
    showTimes();
    showStatusLines();

    // One reading serves the clock text and the detection alike.
    const QTime now = m_clock().time();
    const int h = now.hour();
    const int m = now.minute();
    m_statusPanels[1]->setText(QString::asprintf("%d:%2.2d:%2.2d", h, m, now.second()));

    if (!m_connected)
        return;

    // No second tick may start while the signs are examined, and the clock
    // runs on even when an event fails.
    m_tickTimer->stop();
    const auto restart = qScopeGuard([this] { m_tickTimer->start(); });

    const int hm = h * 60 + m;
    for (int i = 0; i < int(m_signs.size()); ++i) {
        DeviceReading &d = m_signs[i].devices[0];
        if (!d.shiftLatched) {
            // Taken before the event: one whose log line fails is latched
            // for the rest of its minute all the same, and not raised again.
            d.lastMinute = m;
            if (m_signs[i].startsAt(hm))
                startShift(i, hm);
        } else if (d.lastMinute != m) {
            // Released; the start times are compared again from the next tick.
            d.shiftLatched = false;
        }
    }
}

void MainWindow::startShift(int b, int t)
{
    Q_UNUSED(t)
    addMessage(false, QStringLiteral("Reset Event for SB#") + QString::number(b));
    m_signs[b].devices[0].shiftLatched = true;
    // The line records the times from before the reset; when it cannot be
    // written no reset is requested.
    logShift(b);
    m_signs[b].requestReset();
}

void MainWindow::resetSignClicked(QObject *button)
{
    const auto table = m_gate->lockTable();
    startShift(SignPanel::signOf(button), 0);
}

void MainWindow::configureSignClicked(QObject *button)
{
    m_configDialog->editSign(SignPanel::signOf(button));
    // Written however the dialog ended.
    SaveConfig(m_signs);
}

void MainWindow::logShift(int i)
{
    ShiftLog::append(ui->csvFileEdit->FileName(), ShiftLog::line(i, m_signs[i], m_clock()));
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
    // Saved once here; a failure is reported and the window closes anyway.
    m_stateSaved = true;
    try {
        saveFormState();
    } catch (...) {
        ErrorReport::reportCurrentException();
    }
    event->accept();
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
    FormState::save(this, ui->csvFileEdit->FileName());
}
