// The tray icon: what each state looks like and says, which clicks ask for
// the window, and that without a tray (offscreen has none) nothing is made.

#include "ui/trayicon.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>

// Tests FloorTrayIcon on two levels: its static functions, which turn a state or a click into
// words, a colour, a picture or a yes/no, and a live object with or without a tray.
// noTrayNothingMade() and withTray() ask the same isSystemTrayAvailable() question and skip on
// opposite answers, so a run carries out one of the two. The other tests need no tray. Pictures
// are compared as rendered pixels, because QIcon has no equality of its own. The metatype
// declaration lets FloorState be the type of a test table's column.
Q_DECLARE_METATYPE(FloorState)

namespace {

// A plain icon, so that the badge is told from what lies under it.
QIcon plainIcon()
{
    // 64 is the largest size look() asks for. QIcon does not enlarge a pixmap beyond its own size,
    // so a smaller one here could yield images short of the size wanted.
    QPixmap pixmap(64, 64);
    pixmap.fill(QColor(10, 10, 10));
    return QIcon(pixmap);
}

QImage imageOf(const QIcon &icon, int size)
{
    // One fixed format for every image: QImage's == also compares formats, so two pictures alike
    // in every pixel could otherwise count as different.
    return icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

class TestTrayIcon : public QObject
{
    Q_OBJECT

private slots:
    void look_data();
    void look();
    void statesLookApart();
    void toolTipDetail_data();
    void toolTipDetail();
    void stateOf_data();
    void stateOf();
    void asksForWindow_data();
    void asksForWindow();
    void noTrayNothingMade();
    void withTray();
};

void TestTrayIcon::look_data()
{
    QTest::addColumn<FloorState>("state");
    QTest::addColumn<QString>("toolTip");
    // An invalid colour stands for "no badge"; look() picks its branch by isValid().
    QTest::addColumn<QColor>("badge");

    QTest::newRow("disconnected") << FloorState::Disconnected << "Pilvo: not connected" << QColor();
    QTest::newRow("all live") << FloorState::AllLive << "Pilvo: every device answers" << QColor(0x2e, 0xa0, 0x43);
    QTest::newRow("stale or given up") << FloorState::SomeStaleOrGivenUp
                                       << "Pilvo: a device does not answer or has given up" << QColor(0xf2, 0xa9, 0x00);
    QTest::newRow("shift log failing") << FloorState::ShiftLogFailing << "Pilvo: the shift log cannot be written"
                                       << QColor(0xd9, 0x1e, 0x18);
}

// The words, the badge's colour, and that colour drawn at the badge's
// centre at each size; Disconnected draws no badge but dims the icon.
void TestTrayIcon::look()
{
    QFETCH(FloorState, state);
    QFETCH(QString, toolTip);
    QFETCH(QColor, badge);

    QCOMPARE(FloorTrayIcon::toolTip(state), toolTip);
    QCOMPARE(FloorTrayIcon::badgeColor(state), badge);

    const QIcon base = plainIcon();
    const QIcon icon = FloorTrayIcon::icon(state, base);
    for (const int size : {16, 22, 32, 64}) {
        const QImage image = imageOf(icon, size);
        QCOMPARE(image.size(), QSize(size, size));
        // The badge sits in the bottom right corner, so one number serves as x and y: half a badge
        // back from the edge, less one because pixels count from 0. Were the badge 10 wide at size
        // 22, this would give 22 - 5 - 1 = 16, inside its span of 12 to 21.
        const int centre = size - FloorTrayIcon::badgeSize(size) / 2 - 1;
        const QColor atBadge = image.pixelColor(centre, centre);
        const QColor corner = image.pixelColor(0, 0); // far from the badge
        if (badge.isValid()) {
            // An exact match, alpha included: the badge must be opaque at its centre, with nothing
            // of the icon showing through.
            QCOMPARE(atBadge, badge);
            QCOMPARE(corner, QColor(10, 10, 10));
        } else {
            // Dimming must make the icon partly transparent, and by the same amount at both
            // points, or something was drawn in the badge's place. The plain icon is grey already,
            // so equal red, green and blue show that no tint was added.
            QVERIFY2(atBadge.alpha() < 255, qPrintable(QString::number(atBadge.alpha())));
            QCOMPARE(atBadge.red(), atBadge.green());
            QCOMPARE(atBadge.green(), atBadge.blue());
            QCOMPARE(corner.alpha(), atBadge.alpha());
        }
    }
}

// Each state's icon is its own, also against the program's real icon.
void TestTrayIcon::statesLookApart()
{
    // Registers the resource file by hand, which is needed when it is linked in from a static
    // library; without it the icon below could be null. The macro must not be used inside a
    // namespace.
    Q_INIT_RESOURCE(assets);
    const QIcon program(QStringLiteral(":/pilvo.png"));
    QVERIFY(!program.isNull());
    const QList<FloorState> states{FloorState::Disconnected, FloorState::AllLive, FloorState::SomeStaleOrGivenUp,
                                   FloorState::ShiftLogFailing};
    for (const int size : {16, 32}) {
        const QImage plain = imageOf(program, size);
        QList<QImage> images;
        for (const FloorState state : states) {
            const QImage image = imageOf(FloorTrayIcon::icon(state, program), size);
            QVERIFY(image != plain);
            // Compares with the images gathered so far, so each pair of states meets once: six
            // pairs for four states at each size.
            for (const QImage &other : std::as_const(images))
                QVERIFY(image != other);
            images << image;
        }
    }
}

void TestTrayIcon::toolTipDetail_data()
{
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("toolTip");

    // With an empty detail the line break is left out too, not just the text after it.
    QTest::newRow("none") << ""
                          << "Pilvo: every device answers";
    QTest::newRow("a line") << "8 of 8 devices live"
                            << "Pilvo: every device answers\n8 of 8 devices live";
    const QString longDetail = QString(200, u'x');
    // The state's words take 27 characters and the line break one, hence 28. That leaves 126 - 28
    // = 98 of the 200 x's, and the ellipsis brings the whole to 127 characters.
    QTest::newRow("cut for Windows") << longDetail
                                     << QStringLiteral("Pilvo: every device answers\n") + QString(126 - 28, u'x')
                                            + QChar(0x2026);
}

void TestTrayIcon::toolTipDetail()
{
    QFETCH(QString, detail);
    QFETCH(QString, toolTip);
    const QString text = FloorTrayIcon::toolTip(FloorState::AllLive, detail);
    QCOMPARE(text, toolTip);
    QVERIFY(text.size() <= FloorTrayIcon::MaxToolTipLength);
}

void TestTrayIcon::stateOf_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("devices");
    QTest::addColumn<int>("live");
    QTest::addColumn<bool>("logFailing");
    QTest::addColumn<FloorState>("state");

    // The rows fix an order of precedence: a failing log beats everything, then a missing
    // connection, and only then do the live and configured counts matter.
    QTest::newRow("disconnected") << false << 8 << 0 << false << FloorState::Disconnected;
    // Devices may still count as live after the connection is gone; the counts must not hide that.
    QTest::newRow("disconnected, readings kept") << false << 8 << 8 << false << FloorState::Disconnected;
    QTest::newRow("all eight live") << true << 8 << 8 << false << FloorState::AllLive;
    // The live count is measured against the devices given, not against a fixed eight.
    QTest::newRow("one sign of two devices") << true << 2 << 2 << false << FloorState::AllLive;
    QTest::newRow("still connecting") << true << 8 << 0 << false << FloorState::SomeStaleOrGivenUp;
    QTest::newRow("one given up") << true << 8 << 7 << false << FloorState::SomeStaleOrGivenUp;
    QTest::newRow("log failing, all live") << true << 8 << 8 << true << FloorState::ShiftLogFailing;
    QTest::newRow("log failing, one stale") << true << 8 << 7 << true << FloorState::ShiftLogFailing;
    // Both troubles at once: the log is the one shown.
    QTest::newRow("log failing, disconnected") << false << 8 << 0 << true << FloorState::ShiftLogFailing;
}

void TestTrayIcon::stateOf()
{
    QFETCH(bool, connected);
    QFETCH(int, devices);
    QFETCH(int, live);
    QFETCH(bool, logFailing);
    QFETCH(FloorState, state);
    QCOMPARE(FloorTrayIcon::stateOf(connected, devices, live, logFailing), state);
}

void TestTrayIcon::asksForWindow_data()
{
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<bool>("asks");
    QTest::newRow("click") << QSystemTrayIcon::Trigger << true;
    QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << true;
    QTest::newRow("context menu") << QSystemTrayIcon::Context << false;
    QTest::newRow("middle button") << QSystemTrayIcon::MiddleClick << false;
    QTest::newRow("unknown") << QSystemTrayIcon::Unknown << false;
}

void TestTrayIcon::asksForWindow()
{
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(bool, asks);
    QCOMPARE(FloorTrayIcon::asksForWindow(reason), asks);
}

void TestTrayIcon::noTrayNothingMade()
{
    if (QSystemTrayIcon::isSystemTrayAvailable())
        QSKIP("this platform has a tray");
    FloorTrayIcon tray;
    // The spy is attached before any call, so a request made by setState() or notify() would be
    // counted as well.
    QSignalSpy asked(&tray, &FloorTrayIcon::showWindowRequested);
    tray.setState(FloorState::AllLive, QStringLiteral("8 of 8 devices live"));
    tray.setState(FloorState::ShiftLogFailing);
    tray.notify(QStringLiteral("Pilvo"), QStringLiteral("Connection Completely Failed for Sign #0 IP:x"));

    QVERIFY(!tray.isShown());
    QVERIFY(tray.findChildren<QObject *>().isEmpty());
    // A menu or window made without a parent is not among the tray's children; it would show up
    // here.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
    QCOMPARE(tray.state(), FloorState::ShiftLogFailing); // for a tray that comes later
    QCOMPARE(asked.count(), 0);
}

// Where there is a tray (Windows, also under Wine): one icon, its tooltip
// following the state, and a click asking for the window.
void TestTrayIcon::withTray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        QSKIP("no tray here (offscreen has none)");
    FloorTrayIcon tray;
    QVERIFY(tray.isShown());
    // Finds the icon through the object tree, so it has to remain a descendant of the
    // FloorTrayIcon.
    const QList<QSystemTrayIcon *> icons = tray.findChildren<QSystemTrayIcon *>();
    QCOMPARE(icons.size(), 1);
    QSystemTrayIcon *icon = icons.first();
    QVERIFY(icon->isVisible());
    // Before the first setState() the object is already in the Disconnected state.
    QCOMPARE(icon->toolTip(), FloorTrayIcon::toolTip(FloorState::Disconnected));

    tray.setState(FloorState::SomeStaleOrGivenUp, QStringLiteral("7 of 8 devices live"));
    QCOMPARE(icon->toolTip(),
             FloorTrayIcon::toolTip(FloorState::SomeStaleOrGivenUp, QStringLiteral("7 of 8 devices live")));
    // A change of state must reuse the icon; a second one would also leave the pointer held here
    // out of date.
    QCOMPARE(tray.findChildren<QSystemTrayIcon *>().size(), 1);

    QSignalSpy asked(&tray, &FloorTrayIcon::showWindowRequested);
    // Emitting the signal stands in for a real click, which a test cannot make on the system's
    // tray.
    emit icon->activated(QSystemTrayIcon::Context);
    QCOMPARE(asked.count(), 0);
    emit icon->activated(QSystemTrayIcon::Trigger);
    emit icon->activated(QSystemTrayIcon::DoubleClick);
    // Each activation asks on its own, so a receiver must cope with repeated requests.
    QCOMPARE(asked.count(), 2);
}

QTEST_MAIN(TestTrayIcon)
#include "tst_trayicon.moc"
