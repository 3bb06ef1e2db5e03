#pragma once

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <type_traits>

// The one place that reports every error leaving a handler on the main
// thread, after which the event loop goes on.
namespace ErrorReport {

// Reports an error caught on the main thread, as the handler would.
void reportException(std::exception_ptr error);
inline void reportCurrentException()
{
    reportException(std::current_exception());
}

// Runs a handler and reports what it raises. Handlers catch at their own
// boundary: an exception must not unwind through Qt's frames, which leak or
// lose state when it does. The application's notify() stays as the last
// resort.
template<typename F>
void guard(F &&handler)
{
    try {
        handler();
    } catch (...) {
        reportCurrentException();
    }
}

// Calls the handler with the arguments, or with none when it takes none. A
// template of its own: clang checks a call that depends on no template
// argument at once, even where if constexpr discards it.
template<typename Handler, typename... Args>
void callHandler(const Handler &handler, Args &...args)
{
    if constexpr (std::is_invocable_v<const Handler &, Args &...>)
        handler(args...);
    else
        handler();
}

// Connects a signal to a handler run under guard(). The handler takes the
// signal's arguments, or none.
template<typename Sender, typename Signal, typename Handler>
QMetaObject::Connection connectGuarded(Sender *sender, Signal signal, const QObject *context, Handler handler)
{
    return QObject::connect(sender, signal, context, [handler = std::move(handler)](auto &&...args) -> void {
        guard([&] { callHandler(handler, args...); });
    });
}

// The text of the error box: the message with a period added when its last
// character sorts after ".".
QString errorBoxText(const QString &message);

// From here on no error box opens: the program is ending, and a box would
// hold its end up until someone acknowledged it. The text goes to the log
// (standard error) instead; a reporter set for tests still gets it.
void beginShutdown();
bool shuttingDown();

// Replaces the modal error box, for tests; an empty function restores it.
using Reporter = std::function<void(const QString &text)>;
void setReporter(Reporter reporter);

} // namespace ErrorReport
