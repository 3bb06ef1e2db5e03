#include "ui/windowfit.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QWindow>

#include <algorithm>

WindowFit::WindowFit(QMainWindow *window) : QObject(window), m_window(window), m_design(window->size())
{
    QWidget *form = m_window->takeCentralWidget();
    // The form keeps the design's size, whatever the window's: the status
    // bar's height is fixed in the design.
    form->resize(m_design.width(), m_design.height() - m_window->statusBar()->maximumHeight());
    m_scroll = new QScrollArea(m_window);
    m_scroll->setObjectName(QStringLiteral("formScrollArea"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(false);
    m_scroll->setAlignment(Qt::AlignCenter);
    // Not a stop of its own on the way through the controls; it still
    // scrolls a control that Tab reaches into view.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidget(form);
    m_window->setCentralWidget(m_scroll);
}

QSize WindowFit::roomIn(const QRect &available, const QMargins &frame)
{
    return available.marginsRemoved(frame).size().expandedTo(QSize(1, 1));
}

QSize WindowFit::minimumIn(const QSize &design, const QSize &room)
{
    return design.boundedTo(room);
}

QSize WindowFit::fittedIn(const QSize &wanted, const QSize &design, const QSize &room, int scrollBarExtent)
{
    QSize fitted = wanted.boundedTo(room);
    if (fitted.height() < design.height())
        fitted.setWidth(std::min(std::max(fitted.width(), design.width() + scrollBarExtent), room.width()));
    if (fitted.width() < design.width())
        fitted.setHeight(std::min(std::max(fitted.height(), design.height() + scrollBarExtent), room.height()));
    return fitted;
}

void WindowFit::fitTo(const QRect &available)
{
    const QSize room = roomIn(available, frameMargins());
    m_window->setMinimumSize(minimumIn(m_design, room));
    const bool normal = !(m_window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    const QSize size = m_window->size();
    if (normal && (size.width() > room.width() || size.height() > room.height()))
        m_window->resize(fittedIn(size, m_design, room, scrollBarExtent()));
}

void WindowFit::fitToScreen()
{
    watchScreen();
    fitTo(m_window->screen()->availableGeometry());
}

int WindowFit::scrollBarExtent() const
{
    return m_scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scroll->verticalScrollBar());
}

QMargins WindowFit::frameMargins() const
{
    const QWindow *handle = m_window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

void WindowFit::watchScreen()
{
    QWindow *handle = m_window->windowHandle();
    if (!handle)
        return;
    // The available area changes with the task bar and the screen's
    // scaling, and with the screen the window is moved to.
    if (!m_screenChange)
        m_screenChange = connect(handle, &QWindow::screenChanged, this, &WindowFit::fitToScreen);
    disconnect(m_areaChange);
    m_areaChange = connect(handle->screen(), &QScreen::availableGeometryChanged, this, &WindowFit::fitToScreen);
}
