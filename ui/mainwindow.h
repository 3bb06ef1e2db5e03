#pragma once

#include "link/deviceworker.h"
#include "ui/devicestate.h"
#include "ui/signpanel.h"

#include <QDateTime>
#include <QMainWindow>
#include <QPointer>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QTimer;
class SignConfigDialog;

namespace Ui {
class MainWindow;
}

// The monitor window: the four sign groups, the CSV file field, the message
// list, the status bar and the one-second clock with its shift detection.
// It also supervises the connection workers, one per connection slot
// (sign * 2 + channel), and serves their hand-offs.
class MainWindow : public QMainWindow, public ConnectionHost
{
    Q_OBJECT

public:
    explicit MainWindow(SignTable &signs, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Display. Each sign's controls are found once, when the window is made
    // (see SignPanel).
    void showTimes();
    void updateControls();
    void addMessage(bool IsError, const QString &e) override;
    void setStatusText(const QString &s);
    QString statusPanelText(int panel) const;

    // Connection.
    void connectClicked();
    void disconnectClicked();
    void connectDevices();
    void disconnectDevices();
    bool isConnected() const { return m_connected; }
    // Whether a request to close the window may go ahead.
    bool mayClose();

    // The workers' calls: these three on a worker's thread under sign b's
    // part of the table lock, touching sign b's values alone,
    bool takeReset(int b, int s2) override;
    void giveBackReset(int b, int s2) override;
    void ReplyReceived(int b, const QString &r) override;
    // and these on the main thread.
    void SetSBStatus(int b, int l, const QString &s) override;
    void SetDeviceStatus(int b, int s2, int l, const QString &s) override;
    void DeviceFailed(int b, int s2, const QString &reason) override;
    void ThreadDone(int slot) override;

    // Held by the tick and "Reset Now" (startShift wants it held):
    // while it is, the workers' values in the sign table stay as they are.
    [[nodiscard]] TableLock lockTable() { return m_gate->lockTable(); }

    static constexpr int SlotCount = 8;
    const std::array<bool, SlotCount> &slotActive() const { return m_slotActive; }
    const std::array<QPointer<DeviceWorker>, SlotCount> &slotThreads() const { return m_slotWorkers; }
    int closeCountdown() const { return m_closeCountdown; }

    // How connectDevices makes a worker; tests put failures in here.
    using WorkerFactory = std::function<DeviceWorker *(int s, int s2, const QString &i,
                                                     const std::shared_ptr<WorkerGate> &gate)>;
    void setWorkerFactory(WorkerFactory factory);

    // Shift clock, reset events and the shift log.
    void tick();
    void startShift(int b, int t);
    void resetSignClicked(QObject *button); // the four "Reset Now" buttons
    void configureSignClicked(QObject *button); // the four "Configure..." buttons
    void logShift(int i);

    // Where the clock and the log read local time; tests set a fixed one.
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock);

    // The sign configuration dialog, one for every sign.
    SignConfigDialog &configDialog() const { return *m_configDialog; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void loadConfiguration();
    // The close countdown; true when the tick ends there.
    bool countdownStep();
    // The state of each device, one line each under its sign's buttons.
    void showStatusLines();
    void findSignControls();
    // The two entries of m_devices that are sign b's.
    SignPanel::Devices devicesOf(int b) const;
    void wireControls();
    void setUpStatusBar();
    void centreOnDesktop();
    void restoreFormState();
    void saveFormState();

    std::unique_ptr<Ui::MainWindow> ui;
    SignTable &m_signs;
    bool m_connected = false;
    std::unique_ptr<SignConfigDialog> m_configDialog;
    std::array<SignPanel *, 4> m_signPanels{}; // children of their group boxes
    QTimer *m_tickTimer;
    QLabel *m_statusPanels[2];
    QString m_statusText; // panel 0 in full
    Clock m_clock;
    WorkerFactory m_workerFactory;
    // The first showing restores the stored state. A close request that
    // comes before it is through waits for it: closing inside it would save
    // the design state and leave the window on the screen.
    enum class FirstShowing { NotYet, Running, Done };
    FirstShowing m_firstShowing = FirstShowing::NotYet;
    bool m_closeWaiting = false;
    bool m_stateSaved = false;

    // Slot s has a worker whose finish notice has not been handled yet.
    std::array<bool, SlotCount> m_slotActive{};
    // The worker of an active slot; null once it has deleted itself.
    std::array<QPointer<DeviceWorker>, SlotCount> m_slotWorkers;
    // Ticks left before the window closes itself; 0 when no close is pending.
    int m_closeCountdown = 0;
    // Per slot, what its workers have told of the device. Main thread only.
    std::array<DeviceState, SlotCount> m_devices;
    // Set by ReplyReceived on the worker's thread, taken into m_devices on
    // the main thread before the device's state is read or changed there.
    std::array<std::atomic<bool>, SlotCount> m_replied{};
    void takeReply(int s);
    void takeReplies();

    std::shared_ptr<WorkerGate> m_gate = WorkerGate::open(this);
};

