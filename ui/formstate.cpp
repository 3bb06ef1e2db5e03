#include "ui/formstate.h"

#include "model/errors.h"
#include "ui/filenameedit.h"

#include <QFile>
#include <QGuiApplication>
#include <QRegion>
#include <QScreen>
#include <QSettings>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>
#include <utility>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace FormState {

namespace {

const QString SettingsGroup = QStringLiteral("MainForm");

// The names of the stored values.
const QString FormVersionValue = QStringLiteral("FormVersion");
const QString ShowCmdValue = QStringLiteral("ShowCmd");
const QString FlagsValue = QStringLiteral("Flags");
const QString PixelsPerInchValue = QStringLiteral("PixelsPerInch");
const QString MinMaxPosValue = QStringLiteral("MinMaxPos");
const QString NormPosValue = QStringLiteral("NormPos");
const QString FileNameValue = QStringLiteral("JvFilenameEdit1_FileName");

// The stored show states, numbered as Windows numbers them.
enum ShowCmd {
    ShowNormal = 1,
    ShowMinimized = 2,
    ShowMaximized = 3,
    Minimize = 6,
    ShowMinNoActive = 7,
};

// The placement flag for a minimised window that restores maximised.
constexpr int RestoreToMaximized = 2;

// Qt places minimised and maximised windows itself: those positions stay
// "not set".
const QString MinMaxPosNotSet = QStringLiteral("-1,-1,-1,-1");

QString settingsKey(const QSettings &settings)
{
#ifdef Q_OS_WIN
    return settings.fileName() + u'\\' + SettingsGroup;
#else
    return settings.fileName() + QStringLiteral(" [") + SettingsGroup + u']';
#endif
}

QScreen *desktop()
{
    return QGuiApplication::primaryScreen();
}

int screenDpi()
{
#ifdef Q_OS_WIN
    // The screen's real density: Qt marks the process aware of it, so this
    // is 120 at 125 %, where Qt's logical density stays 96.
    int dpi = 96;
    if (const HDC dc = GetDC(nullptr)) {
        dpi = GetDeviceCaps(dc, LOGPIXELSY);
        ReleaseDC(nullptr, dc);
    }
    return dpi;
#else
    return qRound(desktop()->logicalDotsPerInch());
#endif
}

// Placements are kept per screen resolution as well.
QString resolutionSuffix()
{
    const QSize size = desktop()->size();
    return QString::asprintf("(%dx%d)", size.width(), size.height());
}

#ifndef Q_OS_WIN
// "left,top,right,bottom", right and bottom exclusive.
QString rectText(const QRect &r)
{
    return QString::asprintf("%d,%d,%lld,%lld", r.left(), r.top(), qint64(r.left()) + r.width(),
                             qint64(r.top()) + r.height());
}
#endif

// What must show of a window on one work area for it to be found and
// dragged back: this much of its top edge, and as many rows below it.
constexpr int GripWidth = 100;
constexpr int GripHeight = 30;

bool showsGrip(const QRect &r, const QRect &workArea)
{
    const QRect grip(r.left(), r.top(), r.width(), std::min(r.height(), GripHeight));
    const QRect shown = grip & workArea;
    return shown.height() == grip.height() && shown.width() >= std::min(r.width(), GripWidth);
}

// What may hang below the work areas: a frame's lower edge.
constexpr int FrameEdge = 8;

// A rect whose grip shows on area may hang off its side, but not off the
// bottom of the work areas, where the window's buttons and status bar are:
// there it is lifted onto area, and made no taller than it. One wider than
// area spans screens and is left as it is.
Placement liftedOnto(const QRect &r, const QRect &area, const QList<ScreenArea> &screens)
{
    if (r.width() > area.width())
        return {r};
    QRegion workAreas;
    for (const ScreenArea &screen : screens)
        workAreas += screen.workArea;
    const QRect overArea(QPoint(std::max(r.left(), area.left()), r.top()),
                         QPoint(std::min(r.right(), area.right()), r.bottom() - FrameEdge));
    if ((QRegion(overArea) - workAreas).isEmpty())
        return {r};
    const int height = std::min(r.height(), area.height());
    const int top = std::max(area.top(), std::min(r.top(), area.bottom() + 1 - height));
    return {QRect(r.left(), top, r.width(), height)};
}

double distance(const QRect &a, const QRect &b)
{
    const qint64 dx = std::max({qint64(0), qint64(b.left()) - a.right(), qint64(a.left()) - b.right()});
    const qint64 dy = std::max({qint64(0), qint64(b.top()) - a.bottom(), qint64(a.top()) - b.bottom()});
    return std::hypot(double(dx), double(dy));
}

QList<ScreenArea> screenAreas()
{
    QList<ScreenArea> areas;
    for (const QScreen *screen : QGuiApplication::screens())
        areas.append({screen->geometry(), screen->availableGeometry()});
    return areas;
}

Qt::WindowStates windowStateOf(int showCmd, int flags)
{
    switch (showCmd) {
    case ShowMaximized:
        return Qt::WindowMaximized;
    case ShowMinimized:
    case Minimize:
    case ShowMinNoActive:
        if (flags & RestoreToMaximized)
            return Qt::WindowMinimized | Qt::WindowMaximized;
        return Qt::WindowMinimized;
    default:
        return Qt::WindowNoState;
    }
}

#ifdef Q_OS_WIN
QString &rootKey()
{
    static QString key = QStringLiteral("HKEY_CURRENT_USER\\Software\\Pilvo");
    return key;
}

HWND handleOf(QWidget *window)
{
    return reinterpret_cast<HWND>(window->winId());
}

QString pointsText(const QPoint &a, const QPoint &b)
{
    return QString::asprintf("%d,%d,%d,%d", a.x(), a.y(), b.x(), b.y());
}
#endif

// "x1,y1,x2,y2" of the minimised and maximised positions.
std::pair<QPoint, QPoint> pointsFromText(const QString &text)
{
    const std::pair<QPoint, QPoint> none{QPoint(-1, -1), QPoint(-1, -1)};
    const QStringList parts = text.split(u',');
    if (parts.size() != 4)
        return none;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].trimmed().toInt(&ok);
        if (!ok)
            return none;
    }
    return {QPoint(v[0], v[1]), QPoint(v[2], v[3])};
}

} // namespace

