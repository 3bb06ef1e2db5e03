#pragma once

#include <QApplication>

// The application object: its title and icon, and the last resort for an
// error that leaves an event handler unguarded.
class PilvoApplication : public QApplication
{
    Q_OBJECT

public:
    PilvoApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};
