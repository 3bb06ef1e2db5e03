// The large display: its tiles' fonts follow the window's size, the looks
// of a time (live, stale, given up, no device), and the keys that close it.

#include "link/devicestate.h"
#include "model/linestate.h"
#include "model/signtable.h"
#include "ui/walldisplay.h"
#include "ui/walltile.h"

#include <QFontInfo>
#include <QImage>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <array>

namespace {

const QDateTime Now(QDate(2024, 3, 5), QTime(12, 0));
// What a fitted text may leave of its field in the direction that binds:
// a pixel size more is some pixels wider, and hinted sizes round.
constexpr int FitSlack = 8;
const QString LongTitle = QStringLiteral("Sign 1 - the long extrusion line by the north door, second shift");

// A sign's devices in a state: "live", "no reply", "gave up" or "no device".
struct SignFixture
{
    explicit SignFixture(const QString &state, qint32 seconds = 45296)
    {
        for (int channel = 0; channel < 2; ++channel) {
            readings[size_t(channel)].seconds = seconds + channel;
            if (state == u"no device")
                continue;
            sign.config.setAddress(channel, QStringLiteral("192.0.2.%1").arg(channel + 1));
            devices[size_t(channel)].replied();
            if (state == u"no reply")
                devices[size_t(channel)].noReply(Now);
            else if (state == u"gave up")
                devices[size_t(channel)].gaveUp(Now);
        }
    }
    Sign sign;
    SignSnapshot readings;
    std::array<DeviceState, 2> devices;
};

// sign counts from 0, so tile 1 is the one titled "Sign 2".
QLabel *label(const WallDisplay &display, int sign, const QString &name)
{
    return display.tile(sign)->findChild<QLabel *>(name);
}

// Counts exact matches only. The blended pixels at the edges of smooth digits do not count, so a
// result above 0 means that part of a digit has the full colour.
int pixelsOf(const QImage &image, const QColor &colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y) == colour;
    }
    return n;
}

} // namespace

class TestWallDisplay : public QObject
{
    Q_OBJECT

private slots:
    void scaling();
    void looks_data();
    void looks();
    void configuredSignsShareTheScreen_data();
    void configuredSignsShareTheScreen();
    void lineStateColours_data();
    void lineStateColours();
    void keysClose_data();
    void keysClose();
    void reasonAsked_data();
    void reasonAsked();
};

// At every size each text of a tile fits its label, no label overlaps
// another or leaves its tile, a time fills its field's width or height, and
// the times grow and shrink with the window.
void TestWallDisplay::scaling()
{
    WallDisplay display;
    const SignFixture live(QStringLiteral("live"), 86399); // 23:59:59
    for (int b = 0; b < 4; ++b)
        display.showSign(b, b == 0 ? LongTitle : QStringLiteral("Sign %1").arg(b + 1), live.sign, live.readings,
                         live.devices);
    display.show();
    QVERIFY(QTest::qWaitForWindowExposed(&display));

    QMap<int, int> timePixels; // by window width
    // The last one upright: there the width bounds the times.
    for (const QSize &size : {QSize(1280, 720), QSize(800, 600), QSize(1920, 1080), QSize(640, 1000)}) {
        display.resize(size);
        QTRY_COMPARE(display.size(), size);
        const QString at = QStringLiteral("%1 x %2: ").arg(size.width()).arg(size.height());
        for (int b = 0; b < 4; ++b) {
            const WallTile *tile = display.tile(b);
            QVERIFY(display.rect().contains(tile->geometry()));
            QVERIFY(tile->width() < size.width() / 2 && tile->height() < size.height() / 2);
            const QList<QLabel *> labels = tile->findChildren<QLabel *>();
            for (const QLabel *l : labels) {
                if (!l->isVisible())
                    continue;
                const QString what = at + l->objectName() + u' ' + l->text();
                const QFontMetrics metrics(l->font());
                QVERIFY2(tile->rect().contains(l->geometry()), qPrintable(what));
                QVERIFY2(metrics.horizontalAdvance(l->text()) <= l->contentsRect().width(), qPrintable(what));
                QVERIFY2(metrics.height() <= l->contentsRect().height(), qPrintable(what));
                for (const QLabel *other : labels)
                    QVERIFY2(other == l || !other->isVisible() || !other->geometry().intersects(l->geometry()),
                             qPrintable(what + QStringLiteral(" overlaps ") + other->objectName()));
            }
            for (int channel = 0; channel < 2; ++channel) {
                const QLabel *time = label(display, b, QStringLiteral("time%1").arg(channel));
                QCOMPARE(time->text(), channel == 0 ? QStringLiteral("23:59:59") : QStringLiteral("24:00:00"));
                // The digits take the field's width or its height, whichever
                // binds, whatever face the system gave for the one asked.
                const QFontMetrics metrics(time->font());
                const QRect inside = time->contentsRect();
                const int widthLeft = inside.width() - metrics.horizontalAdvance(time->text());
                const int heightLeft = inside.height() - metrics.height();
                QVERIFY2(std::min(widthLeft, heightLeft) <= FitSlack,
                         qPrintable(at
                                    + QStringLiteral("%1 x %2 left in %3 x %4 (%5)")
                                          .arg(widthLeft)
                                          .arg(heightLeft)
                                          .arg(inside.width())
                                          .arg(inside.height())
                                          .arg(QFontInfo(time->font()).family())));
            }
        }
        timePixels[size.width()] = label(display, 3, QStringLiteral("time0"))->font().pixelSize();
        // A title too long for its tile is cut, and told whole in its tooltip.
        const QLabel *title = label(display, 0, QStringLiteral("title"));
        QVERIFY(title->text().endsWith(QChar(0x2026)));
        QCOMPARE(title->toolTip(), LongTitle);
        QCOMPARE(display.tile(0)->title(), LongTitle);
    }
    QVERIFY2(timePixels[800] < timePixels[1280] && timePixels[1280] < timePixels[1920],
             qPrintable(QStringLiteral("%1 %2 %3").arg(timePixels[800]).arg(timePixels[1280]).arg(timePixels[1920])));
}

