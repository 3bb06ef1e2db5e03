/*
 * Sums up the floor as one state for the tray and turns events into notifications. showState()
 * counts devices afresh from the sign table and the supervisor at each call, while the lines down
 * are whatever setLinesDown() last gave, so that has to come first. The tray may be absent; the
 * state is kept and the signal raised all the same.
 */
#include "ui/floornotices.h"

#include "model/printable.h"

#include "link/linksupervisor.h"
#include "shift/shiftclock.h"
#include "model/signnames.h"

FloorNotices::FloorNotices(const SignTable &signs, const LinkSupervisor &supervisor, const ShiftClock &shiftClock,
                           QObject *parent)
    : QObject(parent), m_signs(signs), m_supervisor(supervisor), m_shiftClock(shiftClock)
{
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new FloorTrayIcon(this);
        connect(m_tray, &FloorTrayIcon::showWindowRequested, this, &FloorNotices::windowRequested);
    }
}

void FloorNotices::showState()
{
    int devices = 0;
    int live = 0;
    for (int b = 0; b < int(m_signs.size()); ++b) {
        const auto states = m_supervisor.devicesOf(b);
        for (int c = 0; c < 2; ++c) {
            // A device without an address counts neither as configured nor as live: two signs with
            // both addresses and two with Elapsed alone make 6 devices, not 8.
            if (m_signs[b].config.addresses[c].isEmpty())
                continue;
            ++devices;
            live += states[c].isLive() ? 1 : 0;
        }
    }
    const bool connected = m_supervisor.isConnected();
    m_state = FloorTrayIcon::stateOf(connected, devices, live, m_shiftClock.shiftLogFailing());
    if (m_tray)
        m_tray->setState(m_state, connected ? detailText(live, devices, m_linesDown) : QString());
}

QString FloorNotices::detailText(int live, int devices, int linesDown)
{
    QString text = QStringLiteral("%1 of %2 devices live").arg(live).arg(devices);
    if (linesDown == 1)
        text += QStringLiteral(", 1 line down");
    else if (linesDown > 1)
        text += QStringLiteral(", %1 lines down").arg(linesDown);
    return text;
}

void FloorNotices::notify(const QString &title, const QString &message)
{
    const QString text = printableLine(message); // a file name in it, say
    emit notificationRaised(title, text);
    if (m_tray)
        m_tray->notify(title, text);
}

void FloorNotices::deviceGaveUp(int sign, int channel)
{
    const QString address = m_signs[sign].config.address(channel);
    // One arg() call takes the four texts together, so a "%4" inside a sign's name is not mistaken
    // for a placeholder. Signs count from 0 inside and from 1 in the text.
    notify(QStringLiteral("Device gave up"),
           QStringLiteral("Sign %1%2, %3 device %4: no connection after every attempt")
               .arg(QString::number(sign + 1), signNameSuffix(m_signs[sign].name),
                    channel == 0 ? QStringLiteral("Elapsed") : QStringLiteral("UpTime"), address));
}
