#pragma once

// The broker's state in the status bar, a panel of its own named
// "statusPanel2" beside the two of StatusPanels: connected, reconnecting
// since HH:MM, refused with its reason, certificate not trusted; the
// broker's address in its tooltip. Only where a broker is set up.

#include "link/plantlink.h"

#include <QObject>

class QLabel;
class QStatusBar;

class BrokerPanel : public QObject
{
    Q_OBJECT

public:
    // Added to the bar, as a child of it; address as "host:port".
    BrokerPanel(QStatusBar *bar, const QString &address);

    void showState(const PlantLinkState &state);
    QString text() const;

private:
    QLabel *m_label;
    QString m_address;
};
