#pragma once

// The plant link over a monitor's parts: the settings read at start
// (pilvo-plant.ini, --broker), and, when they are good, each sign's state
// from the table and the device states, handed on when it has changed, at
// most once a second; each shift-log line once it is on the disk; each
// ended stop and each reason given at the line; each message as the
// journal has it. The link's own lines go into the message list, its state
// into the status bar. Settings that cannot be used say why in the list,
// and nothing is published. Made after the monitor, gone before it.

#include "link/plantlink.h"
#include "model/plantmessages.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <array>
#include <memory>
#include <optional>

class BrokerPanel;
class Monitor;

class PlantWiring : public QObject
{
    Q_OBJECT

public:
    // folder: the working folder, with pilvo-plant.ini and the outbox.
    PlantWiring(Monitor &monitor, const QString &folder, const std::optional<QString> &broker,
                const PlantTiming &timing = {});
    ~PlantWiring() override;

    // None when nothing is published.
    PlantLink *link() const { return m_link.get(); }
    // Each sign's state as it is now, signs 1 to 4.
    std::array<PlantSign, 4> snapshot() const;
    // Publishes each sign that has changed since its last message and
    // that has had none for a second; the timer's call.
    void publishChanges();

private:
    Monitor &m_monitor;
    std::unique_ptr<PlantLink> m_link;
    BrokerPanel *m_panel = nullptr;
    QTimer m_timer;
    std::array<std::optional<PlantSign>, 4> m_published;
    std::array<QElapsedTimer, 4> m_sentAt;
};
