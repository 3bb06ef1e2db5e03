#pragma once

// The monitor's connections: eight slots (sign * 2 + channel), each with
// one worker while connected; the gate they talk through; whether the
// monitor is connected; what each device has told of itself; and the
// device board with the live readings and owed resets, which it alone
// owns: others see its snapshots. It serves the workers' calls and tells
// the window what changed through its signals. A worker that ends without
// being asked to has given up; its device stays so until it is tried
// again, by the user (tryAgain) or, with a retry period, by the supervisor
// itself. Everything runs on the main thread, except the three board calls
// a worker makes (see ConnectionHost).

#include "link/deviceboard.h"
#include "link/devicestate.h"
#include "link/deviceworker.h"
#include "link/handoff.h"
#include "link/linktiming.h"
#include "model/signtable.h"
#include "shift/resetrequester.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <span>

class LinkSupervisor : public QObject, public ConnectionHost, public ResetRequester
{
    Q_OBJECT

public:
    static constexpr int SlotCount = 8;

    explicit LinkSupervisor(SignTable &signs, const LinkTiming &timing = {}, QObject *parent = nullptr);
    ~LinkSupervisor() override;

    bool isConnected() const { return m_connected; }

    // Starts a worker for each configured slot; a slot whose old worker has
    // not finished yet keeps it and gets none. Then connected. A worker that
    // cannot be made raises out of here, connected as before; those started
    // so far keep running.
    void connectDevices();
    // Not connected; asks every worker to stop, never waits. Each slot is
    // free once its worker has finished. When the last one finishes by
    // itself (it gave up), the supervisor disconnects, unless it has a
    // retry period.
    void disconnectDevices();
    // While connected, a fresh worker for a device whose worker gave up,
    // with a fresh count of attempts; the other slots go on undisturbed.
    // False, and nothing done, for any other device.
    bool tryAgain(int sign, int channel);
    bool mayTryAgain(int sign, int channel) const;
    // With a period, a device that gave up while connected is tried again
    // that long after, again and again, and the monitor stays connected
    // when every device has given up. None (the default): never by itself.
    void setRetryPeriod(std::optional<std::chrono::milliseconds> period);
    // From here on no worker reaches the supervisor; every worker is asked
    // to stop. Idempotent; the destructor does it too.
    void closeGate();

    // Every device's reading and owed reset at this moment.
    BoardSnapshot snapshot() const { return m_board.snapshot(); }
    // Both devices of the sign owe a reset (ResetRequester).
    void requestResets(int sign) override;

    // Takes the readings stored since the last look into the device states;
    // before the states are read.
    void takeReplies();
    // The states of sign's two devices, Elapsed first.
    std::span<const DeviceState, 2> devicesOf(int sign) const;

    const std::array<bool, SlotCount> &slotActive() const { return m_slotActive; }
    const std::array<QPointer<DeviceWorker>, SlotCount> &slotWorkers() const { return m_slotWorkers; }

    // How connectDevices makes a worker; tests put failures in here.
    using WorkerFactory =
        std::function<DeviceWorker *(int sign, int channel, const QString &address,
                                     const std::shared_ptr<WorkerGate> &gate, const LinkTiming &timing)>;
    void setWorkerFactory(WorkerFactory factory);
    // Where the device states' moments come from; tests set a fixed one.
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock);

    // The workers' calls (ConnectionHost). These three run on a worker's
    // thread and go to the board (see DeviceBoard for what they do).
    bool takeReset(int sign, int channel) override;
    void giveBackReset(int sign, int channel) override;
    void storeReading(int sign, int channel, std::optional<qint32> seconds) override;
    // These on the main thread.
    void setDeviceAddress(int sign, int channel, const QString &address) override;
    void setDevicePhase(int sign, int channel, DevicePhase phase) override;
    void deviceFailed(int sign, int channel, const DeviceFailure &failure) override;
    // Also the monitor's own messages; they all go out as messageAdded.
    void addMessage(bool isError, const QString &text) override;
    void workerFinished(int slot) override;
    // Out as handlerFailed, for the application's error report.
    void callFailed(const std::exception_ptr &error) override;

signals:
    void messageAdded(bool isError, const QString &text);
    // After every connect and disconnect.
    void connectedChanged(bool connected);
    // A device's worker gave up ("Connection Completely Failed for Sign #").
    void deviceGaveUp(int sign, int channel);
    // Serving what a worker told raised error (on the way out through a
    // handler of messageAdded, say); the worker went on.
    void handlerFailed(const std::exception_ptr &error);

private:
    void takeReply(int slot);
    void startWorker(int slot, const QString &address);
    void stopRetries();

    SignTable &m_signs;
    const LinkTiming m_timing;
    Clock m_clock;
    WorkerFactory m_workerFactory;
    bool m_connected = false;
    // Slot s has a worker that has not been reported finished yet.
    std::array<bool, SlotCount> m_slotActive{};
    // The worker of an active slot; null once it has deleted itself.
    std::array<QPointer<DeviceWorker>, SlotCount> m_slotWorkers;
    // The slot's worker has been asked to stop: its end is no giving up.
    std::array<bool, SlotCount> m_stopAsked{};
    std::optional<std::chrono::milliseconds> m_retryPeriod;
    // Per slot, single-shot: the next try of a device that gave up.
    std::array<QTimer *, SlotCount> m_retryTimers{};
    // Per slot, what its workers have told of the device. Main thread only.
    // The board's kinds of reply are taken into it before a device's state
    // is read or changed.
    std::array<DeviceState, SlotCount> m_devices;
    DeviceBoard m_board;

    std::shared_ptr<WorkerGate> m_gate;
};
