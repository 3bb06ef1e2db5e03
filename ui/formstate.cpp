#include "ui/formstate.h"

#include "model/globs_u.h"
#include "ui/filenameedit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

#include <memory>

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

std::unique_ptr<QSettings> openSettings()
{
#ifdef Q_OS_WIN
    // Named by organisation alone, Qt would file them under
    // Software\Pilvo\OrganizationDefaults.
    auto settings = std::make_unique<QSettings>(
            QStringLiteral("HKEY_CURRENT_USER\\Software\\Pilvo"), QSettings::NativeFormat);
#else
    auto settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                QStringLiteral("Pilvo"));
#endif
    settings->beginGroup(SettingsGroup);
    return settings;
}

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
    return qRound(desktop()->logicalDotsPerInch());
}

// Placements are kept per screen resolution as well.
QString resolutionSuffix()
{
    const QSize size = desktop()->size();
    return QString::asprintf("(%dx%d)", size.width(), size.height());
}

// "left,top,right,bottom", right and bottom exclusive; an invalid text gives
// an empty rectangle.
QString rectText(const QRect &r)
{
    return QString::asprintf("%d,%d,%d,%d", r.left(), r.top(), r.left() + r.width(),
                             r.top() + r.height());
}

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

} // namespace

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
    // A stored name the field could not use is dropped silently.
    if (fileName.isValid()) {
        const QString text = fileName.toString();
        if (FilenameEdit::isUsableFileName(FilenameEdit::fileNameOf(text)))
            restored.fileName = text;
    }
    return restored;
}

void save(Qt::WindowStates windowState, const QRect &normalGeometry, const QString &fileName)
{
    const std::unique_ptr<QSettings> opened = openSettings();
    QSettings &settings = *opened;

    const bool minimized = windowState.testFlag(Qt::WindowMinimized);
    const bool maximized = windowState.testFlag(Qt::WindowMaximized);
    const QString normPos = rectText(normalGeometry);
    const QString suffix = resolutionSuffix();

    settings.setValue(FormVersionValue, 0);
    settings.setValue(ShowCmdValue, int(minimized ? ShowMinimized : maximized ? ShowMaximized : ShowNormal));
    settings.setValue(FlagsValue, minimized && maximized ? RestoreToMaximized : 0);
    settings.setValue(PixelsPerInchValue, screenDpi());
    settings.setValue(MinMaxPosValue + suffix, MinMaxPosNotSet);
    settings.setValue(NormPosValue + suffix, normPos);
    settings.setValue(MinMaxPosValue, MinMaxPosNotSet);
    settings.setValue(NormPosValue, normPos);
    settings.setValue(FileNameValue, fileName);
    settings.endGroup();

    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw Exception(QStringLiteral("Unable to create key '%1'").arg(settingsKey(settings)));
}

} // namespace FormState