#ifdef Q_OS_WIN
void setRegistryKey(const QString &key)
{
    rootKey() = key;
}

QString registryKey()
{
    return rootKey();
}
#endif

std::unique_ptr<QSettings> openSettings()
{
#ifdef Q_OS_WIN
    // Named by organisation alone, Qt would file them under
    // Software\Pilvo\OrganizationDefaults.
    auto settings = std::make_unique<QSettings>(rootKey(), QSettings::NativeFormat);
#else
    auto settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Pilvo"));
#endif
    // Only the user's own store: nothing of ours is kept system-wide.
    settings->setFallbacksEnabled(false);
    settings->beginGroup(SettingsGroup);
    return settings;
}

std::optional<Placement> placement(const QString &normPos, const QList<ScreenArea> &screens)
{
    const QStringList parts = normPos.split(u',');
    if (parts.size() != 4)
        return std::nullopt;
    qint64 v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].trimmed().toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    const qint64 width = v[2] - v[0];
    const qint64 height = v[3] - v[1];
    if (width <= 0 || height <= 0)
        return std::nullopt;
    QRect desktop;
    for (const ScreenArea &screen : screens)
        desktop |= screen.geometry;
    if (!desktop.isEmpty() && (width > desktop.width() || height > desktop.height()))
        return std::nullopt;
    // Left and top are ints and the size no more than the desktop's, so the
    // right and bottom edges are the stored ints again.
    const QRect r{int(v[0]), int(v[1]), int(width), int(height)};

    const ScreenArea *nearest = nullptr;
    for (const ScreenArea &screen : screens) {
        if (showsGrip(r, screen.workArea))
            return liftedOnto(r, screen.workArea, screens);
        if (!nearest || distance(r, screen.workArea) < distance(r, nearest->workArea))
            nearest = &screen;
    }
    if (!nearest)
        return Placement{r};
    // Lost off every screen: moved into the nearest work area, as Windows
    // moves a placement that would not show.
    const QRect &area = nearest->workArea;
    const QSize size = r.size().boundedTo(area.size());
    const int x = int(std::clamp(qint64(r.left()), qint64(area.left()), qint64(area.right()) - size.width() + 1));
    const int y = int(std::clamp(qint64(r.top()), qint64(area.top()), qint64(area.bottom()) - size.height() + 1));
    return Placement{QRect(QPoint(x, y), size), true};
}

