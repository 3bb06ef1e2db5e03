// The window's fit: its smallest size against the screen's available area,
// and the form at its design size scrolled or centred.

#include "tests/formsuite.h"

using namespace formsuite;
using testsupport::readAll;
using testsupport::TestFloor;

class TestWindowFit : public FormSuite
{
    Q_OBJECT

private slots:
    void init() { FormSuite::init(); }
    void cleanup() { FormSuite::cleanup(); }

    void minimumSize_data();
    void minimumSize();
    void fitsTheScreen_data();
    void fitsTheScreen();
};

void TestWindowFit::minimumSize_data()
{
    QTest::addColumn<QSize>("asked");
    QTest::addColumn<QSize>("got");
    QTest::newRow("smaller both ways") << QSize(200, 150) << QSize(411, 616);
    QTest::newRow("lower") << QSize(411, 300) << QSize(411, 616);
    QTest::newRow("narrower, taller") << QSize(300, 700) << QSize(411, 700);
    QTest::newRow("larger") << QSize(500, 700) << QSize(500, 700);
}

void TestWindowFit::minimumSize()
{
    QFETCH(QSize, asked);
    QFETCH(QSize, got);

    MainWindow &form = newForm();
    QCOMPARE(form.minimumSize(), QSize(411, 616));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.resize(asked);
    QTRY_COMPARE(form.size(), got);
    // Every sign and the list stay in view.
    const QRect client = control("centralwidget")->rect();
    for (const char *name : {"GroupBox4", "messageList", "disconnectButton"})
        QVERIFY2(client.contains(control(name)->geometry()), name);
}

// The form keeps the design's size in the window; the window's smallest
// size is the design's within the room a screen's available area leaves
// (minimum: for a window without a frame), and smaller the form scrolls.
void TestWindowFit::fitsTheScreen_data()
{
    QTest::addColumn<QRect>("available"); // null: the window's own screen's
    QTest::addColumn<QSize>("resizeTo");  // null: as fitted
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<bool>("horizontal");
    QTest::addColumn<QPoint>("formAt"); // in the window, unless it scrolls

    QTest::newRow("normal screen") << QRect() << QSize() << QSize(411, 616) << false << false << QPoint(0, 0);
    QTest::newRow("larger window: centred")
        << QRect() << QSize(711, 700) << QSize(411, 616) << false << false << QPoint(150, 42);
    // 1366 x 768 at 150 %, less the task bar: the window is wider by the
    // scroll bar, and needs none across.
    QTest::newRow("1366 x 768 at 150 %") << QRect(0, 0, 910, 485) << QSize() << QSize(411, 485) << true << false
                                         << QPoint();
    QTest::newRow("smaller both ways") << QRect(0, 0, 300, 300) << QSize() << QSize(300, 300) << true << true
                                       << QPoint();
}

void TestWindowFit::fitsTheScreen()
{
    QFETCH(QRect, available);
    QFETCH(QSize, resizeTo);
    QFETCH(QSize, minimum);
    QFETCH(bool, vertical);
    QFETCH(bool, horizontal);
    QFETCH(QPoint, formAt);

    MainWindow &form = newForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QMargins frame = form.windowHandle()->frameMargins();
    if (available.isValid()) {
        form.fitToArea(available);
        // The frame is within the area too.
        minimum -= QSize(minimum.width() < 411 ? frame.left() + frame.right() : 0,
                         minimum.height() < 616 ? frame.top() + frame.bottom() : 0);
        const QSize outer = form.size().grownBy(frame);
        QVERIFY2(outer.width() <= available.width() && outer.height() <= available.height(),
                 qPrintable(QStringLiteral("%1 x %2").arg(outer.width()).arg(outer.height())));
    }
    if (resizeTo.isValid())
        form.resize(resizeTo);
    QCOMPARE(form.minimumSize(), minimum);
    if (!available.isValid() && !resizeTo.isValid())
        QCOMPARE(form.size(), QSize(411, 616));

    QWidget *client = control("centralwidget");
    auto *scroll = form.findChild<QScrollArea *>();
    QVERIFY(scroll);
    QTRY_COMPARE(scroll->verticalScrollBar()->isVisible(), vertical);
    QCOMPARE(scroll->horizontalScrollBar()->isVisible(), horizontal);
    QCOMPARE(client->size(), QSize(411, 597));
    QCOMPARE(control("statusPanel0")->isVisible(), true);
    if (!formAt.isNull() || !vertical) {
        QCOMPARE(client->mapTo(&form, QPoint()), formAt);
        QCOMPARE(control("mainStatusBar")->geometry().bottom(), form.height() - 1);
    } else {
        // What is out of view scrolls into it.
        auto *button = control("disconnectButton");
        scroll->ensureWidgetVisible(button, 0, 0);
        const QRect inView(button->mapTo(scroll->viewport(), QPoint()), button->size());
        QVERIFY(scroll->viewport()->rect().contains(inView));
    }
}

int main(int argc, char *argv[])
{
    qputenv("LC_ALL", "ru_RU.UTF-8");
    PilvoApplication app(argc, argv);
    TestWindowFit t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_windowfit.moc"