// Sign 2 in the state, beside sign 1 live: its digits' colour, its frame,
// its "Gave up" and its title as drawn; then live again, as sign 1.
void TestWallDisplay::looks_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QColor>("digits");
    QTest::addColumn<bool>("gaveUp");
    QTest::addColumn<bool>("dimTitle");
    QTest::newRow("live") << "live" << QColor(Qt::red) << false << false;
    // Stale and given up share their grey digits; the frame and the note are what tell them apart.
    QTest::newRow("stale") << "no reply" << QColor(0x80, 0x80, 0x80) << false << false;
    QTest::newRow("gave up") << "gave up" << QColor(0x80, 0x80, 0x80) << true << false;
    QTest::newRow("no device") << "no device" << QColor(0x48, 0x48, 0x48) << false << true;
}

void TestWallDisplay::looks()
{
    QFETCH(QString, state);
    QFETCH(QColor, digits);
    QFETCH(bool, gaveUp);
    QFETCH(bool, dimTitle);

    WallDisplay display;
    display.resize(800, 600);
    display.show();
    QVERIFY(QTest::qWaitForWindowExposed(&display));
    const SignFixture live(QStringLiteral("live"));
    const SignFixture shown(state);
    display.showSign(0, QStringLiteral("Sign 1"), live.sign, live.readings, live.devices);
    const QColor darkRed(0x99, 0x00, 0x00);
    const auto check = [&](const SignFixture &f, const QColor &digitColour, bool framed, bool dim) {
        display.showSign(1, QStringLiteral("Sign 2"), f.sign, f.readings, f.devices);
        for (int channel = 0; channel < 2; ++channel) {
            QLabel *time = label(display, 1, QStringLiteral("time%1").arg(channel));
            QCOMPARE(time->text(), channel == 0 ? QStringLiteral("12:34:56") : QStringLiteral("12:34:57"));
            const QImage image = time->grab().toImage();
            QVERIFY(pixelsOf(image, digitColour) > 0);
            QCOMPARE(image.pixelColor(0, image.height() / 2), framed ? darkRed : QColor(Qt::black));
            QCOMPARE(label(display, 1, QStringLiteral("note%1").arg(channel))->isVisible(), framed);
        }
        const QColor reference = label(display, 0, QStringLiteral("title"))->palette().color(QPalette::WindowText);
        const QColor title = label(display, 1, QStringLiteral("title"))->palette().color(QPalette::WindowText);
        QCOMPARE(title != reference, dim);
    };
    check(shown, digits, gaveUp, dimTitle);
    check(live, QColor(Qt::red), false, false);
}

// The signs with a device, here by their numbers, take the whole screen
// between them, side by side up to three, two by two for four; the others
// take no room. With none configured, all four show.
void TestWallDisplay::configuredSignsShareTheScreen_data()
{
    QTest::addColumn<QList<int>>("configured");
    QTest::addColumn<int>("columns");
    QTest::newRow("one") << QList<int>{3} << 1;
    QTest::newRow("two") << QList<int>{1, 2} << 2;
    QTest::newRow("three") << QList<int>{0, 1, 3} << 3;
    QTest::newRow("four") << QList<int>{0, 1, 2, 3} << 2;
    QTest::newRow("none") << QList<int>() << 2;
}

