#pragma once

// Each line's state, and the events the journal adds (see FloorEvents),
// from the sign table and the devices' states at each tick. A device's
// reading counts while the device is configured and live. The events go
// out as signals, queued: they reach the message list, and so the journal,
// once the tick is over.

#include "link/floorevents.h"
#include "model/boardsnapshot.h"
#include "model/linestate.h"
#include "model/signtable.h"

#include <QObject>

#include <array>

class LinkSupervisor;

class FloorWatch : public QObject
{
    Q_OBJECT

public:
    FloorWatch(const SignTable &signs, const LinkSupervisor &supervisor, QObject *parent);

    // The readings of the tick's snapshot, taken at now.
    void update(const QDateTime &now, const BoardSnapshot &readings);
    const LineStatus &status(int sign) const { return m_lines.at(size_t(sign)).status(); }
    int linesDown() const;
    // The moment of the last update.
    const QDateTime &at() const { return m_at; }

    // A device's or a line's reading of a sign.
    static LineReading readingOf(const Sign &sign, const SignSnapshot &readings,
                                 std::span<const DeviceState, 2> devices);

signals:
    void messageAdded(bool isError, const QString &text);
    // Once for every down, with its journal line.
    void lineWentDown(const QString &text);

private:
    const SignTable &m_signs;
    const LinkSupervisor &m_supervisor;
    std::array<LineTracker, 4> m_lines;
    FloorEvents m_events;
    QDateTime m_at;
};
