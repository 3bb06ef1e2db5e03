#include "ui/walldisplay.h"

#include "link/devicestate.h"
#include "ui/devicelook.h"
#include "ui/walltile.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QScreen>

WallDisplay::WallDisplay(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("largeDisplay"));
    setWindowTitle(QStringLiteral("Large Display"));
    QPalette dark = palette();
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::WindowText, Qt::white);
    setPalette(dark);
    setAutoFillBackground(true);

    auto *grid = new QGridLayout(this);
    for (int b = 0; b < int(m_tiles.size()); ++b) {
        auto *tile = new WallTile(this);
        tile->setObjectName(QStringLiteral("tile%1").arg(b));
        grid->addWidget(tile, b / 2, b % 2);
        m_tiles[size_t(b)] = tile;
    }
    for (int i = 0; i < 2; ++i) {
        grid->setRowStretch(i, 1);
        grid->setColumnStretch(i, 1);
    }
}

void WallDisplay::open(QScreen *screen)
{
    // A window goes full screen on the screen it is on.
    if (screen && screen != this->screen())
        setGeometry(screen->geometry());
    showFullScreen();
    raise();
    activateWindow();
}

void WallDisplay::showSign(int sign, const QString &title, const Sign &signValues, const SignSnapshot &readings,
                           std::span<const DeviceState, 2> devices)
{
    WallTile *tile = m_tiles.at(size_t(sign));
    tile->setTitle(title);
    for (int channel = 0; channel < 2; ++channel)
        tile->setDevice(channel, DeviceLook::of(signValues, channel, readings[size_t(channel)].seconds,
                                                devices[size_t(channel)]));
}

void WallDisplay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_F11) {
        close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void WallDisplay::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    emit closed();
}
