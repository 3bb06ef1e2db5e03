#include "app/application.h"

#include "model/globs_u.h"

#include <QIcon>
#include <QMessageBox>

static PilvoApplication::Reporter &reporter()
{
    static PilvoApplication::Reporter r;
    return r;
}

PilvoApplication::PilvoApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    // No display name: the platform would add it to every window's caption.
    setApplicationName(QStringLiteral("Pilvo"));
    setApplicationVersion(QStringLiteral("1.3"));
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
        reportCurrentException();
        return false;
    }
}

void PilvoApplication::reportException(std::exception_ptr error)
{
    QString message;
    try {
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        message = e.message();
    } catch (const std::exception &e) {
        message = QString::fromLocal8Bit(e.what());
    } catch (...) {
        message = QStringLiteral("Unknown error");
    }
    const QString text = errorBoxText(message);
    if (reporter())
        reporter()(text);
    else
        showErrorBox(text);
}

QString PilvoApplication::errorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}

void PilvoApplication::setReporter(Reporter r)
{
    reporter() = std::move(r);
}

void PilvoApplication::showErrorBox(const QString &text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Pilvo"), text, QMessageBox::Ok);
    box.exec();
}
