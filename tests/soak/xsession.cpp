/*
 * Drives another program's windows over one X connection: finds them by process id, reads caption,
 * size and pixels, and sends clicks, keys and close requests. A successful open() must come before
 * these calls, because they hand m_display straight to Xlib. X errors arrive later than the
 * request that caused them, so onError() only sets xFailed, and sync() waits for the server, then
 * reads and clears that flag.
 */
#include "xsession.h"

#include <QCryptographicHash>

#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// Xlib reports errors to one handler per process; it only notes them.
bool xFailed = false;

int onError(Display *, XErrorEvent *)
{
    // Xlib's default handler would end the process, so even a request to a vanished window would
    // be fatal without this one.
    xFailed = true;
    return 0;
}

// A property's items, as Xlib hands them (32-bit items in longs).
QByteArray property(Display *display, Window window, Atom name, Atom type, int *format)
{
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    QByteArray value;
    // The length counts 32-bit units, so at most 4096 bytes are read and a longer value is cut off
    // there.
    if (XGetWindowProperty(display, window, name, 0, 1024, False, type, &actualType, &actualFormat, &items, &after,
                           &data)
            == Success
        && data && actualType == type) {
        // On a system with 8-byte longs, one 32-bit item takes 8 bytes here, not 4.
        const int itemSize = actualFormat == 32 ? int(sizeof(long)) : actualFormat / 8;
        value = QByteArray(reinterpret_cast<const char *>(data), qsizetype(items) * itemSize);
        *format = actualFormat;
    }
    // Xlib may allocate data even when the type does not match, so it is freed outside the check.
    if (data)
        XFree(data);
    return value;
}

} // namespace

XSession::~XSession()
{
    closeDisplay();
}

void XSession::closeDisplay()
{
    // The pointer is cleared as it is handed over, so the destructor can follow an explicit close
    // without closing twice.
    if (m_display)
        XCloseDisplay(std::exchange(m_display, nullptr));
}

bool XSession::open(const QString &display, QString *error)
{
    m_display = XOpenDisplay(display.toLocal8Bit().constData());
    if (!m_display) {
        *error = QStringLiteral("cannot open the display %1").arg(display);
        return false;
    }
    XSetErrorHandler(onError);
    int event = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(m_display, &event, &errorBase, &major, &minor)) {
        *error = QStringLiteral("the X server on %1 has no XTEST extension").arg(display);
        closeDisplay();
        return false;
    }
    return true;
}

bool XSession::sync()
{
    // False keeps queued events. Clearing the flag on reading stops one step's error from failing
    // the next.
    XSync(m_display, False);
    return !std::exchange(xFailed, false);
}

unsigned long XSession::atom(const char *name)
{
    return XInternAtom(m_display, name, False);
}

QList<XSession::WindowId> XSession::windowsOf(qint64 pid)
{
    QList<WindowId> found;
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
        return found;
    const Atom pidAtom = atom("_NET_WM_PID");
    for (unsigned int i = 0; i < count; ++i) {
        const Window w = children[i];
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, w, &attributes) || attributes.map_state != IsViewable
            || attributes.override_redirect)
            continue;
        int format = 0;
        const QByteArray owner = property(m_display, w, pidAtom, XA_CARDINAL, &format);
        // format stays 0 when the property is missing or of another type, and the size check
        // guards the read of the long.
        if (format != 32 || owner.size() < qsizetype(sizeof(long))
            || *reinterpret_cast<const long *>(owner.constData()) != pid)
            continue;
        Window over = 0;
        // With a dialog D transient for M, either order of discovery gives M, D. Of several
        // windows without the hint, the last one found comes first.
        if (XGetTransientForHint(m_display, w, &over))
            found.append(w);
        else
            found.prepend(w);
    }
    if (children)
        XFree(children);
    sync(); // a window may vanish while it is looked at
    return found;
}

QString XSession::caption(WindowId window)
{
    int format = 0;
    const QByteArray name = property(m_display, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), &format);
    sync();
    return QString::fromUtf8(name);
}

QSize XSession::size(WindowId window)
{
    XWindowAttributes attributes;
    const bool ok = XGetWindowAttributes(m_display, window, &attributes);
    // sync() stands first so that it also runs, and clears the flag, when the attributes could not
    // be read.
    return sync() && ok ? QSize(attributes.width, attributes.height) : QSize();
}

QByteArray XSession::grab(WindowId window, const QRect &rect)
{
    XImage *image = XGetImage(m_display, window, rect.x(), rect.y(), unsigned(rect.width()), unsigned(rect.height()),
                              AllPlanes, ZPixmap);
    if (!sync() || !image) {
        if (image)
            XDestroyImage(image);
        return {};
    }
    // Row by row: the padding at the end of a row is not the window's.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // For example, 10 pixels of 24 bits fill 30 bytes; if bytes_per_line is 32, the last 2 are
    // skipped.
    const int rowBytes = image->width * image->bits_per_pixel / 8;
    for (int y = 0; y < image->height; ++y)
        hash.addData(QByteArrayView(image->data + qsizetype(y) * image->bytes_per_line, rowBytes));
    XDestroyImage(image);
    return hash.result();
}

bool XSession::click(WindowId window, QPoint at, QPoint rest)
{
    const auto moveTo = [&](QPoint p) {
        int x = 0;
        int y = 0;
        Window child = 0;
        // XTest moves the pointer in root coordinates, so the window's position has to be added
        // first; -1 means the screen the pointer is on.
        XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), p.x(), p.y(), &x, &y, &child);
        XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
    };
    moveTo(at);
    XTestFakeButtonEvent(m_display, Button1, True, CurrentTime);
    XTestFakeButtonEvent(m_display, Button1, False, CurrentTime);
    // Off the button at once, so that no hover look stays in later grabs.
    moveTo(rest);
    return sync();
}

bool XSession::focus(WindowId window)
{
    XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
    return sync();
}

bool XSession::pressReturn()
{
    // The key names no window: it goes to whichever has the input focus, so focus() comes first.
    const KeyCode key = XKeysymToKeycode(m_display, XK_Return);
    XTestFakeKeyEvent(m_display, key, True, CurrentTime);
    XTestFakeKeyEvent(m_display, key, False, CurrentTime);
    return sync();
}

bool XSession::close(WindowId window)
{
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(atom("WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask, the event goes to the client that created the window. Success means the
    // request was sent, not that the window has closed.
    const Status sent = XSendEvent(m_display, window, False, NoEventMask, &event);
    // A window already gone shows up here as an error.
    return sync() && sent;
}