Restored restore()
{
    const std::unique_ptr<QSettings> opened = openSettings();
    QSettings &settings = *opened;
    const QString suffix = resolutionSuffix();
    const auto positionText = [&](const QString &name) {
        const QVariant perScreen = settings.value(name + suffix);
        return perScreen.isValid() ? perScreen : settings.value(name);
    };
    const int flags = settings.value(FlagsValue).toInt();
    const QVariant minMaxPos = positionText(MinMaxPosValue);
    const QVariant normPos = positionText(NormPosValue);
    const QVariant dpi = settings.value(PixelsPerInchValue);
    const int showCmd = settings.value(ShowCmdValue).toInt();
    const QVariant fileName = settings.value(FileNameValue);
    // A file that does not parse gives what could be read of it; every value
    // is checked below, and the file is replaced when the state is saved.
    if (settings.status() == QSettings::AccessError)
        throw Exception(QStringLiteral("Unable to open key '%1'").arg(settingsKey(settings)));

    Restored restored;
    // A placement made at another screen density keeps the design size,
    // centred.
    const bool found = minMaxPos.isValid() || normPos.isValid();
    const bool sameDpi = !dpi.isValid() || dpi.toInt() == screenDpi();
    if (found && sameDpi)
        restored.placement = placement(normPos.toString(), screenAreas());
    restored.windowState = windowStateOf(showCmd, flags);
    restored.flags = flags;
    std::tie(restored.minPosition, restored.maxPosition) = pointsFromText(minMaxPos.toString());
    // A stored name the field could not use is dropped silently.
    if (fileName.isValid()) {
        const QString text = fileName.toString();
        if (FilenameEdit::isUsableFileName(FilenameEdit::fileNameOf(text)))
            restored.fileName = text;
    }
    return restored;
}

