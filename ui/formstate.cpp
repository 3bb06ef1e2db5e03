#include "ui/formstate.h"

#include "model/globs_u.h"
#include "ui/filenameedit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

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
    return QString::asprintf("%d,%d,%d,%d", r.left(), r.top(), r.left() + r.width(),
                             r.top() + r.height());
}
#endif

// The same back; an invalid text gives an empty rectangle.
QRect rectFromText(const QString &text)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 4)
        return {};
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].trimmed().toInt(&ok);
        if (!ok)
            return {};
    }
    return QRect(v[0], v[1], v[2] - v[0], v[3] - v[1]);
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
#endif

#ifdef Q_OS_WIN
QString pointsText(const QPoint &a, const QPoint &b)
{
    return QString::asprintf("%d,%d,%d,%d", a.x(), a.y(), b.x(), b.y());
}
#endif

// "x1,y1,x2,y2" of the minimised and maximised positions.
std::pair<QPoint, QPoint> pointsFromText(const QString &text)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 4)
        return {QPoint(-1, -1), QPoint(-1, -1)};
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].trimmed().toInt(&ok);
        if (!ok)
            return {QPoint(-1, -1), QPoint(-1, -1)};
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
    auto settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                QStringLiteral("Pilvo"));
#endif
    settings->beginGroup(SettingsGroup);
    return settings;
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
    if (settings.status() != QSettings::NoError)
        throw Exception(QStringLiteral("Unable to open key '%1'").arg(settingsKey(settings)));

    Restored restored;
    // A placement made at another screen density keeps the design size,
    // centred.
    const QRect normal = rectFromText(normPos.toString());
    const bool found = minMaxPos.isValid() || normPos.isValid();
    const bool sameDpi = !dpi.isValid() || dpi.toInt() == screenDpi();
    if (found && sameDpi && normal.width() > 0)
        restored.normalGeometry = normal;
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
#ifdef Q_OS_WIN
    if (restored.normalGeometry) {
        const QRect &r = *restored.normalGeometry;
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
        RECT client;
        POINT origin = {0, 0};
        if (GetClientRect(hwnd, &client) && ClientToScreen(hwnd, &origin))
            window->setGeometry(QRect(origin.x, origin.y, client.right, client.bottom));
    }
#else
    if (restored.normalGeometry)
        window->setGeometry(*restored.normalGeometry);
#endif
    // Through Qt, so that it knows the state it shows.
    if (restored.windowState != Qt::WindowNoState)
        window->setWindowState(restored.windowState);
}

void save(QWidget *window, const QString &fileName)
{
    int showCmd = ShowNormal;
    int flags = 0;
    QString minMaxPos = MinMaxPosNotSet;
    QString normPos;
    const int dpi = screenDpi();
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

    const std::unique_ptr<QSettings> opened = openSettings();
    QSettings &settings = *opened;
    const QString suffix = resolutionSuffix();

    settings.setValue(FormVersionValue, 0);
    settings.setValue(ShowCmdValue, showCmd);
    settings.setValue(FlagsValue, flags);
    settings.setValue(PixelsPerInchValue, dpi);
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
