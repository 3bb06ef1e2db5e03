/*
 * Turns an exception into one message and sends it to a single place: the reporter if one is set,
 * else the log once shutdown has begun, else a modal box. Reporter and shutdown flag are
 * function-local statics, shared by every caller.
 */
#include "ui/errorreport.h"

#include "model/errors.h"

#include <QDebug>
#include <QMessageBox>

namespace ErrorReport {

namespace {

Reporter &reporter()
{
    static Reporter r;
    return r;
}

bool &shutdownBegun()
{
    static bool begun = false;
    return begun;
}

void showErrorBox(const QString &text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Pilvo"), text, QMessageBox::Ok);
    box.exec();
}

} // namespace

void reportException(std::exception_ptr error)
{
    QString message;
    try {
        // Rethrowing lets the catch clauses sort the error by its type.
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
    else if (shuttingDown())
        qWarning().noquote() << text;
    else
        showErrorBox(text);
}

QString errorBoxText(const QString &message)
{
    // "Failed" gains a period, while "Failed!" stays, since "!" (33) sorts before "." (46).
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}

void beginShutdown()
{
    shutdownBegun() = true;
}

bool shuttingDown()
{
    return shutdownBegun();
}

void setReporter(Reporter r)
{
    reporter() = std::move(r);
}

} // namespace ErrorReport