void place(QWidget *window, const Restored &restored)
{
    if (const auto &placement = restored.placement) {
#ifdef Q_OS_WIN
        // The record's rectangle is the frame: a moved one needs nothing else.
        const QRect &r = placement->rect;
        WINDOWPLACEMENT wp = {};
        wp.length = sizeof wp;
        const HWND hwnd = handleOf(window);
        GetWindowPlacement(hwnd, &wp);
        wp.flags = UINT(restored.flags & WPF_RESTORETOMAXIMIZED)
                 | (restored.minPosition == QPoint(-1, -1) ? 0 : WPF_SETMINPOSITION);
        wp.showCmd = IsWindowVisible(hwnd) ? SW_SHOWNORMAL : SW_HIDE;
        wp.ptMinPosition = {restored.minPosition.x(), restored.minPosition.y()};
        wp.ptMaxPosition = {restored.maxPosition.x(), restored.maxPosition.y()};
        wp.rcNormalPosition = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
        SetWindowPlacement(hwnd, &wp);
        // Qt moves a window it shows to the geometry it knows; tell it the
        // client area that Windows made of the record.
        const auto tellQt = [&] {
            RECT client;
            POINT origin = {0, 0};
            if (GetClientRect(hwnd, &client) && ClientToScreen(hwnd, &origin))
                window->setGeometry(QRect(origin.x, origin.y, client.right, client.bottom));
        };
        tellQt();
        // The frame grows from the record's corner to the window's smallest
        // size; grown past the bottom of the work area, it is lifted back,
        // so that the buttons and the status bar stay on the screen.
        RECT frame;
        MONITORINFO monitor = {};
        monitor.cbSize = sizeof monitor;
        if (GetWindowRect(hwnd, &frame)
            && GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) {
            const LONG over = frame.bottom - monitor.rcWork.bottom;
            if (over > FrameEdge && frame.bottom - frame.top <= monitor.rcWork.bottom - monitor.rcWork.top) {
                SetWindowPos(hwnd, nullptr, frame.left, frame.top - over, 0, 0,
                             SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
                tellQt();
            }
        }
#else
        if (placement->moved) {
            window->resize(placement->rect.size());
            window->move(placement->rect.topLeft()); // the frame's corner
        } else {
            window->setGeometry(placement->rect);
        }
#endif
    }
    if (restored.windowState != Qt::WindowNoState)
        window->setWindowState(restored.windowState);
}

void save(QWidget *window, const QString &fileName)
{
    std::unique_ptr<QSettings> opened = openSettings();
    // A parse error would stay in the status through the write and hide how
    // the write went: a file that does not parse is replaced instead. Qt
    // parses sections only as they are asked for; all are asked for here.
    opened->endGroup();
    opened->allKeys();
    opened->beginGroup(SettingsGroup);
    if (opened->status() == QSettings::FormatError) {
        const QString path = opened->fileName();
        opened.reset();
        QFile::remove(path);
        opened = openSettings();
    }
    QSettings &settings = *opened;

    int showCmd = ShowNormal;
    int flags = 0;
    QString minMaxPos = MinMaxPosNotSet;
    QString normPos;
#ifdef Q_OS_WIN
    // The window's own placement record: the outer frame of the normal
    // rectangle in workspace coordinates.
    WINDOWPLACEMENT wp = {};
    wp.length = sizeof wp;
    if (GetWindowPlacement(handleOf(window), &wp)) {
        showCmd = int(wp.showCmd);
        flags = int(wp.flags);
        minMaxPos = pointsText(QPoint(wp.ptMinPosition.x, wp.ptMinPosition.y),
                               QPoint(wp.ptMaxPosition.x, wp.ptMaxPosition.y));
        const RECT &r = wp.rcNormalPosition;
        normPos = QString::asprintf("%ld,%ld,%ld,%ld", r.left, r.top, r.right, r.bottom);
    }
#else
    const Qt::WindowStates windowState = window->windowState();
    const bool minimized = windowState.testFlag(Qt::WindowMinimized);
    const bool maximized = windowState.testFlag(Qt::WindowMaximized);
    showCmd = minimized ? ShowMinimized : maximized ? ShowMaximized : ShowNormal;
    flags = minimized && maximized ? RestoreToMaximized : 0;
    normPos = rectText(window->normalGeometry());
#endif
    const QString suffix = resolutionSuffix();

    settings.setValue(FormVersionValue, 0);
    settings.setValue(ShowCmdValue, showCmd);
    settings.setValue(FlagsValue, flags);
    settings.setValue(PixelsPerInchValue, screenDpi());
    settings.setValue(MinMaxPosValue + suffix, minMaxPos);
    settings.setValue(NormPosValue + suffix, normPos);
    settings.setValue(MinMaxPosValue, minMaxPos);
    settings.setValue(NormPosValue, normPos);
    settings.setValue(FileNameValue, fileName);
    settings.endGroup();

    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw Exception(QStringLiteral("Unable to create key '%1'").arg(settingsKey(settings)));
}

} // namespace FormState
