#pragma once

// What the soak does with the X server: find the program's windows, read
// their caption, grab parts of them, and press keys and buttons as a person
// would (XTest). Xlib stays inside xsession.cpp: its macros clash with Qt's
// names.

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

struct _XDisplay;

class XSession
{
public:
    using WindowId = unsigned long;

    XSession() = default;
    ~XSession();
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    // Connects to display (":N"); false with *error set when it does not answer.
    bool open(const QString &display, QString *error);
    void closeDisplay();

    // The visible top-level windows of a process (_NET_WM_PID), popups left
    // out; the main window (the one not transient for another) first.
    QList<WindowId> windowsOf(qint64 pid);
    // _NET_WM_NAME, the caption a window manager shows.
    QString caption(WindowId window);
    QSize size(WindowId window);

    // A digest of the pixels of a rectangle in window coordinates; empty
    // when the grab failed.
    QByteArray grab(WindowId window, const QRect &rect);
    // A click of the first button at a point, the pointer then moved on to rest.
    bool click(WindowId window, QPoint at, QPoint rest);
    bool focus(WindowId window);
    bool pressReturn();
    // Asks a window to close (WM_DELETE_WINDOW), as a window manager's close
    // button does: the soak's X server runs no window manager.
    bool close(WindowId window);

private:
    // Waits for the server to handle what was sent; false when it reported an error.
    bool sync();
    unsigned long atom(const char *name);

    _XDisplay *m_display = nullptr;
};
