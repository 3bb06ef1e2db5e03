/*
 * Shows the state of the broker link as a label in the status bar; the constructor and later
 * updates both go through showState, which sets text and tooltip together.
 */
#include "ui/brokerpanel.h"

#include <QLabel>
#include <QStatusBar>

BrokerPanel::BrokerPanel(QStatusBar *bar, const QString &address)
    : QObject(bar), m_label(new QLabel(bar)), m_address(address)
{
    m_label->setObjectName(QStringLiteral("statusPanel2"));
    bar->addPermanentWidget(m_label);
    // A default state fills the label until the first real one is shown.
    showState(PlantLinkState{});
}

void BrokerPanel::showState(const PlantLinkState &state)
{
    m_label->setText(state.text());
    QString tip = QStringLiteral("MQTT broker ") + m_address;
    if (!state.reason.isEmpty())
        tip += QStringLiteral(": ") + state.reason;
    m_label->setToolTip(tip);
}

QString BrokerPanel::text() const
{
    return m_label->text();
}
