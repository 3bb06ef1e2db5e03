#pragma once

// The eight devices of four signs, played in the soak's own process on
// loopback, and what each of them saw of the monitor: connections and
// resets in memory for the rules, polls counted, and everything but the
// polls written to a record file as signsim would log it.

#include "device.h"
#include "rules.h"

#include <QFile>
#include <QHash>

#include <array>

class DeviceFloor : public QObject
{
public:
    explicit DeviceFloor(QObject *parent = nullptr);

    // Listens on free ports of 127.0.0.1; false with *error set otherwise.
    bool start(const QString &recordFile, QString *error);

    QString label(int device) const { return m_records.at(device).label; }
    const DeviceRecords &records() const { return m_records; }

    bool setMode(int device, const FaultMode &mode, QString *error);
    void drop(int device);

    int openConnections() const;
    // The open connections, "ADDR:PORT PEER" each.
    QStringList openList() const;
    int connectsSince(qint64 t) const;
    // Devices that connected at or after t and were polled since.
    int devicesPolledSince(qint64 t) const;
    qint64 polls() const;

private:
    void record(int device, Device::Event event, const QString &detail);
    void writeLine(int device, const QString &text);

    std::array<Device *, DeviceCount> m_devices{};
    DeviceRecords m_records;
    // Per device, the index of each open connection by its peer.
    std::array<QHash<QString, qsizetype>, DeviceCount> m_open;
    std::array<qint64, DeviceCount> m_polls{};
    std::array<qint64, DeviceCount> m_lastPoll{};
    std::array<FaultMode::Kind, DeviceCount> m_kind{};
    // An answer is in the record since the last connection or reset.
    std::array<bool, DeviceCount> m_answered{};
    QFile m_file;
};
