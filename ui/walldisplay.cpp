/*
 * Keeps four sign tiles in a full-screen grid and passes each sign's values on to its tile. Signs
 * count from 0 here. showSign() also notes whether the sign has a device, and a change of that
 * lays the grid out anew through arrange(). A tile's button and the number keys end in the same
 * reasonRequested signal, the keys being checked against the offer last stored by
 * showReasonOffer().
 */
#include "ui/walldisplay.h"

#include "link/devicestate.h"
#include "ui/devicelook.h"
#include "ui/walltile.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>

#include <vector>

WallDisplay::WallDisplay(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("largeDisplay"));
    setWindowTitle(QStringLiteral("Large Display"));
    QPalette dark = palette();
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::WindowText, Qt::white);
    setPalette(dark);
    setAutoFillBackground(true);

    m_grid = new QGridLayout(this);
    for (int b = 0; b < int(m_tiles.size()); ++b) {
        auto *tile = new WallTile(this);
        tile->setObjectName(QStringLiteral("tile%1").arg(b));
        m_tiles[size_t(b)] = tile;
        connect(tile, &WallTile::reasonRequested, this, [this, b] { emit reasonRequested(b); });
    }
    // No sign counts as configured yet, so this first layout takes all four tiles.
    arrange();
}

void WallDisplay::arrange()
{
    std::vector<WallTile *> shown;
    for (size_t b = 0; b < m_tiles.size(); ++b) {
        if (m_configured[b])
            shown.push_back(m_tiles[b]);
    }
    // This also keeps the column count below from being 0, by which the positions are divided.
    if (shown.empty())
        shown.assign(m_tiles.begin(), m_tiles.end());
    for (WallTile *tile : m_tiles) {
        // Leaving the layout doesn't hide a tile: it is still a child of the window and would stay
        // drawn at its old place.
        m_grid->removeWidget(tile);
        tile->hide();
    }
    const int n = int(shown.size());
    // Four tiles make two columns, so the third, i = 2, lands in row 1, column 0; three make three
    // columns and stay in row 0.
    const int columns = n == 4 ? 2 : n;
    // The grid remembers stretches of rows and columns that have become empty. Going from four
    // tiles to two, the second row would still claim half the height.
    for (int i = 0; i < 4; ++i) {
        m_grid->setRowStretch(i, 0);
        m_grid->setColumnStretch(i, 0);
    }
    for (int i = 0; i < n; ++i) {
        m_grid->addWidget(shown[size_t(i)], i / columns, i % columns);
        m_grid->setRowStretch(i / columns, 1);
        m_grid->setColumnStretch(i % columns, 1);
        shown[size_t(i)]->show();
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
    bool configured = false;
    for (int channel = 0; channel < 2; ++channel) {
        const DeviceLook look = DeviceLook::of(signValues, channel, readings[size_t(channel)].seconds,
                                               devices[size_t(channel)]);
        tile->setDevice(channel, look);
        configured = configured || look.configured;
    }
    // Values come every second, but the grid is rebuilt only when a sign gains its first device or
    // loses its last.
    if (m_configured.at(size_t(sign)) != configured) {
        m_configured[size_t(sign)] = configured;
        arrange();
    }
}

void WallDisplay::showLine(int sign, const LineStatus &line, const QDateTime &now)
{
    m_tiles.at(size_t(sign))->setLine(line, now);
}

void WallDisplay::showReasonOffer(int sign, ReasonOffer offer)
{
    m_offers.at(size_t(sign)) = offer;
    // The tile names its sign from 1. A Change offer hides the button yet stays in m_offers, where
    // the number key finds it.
    m_tiles.at(size_t(sign))->setReasonOffered(offer == ReasonOffer::Asked, sign + 1);
}

void WallDisplay::keyPressEvent(QKeyEvent *event)
{
    // The digit keys' codes are consecutive, so "3" gives 2, while "0" gives -1 and fails the
    // range check. The keypad's own modifier is ignored; with Ctrl or Alt held the digit goes on
    // to the base class.
    const int sign = event->key() - Qt::Key_1;
    if (sign >= 0 && sign < int(m_tiles.size()) && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (m_offers[size_t(sign)] != ReasonOffer::None)
            emit reasonRequested(sign);
        // A sign's digit is used up even when nothing is offered.
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_F11) {
        // Closing by key runs through closeEvent() too, so closed() is emitted either way.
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
