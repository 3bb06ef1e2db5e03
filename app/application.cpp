#include "app/application.h"

#include "model/configfile.h"
#include "ui/errorreport.h"
#include "ui/mainwindow.h"

#include <QDir>
#include <QIcon>
#include <QLockFile>
#include <QSocketNotifier>
#include <QWidget>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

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
    auto lock = std::make_unique<QLockFile>(
            QDir::current().absoluteFilePath(QString::fromLatin1(ConfigFileName) + QStringLiteral(".lock")));
    // Only a copy that still runs holds it: a lock left by one that crashed
    // is taken over. Its age says nothing.
    lock->setStaleLockTime(0);
    if (lock->tryLock()) {
        m_folderLock = std::move(lock);
        return true;
    }
    // A folder where no lock can be made has the same chance of a second
    // copy as before, and no way to tell.
    if (lock->error() == QLockFile::LockFailedError) {
        window.addMessage(true, QStringLiteral("Another copy of Pilvo uses this folder: shift starts "
                                               "would be logged and reset twice."));
        return false;
    }
    return true;
}

void PilvoApplication::closeOnTerminationSignals(QWidget *window)
{
    m_closeWindow = window;
#ifdef Q_OS_UNIX
    if (m_signalNotifier || !openSignalPipe())
        return;
    m_signalNotifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_signalNotifier, &QSocketNotifier::activated, this, &PilvoApplication::takeTerminationSignals);
    setTerminationHandler(onTerminationSignal);
#endif
}

void PilvoApplication::takeTerminationSignals()
{
#ifdef Q_OS_UNIX
    char bytes[16];
    ssize_t n;
    while ((n = ::read(signalPipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            // The first is a close request of the window, with its
            // disconnect and countdown; the next one does not wait for
            // them. The shutdown after the loop still saves the window's
            // state.
            if (++m_terminationSignals == 1 && m_closeWindow) {
                m_closeWindow->close();
            } else {
                setTerminationHandler(SIG_DFL);
                QCoreApplication::exit(0);
                return;
            }
        }
    }
#endif
}
