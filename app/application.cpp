#include "app/application.h"

#include "app/folderlock.h"
#include "model/configfile.h"
#include "ui/errorreport.h"
#include "ui/mainwindow.h"

#include <QDialog>
#include <QDir>
#include <QIcon>
#include <QSocketNotifier>
#include <QWidget>
#ifdef Q_OS_WIN
#include <QSessionManager>
#endif

#include <chrono>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using namespace std::chrono_literals;

// The window's close countdown is four ticks of its one-second clock; past
// that and a margin the run is ended without the window.
constexpr auto TerminationGrace = 6s;
// How often boxes opened during the termination are closed again.
constexpr auto TerminationPress = 200ms;

// Closes the boxes and dialogs open, innermost first, so that the loop of
// each returns in turn. One that will not close is hidden: that ends its
// loop all the same.
void closeModals()
{
    while (QWidget *popup = QApplication::activePopupWidget()) {
        popup->close();
        if (popup->isVisible())
            popup->hide();
    }
    while (QWidget *modal = QApplication::activeModalWidget()) {
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
        if (modal->isVisible())
            modal->hide();
    }
}

#ifdef Q_OS_UNIX
constexpr int TerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// A signal handler may do next to nothing: it writes a byte into this pipe,
// and the event loop reads it.
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    // A full pipe already holds enough requests.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void setTerminationHandler(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : TerminationSignals)
        sigaction(signal, &action, nullptr);
}

bool openSignalPipe()
{
    if (::pipe(signalPipe) != 0)
        return false;
    for (int fd : signalPipe) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
}
#endif

} // namespace

PilvoApplication::PilvoApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    // No display name: the platform would add it to every window's caption.
    setApplicationName(QStringLiteral("Pilvo"));
    setApplicationVersion(QStringLiteral(PILVO_VERSION));
    // Ties the window to its desktop entry (the Wayland app id).
    setDesktopFileName(QStringLiteral("io.github.pilvo.Pilvo"));
    // The resources live in a static library; pull them in explicitly.
    Q_INIT_RESOURCE(assets);
    setWindowIcon(QIcon(QStringLiteral(":/pilvo.png")));
    m_terminationTimer.setInterval(TerminationPress);
    connect(&m_terminationTimer, &QTimer::timeout, this, &PilvoApplication::pressTermination);
}

PilvoApplication::~PilvoApplication()
{
#ifdef Q_OS_UNIX
    if (!m_signalNotifier)
        return;
    // The handler must be gone before its pipe.
    setTerminationHandler(SIG_DFL);
    delete m_signalNotifier;
    for (int &fd : signalPipe) {
        ::close(fd);
        fd = -1;
    }
#endif
}

bool PilvoApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ErrorReport::reportCurrentException();
        return false;
    }
}

bool PilvoApplication::lockWorkingFolder(MainWindow &window)
{
    auto lock = std::make_unique<FolderLock>(
        QDir::current().absoluteFilePath(QString::fromLatin1(ConfigFileName) + QStringLiteral(".lock")));
    switch (lock->outcome()) {
    case FolderLock::Outcome::Taken:
        m_folderLock = std::move(lock);
        return true;
    case FolderLock::Outcome::HeldElsewhere:
        window.addMessage(true, QStringLiteral("Another copy of Pilvo uses this folder: shift starts "
                                               "would be logged and reset twice.")
                                    + u' ' + lock->holder().text());
        return false;
    case FolderLock::Outcome::Unavailable:
        // A folder where no lock can be made has the same chance of a
        // second copy as before, and no way to tell.
        break;
    }
    return true;
}

void PilvoApplication::catchTerminationRequests()
{
    if (m_catching)
        return;
    m_catching = true;
#if defined(Q_OS_WIN) && !defined(QT_NO_SESSIONMANAGER)
    // Log-off and shutdown. Windows ends the process soon after the session
    // has ended, so the state is saved now, by the window's close.
    connect(this, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) { requestTermination(); });
#endif
#ifdef Q_OS_UNIX
    if (!openSignalPipe())
        return;
    m_signalNotifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_signalNotifier, &QSocketNotifier::activated, this, &PilvoApplication::takeTerminationSignals);
    setTerminationHandler(onTerminationSignal);
#endif
}

void PilvoApplication::closeOnTerminationSignals(QWidget *window)
{
    m_closeWindow = window;
    catchTerminationRequests();
    // Once the caller has shown it: the window saves its state on a close
    // only after its first showing.
    if (m_terminating && window)
        QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
}

void PilvoApplication::requestTermination()
{
    if (m_terminating)
        return;
    m_terminating = true;
    // A box opened by a handler from here on would hold the end up again.
    ErrorReport::beginShutdown();
    m_terminationDeadline.setRemainingTime(TerminationGrace);
    m_terminationTimer.start();
    // Their loops return once this handler has.
    closeModals();
    emit terminating();
    // With its disconnect and countdown when connected.
    if (m_closeWindow)
        m_closeWindow->close();
}

void PilvoApplication::pressTermination()
{
    closeModals();
    // Also before the event loop has started: the timer goes on, and ends
    // the loop when it runs.
    if (m_terminationDeadline.hasExpired())
        QCoreApplication::exit(0);
}

void PilvoApplication::takeTerminationSignals()
{
#ifdef Q_OS_UNIX
    char bytes[16];
    ssize_t n;
    while ((n = ::read(signalPipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            // The first is a termination request, with the window's
            // disconnect and countdown; the next one does not wait for
            // them. The shutdown after the loop still saves the window's
            // state.
            if (++m_terminationSignals == 1) {
                requestTermination();
            } else {
                setTerminationHandler(SIG_DFL);
                QCoreApplication::exit(0);
                return;
            }
        }
    }
#endif
}
