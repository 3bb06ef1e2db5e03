// Two things the soak needs from the X server that xdotool does not do:
//
//   soak_x11 close WINDOW           ask a top-level window to close, as a
//                                   window manager's close button does
//   soak_x11 grab WINDOW X Y W H... print one hash per rectangle of the
//                                   window's pixels (window coordinates)
//
// xdotool can only destroy a window, which a Qt program does not survive
// cleanly, and the soak's Xvfb runs no window manager that would turn a
// close request into WM_DELETE_WINDOW. The hashes tell whether an area of
// the window changed between two grabs.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool xFailed = false;

int onError(Display *, XErrorEvent *)
{
    xFailed = true;
    return 0;
}

bool parseNumber(const char *text, unsigned long *value)
{
    char *end = nullptr;
    *value = std::strtoul(text, &end, 0);
    return end != text && *end == '\0';
}

int closeWindow(Display *display, Window window)
{
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False); // a vanished window shows up here as an error
    return sent && !xFailed ? 0 : 1;
}

// FNV-1a over the pixel values, row by row.
int grab(Display *display, Window window, char **rects, int count)
{
    for (int i = 0; i + 3 < count; i += 4) {
        unsigned long v[4];
        for (int k = 0; k < 4; ++k) {
            if (!parseNumber(rects[i + k], &v[k]))
                return 2;
        }
        XImage *image = XGetImage(display, window, int(v[0]), int(v[1]), unsigned(v[2]),
                                  unsigned(v[3]), AllPlanes, ZPixmap);
        XSync(display, False);
        if (!image || xFailed) {
            if (image)
                XDestroyImage(image);
            return 1;
        }
        std::uint64_t hash = 1469598103934665603ull;
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                for (int b = 0; b < 4; ++b) {
                    hash ^= (pixel >> (8 * b)) & 0xff;
                    hash *= 1099511628211ull;
                }
            }
        }
        XDestroyImage(image);
        std::printf("%016llx\n", static_cast<unsigned long long>(hash));
    }
    return 0;
}

int usage(const char *name)
{
    std::fprintf(stderr, "usage: %s close WINDOW | grab WINDOW X Y W H [X Y W H...]\n", name);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3)
        return usage(argv[0]);
    const bool isClose = std::strcmp(argv[1], "close") == 0;
    const bool isGrab = std::strcmp(argv[1], "grab") == 0;
    unsigned long window = 0;
    if ((!isClose && !isGrab) || !parseNumber(argv[2], &window) || window == 0)
        return usage(argv[0]);
    if ((isClose && argc != 3) || (isGrab && (argc < 7 || (argc - 3) % 4 != 0)))
        return usage(argv[0]);

    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "%s: cannot open the display\n", argv[0]);
        return 1;
    }
    XSetErrorHandler(onError);
    const int status = isClose ? closeWindow(display, Window(window))
                               : grab(display, Window(window), argv + 3, argc - 3);
    XCloseDisplay(display);
    if (status == 1)
        std::fprintf(stderr, "%s: %s failed on window %s\n", argv[0], argv[1], argv[2]);
    else if (status == 2)
        return usage(argv[0]);
    return status;
}
