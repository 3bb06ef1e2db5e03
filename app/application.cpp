#include "app/application.h"

#include "ui/errorreport.h"

#include <QIcon>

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

bool PilvoApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ErrorReport::reportCurrentException();
        return false;
    }
}
