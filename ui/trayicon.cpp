/*
 * Shows the floor's state as a badged tray icon with a tooltip, and passes balloon messages on.
 * State is stored first and shown from the stored members, so it is kept while there is no tray:
 * setState and notify try again to create the icon until that succeeds, and the new icon takes up
 * the last state stored. The drawing helpers work once per icon size, and a state without a badge
 * colour selects the dimmed look.
 */
#include "ui/trayicon.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

// Outside any namespace, as Qt's resource initialiser must be.
static QIcon programIcon()
{
    // Registers the resources explicitly: linked in from a static library, their own initialiser
    // may be dropped. It has to run before the ":/" path is opened.
    Q_INIT_RESOURCE(assets);
    const QIcon own = QGuiApplication::windowIcon();
    return own.isNull() ? QIcon(QStringLiteral(":/pilvo.png")) : own;
}

namespace {

// What trays ask for, from 16 pixels at 100 % to 64 at 200 % and more.
constexpr int TraySizes[] = {16, 20, 22, 24, 32, 40, 48, 64};

// Grey and faint: nothing is watched.
QImage dimmed(QImage image)
{
    // With plain, not premultiplied, alpha the grey comes from the true colour and alpha can be
    // lowered alone. The format also gives each pixel the 32-bit layout that QRgb needs.
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grey = qGray(line[x]);
            // Two fifths of the alpha, multiplied before dividing: 255 becomes 102.
            line[x] = qRgba(grey, grey, grey, qAlpha(line[x]) * 2 / 5);
        }
    }
    return image;
}

// Circle, triangle, diamond: told apart without their colours.
QPainterPath badgeShape(FloorState state, const QRectF &r)
{
    QPainterPath path;
    switch (state) {
    case FloorState::AllLive:
        path.addEllipse(r);
        break;
    case FloorState::SomeStaleOrGivenUp:
        path.moveTo(r.center().x(), r.top());
        path.lineTo(r.bottomRight());
        path.lineTo(r.bottomLeft());
        path.closeSubpath();
        break;
    case FloorState::ShiftLogFailing:
        path.moveTo(r.center().x(), r.top());
        path.lineTo(r.right(), r.center().y());
        path.lineTo(r.center().x(), r.bottom());
        path.lineTo(r.left(), r.center().y());
        path.closeSubpath();
        break;
    case FloorState::Disconnected:
        break;
    }
    return path;
}

QPixmap drawn(FloorState state, const QIcon &base, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The block ends this painter before the image is read or painted again, as an image takes
        // one active painter at a time.
        QPainter painter(&image);
        base.paint(&painter, QRect(0, 0, size, size));
    }
    const QColor color = FloorTrayIcon::badgeColor(state);
    if (!color.isValid())
        return QPixmap::fromImage(dimmed(image));

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const int b = FloorTrayIcon::badgeSize(size);
    // A light rim keeps the badge apart from the dark icon under it.
    const qreal rim = qMax(1.0, size / 24.0);
    // The pen is centred on the outline, so half a rim of inset keeps the stroke inside the
    // badge's square. At size 16, b is 9 and rim 1: the rectangle runs from 7.5 to 15.5 and the
    // stroke from 7 to 16.
    const QRectF r(size - b + rim / 2, size - b + rim / 2, b - rim, b - rim);
    painter.setPen(QPen(QColor(255, 255, 255, 230), rim, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(color);
    painter.drawPath(badgeShape(state, r));
    painter.end();
    return QPixmap::fromImage(image);
}

} // namespace

FloorTrayIcon::FloorTrayIcon(QObject *parent) : QObject(parent), m_base(programIcon())
{
    takeTray();
}

void FloorTrayIcon::setState(FloorState state, const QString &detail)
{
    // Compared before the members are overwritten; an unchanged look is not drawn again at all the
    // sizes.
    const bool changed = state != m_state || detail != m_detail;
    m_state = state;
    m_detail = detail;
    if (!m_tray)
        takeTray();
    else if (changed)
        showLook();
}

void FloorTrayIcon::notify(const QString &title, const QString &text, QSystemTrayIcon::MessageIcon icon)
{
    if (!m_tray)
        takeTray();
    // Still null where no tray came up; the message is then dropped, not kept for later.
    if (m_tray)
        m_tray->showMessage(title, text, icon);
}

void FloorTrayIcon::takeTray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_tray = new QSystemTrayIcon(this);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (asksForWindow(reason))
            emit showWindowRequested();
    });
    showLook();
    m_tray->show();
}

void FloorTrayIcon::showLook()
{
    m_tray->setIcon(icon(m_state, m_base));
    m_tray->setToolTip(toolTip(m_state, m_detail));
}

FloorState FloorTrayIcon::stateOf(bool connected, int devices, int live, bool shiftLogFailing)
{
    // A failing log outranks a lost connection.
    if (shiftLogFailing)
        return FloorState::ShiftLogFailing;
    if (!connected)
        return FloorState::Disconnected;
    // No devices configured counts as all live, 0 >= 0; 7 live of 8 does not.
    return live >= devices ? FloorState::AllLive : FloorState::SomeStaleOrGivenUp;
}

QString FloorTrayIcon::toolTip(FloorState state, const QString &detail)
{
    QString text;
    switch (state) {
    case FloorState::Disconnected:
        text = QStringLiteral("Pilvo: not connected");
        break;
    case FloorState::AllLive:
        text = QStringLiteral("Pilvo: every device answers");
        break;
    case FloorState::SomeStaleOrGivenUp:
        text = QStringLiteral("Pilvo: a device does not answer or has given up");
        break;
    case FloorState::ShiftLogFailing:
        text = QStringLiteral("Pilvo: the shift log cannot be written");
        break;
    }
    if (!detail.isEmpty())
        text += u'\n' + detail;
    // 200 characters become the first 126 and the ellipsis, 127 in all.
    if (text.size() > MaxToolTipLength)
        text = text.left(MaxToolTipLength - 1) + QChar(0x2026); // "..."
    return text;
}

QColor FloorTrayIcon::badgeColor(FloorState state)
{
    switch (state) {
    case FloorState::AllLive:
        return QColor(0x2e, 0xa0, 0x43);
    case FloorState::SomeStaleOrGivenUp:
        return QColor(0xf2, 0xa9, 0x00);
    case FloorState::ShiftLogFailing:
        return QColor(0xd9, 0x1e, 0x18);
    case FloorState::Disconnected:
        break;
    }
    return {};
}

int FloorTrayIcon::badgeSize(int iconSize)
{
    // Adding 8 rounds to the nearest: 24 gives 224 / 16 = 14, 20 gives 188 / 16 = 11.
    return (iconSize * 9 + 8) / 16; // 9 of 16 pixels
}

QIcon FloorTrayIcon::icon(FloorState state, const QIcon &base)
{
    QIcon out;
    for (const int size : TraySizes)
        out.addPixmap(drawn(state, base, size));
    return out;
}

bool FloorTrayIcon::asksForWindow(QSystemTrayIcon::ActivationReason reason)
{
    return reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick;
}
