#pragma once

// A main window of a fixed design that fits its screen. Its form (the
// design's central widget) sits in a scroll area at the design size: centred
// in a larger window, scrolled in a smaller one. The window's smallest size
// is the design's, bounded by the room its screen leaves it (the available
// area less the window's frame); a window larger than that room is made
// smaller, keeping room for a scroll bar where it can. On a screen with room
// for the design nothing changes: the window is the design size and every
// control is where the design puts it. (Where a stored placement goes is
// FormState's.)

#include <QMargins>
#include <QObject>
#include <QRect>
#include <QSize>

class QMainWindow;
class QScrollArea;

class WindowFit : public QObject
{
    Q_OBJECT

public:
    // Takes the window's central widget into a scroll area; the window's
    // size now is the design's, status bar included.
    explicit WindowFit(QMainWindow *window);

    // The room an available area leaves a window with these frame margins.
    static QSize roomIn(const QRect &available, const QMargins &frame);
    // The window's smallest size in room: the design's, bounded by it.
    static QSize minimumIn(const QSize &design, const QSize &room);
    // A window of size wanted, made to fit room: bounded by it, and wider
    // (taller) by a scroll bar's extent when it is lower (narrower) than the
    // design, as far as room allows.
    static QSize fittedIn(const QSize &wanted, const QSize &design, const QSize &room, int scrollBarExtent);

    // The minimum size for an available area, and the window's size fitted
    // to it; fitToScreen with its screen's, which it then follows.
    void fitTo(const QRect &available);
    void fitToScreen();

private:
    int scrollBarExtent() const;
    QMargins frameMargins() const;
    void watchScreen();

    QMainWindow *m_window;
    QScrollArea *m_scroll;
    QSize m_design;
    QMetaObject::Connection m_screenChange;
    QMetaObject::Connection m_areaChange;
};