void TestWallDisplay::configuredSignsShareTheScreen()
{
    QFETCH(QList<int>, configured);
    QFETCH(int, columns);

    WallDisplay display;
    display.resize(1280, 720);
    display.show();
    QVERIFY(QTest::qWaitForWindowExposed(&display));
    const SignFixture live(QStringLiteral("live"));
    const SignFixture none(QStringLiteral("no device"));
    // Configured after a first showing without: the grid follows.
    for (int pass = 0; pass < 2; ++pass) {
        for (int b = 0; b < 4; ++b) {
            const SignFixture &f = pass == 1 && configured.contains(b) ? live : none;
            display.showSign(b, QStringLiteral("Sign %1").arg(b + 1), f.sign, f.readings, f.devices);
        }
    }
    const QList<int> shown = configured.isEmpty() ? QList<int>{0, 1, 2, 3} : configured;
    QRect covered;
    QList<int> lefts;
    for (int b = 0; b < 4; ++b) {
        const WallTile *tile = display.tile(b);
        QTRY_COMPARE(tile->isVisible(), shown.contains(b));
        if (!tile->isVisible())
            continue;
        for (int other : shown)
            QVERIFY(other == b || !display.tile(other)->geometry().intersects(tile->geometry()));
        covered |= tile->geometry();
        if (!lefts.contains(tile->x()))
            lefts << tile->x();
    }
    // In the signs' order, left to right, then down.
    for (qsizetype i = 1; i < shown.size(); ++i) {
        const QRect before = display.tile(shown[i - 1])->geometry();
        const QRect after = display.tile(shown[i])->geometry();
        QVERIFY(after.top() > before.top() || (after.top() == before.top() && after.left() > before.left()));
    }
    QCOMPARE(lefts.size(), columns);
    const QMargins margins = display.layout()->contentsMargins();
    QCOMPARE(covered, display.rect().marginsRemoved(margins));
}

// A tile's background tells its line's state, as drawn: green while it
// runs, red while down (with how long), grey when unknown, and a colour
// of its own when stopped; the word says it too.
void TestWallDisplay::lineStateColours_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::newRow("running") << int(LineState::Running) << "Running";
    QTest::newRow("down") << int(LineState::Down) << "Down 7 min";
    QTest::newRow("stopped") << int(LineState::Stopped) << "Stopped";
    QTest::newRow("unknown") << int(LineState::Unknown) << "Unknown";
}

void TestWallDisplay::lineStateColours()
{
    QFETCH(int, state);
    QFETCH(QString, text);

    WallDisplay display;
    display.resize(800, 600);
    display.show();
    QVERIFY(QTest::qWaitForWindowExposed(&display));
    const SignFixture live(QStringLiteral("live"));
    std::array<QColor, 4> backgrounds;
    for (int b = 0; b < 4; ++b) {
        display.showSign(b, QStringLiteral("Sign %1").arg(b + 1), live.sign, live.readings, live.devices);
        const LineState s = b == 0 ? LineState(state) : LineState(b == int(state) ? 0 : b);
        display.showLine(b, {s, s == LineState::Down ? Now.addSecs(-7 * 60 - 30) : QDateTime()}, Now);
    }
    WallTile *tile = display.tile(0);
    QCOMPARE(tile->lineState(), LineState(state));
    QCOMPARE(label(display, 0, QStringLiteral("state"))->text(), text);
    // The tile's margin, as drawn.
    const QImage image = tile->grab().toImage();
    const QColor c = image.pixelColor(2, image.height() / 2);
    switch (LineState(state)) {
    case LineState::Running:
        QVERIFY2(c.green() > 2 * c.red() && c.green() > 2 * c.blue(), qPrintable(c.name()));
        break;
    case LineState::Down:
        QVERIFY2(c.red() > 2 * c.green() && c.red() > 2 * c.blue(), qPrintable(c.name()));
        break;
    case LineState::Unknown:
        QVERIFY2(c.red() == c.green() && c.green() == c.blue() && c.red() > 0x20, qPrintable(c.name()));
        break;
    case LineState::Stopped:
        break;
    }
    // Every state apart from the others, from across the hall.
    const QColor black(Qt::black);
    for (int b = 1; b < 4; ++b) {
        const QImage other = display.tile(b)->grab().toImage();
        const QColor o = other.pixelColor(2, other.height() / 2);
        const int distance = std::abs(o.red() - c.red()) + std::abs(o.green() - c.green())
                           + std::abs(o.blue() - c.blue());
        QVERIFY2(distance > 120, qPrintable(c.name() + u' ' + o.name()));
        QVERIFY(o != black);
    }
    // The word is white on it, and large: not less than a caption.
    QLabel *word = label(display, 0, QStringLiteral("state"));
    QVERIFY(pixelsOf(word->grab().toImage(), Qt::white) > 0);
    QVERIFY(word->font().pixelSize() >= label(display, 0, QStringLiteral("caption0"))->font().pixelSize());
}

