#pragma once

#include <QApplication>
#include <QPointer>

#include <memory>

class QLockFile;
class QSocketNotifier;
class MainWindow;

// The application object: its title and icon, the last resort for an error
// that leaves an event handler unguarded, the termination signals and the
// lock of the working folder.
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

    // Takes the lock file of the working folder for the rest of the run.
    // Copies may run side by side, but when another running copy holds it
    // the window says so: each copy would log and reset every shift start.
    // False then.
    bool lockWorkingFolder(MainWindow &window);

private:
    void takeTerminationSignals();

    std::unique_ptr<QLockFile> m_folderLock;
    QPointer<QWidget> m_closeWindow;
    QSocketNotifier *m_signalNotifier = nullptr;
    int m_terminationSignals = 0;
};
