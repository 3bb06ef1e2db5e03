#include "ui/errorreport.h"

#include "model/errors.h"

#include <QMessageBox>

namespace ErrorReport {

namespace {

Reporter &reporter()
{
    static Reporter r;
    return r;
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

QString errorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}

void setReporter(Reporter r)
{
    reporter() = std::move(r);
}

} // namespace ErrorReport
