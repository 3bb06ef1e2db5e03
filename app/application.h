#pragma once

#include <QApplication>

#include <exception>
#include <functional>

// The application object: its title and the one place that reports every
// error that leaves a handler on the main thread, after which the event
// loop goes on.
class PilvoApplication : public QApplication
{
    Q_OBJECT

public:
    PilvoApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // Runs a handler and reports what it raises. Handlers catch at their own
    // boundary: an exception must not unwind through Qt's frames, which
    // leak or lose state when it does. notify() stays as the last resort.
    template<typename F>
    static void guard(F &&handler)
    {
        try {
            handler();
        } catch (...) {
            reportCurrentException();
        }
    }

    // Reports an error caught on the main thread, as the handler would.
    static void reportException(std::exception_ptr error);
    static void reportCurrentException() { reportException(std::current_exception()); }

    // The text of the error box: the message with a period added when its
    // last character sorts after ".".
    static QString errorBoxText(const QString &message);

    // Replaces the modal error box, for tests; an empty function restores it.
    using Reporter = std::function<void(const QString &text)>;
    static void setReporter(Reporter reporter);

private:
    static void showErrorBox(const QString &text);
};
