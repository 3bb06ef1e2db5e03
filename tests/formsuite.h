#pragma once

// What the window's suites share: a monitor over a test floor on the
// test's clock, its controls by name, its ticks, and the helpers for
// places, moments and device steps. Each suite (tst_mainwindow,
// tst_windowfit, tst_formstate, tst_shiftclock) derives from FormSuite and
// runs in the Russian locale that main() sets.

#include "app/application.h"
#include "link/devicestate.h"
#include "link/linksupervisor.h"
#include "link/signlink.h"
#include "model/signtable.h"
#include "model/configfile.h"
#include "model/timetext.h"
#include "model/shiftentry.h"
#include "model/shiftlog.h"
#include "ui/filenameedit.h"
#include "ui/formstate.h"
#include "ui/historywindow.h"
#include "ui/mainwindow.h"
#include "app/monitor.h"
#include "ui/walldisplay.h"
#include "ui/walltile.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyle>
#include <QTest>
#include <QWindow>

#include "tests/testsupport.h"
#include <QTimer>
#include <QWindow>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

#include <functional>
#include <memory>

namespace formsuite {

inline const QDate Day(2024, 3, 5);
inline const QColor StaleColour(0x80, 0x80, 0x80);

using testsupport::readAll;
using testsupport::TestFloor;

inline QRect centredDesignRect()
{
    QRect r(0, 0, 411, 616);
    r.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
    return r;
}

// The screen density the store holds: the real one, which on Windows at
// 125 % is 120 where Qt's logical density stays 96.
inline int realDpi()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return qRound(screen->logicalDotsPerInch() * screen->devicePixelRatio());
}

// The rectangle "NormPos" describes for a window in its normal state: its
// client area; on Windows the outer frame around it, as Windows itself
// reports it (in screen coordinates, which are the workspace's here: the
// test screen has no task bar at its top or left).
inline QRect normalRect(QWidget &w)
{
#ifdef Q_OS_WIN
    RECT r;
    if (!GetWindowRect(reinterpret_cast<HWND>(w.winId()), &r))
        return {};
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
#else
    return w.geometry();
#endif
}

// The last row of the work area that w's frame is on, as the system tells
// it: what a frame that grew is lifted onto. (Qt's available geometry may
// lag behind a task bar that came later.)
inline int workAreaBottom(QWidget &w)
{
#ifdef Q_OS_WIN
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromWindow(reinterpret_cast<HWND>(w.winId()), MONITOR_DEFAULTTONEAREST), &monitor))
        return int(monitor.rcWork.bottom) - 1;
#endif
    return w.screen()->availableGeometry().bottom();
}

inline QString rectText(const QRect &r)
{
    return QStringLiteral("%1,%2,%3,%4").arg(r.left()).arg(r.top()).arg(r.left() + r.width()).arg(r.top() + r.height());
}

// A file name in the platform's own form; "/" is no character of a Windows
// name.
inline QString nativeName(const QString &unixName)
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:") + QDir::toNativeSeparators(unixName);
#else
    return unixName;
#endif
}

// A moment as the status tooltips give it: the system locale's long time,
// without its zone, and its short date for another day. These tests set a
// Russian locale on Linux ("05.03.2024 23:59:30"); on Windows the locale is
// the user's own and cannot be set for the process.
inline QString momentText(const QString &hhmmss, const QDate &date = {})
{
#ifdef Q_OS_WIN
    const QLocale locale = QLocale::system();
    const QString time = locale.toString(QTime::fromString(hhmmss, QStringLiteral("HH:mm:ss")),
                                         ShiftLog::timeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat)));
    return date.isValid() ? locale.toString(date, locale.dateFormat(QLocale::ShortFormat)) + u' ' + time : time;
#else
    return date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy ")) + hhmmss : hhmmss;
#endif
}

inline QString resolutionSuffix()
{
    const QSize s = QGuiApplication::primaryScreen()->size();
    return QStringLiteral("(%1x%2)").arg(s.width()).arg(s.height());
}

inline DevicePhase phaseOf(const QString &text)
{
    if (text == u"Connecting...")
        return DevicePhase::Connecting;
    return text == u"Connected." ? DevicePhase::Connected : DevicePhase::Disconnected;
}

// "KIND TEXT", KIND one of refused, timed-out, lost and no-reply.
inline DeviceFailure failureOf(const QString &step)
{
    const QString kind = step.section(u' ', 0, 0);
    const QString text = step.section(u' ', 1);
    if (kind == u"refused")
        return {LinkFailure::Refused, text};
    if (kind == u"timed-out")
        return {LinkFailure::TimedOut, text};
    if (kind == u"lost")
        return {LinkFailure::Lost, text};
    if (kind == u"no-reply")
        return {LinkFailure::NoReply, text};
    qWarning("no failure kind %s", qPrintable(kind));
    return {LinkFailure::Other, text};
}

// Runs an action when its object is shown, before the object's own handler.
class OnShow : public QObject
{
public:
    explicit OnShow(std::function<void()> action) : m_action(std::move(action)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            m_action();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_action;
};

} // namespace formsuite

Q_DECLARE_METATYPE(QList<FormState::ScreenArea>)
Q_DECLARE_METATYPE(LinkFailure)

class FormSuite : public QObject
{
protected:
    MainWindow &newForm();
    template<typename T = QWidget>
    T *control(const char *name) const
    {
        return testsupport::control<T>(m_form, QLatin1String(name));
    }
    QTimer *timer() const { return control<QTimer>("tickTimer"); }
    QStringList listLines() const;
    void tick(const QTime &t);
    std::unique_ptr<QSettings> settings() const;

    std::unique_ptr<testsupport::TestFloor> m_floor;
    void dropForm();

    std::unique_ptr<Monitor> m_monitor;
    MainWindow *m_form = nullptr;
    LinkSupervisor *m_links = nullptr;
    QDateTime m_now;
    void init();
    void cleanup();
};

inline void FormSuite::init()
{
    m_floor = std::make_unique<testsupport::TestFloor>();
    QVERIFY(m_floor->isValid());
    m_now = QDateTime(formsuite::Day, QTime(12, 0));
}

inline void FormSuite::cleanup()
{
    dropForm();
    m_floor.reset();
}

// A fresh window on the test's clock; its own timer is stopped so that
// only the test ticks.
inline MainWindow &FormSuite::newForm()
{
    dropForm();
    m_monitor = std::make_unique<Monitor>(m_floor->signs);
    m_monitor->setClock([this] { return m_now; });
    m_form = &m_monitor->window();
    m_links = &m_monitor->supervisor();
    timer()->stop();
    return *m_form;
}

inline void FormSuite::dropForm()
{
    m_form = nullptr;
    m_links = nullptr;
    m_monitor.reset();
}

inline QStringList FormSuite::listLines() const
{
    QStringList lines;
    const auto *list = control<QListWidget>("messageList");
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}

inline void FormSuite::tick(const QTime &t)
{
    m_now = QDateTime(formsuite::Day, t);
    m_form->tick();
    // The shift lines of the tick written, and their resets asked for.
    QTRY_VERIFY(m_monitor->settled());
}

inline std::unique_ptr<QSettings> FormSuite::settings() const
{
    return FormState::openSettings();
}
