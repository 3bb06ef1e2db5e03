/*
 * Turns the events of the simulated devices into a record file and an in-memory history that the
 * const queries below read. start() must come first: it opens the file, then brings up the devices
 * one by one and routes their events into record(). There polls only update counters, while other
 * events are also written out. setMode() and drop() disturb a device and log that in the same
 * file, and the mode kept by setMode() decides which answers record() counts.
 */
#include "devicefloor.h"

#include <QDateTime>

#include <numeric>

namespace {

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

DeviceFloor::DeviceFloor(QObject *parent) : QObject(parent) {}

bool DeviceFloor::start(const QString &recordFile, QString *error)
{
    m_file.setFileName(recordFile);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot write %1").arg(recordFile);
        return false;
    }
    for (int i = 0; i < DeviceCount; ++i) {
        DeviceOptions options;
        options.address = QHostAddress(QHostAddress::LocalHost);
        // Times the soak tells apart at a glance: 1:00:00, 2:01:01, ...
        options.startSeconds = (i + 1) * 3600 + i * 61;
        m_devices[i] = new Device(options, this);
        if (!m_devices[i]->start(error))
            return false;
        // writeLine() takes the label from this record, so it has to be set before the first line
        // about the device.
        m_records[i].label = m_devices[i]->label();
        connect(m_devices[i], &Device::occurred, this,
                [this, i](Device::Event event, const QString &detail) { record(i, event, detail); });
        writeLine(i, QStringLiteral("listening"));
    }
    return true;
}

void DeviceFloor::record(int device, Device::Event event, const QString &detail)
{
    const qint64 t = now();
    DeviceRecord &r = m_records[device];
    switch (event) {
    case Device::Poll:
        // Thousands a second: counted, not written.
        ++m_polls[device];
        m_lastPoll[device] = t;
        // Only a plain answer surely reaches the monitor.
        if (m_kind[device] == FaultMode::Normal && !m_answered[device] && detail != QStringLiteral("000000")) {
            // Only the first such answer after a connection or reset is kept; the flag holds back
            // later ones until Connect or Reset clears it.
            r.answers.append(t);
            m_answered[device] = true;
        }
        return;
    case Device::Connect:
        m_answered[device] = false;
        // The size before the append is the index the new connection gets: with two recorded, the
        // third is filed under 2. Swapping the two lines would make Disconnect end the wrong
        // entry.
        m_open[device].insert(detail, r.connections.size());
        r.connections.append(DeviceRecord::Connection{t});
        break;
    case Device::Disconnect:
        // A peer that is not filed as open changes no record, but its line is still written below.
        if (const auto it = m_open[device].constFind(detail); it != m_open[device].constEnd()) {
            r.connections[*it].end = t;
            m_open[device].erase(it);
        }
        break;
    case Device::Reset:
        m_answered[device] = false;
        r.resets.append(t);
        break;
    case Device::Unknown:
        break;
    }
    const QString name = Device::eventName(event);
    writeLine(device, detail.isEmpty() ? name : name + u' ' + detail);
}

void DeviceFloor::writeLine(int device, const QString &text)
{
    m_file.write(QStringLiteral("%1 %2 %3\n").arg(stamp(now()), label(device), text).toUtf8());
    m_file.flush();
}

bool DeviceFloor::setMode(int device, const FaultMode &mode, QString *error)
{
    if (!m_devices[device]->setMode(mode, error))
        return false;
    m_kind[device] = mode.kind;
    writeLine(device, QStringLiteral("MODE ") + mode.toString());
    return true;
}

void DeviceFloor::drop(int device)
{
    // Logged first, so that DROP stands before the disconnects it causes.
    writeLine(device, QStringLiteral("DROP"));
    m_devices[device]->dropConnections();
}

int DeviceFloor::openConnections() const
{
    return std::accumulate(m_open.begin(), m_open.end(), 0,
                           [](int n, const QHash<QString, qsizetype> &open) { return n + int(open.size()); });
}

QStringList DeviceFloor::openList() const
{
    QStringList list;
    for (int i = 0; i < DeviceCount; ++i) {
        for (auto it = m_open[i].constBegin(); it != m_open[i].constEnd(); ++it)
            list << label(i) + u' ' + it.key();
    }
    return list;
}

int DeviceFloor::connectsSince(qint64 t) const
{
    int n = 0;
    for (const DeviceRecord &r : m_records)
        n += int(std::count_if(r.connections.begin(), r.connections.end(),
                               [t](const DeviceRecord::Connection &c) { return c.start >= t; }));
    return n;
}

int DeviceFloor::devicesPolledSince(qint64 t) const
{
    int n = 0;
    for (int i = 0; i < DeviceCount; ++i) {
        // A negative result means no connection from t on. A poll older than the connection does
        // not count: polled at 900 and connected at 1000, the device is left out.
        const qint64 connected = m_records[i].firstConnectFrom(t);
        if (connected >= 0 && m_lastPoll[i] >= connected)
            ++n;
    }
    return n;
}

qint64 DeviceFloor::polls() const
{
    // The start value also sets the type of the sum, which an int 0 would narrow.
    return std::accumulate(m_polls.begin(), m_polls.end(), qint64(0));
}
