/*
 * Ties a running monitor to the plant link. The constructor loads the settings and, when they are
 * usable, builds the link, its panel in the status bar, the signal connections and the timer.
 * After that there are two ways out: journal lines, shift entries and stops are handed on as the
 * monitor's parts signal them, while sign states are polled, snapshot() gathering them and
 * publishChanges() comparing them with what was last sent. Without usable settings m_link stays
 * null and the timer never starts.
 */
#include "app/plantwiring.h"

#include "model/journal.h"
#include "model/outbox.h"
#include "model/plantsettings.h"
#include "model/stopmessage.h"
#include "ui/brokerpanel.h"
#include "app/monitor.h"
#include "model/diskwriter.h"
#include "model/linestate.h"
#include "shift/shiftclock.h"
#include "ui/mainwindow.h"

#include <QDir>
#include <QHostInfo>
#include <QStatusBar>

namespace {

// Having given up is asked first and hides the phase; a device with no phase yet counts as
// disconnected.
QString phaseName(const DeviceState &device)
{
    if (device.hasGivenUp())
        return QStringLiteral("gave-up");
    switch (device.phase().value_or(DevicePhase::Disconnected)) {
    case DevicePhase::Connecting:
        return QStringLiteral("connecting");
    case DevicePhase::Connected:
        return QStringLiteral("connected");
    case DevicePhase::Disconnected:
        break;
    }
    return QStringLiteral("disconnected");
}

} // namespace

PlantWiring::PlantWiring(Monitor &monitor, const QString &folder, const std::optional<QString> &broker,
                         const PlantTiming &timing)
    : m_monitor(monitor)
{
    const PlantSettingsFile::Outcome outcome = PlantSettingsFile::load(folder, broker, QHostInfo::localHostName());
    // Three outcomes: a refusal is told in the message list, settings go on below, and anything
    // else ends the set-up without a word. The first and the last leave m_link null.
    if (const auto *refused = std::get_if<PlantSettingsFile::Refused>(&outcome)) {
        monitor.supervisor().addMessage(true, refused->problem);
        return;
    }
    const auto *settings = std::get_if<PlantSettings>(&outcome);
    if (!settings)
        return;

    m_link = std::make_unique<PlantLink>(*settings, QDir(folder).filePath(Outbox::FileName), timing);
    m_panel = new BrokerPanel(monitor.window().statusBar(), settings->host + u':' + QString::number(settings->port));
    connect(m_link.get(), &PlantLink::stateChanged, m_panel, &BrokerPanel::showState);
    LinkSupervisor &supervisor = monitor.supervisor();
    // Into the list and the journal, and so out again as journal lines.
    connect(m_link.get(), &PlantLink::messageAdded, &supervisor, &LinkSupervisor::addMessage);
    connect(&monitor.journalWriter(), &DiskWriter::journalLineWritten, m_link.get(), &PlantLink::publishJournal);
    // The link is the context object of this connection and of the two for stops, so they end with
    // it and the lambdas never run with m_link gone.
    connect(&monitor.shiftClock(), &ShiftClock::shiftLogged, m_link.get(),
            [this](const ShiftEntry &entry) { m_link->publishShift(PlantMessages::shiftMessage(entry)); });
    // Each ended stop and each reason given, with the sign's name as it is now.
    const auto publishStop = [this](const Stop &stop) {
        // Stops number the signs from 1 and the table from 0: a stop of sign 4 takes its name from
        // signs()[3].
        m_link->publishStop(stopMessage(stop, m_monitor.signs()[stop.sign - 1].name));
    };
    connect(&monitor.window().floorStops(), &FloorStops::stopEnded, m_link.get(), publishStop);
    connect(&monitor.window().floorStops(), &FloorStops::reasonGiven, m_link.get(), publishStop);

    // Looked at four times a second, each sign sent at most once a second:
    // a change goes out within a second of the last message, not at the
    // next whole second of the timer.
    m_timer.setInterval(250);
    connect(&m_timer, &QTimer::timeout, this, &PlantWiring::publishChanges);
    m_link->start();
    // Called once by hand, after the link is started: m_published is still empty, so all four
    // signs go out now, those not configured among them, without waiting for the first 250 ms.
    publishChanges();
    m_timer.start();
}

PlantWiring::~PlantWiring() = default;

std::array<PlantSign, 4> PlantWiring::snapshot() const
{
    std::array<PlantSign, 4> signs;
    const SignTable &table = m_monitor.signs();
    // Taken once, before the loop, so that the seconds of all four signs belong to the same
    // snapshot.
    const BoardSnapshot readings = m_monitor.supervisor().snapshot();
    for (int s = 0; s < 4; ++s) {
        PlantSign &sign = signs[s];
        sign.sign = s + 1;
        sign.name = table[s].name;
        const std::span<const DeviceState, 2> devices = m_monitor.supervisor().devicesOf(s);
        for (int channel = 0; channel < 2; ++channel) {
            const QString address = table[s].config.address(channel);
            // One address is enough to make a sign configured. With none it keeps its number and
            // name alone, and its seconds and state stay at their defaults.
            if (address.isEmpty())
                continue;
            sign.configured = true;
            sign.devices << PlantDevice{channel == 0 ? QStringLiteral("elapsed") : QStringLiteral("downtime"), address,
                                        phaseName(devices[channel]), devices[channel].isLive()};
        }
        if (sign.configured) {
            sign.elapsedSeconds = readings.signs[s][0].seconds;
            sign.downtimeSeconds = readings.signs[s][1].seconds;
            sign.state = lineStateName(m_monitor.window().lineStatus(s).state).toLower();
        }
    }
    return signs;
}

void PlantWiring::publishChanges()
{
    if (!m_link)
        return;
    // Passed beside the sign and not put into it: a time inside PlantSign would make each
    // comparison below fail and send each sign every second.
    const QDateTime now = QDateTime::currentDateTime();
    const std::array<PlantSign, 4> signs = snapshot();
    for (int s = 0; s < 4; ++s) {
        if (m_published[s] && *m_published[s] == signs[s])
            continue;
        // A change held back here is not lost, since m_published still has the old state: one made
        // 300 ms after the last message is found again at each look until 1000 ms are over. Of
        // several changes meanwhile the latest goes out, and one that has gone back to the
        // published state sends nothing.
        if (m_sentAt[s].isValid() && m_sentAt[s].elapsed() < 1000)
            continue;
        m_link->publishSign(s + 1, PlantMessages::signMessage(signs[s], now));
        m_published[s] = signs[s];
        m_sentAt[s].start();
    }
}
