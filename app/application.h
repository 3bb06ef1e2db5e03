#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

#include <memory>

class FolderLock;
class QSocketNotifier;
class MainWindow;

// The application object: its title and icon, the last resort for an error
// that leaves an event handler unguarded, the termination requests and the
// lock of the working folder.
class PilvoApplication : public QApplication
{
    Q_OBJECT

public:
    PilvoApplication(int &argc, char **argv);
    ~PilvoApplication() override;

    bool notify(QObject *receiver, QEvent *event) override;

    // From here on SIGTERM, SIGINT and SIGHUP, and on Windows the end of the
    // session, are termination requests (see requestTermination); a second
    // signal ends the event loop at once, and any further one kills as
    // before. Called before the window is made, so that a request while an
    // error box of its making is open ends the run too.
    void catchTerminationRequests();
    // The window that a termination request closes, as its close box does;
    // a request that came before it is carried out now. Catches the
    // requests as well, if that was not done yet.
    void closeOnTerminationSignals(QWidget *window);
    // Ends the run whatever box or dialog is open: they are closed, no new
    // error box opens (ErrorReport::beginShutdown) and the window is asked
    // to close, which when connected disconnects and closes after the
    // countdown. If the program still runs when the countdown and a margin
    // have passed, the event loop is ended anyway; the shutdown after it
    // saves the window's state.
    void requestTermination();

    // Takes the lock file of the working folder for the rest of the run
    // (FolderLock). Copies may run side by side, but when another running
    // copy holds it the window says so, and who holds it: each copy would
    // log and reset every shift start. False then.
    bool lockWorkingFolder(MainWindow &window);

signals:
    // The first termination request, after the boxes have been closed.
    void terminating();

private:
    void takeTerminationSignals();
    // Run while the termination goes on: closes any box that opened since,
    // and ends the event loop once the deadline has passed.
    void pressTermination();

    std::unique_ptr<FolderLock> m_folderLock;
    QPointer<QWidget> m_closeWindow;
    QSocketNotifier *m_signalNotifier = nullptr;
    bool m_catching = false;
    int m_terminationSignals = 0;
    bool m_terminating = false;
    QTimer m_terminationTimer;
    QDeadlineTimer m_terminationDeadline;
};
