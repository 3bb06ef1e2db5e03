#pragma once

#include <QApplication>
#include <QPointer>

class QSocketNotifier;

// The application object: its title and icon, the last resort for an error
// that leaves an event handler unguarded, and the termination signals.
class PilvoApplication : public QApplication
{
    Q_OBJECT

public:
    PilvoApplication(int &argc, char **argv);
    ~PilvoApplication() override;

    bool notify(QObject *receiver, QEvent *event) override;

    // From here on SIGTERM, SIGINT and SIGHUP ask the window to close, as
    // its close box does; a second one ends the event loop at once, and any
    // further one kills as before. Does nothing on Windows.
    void closeOnTerminationSignals(QWidget *window);

private:
    void takeTerminationSignals();

    QPointer<QWidget> m_closeWindow;
    QSocketNotifier *m_signalNotifier = nullptr;
    int m_terminationSignals = 0;
};