void TestWallDisplay::keysClose_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Escape") << int(Qt::Key_Escape) << true;
    QTest::newRow("F11") << int(Qt::Key_F11) << true;
    QTest::newRow("Space") << int(Qt::Key_Space) << false;
    QTest::newRow("F2") << int(Qt::Key_F2) << false;
}

void TestWallDisplay::keysClose()
{
    QFETCH(int, key);
    QFETCH(bool, closes);

    WallDisplay display;
    // Attached before open(), so a closed signal sent while opening would spoil the count.
    QSignalSpy closed(&display, &WallDisplay::closed);
    display.open();
    QVERIFY(QTest::qWaitForWindowActive(&display));
    QVERIFY(display.isFullScreen());
    QTest::keyClick(&display, Qt::Key(key));
    QCOMPARE(display.isVisible(), !closes);
    // Exactly one signal per closing, and none for a key that leaves the display open.
    QCOMPARE(closed.count(), closes ? 1 : 0);
}


// "Reason?" on a tile whose line's stop asks for one: a touch on it or
// the sign's number asks for the sign's reason, and nothing else; the
// state and "Reason?" share the row, both readable. A sign whose stop has
// its reason shows no button, and its number still asks, for a change; a
// sign with no stop offered asks nothing.
void TestWallDisplay::reasonAsked_data()
{
    QTest::addColumn<QString>("way");        // "touch", or a key's digit
    QTest::addColumn<QList<int>>("offered"); // the signs whose tiles offer it
    QTest::addColumn<QList<int>>("change");  // the signs offering a change
    QTest::addColumn<int>("asked");          // -1 for none
    QTest::newRow("touch on sign 2") << "touch" << QList<int>{1} << QList<int>{} << 1;
    QTest::newRow("key 2") << "2" << QList<int>{1} << QList<int>{} << 1;
    QTest::newRow("key 4 of two") << "4" << QList<int>{1, 3} << QList<int>{} << 3;
    QTest::newRow("key 3, not offered") << "3" << QList<int>{1} << QList<int>{} << -1;
    QTest::newRow("key 5") << "5" << QList<int>{0, 1, 2, 3} << QList<int>{} << -1;
    QTest::newRow("key 3, a change") << "3" << QList<int>{1} << QList<int>{2} << 2;
    QTest::newRow("key 1, none but a change") << "1" << QList<int>{} << QList<int>{0} << 0;
}

void TestWallDisplay::reasonAsked()
{
    QFETCH(QString, way);
    QFETCH(QList<int>, offered);
    QFETCH(QList<int>, change);
    QFETCH(int, asked);

    WallDisplay display;
    const QDateTime now(QDate(2024, 3, 5), QTime(12, 0));
    for (int b = 0; b < 4; ++b) {
        display.showLine(b, {LineState::Down, now.addSecs(-7 * 60)}, now);
        using Offer = WallDisplay::ReasonOffer;
        display.showReasonOffer(b, offered.contains(b)  ? Offer::Asked
                                   : change.contains(b) ? Offer::Change
                                                        : Offer::None);
    }
    QSignalSpy spy(&display, &WallDisplay::reasonRequested);
    display.resize(1280, 720);
    display.open();
    QVERIFY(QTest::qWaitForWindowActive(&display));
    for (int b = 0; b < 4; ++b) {
        const QPushButton *button = display.tile(b)->reasonButton();
        QCOMPARE(button->isVisible(), offered.contains(b));
        if (!button->isVisible())
            continue;
        QCOMPARE(button->text(), QStringLiteral("Reason?"));
        QCOMPARE(button->accessibleName(), QStringLiteral("Reason for the stop, sign %1").arg(b + 1));
        const QLabel *state = label(display, b, QStringLiteral("state"));
        QVERIFY(!button->geometry().intersects(state->geometry()));
        QVERIFY(display.tile(b)->rect().contains(button->geometry()));
        QVERIFY(QFontMetrics(button->font()).horizontalAdvance(button->text()) < button->width());
        QVERIFY(QFontMetrics(state->font()).horizontalAdvance(state->text()) <= state->contentsRect().width());
    }
    if (way == u"touch") {
        std::unique_ptr<QPointingDevice> screen(QTest::createTouchDevice());
        const QPushButton *button = display.tile(asked)->reasonButton();
        const QPoint point = button->mapTo(&display, button->rect().center());
        QTest::touchEvent(&display, screen.get()).press(0, point, &display);
        QTest::touchEvent(&display, screen.get()).release(0, point, &display);
    } else {
        QTest::keyClick(&display, Qt::Key(Qt::Key_0 + way.toInt()));
    }
    if (asked >= 0) {
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(spy[0][0].toInt(), asked);
    } else {
        QCOMPARE(spy.size(), 0);
    }
    QVERIFY(display.isVisible());
}

QTEST_MAIN(TestWallDisplay)
#include "tst_walldisplay.moc"
