#pragma once

// The plant row: N monitors' worth of what Pilvo publishes (four running
// signs each, through PlantLink and PlantMessages, every sign looked at
// four times a second and sent at most once a second as PlantWiring does)
// against a local Mosquitto, with a subscriber on pilvo/# and the plant
// page in a headless Chromium. Measures the messages a second the
// subscriber gets, the broker's CPU, and the time from a reading's change
// at one monitor to the page drawing it.

#include <QList>
#include <QString>

struct PlantRun
{
    int monitors = 0;
    QString error;
    double seconds = 0;
    double messagesPerSecond = 0; // at the subscriber
    double brokerCorePercent = 0; // of one core
    QList<double> shownMs;        // a reading's change to the page's drawing, one per change
};

PlantRun runPlant(int monitors, int seconds, int changes);
