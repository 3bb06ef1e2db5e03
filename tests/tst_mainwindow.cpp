// The monitor window: layout, tags, enabling, the times and device lines,
// messages, focus and Enter, the configure button and the views.

#include "tests/formsuite.h"
#include "model/diskwriter.h"
#include "model/stopstore.h"
#include "ui/reasonpicker.h"
#include "ui/signpanel.h"

#include <QAccessible>
#include <QToolButton>

using namespace formsuite;
using testsupport::readAll;
using testsupport::TestFloor;

// Feeds the monitor window device phases, failures and readings by hand, with no network behind
// them, and checks what it then shows, stores and reports. A test typically goes from newForm()
// through the inherited m_links, m_floor and m_now to a tick, which brings the window up to date,
// and then reads the widgets back. Calls count signs and channels from 0 while widget names count
// from 1, so sign 2, channel 0 is Edit5. The reason tests build on liveSignOne() and runLine(),
// which play seconds of readings from which the window derives stops. A check that fails inside a
// helper ends that helper alone, so the caller has to look before it goes on.
class TestMainWindow : public FormSuite
{
    Q_OBJECT

private slots:
    // Qt Test finds init() and cleanup() by name and runs them around each data row, so
    // FormSuite's setup and teardown happen per row and not once per test function.
    void init() { FormSuite::init(); }
    void cleanup() { FormSuite::cleanup(); }

    void layout_data();
    void layout();
    void windowAndTabOrder();
    void tagsAndInvariants();
    void enabling_data();
    void enabling();
    void scoreboards();
    void deviceStates_data();
    void deviceStates();
    void givenUpDevice_data();
    void givenUpDevice();
    void failureReasons_data();
    void failureReasons();
    void longAddressKeepsPhase();
    void deviceLineShowsWholeAddress_data();
    void deviceLineShowsWholeAddress();
    void accessibleNames();
    void timeFieldFocusFrame();
    void lineStateWord();
    void messages();
    void statusPanelElides_data();
    void statusPanelElides();
    void focus_data();
    void focus();
    void enterPressesConnect_data();
    void enterPressesConnect();
    void configureButton();
    void largeDisplay_data();
    void largeDisplay();
    void historyRequested_data();
    void historyRequested();
    void reasonOffered_data();
    void reasonOffered();
    void reasonAtTheLine_data();
    void reasonAtTheLine();
    void reasonForEndedStop_data();
    void reasonForEndedStop();
    void pickerKeepsItsStop();

private:
    bool playStep(const QString &step);
    // Sign 1's devices live; its Downtime device counts from second
    // downFrom to downTo after 12:00. Ticks from second from to to.
    void liveSignOne();
    void runLine(int from, int to, int downFrom, int downTo);
    // The same with the Downtime device counting through each of downs,
    // from its x to its y.
    void runLine(int from, int to, const QList<QPoint> &downs);
    // The form shown over the reasons list with sign 1 live, and unless the
    // way is a click in the group, the large display open and active
    // (m_wall; null otherwise).
    void showReasonFloor(const QString &way);
    // A touch pressed and released at the centre of button.
    void touch(QPushButton *button);
    // The picker's reason of index chosen the given way: a click, a touch
    // or its key.
    void chooseReason(ReasonPicker *picker, const QString &way, int index);

    // Set by showReasonFloor() for each row. The test object is shared by all rows, so a pointer
    // left from an earlier row would belong to a window that is gone.
    WallDisplay *m_wall = nullptr;
    // Made by the first touch() and kept for the rest of the run, since one simulated screen
    // serves all rows.
    std::unique_ptr<QPointingDevice> m_touchScreen;
};

// ---------------------------------------------------------------- layout

void TestMainWindow::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    // Streams the five values in the order of the columns above; a row that differs in order or
    // type makes Qt Test stop at the mismatch.
    const auto row = [](const QString &name, const char *kind, const QString &parent, const QRect &r,
                        const QString &text) {
        QTest::newRow(qPrintable(name)) << name << kind << parent << r << text;
    };
    // The boxes start 104 apart but are 105 high, so neighbouring frames share one line of pixels:
    // the first covers y 8 to 112 and the second begins at 112.
    for (int g = 0; g < 4; ++g) {
        const QString box = QStringLiteral("GroupBox%1").arg(g + 1);
        // In each group the odd number belongs to Elapsed and Reset Now, the even one to UpTime
        // and Configure. For g = 2 that gives n = 5, hence Edit5 and Button5 beside Edit6 and
        // Button6. The children's rectangles are relative to their box, so they are the same for
        // each group.
        const int n = 2 * g + 1;
        row(box, "QGroupBox", "centralwidget", QRect(8, 8 + 104 * g, 381, 105), QStringLiteral("Sign %1").arg(g + 1));
        row(QStringLiteral("Label%1").arg(n), "QLabel", box, QRect(24, 24, 41, 13), "Elapsed:");
        row(QStringLiteral("Label%1").arg(n + 1), "QLabel", box, QRect(24, 60, 40, 13), "UpTime:");
        row(QStringLiteral("Edit%1").arg(n), "QLineEdit", box, QRect(84, 23, 121, 31), "00:00:00");
        row(QStringLiteral("Edit%1").arg(n + 1), "QLineEdit", box, QRect(84, 60, 121, 31), "00:00:00");
        row(QStringLiteral("Button%1").arg(n), "QPushButton", box, QRect(220, 27, 75, 25), "Reset Now");
        row(QStringLiteral("Button%1").arg(n + 1), "QPushButton", box, QRect(301, 27, 75, 25), "Configure...");
    }
    row("Label9", "QLabel", "centralwidget", QRect(8, 431, 43, 13), "CSV File:");
    row("csvFileEdit", "FilenameEdit", "centralwidget", QRect(63, 431, 245, 21), "");
    row("connectButton", "QPushButton", "centralwidget", QRect(314, 431, 75, 25), "Connect");
    row("disconnectButton", "QPushButton", "centralwidget", QRect(314, 462, 75, 25), "Disconnect");
    row("historyButton", "QPushButton", "centralwidget", QRect(8, 462, 75, 25), "History");
    row("largeDisplayButton", "QPushButton", "centralwidget", QRect(89, 462, 90, 25), "Large Display");
    row("messageList", "QListWidget", "centralwidget", QRect(8, 522, 381, 69), "");
}

void TestMainWindow::layout()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    newForm();
    auto *w = m_form->findChild<QWidget *>(name);
    QVERIFY(w);
    // Compares the exact class, so a subclass with its own Q_OBJECT in place of the plain widget
    // fails the row.
    QCOMPARE(w->metaObject()->className(), kind.toLatin1());
    QCOMPARE(w->parentWidget()->objectName(), parent);
    if (qobject_cast<QLabel *>(w)) {
        // Labels keep their place and grow to fit their text.
        QCOMPARE(w->pos(), geometry.topLeft());
        QVERIFY(w->width() >= geometry.width() && w->height() >= geometry.height());
        QVERIFY(w->width() >= w->sizeHint().width() && w->height() >= w->sizeHint().height());
    } else {
        QCOMPARE(w->geometry(), geometry);
    }
    // The message list matches none of the casts and leaves this string null, which compares equal
    // to the empty text of its row.
    QString shown;
    if (auto *box = qobject_cast<QGroupBox *>(w))
        shown = box->title();
    else if (auto *label = qobject_cast<QLabel *>(w))
        shown = label->text();
    else if (auto *edit = qobject_cast<QLineEdit *>(w))
        shown = edit->text();
    else if (auto *button = qobject_cast<QPushButton *>(w))
        shown = button->text();
    else if (auto *file = qobject_cast<FilenameEdit *>(w))
        shown = file->text();
    QCOMPARE(shown, text);
}

void TestMainWindow::windowAndTabOrder()
{
    MainWindow &form = newForm();
    QCOMPARE(form.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Pilvo " PILVO_VERSION));
    // A QFont answers with the family it was asked for and not with the face the system puts in
    // its place, so this holds on a machine without that font.
    QCOMPARE(form.font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form.font().pointSize(), 8);
    // One tick a second, the pace that the tick helper and runLine() imitate by moving the clock
    // themselves.
    QCOMPARE(timer()->interval(), 1000);
    QCOMPARE(control<QPushButton>("connectButton")->isDefault(), true);

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.size(), QSize(411, 616));
    auto *bar = control<QStatusBar>("mainStatusBar");
    QCOMPARE(form.statusBar(), bar);
    // The bar's top follows from the window's height less its own: 616 - 19 = 597 here, and 800 -
    // 19 = 781 after the resize below.
    QCOMPARE(bar->geometry(), QRect(0, 597, 411, 19));
    QCOMPARE(control<QLabel>("statusPanel0")->width(), 300);

    // Controls stay at the top left; the status bar stays at the bottom.
    form.resize(600, 800);
    // Retried because the window may lay itself out only once the resize has been processed. The
    // fixed controls are compared after it, so they are read in the settled window.
    QTRY_COMPARE(bar->geometry(), QRect(0, 781, 600, 19));
    QCOMPARE(control("GroupBox3")->geometry(), QRect(8, 216, 381, 105));
    QCOMPARE(control("disconnectButton")->geometry(), QRect(314, 462, 75, 25));

    QStringList order;
    QWidget *start = control("connectButton");
    QWidget *w = start;
    // The focus chain is a ring, so the walk ends when it is back at Connect. The limit of 100
    // names stops it if the chain never returns there.
    do {
        // Keeps what Tab would really stop at. A widget with a focus proxy is represented by the
        // proxy, and hidden ones drop out, such as the Try again buttons, which accept Tab but
        // show only for a device that gave up.
        if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() && w->isVisibleTo(&form)) {
            // The file field's inner widgets have plain names such as "edit", so the field's own
            // name is put in front to tell where they belong.
            const auto *file = qobject_cast<FilenameEdit *>(w->parentWidget());
            order << (file ? file->objectName() + u'/' + w->objectName() : w->objectName());
        }
        w = w->nextInFocusChain();
    } while (w != start && order.size() < 100);
    // Starts at Connect, where the walk starts. Each group then adds both time fields before both
    // buttons, so the whole list has 3 + 4 * 4 + 4 = 23 entries.
    QStringList expected{"connectButton", "disconnectButton", "messageList"};
    for (int n = 1; n <= 8; n += 2) {
        expected << QStringLiteral("Edit%1").arg(n) << QStringLiteral("Edit%1").arg(n + 1)
                 << QStringLiteral("Button%1").arg(n) << QStringLiteral("Button%1").arg(n + 1);
    }
    expected << "csvFileEdit/edit"
             << "csvFileEdit/browseButton"
             << "historyButton"
             << "largeDisplayButton";
    QCOMPARE(order, expected);
}

void TestMainWindow::tagsAndInvariants()
{
    newForm();
    QList<int> signTags;
    QStringList timeFields;
    // Goes through direct children in the order they were added to the widget, which is why
    // signTags can be compared below with 0 to 3 in sequence.
    for (QObject *child : control("centralwidget")->children()) {
        auto *box = qobject_cast<QGroupBox *>(child);
        if (!box)
            continue;
        signTags << box->property("tag").toInt();
        QList<int> channelTags;
        for (QObject *c : box->children()) {
            // A widget without the property yields an invalid variant, which reads as 0, so
            // captions and buttons fall out at the next test.
            const int tag = c->property("tag").toInt();
            if (tag != 11 && tag != 12)
                continue;
            channelTags << tag;
            auto *edit = qobject_cast<QLineEdit *>(c);
            QVERIFY2(edit, qPrintable(c->objectName()));
            QVERIFY(edit->isReadOnly());
            QCOMPARE(edit->text(), QStringLiteral("00:00:00"));
            // Fonts and colours from a style sheet take effect when the widget is polished, which
            // otherwise waits until it is shown. The form is not shown in this test, so without
            // this call the checks below could read the defaults.
            edit->ensurePolished();
            QCOMPARE(edit->font().family(), QStringLiteral("Courier New"));
            QVERIFY(edit->font().bold());
            QCOMPARE(edit->font().pixelSize(), 21);
            QCOMPARE(edit->palette().color(QPalette::Base), QColor(Qt::black));
            QCOMPARE(edit->palette().color(QPalette::Text), StaleColour); // no reading yet
            timeFields << QStringLiteral("%1:%2=%3").arg(box->property("tag").toInt()).arg(tag).arg(c->objectName());
        }
        // Sorting frees this check from the order of the children. The timeFields list further
        // down does depend on it: 11 has to come before 12 in each group.
        std::sort(channelTags.begin(), channelTags.end());
        QCOMPARE(channelTags, (QList<int>{11, 12}));
    }
    QCOMPARE(signTags, (QList<int>{0, 1, 2, 3}));
    // Ties each tag to its field. Tag 11 is channel 0 and tag 12 is channel 1, as scoreboards()
    // confirms from the other side when a reading for sign 2, channel 0 turns up in Edit5.
    QCOMPARE(timeFields, (QStringList{"0:11=Edit1", "0:12=Edit2", "1:11=Edit3", "1:12=Edit4", "2:11=Edit5",
                                      "2:12=Edit6", "3:11=Edit7", "3:12=Edit8"}));

    // Only the time fields carry 11 and 12.
    int tagged = 0;
    // Searches the whole tree and not just the groups, so a control elsewhere that carries 11 or
    // 12 raises the count above 8.
    for (QWidget *w : m_form->findChildren<QWidget *>()) {
        const int tag = w->property("tag").toInt();
        tagged += tag == 11 || tag == 12;
    }
    QCOMPARE(tagged, 8);
}

void TestMainWindow::enabling_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("connect");
    QTest::addColumn<bool>("disconnect");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<bool>("configure");
    QTest::newRow("at start") << "" << true << false << false << true;
    QTest::newRow("connected") << "c" << false << true << true << false;
    QTest::newRow("disconnected again") << "cd" << true << false << false << true;
    // The form is left with each of these buttons enabled, unlike any state that Connect and
    // Disconnect lead to.
    QTest::newRow("creation failed") << "!" << true << true << true << true;
}

void TestMainWindow::enabling()
{
    QFETCH(QString, steps);
    QFETCH(bool, connect);
    QFETCH(bool, disconnect);
    QFETCH(bool, reset);
    QFETCH(bool, configure);

    // The damaged file has to be in place before newForm(), since creating the form is what reads
    // it. It holds 100 bytes, while a complete one has 272, as configureButton() finds after a
    // save, so reading runs past the end.
    if (steps == u"!") {
        QFile f(ConfigFileName);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(100, '\0'));
    }
    newForm();
    // Plays the letters in order. The "!" of the damaged file matches neither and presses nothing.
    for (QChar s : steps) {
        if (s == u'c')
            control<QPushButton>("connectButton")->click();
        else if (s == u'd')
            control<QPushButton>("disconnectButton")->click();
    }
    QCOMPARE(m_floor->reports, steps == u"!" ? QStringList{"Read beyond end of file."} : QStringList());
    QCOMPARE(control("connectButton")->isEnabled(), connect);
    QCOMPARE(control("disconnectButton")->isEnabled(), disconnect);
    for (int n = 1; n <= 8; ++n) {
        const QByteArray name = "Button" + QByteArray::number(n);
        // Odd numbers are the Reset Now buttons and even ones the Configure buttons, so one
        // expected value serves all four groups.
        QCOMPARE(control(name.constData())->isEnabled(), n % 2 ? reset : configure);
    }
    // The file field stays enabled in each of the four states, connected or not.
    QVERIFY(control("csvFileEdit")->isEnabled());
}

void TestMainWindow::scoreboards()
{
    newForm();
    // 3725 s is 1 h, 2 min and 5 s, shown as 01:02:05, and 27000 s is seven and a half hours. The
    // first argument 2 is the third sign, so they land in Edit5 and Edit6.
    m_links->storeReading(2, 0, 3725);
    m_links->storeReading(2, 1, 27000);
    m_form->showTimes();
    QStringList shown;
    for (int n = 1; n <= 8; ++n)
        shown << control<QLineEdit>(("Edit" + QByteArray::number(n)).constData())->text();
    QCOMPARE(shown, (QStringList{"00:00:00", "00:00:00", "00:00:00", "00:00:00", "01:02:05", "07:30:00", "00:00:00",
                                 "00:00:00"}));

    // An unchanged field is left alone, so a selection in it survives.
    auto *edit = control<QLineEdit>("Edit5");
    // Setting a line edit's text drops its selection, even if the text is the same. The selected
    // "01" can therefore survive the next refresh only if showTimes() compares first and leaves an
    // equal field alone. The reading of 3726 then does change the text, and the selection goes.
    edit->setSelection(0, 2);
    m_form->showTimes();
    QCOMPARE(edit->selectedText(), QStringLiteral("01"));
    m_links->storeReading(2, 0, 3726);
    m_form->showTimes();
    QCOMPARE(edit->text(), QStringLiteral("01:02:06"));
    QVERIFY(!edit->hasSelectedText());
}

// Steps for sign 2's UpTime device (slot 3) as its worker hands them over:
// "addr X", "phase X", "fail KIND TEXT" and "reply DIGITS"; "config X" sets its
// address in the sign table; "other X" is a phase
// of the sign's Elapsed device, "other-fail X" its failure; "at HH:MM:SS"
// sets the clock and "next day" moves it on by a day. One tick follows.
// Then: the device's status line and its tooltip, and its time field's
// text, whether it is stale and its tooltip.
// One step of deviceStates(), for sign 2's UpTime device; false when
// there is no such step.
bool TestMainWindow::playStep(const QString &step)
{
    // Sign 2's UpTime device is sign 1, channel 1 in these calls. Its worker slot is sign * 2 +
    // channel, hence the 3 passed to workerFinished() below.
    LinkSupervisor &links = *m_links;
    // All that follows the first space, so a failure's text keeps its own spaces: "fail lost
    // Connection closed" gives "lost Connection closed", from which failureOf() takes kind and
    // text. The space in each prefix also keeps "other " from catching "other-fail ".
    const QString arg = step.section(u' ', 1);
    if (step.startsWith(u"addr "))
        links.setDeviceAddress(1, 1, arg);
    else if (step.startsWith(u"phase "))
        links.setDevicePhase(1, 1, phaseOf(arg));
    else if (step.startsWith(u"fail "))
        links.deviceFailed(1, 1, failureOf(arg));
    else if (step.startsWith(u"reply "))
        links.storeReading(1, 1, SignLink::secondsOf(arg));
    else if (step.startsWith(u"other "))
        links.setDevicePhase(1, 0, phaseOf(arg));
    else if (step.startsWith(u"other-fail "))
        links.deviceFailed(1, 0, failureOf(arg));
    else if (step.startsWith(u"config "))
        m_floor->signs[1].config.setAddress(1, arg);
    else if (step.startsWith(u"at "))
        m_now.setTime(QTime::fromString(arg, QStringLiteral("HH:mm:ss")));
    else if (step == u"next day")
        m_now = m_now.addDays(1);
    else if (step == u"gave up")
        links.workerFinished(3); // not asked to stop
    else
        return false;
    return true;
}

void TestMainWindow::deviceStates_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QString>("time");
    QTest::addColumn<bool>("stale");
    QTest::addColumn<QString>("fieldTip");

    // The steps build on one another: live is this list plus one reply of 013005, that is 1 h 30
    // min 5 s, which the field shows as 01:30:05.
    const QStringList connected{"addr 10.1.1.2", "phase Connecting...", "phase Connected."};
    const QStringList live = connected + QStringList{"reply 013005"};
    const QString device = QStringLiteral("UpTime (Downtime) device 10.1.1.2\n");
    const QString refused = QStringLiteral("Could not connect to 10.1.1.2: Connection refused");
    const QString timedOut = QStringLiteral("Could not connect to 10.1.1.2: Connect timed out");
    const QString failRefused = "fail refused " + refused;
    // Ends the field's tooltip in the rows where a reading had arrived and then went stale; a
    // field that never had one says "No reading yet." and nothing more.
    const QString keeps = QStringLiteral("\nThe field keeps the last one; a shift start logs it.");
    const QString zero = QStringLiteral("00:00:00");
    const QString read = QStringLiteral("01:30:05");

    QTest::newRow("nothing configured") << QStringList{} << ""
                                        << "" << zero << true << "No device is configured for this field.";
    // An address in the sign table changes the field's tooltip but not the device's line, which
    // stays empty until the supervisor has an address and a phase for it.
    QTest::newRow("configured, not connected") << QStringList{"config 10.1.1.2"} << ""
                                               << "" << zero << true << "No reading yet.";
    QTest::newRow("first attempt") << QStringList{"addr 10.1.1.2", "phase Connecting..."} << "10.1.1.2 Connecting..."
                                   << device + "Connecting..." << zero << true << "No reading yet.";
    QTest::newRow("connected, no reply yet")
        << connected << "10.1.1.2 Connected." << device + "Connected." << zero << true << "No reading yet.";
    QTest::newRow("live") << live << "10.1.1.2 Connected." << device + "Connected." << read << false << "";
    // The attempt shown is the number of failures plus one: after the first failure the line
    // already announces attempt 2 of 5, while the tooltip tells when and why the last one ended.
    QTest::newRow("refused, to retry") << QStringList{"addr 10.1.1.2", "phase Connecting...", "at 12:00:01",
                                                      failRefused}
                                       << "10.1.1.2 Attempt 2 of 5"
                                       << device + "Connecting... attempt 2 of 5\nLast failure at "
                                              + momentText("12:00:01") + ": refused\n" + refused
                                       << zero << true << "No reading yet.";
    // The second addr step repeats the same address and must not reset the count: two failures
    // still give attempt 3. The tooltip has the moment of the second failure, 12:00:02, and not of
    // the first.
    QTest::newRow("third attempt") << QStringList{"addr 10.1.1.2",       "phase Connecting...", failRefused,
                                                  "phase Connecting...", "at 12:00:02",         failRefused,
                                                  "addr 10.1.1.2",       "phase Connecting..."}
                                   << "10.1.1.2 Attempt 3 of 5"
                                   << device + "Connecting... attempt 3 of 5\nLast failure at " + momentText("12:00:02")
                                          + ": refused\n" + refused
                                   << zero << true << "No reading yet.";
    // Five failures a second apart, from 12:00:01 to 12:00:05. With all five attempts used, the
    // line reads "Disconnected." and no attempt 6 is announced.
    QStringList fiveFailures{"addr 10.1.1.2"};
    for (int n = 1; n <= 5; ++n)
        fiveFailures << "phase Connecting..." << QStringLiteral("at 12:00:0%1").arg(n) << "fail timed-out " + timedOut;
    QTest::newRow("giving up") << fiveFailures << "10.1.1.2 Disconnected."
                               << device + "Disconnected.\nLast failure at " + momentText("12:00:05") + ": timed out\n"
                                      + timedOut
                               << zero << true << "No reading yet.";
    // The final Disconnected phase must change nothing in what the row above shows, and the last
    // failure stays in the tooltip.
    QTest::newRow("given up") << fiveFailures + QStringList{"phase Disconnected."} << "10.1.1.2 Disconnected."
                              << device + "Disconnected.\nLast failure at " + momentText("12:00:05") + ": timed out\n"
                                     + timedOut
                              << zero << true << "No reading yet.";
    // The connection had worked, so the loss counts as the first failure of a new series and
    // attempt 2 follows. The field keeps 01:30:05 but turns stale from the moment of the loss.
    QTest::newRow("lost while live") << live + QStringList{"at 12:03:07", "fail lost Connection closed"}
                                     << "10.1.1.2 Attempt 2 of 5"
                                     << device + "Connecting... attempt 2 of 5\nLast failure at "
                                            + momentText("12:03:07") + ": connection lost\nConnection closed"
                                     << read << true << "No live reading since " + momentText("12:03:07") + "." + keeps;
    // The reply of 000000 is a real reading of zero. The field then looks the same as one that
    // never had a reading, and the tooltip tells them apart: "No live reading since" and not "No
    // reading yet."
    const QStringList silentThenBack = connected
                                     + QStringList{"reply 000000", "at 12:03:07",         "fail no-reply No response",
                                                   "at 12:03:09",  "phase Connecting...", "phase Connected."};
    // Being connected does not make the field live. It stays stale, with the time of the failure,
    // until the next reply arrives, which the following row adds.
    QTest::newRow("silent, connected again, before its reply")
        << silentThenBack << "10.1.1.2 Connected."
        << device + "Connected.\nLast failure at " + momentText("12:03:07") + ": no reply\nNo response" << zero << true
        << "No live reading since " + momentText("12:03:07") + "." + keeps;
    // A new reply clears the field's stale mark and tooltip, but the device's tooltip goes on
    // telling the last failure.
    QTest::newRow("live again with the next reply")
        << silentThenBack + QStringList{"reply 000001"} << "10.1.1.2 Connected."
        << device + "Connected.\nLast failure at " + momentText("12:03:07") + ": no reply\nNo response"
        << "00:00:01" << false << "";
    // No failure came before, so the device's tooltip has no reason line; the field counts as
    // stale from the change of phase.
    QTest::newRow("stopped") << live + QStringList{"at 12:05:00", "phase Disconnected."} << "10.1.1.2 Disconnected."
                             << device + "Disconnected." << read << true
                             << "No live reading since " + momentText("12:05:00") + "." + keeps;
    // The clock stands on the following day when the tooltip is built, so the expected moment is
    // made with Day as well as the time.
    QTest::newRow("stale since the day before") << live + QStringList{"at 23:59:30", "phase Disconnected.", "next day"}
                                                << "10.1.1.2 Disconnected." << device + "Disconnected." << read << true
                                                << "No live reading since " + momentText("23:59:30", Day) + "." + keeps;
    // The Elapsed device of the same sign connects, fails and stops, and none of it may reach the
    // UpTime line, its tooltip or the field.
    QTest::newRow("the sign's other device fails")
        << live + QStringList{"other Connecting...", "other-fail refused " + refused, "other Disconnected."}
        << "10.1.1.2 Connected." << device + "Connected." << read << false << "";
}

void TestMainWindow::deviceStates()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, line);
    QFETCH(QString, tip);
    QFETCH(QString, time);
    QFETCH(bool, stale);
    QFETCH(QString, fieldTip);

    MainWindow &form = newForm();
    // A step that playStep() does not know ends the test with its text, so a misspelt one cannot
    // be skipped unnoticed.
    for (const QString &step : steps)
        QVERIFY2(playStep(step), qPrintable(step));
    // The steps change the supervisor, the sign table or the clock; the labels and fields are read
    // after one tick has carried that over.
    form.tick();

    auto *label = control<QLabel>("lblStatus4");
    QCOMPARE(label->text(), line);
    QCOMPARE(label->toolTip(), tip);
    auto *field = control<QLineEdit>("Edit4");
    QCOMPARE(field->text(), time);
    QCOMPARE(field->property("stale").toBool(), stale);
    QCOMPARE(field->toolTip(), fieldTip);
    // Stale reads grey, live red, in the same font.
    field->ensurePolished();
    QCOMPARE(field->palette().color(QPalette::Text), stale ? StaleColour : QColor(Qt::red));
    QCOMPARE(field->palette().color(QPalette::Base), QColor(Qt::black));
    QCOMPARE(field->font().family(), QStringLiteral("Courier New"));
    QVERIFY(field->font().bold());
    QCOMPARE(field->font().pixelSize(), 21);

    // The other devices' lines say only what was theirs.
    const bool otherSpoke = !steps.filter(QRegularExpression(QStringLiteral("^other "))).isEmpty();
    QCOMPARE(control<QLabel>("lblStatus3")->text(), otherSpoke ? QStringLiteral("Disconnected.") : QString());
    for (const char *name : {"lblStatus1", "lblStatus2", "lblStatus5", "lblStatus6", "lblStatus7", "lblStatus8"})
        QCOMPARE(control<QLabel>(name)->text(), QString());
}

// Sign 2's UpTime device, connected with a worker that runs no thread (as
// is the Elapsed device, which runs on), gives up after the steps of deviceStates(): its line says so in its own words
// and colour, its tooltip when, after what and why, and while connected the
// button beside it, reached by Tab and pressed with Enter as with the mouse,
// starts the slot afresh.
void TestMainWindow::givenUpDevice_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("line"); // after the address
    QTest::addColumn<QString>("tip");

    const QString device = QStringLiteral("UpTime (Downtime) device 10.1.1.2\n");
    const QString timedOut = QStringLiteral("Could not connect to 10.1.1.2: Connect timed out");
    // The same five failures as in deviceStates_data(). What differs is the "gave up" step after
    // them: the worker finishes without having been asked to, and that makes the line say "Gave
    // up".
    QStringList fiveFailures{"addr 10.1.1.2"};
    for (int n = 1; n <= 5; ++n)
        fiveFailures << "phase Connecting..." << QStringLiteral("at 12:00:0%1").arg(n) << "fail timed-out " + timedOut;
    // The line gives the minute alone, the tooltip the second, and the two moments differ: the
    // last failure was at 12:00:05 and the worker ended at 12:00:06.
    QTest::newRow("five attempts") << fiveFailures + QStringList{"phase Disconnected.", "at 12:00:06", "gave up"}
                                   << "Gave up at 12:00"
                                   << device + "Gave up at " + momentText("12:00:06")
                                          + " after 5 attempts.\nLast failure at " + momentText("12:00:05")
                                          + ": timed out\n" + timedOut;

    // Each connection succeeds and then gets no reply. The first one and the five made in the loop
    // are six, and the sixth falls silent at 13:10:00, so the tooltip counts 6 silent connections
    // and no attempts.
    QStringList silent{"addr 10.1.1.2", "phase Connecting...", "phase Connected."};
    for (int n = 1; n <= 5; ++n)
        silent << "fail no-reply No response"
               << "phase Connecting..."
               << "phase Connected.";
    silent << "at 13:10:00"
           << "fail no-reply No response"
           << "phase Disconnected."
           << "at 13:10:01"
           << "gave up";
    QTest::newRow("six silent connections")
        << silent << "Gave up at 13:10"
        << device + "Gave up at " + momentText("13:10:01") + " after 6 silent connections.\nLast failure at "
               + momentText("13:10:00") + ": no reply\nNo response";

    // The line still shows a bare 23:59, while both moments in the tooltip are made with Day
    // because the clock has moved on to the next date.
    QTest::newRow("the day before") << fiveFailures
                                           + QStringList{"at 23:59:30", "phase Disconnected.", "gave up", "next day"}
                                    << "Gave up at 23:59"
                                    << device + "Gave up at " + momentText("23:59:30", Day)
                                           + " after 5 attempts.\nLast failure at " + momentText("12:00:05", Day)
                                           + ": timed out\n" + timedOut;
}

void TestMainWindow::givenUpDevice()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, line);
    QFETCH(QString, tip);

    MainWindow &form = newForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QList<int> started;
    // Records the slot of each worker asked for and returns none, so no thread runs and no
    // connection is tried. It has to be set before connectClicked(), which asks for the workers.
    m_links->setWorkerFactory([&started](int sign, int channel, const QString &, const std::shared_ptr<WorkerGate> &,
                                         const LinkTiming &) -> DeviceWorker * {
        started << sign * 2 + channel;
        return nullptr;
    });
    // These are the only addresses this test sets, so Connect asks for slots 1 * 2 + 0 = 2 and 1 *
    // 2 + 1 = 3 and no others.
    m_floor->signs[1].config.setAddress(0, QStringLiteral("10.1.1.1"));
    m_floor->signs[1].config.setAddress(1, QStringLiteral("10.1.1.2"));
    QSignalSpy gaveUp(m_links, &LinkSupervisor::deviceGaveUp);
    form.connectClicked();
    QCOMPARE(started, (QList<int>{2, 3}));
    for (const QString &step : steps)
        QVERIFY2(playStep(step), qPrintable(step));
    // Giving up is reported once, by the worker's end, and not by any of the failures before it.
    // The signal carries sign and channel, both counted from 0.
    QCOMPARE(gaveUp.size(), 1);
    QCOMPARE(gaveUp[0], (QVariantList{1, 1}));
    QVERIFY(m_links->isConnected()); // the Elapsed device's runs on
    form.tick();

    auto *label = control<QLabel>("lblStatus4");
    // The address gives way to the button, the words stay whole.
    QVERIFY2(label->text().startsWith(QStringLiteral("10")) && label->text().endsWith(u' ' + line),
             qPrintable(label->text()));
    QCOMPARE(label->toolTip(), tip);
    // Dark red, apart from a device that is merely disconnected.
    const QColor plain = control<QLabel>("lblStatus3")->palette().color(QPalette::WindowText);
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0x99, 0x00, 0x00));
    QVERIFY(plain != QColor(0x99, 0x00, 0x00));
    QVERIFY(control<QLineEdit>("Edit4")->property("stale").toBool());

    // The button, at the line's end, for this device alone.
    auto *tryAgain = control<QPushButton>("lblStatus4TryAgain");
    QVERIFY(tryAgain->isVisible());
    QCOMPARE(tryAgain->toolTip(), QStringLiteral("Try again"));
    // Label and button have the same parent, so their positions can be compared directly.
    QVERIFY(tryAgain->geometry().top() == label->geometry().top() && tryAgain->x() >= label->geometry().right());
    for (const char *name : {"lblStatus1TryAgain", "lblStatus2TryAgain", "lblStatus3TryAgain", "lblStatus5TryAgain"})
        QVERIFY(!control<QPushButton>(name)->isVisible());
    QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width());

    // By the keyboard: Tab reaches it, Enter presses it.
    QVERIFY(tryAgain->focusPolicy() & Qt::TabFocus);
    tryAgain->setFocus(Qt::TabFocusReason);
    // The key goes to the window and not to the button, so the window itself has to hand Enter to
    // the button that has the focus.
    QTest::keyClick(&form, Qt::Key_Return);
    // Slot 3 is started a second time and slot 2 is left alone. The checks that follow come
    // without a tick, so the button, the words, the colour and the message must all change at
    // once.
    QCOMPARE(started, (QList<int>{2, 3, 3}));
    QVERIFY(!tryAgain->isVisible());
    QVERIFY2(!label->text().contains(QStringLiteral("Gave up")), qPrintable(label->text()));
    QCOMPARE(label->palette().color(QPalette::WindowText), plain);
    QCOMPARE(listLines().last(), QStringLiteral("Trying again: Sign #2 IP:10.1.1.2"));

    // Given up again, and disconnected: the line keeps it, the button goes
    // until the next Connect, which starts afresh.
    QVERIFY(playStep(QStringLiteral("gave up")));
    form.tick();
    QVERIFY(tryAgain->isVisible());
    // Disconnecting takes the button away at once, before any tick, and the tick further down must
    // not bring it back.
    form.disconnectClicked();
    QVERIFY(!tryAgain->isVisible());
    // The Elapsed worker ends after Disconnect asked it to, so the count of give-ups stays at 2:
    // one for each "gave up" step of slot 3.
    m_links->workerFinished(2); // as asked: no giving up
    QCOMPARE(gaveUp.size(), 2);
    form.tick();
    QVERIFY(!tryAgain->isVisible());
    QVERIFY2(label->text().contains(QStringLiteral(" Gave up at ")), qPrintable(label->text()));
    // While disconnected, trying again is refused with false and starts no worker, so the list of
    // started slots is unchanged.
    QVERIFY(!m_links->tryAgain(1, 1));
    QCOMPARE(started, (QList<int>{2, 3, 3}));
    form.connectClicked();
    form.tick();
    // Connect starts both slots again, including the one that had given up, and its line no longer
    // says so.
    QCOMPARE(started, (QList<int>{2, 3, 3, 2, 3}));
    QVERIFY(!label->text().contains(QStringLiteral("Gave up")));
    QVERIFY(m_floor->reports.isEmpty());
}

// The word or two of the tooltip comes from the kind alone; the text is
// shown below it, in whatever language the system wrote it.
void TestMainWindow::failureReasons_data()
{
    QTest::addColumn<LinkFailure>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");
    const auto row = [](const char *name, LinkFailure kind, const char *text, const char *reason) {
        // The text is read as UTF-8 because some rows have accented letters; the expected reasons
        // are plain ASCII.
        QTest::newRow(name) << kind << QString::fromUtf8(text) << QString::fromLatin1(reason);
    };
    row("refused", LinkFailure::Refused, "Could not connect to 10.1.1.2:23: Connection refused", "refused");
    row("refused, in German", LinkFailure::Refused, "Could not connect to 10.1.1.2: Verbindungsaufbau abgelehnt",
        "refused");
    row("network unreachable", LinkFailure::NoRoute, "Could not connect to 10.1.1.2: Network unreachable", "no route");
    row("no route, in French", LinkFailure::NoRoute,
        "Could not connect to 10.1.1.2: Aucun chemin d'accès pour atteindre l'hôte cible", "no route");
    row("name not found", LinkFailure::NameNotFound, "Host not found: line3.example", "name not found");
    // The host is called "refused", yet the reason is "name not found", because the kind decides
    // and the text is not searched.
    row("name not found, whatever the name", LinkFailure::NameNotFound, "Host not found: refused.example",
        "name not found");
    row("connect timed out", LinkFailure::TimedOut, "Could not connect to closed.example: Connect timed out",
        "timed out");
    row("no reply", LinkFailure::NoReply, "No response", "no reply");
    row("closed", LinkFailure::Lost, "Connection closed", "connection lost");
    row("send failed", LinkFailure::Lost, "Write failed: The remote host closed the connection", "connection lost");
    row("invalid address", LinkFailure::InvalidAddress, "Invalid address: 10.1.1.2:99999", "invalid address");
    // For Other there is no short phrase, so the text itself is the reason, even when it contains
    // words that belong to another kind, and an empty text gives an empty reason.
    row("overlong line", LinkFailure::Other, "Maximum line length exceeded", "Maximum line length exceeded");
    // Words in the text count for nothing.
    row("other, with a word of another kind", LinkFailure::Other, "Could not connect to x: Connection refused",
        "Could not connect to x: Connection refused");
    row("nothing", LinkFailure::Other, "", "");
}

void TestMainWindow::failureReasons()
{
    QFETCH(LinkFailure, kind);
    QFETCH(QString, text);
    QFETCH(QString, reason);
    // The reason comes from kind and text alone, so no window is made here.
    QCOMPARE(DeviceState::reasonOf({kind, text}), reason);
}

// The address gives way, in its middle; the phase stays whole.
void TestMainWindow::longAddressKeepsPhase()
{
    MainWindow &form = newForm();
    // This address is 29 characters and " Attempt 2 of 5" is 15, so the uncut line would have 44.
    // The size check below asks for fewer than that, which proves that something was cut out.
    const QString address = QStringLiteral("line3-downtime.plant.local:23");
    m_links->setDeviceAddress(2, 0, address);
    m_links->setDevicePhase(2, 0, DevicePhase::Connecting);
    m_links->deviceFailed(2, 0,
                          {LinkFailure::NameNotFound, QStringLiteral("Host not found: line3-downtime.plant.local")});
    form.tick();
    auto *label = control<QLabel>("lblStatus5");
    const QString shown = label->text();
    QVERIFY2(shown.endsWith(QStringLiteral(" Attempt 2 of 5")), qPrintable(shown));
    // The start of the name and the port both survive, so the cut lies between them.
    QVERIFY2(shown.startsWith(QStringLiteral("line")) && shown.contains(QStringLiteral(":23 ")), qPrintable(shown));
    QVERIFY(shown.size() < address.size() + 15);
    QVERIFY(label->fontMetrics().horizontalAdvance(shown) <= label->contentsRect().width());
    QVERIFY(label->toolTip().startsWith(QStringLiteral("Elapsed device ") + address + u'\n'));
    QVERIFY(label->toolTip().contains(QStringLiteral(": name not found\n")));
}

// The Elapsed device of sign 3 connected at an address: whole where the
// room from its time field to the group's buttons' right edge holds it,
// otherwise cut in its middle, its port and phase whole; the tooltip has
// it whole.
void TestMainWindow::deviceLineShowsWholeAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("short") << "10.0.0.7:23";
    QTest::newRow("loopback with a port") << "127.0.0.1:34621";
    QTest::newRow("long name") << "downtime-3.plant.local:34621";
}

void TestMainWindow::deviceLineShowsWholeAddress()
{
    QFETCH(QString, address);
    MainWindow &form = newForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    m_links->setDeviceAddress(2, 0, address);
    m_links->setDevicePhase(2, 0, DevicePhase::Connected);
    form.tick();
    const auto *label = control<QLabel>("lblStatus5");
    const QWidget *field = control("Edit5");
    const QWidget *configure = control("Button6");
    const QString whole = address + QStringLiteral(" Connected.");
    // Both edges are measured in the same group box. With the rectangles of layout_data() the
    // field ends at 84 + 121 - 1 = 204 and the button at 301 + 75 - 1 = 375, which leaves 171
    // pixels.
    const int room = configure->geometry().right() - field->geometry().right();
    const QFontMetrics metrics = label->fontMetrics();
    // Which branch applies depends on the font in use. The 8 pixels are an allowance for the
    // label's gap and margins, so a line that nearly fills the room is not required to be whole.
    if (metrics.horizontalAdvance(whole) < room - 8) {
        QCOMPARE(label->text(), whole);
    } else {
        // An ellipsis, or three dots in a face without one.
        const QString shown = label->text();
        QVERIFY2(shown.contains(QChar(0x2026)) || shown.contains(QStringLiteral("...")), qPrintable(shown));
        // Both longer addresses have this port, so the check serves either of them; the short
        // address has another port and is expected to fit whole.
        QVERIFY2(label->text().endsWith(QStringLiteral(":34621 Connected.")), qPrintable(label->text()));
    }
    QVERIFY(metrics.horizontalAdvance(label->text()) <= label->contentsRect().width());
    QVERIFY(label->geometry().left() > field->geometry().right());
    QVERIFY(label->geometry().right() <= configure->geometry().right());
    QVERIFY(label->toolTip().startsWith(QStringLiteral("Elapsed device ") + address + u'\n'));
    // The short one stays where the design has it, under the buttons.
    if (address.size() < 12)
        QCOMPARE(label->x(), control("Button5")->x());
}

// Every control a screen reader reaches has a name of its own, which says
// its sign; the captions stay as drawn.
void TestMainWindow::accessibleNames()
{
    MainWindow &form = newForm();
    // Set after the form exists, so the tick is needed to carry the name into the fields'
    // accessible names.
    m_floor->signs[0].name = QStringLiteral("Press");
    form.tick();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // A widget without an accessible interface gives an empty name, so it fails the comparison or
    // the check for empty names and does not crash the test.
    const auto nameOf = [](QWidget *w) {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(w);
        return face ? face->text(QAccessible::Name) : QString();
    };
    // The even fields are named "Downtime" although their caption reads "UpTime:". A sign without
    // a name of its own is called by its number alone. The Try again buttons are hidden now, so
    // this list is where their names get checked.
    const QList<std::pair<const char *, QString>> named{
        {"Edit1", "Sign 1 Press Elapsed"},
        {"Edit2", "Sign 1 Press Downtime"},
        {"Edit3", "Sign 2 Elapsed"},
        {"Edit8", "Sign 4 Downtime"},
        {"Button1", "Reset Now, sign 1"},
        {"Button2", "Configure sign 1"},
        {"Button7", "Reset Now, sign 4"},
        {"Button8", "Configure sign 4"},
        {"lblStatus1TryAgain", "Try again, sign 1 Elapsed"},
        {"lblStatus8TryAgain", "Try again, sign 4 Downtime"},
        {"messageList", "Messages"},
        {"connectButton", "Connect"},
        {"largeDisplayButton", "Large Display"},
    };
    for (const auto &[object, name] : named)
        QCOMPARE(nameOf(control(object)), name);
    auto *file = control<FilenameEdit>("csvFileEdit");
    QCOMPARE(nameOf(file->lineEdit()), QStringLiteral("CSV file"));
    QCOMPARE(nameOf(file->browseButton()), QStringLiteral("Browse for the CSV file"));
    QCOMPARE(control<QPushButton>("Button1")->text(), QStringLiteral("Reset Now"));
    QCOMPARE(control<QPushButton>("Button2")->text(), QStringLiteral("Configure..."));

    // Every control that takes the focus or a click: named, and apart.
    QMap<QString, QString> seen; // name, object
    for (QWidget *w : form.findChildren<QWidget *>()) {
        // This local name hides the control() helper for the rest of the loop body. It covers
        // buttons of any kind and whatever else Tab can reach.
        const bool control = qobject_cast<QAbstractButton *>(w) || (w->focusPolicy() & Qt::TabFocus);
        // Proxied widgets are judged through their proxy, and scroll bars and hidden controls are
        // left out.
        if (!control || w->focusProxy() || qobject_cast<QScrollBar *>(w) || !w->isVisibleTo(&form))
            continue;
        const QString name = nameOf(w);
        QVERIFY2(!name.isEmpty(), qPrintable(w->objectName()));
        // Two controls with one name could not be told apart by ear. The failure text gives the
        // name and both objects, which is why the map keeps the object's name as its value.
        QVERIFY2(!seen.contains(name), qPrintable(name + u' ' + w->objectName() + u' ' + seen.value(name)));
        seen.insert(name, w->objectName());
    }
}

// A time field reached by Tab shows a bright frame on its black; the one
// beside it, not focused, shows none.
void TestMainWindow::timeFieldFocusFrame()
{
    MainWindow &form = newForm();
    form.show();
    // Waits for the window to be active and not just exposed, since a widget has the keyboard
    // focus only in an active window.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto *focused = control<QLineEdit>("Edit1");
    auto *other = control<QLineEdit>("Edit2");
    focused->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(focused->hasFocus());
    const QColor frame = SignPanel::focusFrameColour();
    const QImage on = focused->grab().toImage();
    const QImage off = other->grab().toImage();
    // Samples the middle of the left edge and, on the next line, of the bottom edge, where a frame
    // one pixel wide would show and the digits do not reach.
    QCOMPARE(on.pixelColor(0, on.height() / 2), frame);
    QCOMPARE(on.pixelColor(on.width() / 2, on.height() - 1), frame);
    QVERIFY(off.pixelColor(0, off.height() / 2) != frame);
    // Bright against the field's black.
    QVERIFY(frame.lightness() > 80);
}

// The word and colour of each sign's line state in its group, clear of the
// group's other controls.
void TestMainWindow::lineStateWord()
{
    MainWindow &form = newForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // One tick without any reading, so all four signs have to come out as "Unknown".
    form.tick();
    for (int sign = 1; sign <= 4; ++sign) {
        auto *word = control<QLabel>(qPrintable(QStringLiteral("lineState%1").arg(sign)));
        QCOMPARE(word->text(), QStringLiteral("Unknown"));
        QVERIFY(word->isVisible());
        // Direct children share the group's coordinates, so their rectangles can be compared with
        // the word's. Hidden ones are passed over, because they may lie in the same place.
        for (const QWidget *other : word->parentWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (other != word && other->isVisible())
                QVERIFY2(!other->geometry().intersects(word->geometry()), qPrintable(other->objectName()));
        }
        QVERIFY(word->parentWidget()->contentsRect().contains(word->geometry()));
        // The label has to be wide enough for "Stopped" too, although another word stands in it
        // here.
        QVERIFY(word->fontMetrics().horizontalAdvance(QStringLiteral("Stopped")) <= word->contentsRect().width());
    }
}

void TestMainWindow::messages()
{
    MainWindow &form = newForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.statusPanelText(0), QString());
    QCOMPARE(form.statusPanelText(1), QString());

    form.addMessage(false, QStringLiteral("first"));
    form.addMessage(true, QStringLiteral("Disconnected."));
    // The list takes messages of either flag as they are; the status bar puts "Last Status:"
    // before the newest one.
    QCOMPARE(listLines(), (QStringList{"first", "Disconnected."}));
    QCOMPARE(form.statusPanelText(0), QStringLiteral("Last Status:Disconnected."));

    // The list grows and follows the newest, which is also in the status bar.
    for (int i = 0; i < 200; ++i)
        form.addMessage(false, QStringLiteral("m%1").arg(i));
    QCOMPARE(listLines().size(), 202);
    QCOMPARE(listLines().last(), QStringLiteral("m199"));
    auto *list = control<QListWidget>("messageList");
    QScrollBar *bar = list->verticalScrollBar();
    // The scroll range grows when the list lays out its new items, which may come later than
    // addMessage(), hence the retry.
    QTRY_VERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(form.statusPanelText(0), QStringLiteral("Last Status:m199"));

    // Scrolled back, it keeps its place; back at the end, it follows again.
    bar->setValue(3);
    form.addMessage(false, QStringLiteral("while reading"));
    QTest::qWait(50);
    QCOMPARE(bar->value(), 3);
    // Being at the very end is what switches the following on again; the next message has to move
    // the bar with it.
    bar->setValue(bar->maximum());
    form.addMessage(false, QStringLiteral("newest"));
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(listLines().last(), QStringLiteral("newest"));

    // Each line tells its moment; its text is the message alone.
    m_now = QDateTime(Day, QTime(6, 0, 5));
    form.addMessage(false, QStringLiteral("timed"));
    QCOMPARE(list->item(list->count() - 1)->text(), QStringLiteral("timed"));
    QCOMPARE(list->item(list->count() - 1)->toolTip(), QStringLiteral("2024-03-05 06:00:05"));
}

void TestMainWindow::statusPanelElides_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("cut");
    QTest::newRow("short") << "Disconnected." << false;
    QTest::newRow("longest worker message")
        << "Connection Completely Failed for Sign #4 IP:" + QString(30, u'8') << true;
    QTest::newRow("one long word") << QString(100, u'W') << true;
}

void TestMainWindow::statusPanelElides()
{
    QFETCH(QString, message);
    QFETCH(bool, cut);

    MainWindow &form = newForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.addMessage(true, message);
    const QString full = QStringLiteral("Last Status:") + message;
    auto *panel = control<QLabel>("statusPanel0");
    // statusPanelText() gives the whole message even where the label shows a cut one, and so does
    // the tooltip.
    QCOMPARE(form.statusPanelText(0), full);
    QCOMPARE(panel->toolTip(), full);
    // The panel must not widen for a long message, so the text has to give way.
    QCOMPARE(panel->width(), 300);
    QVERIFY(panel->fontMetrics().horizontalAdvance(panel->text()) <= panel->contentsRect().width());
    if (cut) {
        QString shown = panel->text();
        // The cut ends in one ellipsis character or, in a font without it, in three dots, so one
        // or three characters are taken off before the rest is compared with the start of the
        // message.
        const bool ellipsis = shown.endsWith(QChar(0x2026));
        QVERIFY2(ellipsis || shown.endsWith(QStringLiteral("...")), qPrintable(shown));
        shown.chop(ellipsis ? 1 : 3);
        // "Last Status:" has 12 characters, so more than 20 left means that at least 9 of the
        // message itself are still readable.
        QVERIFY(shown.size() > 20 && full.startsWith(shown));
    } else {
        QCOMPARE(panel->text(), full);
    }
}

// From the focus on one control, a key or a click, then Space on whatever
// has the focus then: where the focus went, whether the time field selects
// its digits, and how many reset events were raised.
void TestMainWindow::focus_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<int>("events");

    // Space in a time field must raise no reset, so the count is 0 wherever the focus ends in one.
    QTest::newRow("Tab into a time field")
        << QByteArray("messageList") << QByteArray("tab") << QByteArray("Edit1") << 0;
    QTest::newRow("Backtab into a time field")
        << QByteArray("Button1") << QByteArray("backtab") << QByteArray("Edit2") << 0;
    QTest::newRow("click into a time field")
        << QByteArray("messageList") << QByteArray("Edit5") << QByteArray("Edit5") << 0;
    // The click raises the one event, and the focus stays in the list: had the button taken it,
    // the Space that follows would press it again and make two.
    QTest::newRow("click on Reset Now") << QByteArray("messageList") << QByteArray("Button3")
                                        << QByteArray("messageList") << 1;
    // Here the event comes from the Space, after Tab has gone from the group's second time field
    // to its Reset Now button.
    QTest::newRow("Tab to Reset Now") << QByteArray("Edit2") << QByteArray("tab") << QByteArray("Button1") << 1;
}

void TestMainWindow::focus()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, action);
    QFETCH(QByteArray, to);
    QFETCH(int, events);

    MainWindow &form = newForm();
    control<FilenameEdit>("csvFileEdit")->setText(QStringLiteral("shift.csv"));
    // Reset Now is disabled until the devices are connected, as enabling() shows, so without this
    // the last two rows could raise no event.
    m_links->connectDevices();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QWidget *start = control(from.constData());
    start->setFocus();
    QTRY_VERIFY(start->hasFocus());

    if (action == "tab")
        QTest::keyClick(start, Qt::Key_Tab);
    else if (action == "backtab")
        QTest::keyClick(start, Qt::Key_Backtab, Qt::ShiftModifier);
    else
        QTest::mouseClick(control(action.constData()), Qt::LeftButton);
    QWidget *target = control(to.constData());
    QTRY_VERIFY2(target->hasFocus(), qPrintable(QApplication::focusWidget()->objectName()));
    // A line edit normally selects all of its text when Tab brings the focus to it. The time
    // fields must not, and neither a key nor a click may leave a selection in any of the eight.
    for (int n = 1; n <= 8; ++n)
        QVERIFY(!control<QLineEdit>(("Edit" + QByteArray::number(n)).constData())->hasSelectedText());

    QTest::keyClick(target, Qt::Key_Space);
    // Counts the list's lines about resets, whichever of the click and the Space caused them.
    QCOMPARE(int(listLines().filter(QStringLiteral("Reset Event for SB#")).size()), events);
}

void TestMainWindow::enterPressesConnect_data()
{
    QTest::addColumn<QByteArray>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("connectedBefore");
    QTest::addColumn<bool>("connectedAfter");
    // "edit" is the inner line edit of the CSV field, which the tab order test lists as
    // csvFileEdit/edit.
    QTest::newRow("in the CSV field") << QByteArray("edit") << int(Qt::Key_Return) << false << true;
    QTest::newRow("keypad Enter") << QByteArray("edit") << int(Qt::Key_Enter) << false << true;
    QTest::newRow("in the list") << QByteArray("messageList") << int(Qt::Key_Return) << false << true;
    QTest::newRow("in a time field") << QByteArray("Edit3") << int(Qt::Key_Return) << false << true;
    QTest::newRow("on Connect") << QByteArray("connectButton") << int(Qt::Key_Return) << false << true;
    // Already connected, so Enter finds the default button disabled: the state stays as it was and
    // no message is added.
    QTest::newRow("Connect disabled") << QByteArray("edit") << int(Qt::Key_Return) << true << true;
    // A focused button takes Enter itself, as in a dialog.
    QTest::newRow("on Disconnect") << QByteArray("disconnectButton") << int(Qt::Key_Return) << true << false;
}

void TestMainWindow::enterPressesConnect()
{
    QFETCH(QByteArray, focus);
    QFETCH(int, key);
    QFETCH(bool, connectedBefore);
    QFETCH(bool, connectedAfter);

    MainWindow &form = newForm();
    if (connectedBefore)
        m_links->connectDevices();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto *target = control(focus.constData());
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    // Taken after the form is shown and any connection is made, so the comparison below counts
    // just what the key causes.
    const int before = listLines().size();
    // A real keypad Enter arrives with the keypad modifier, so the simulated one has it too.
    QTest::keyClick(target, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QCOMPARE(m_links->isConnected(), connectedAfter);
    // The comparison adds 1 when the state changed and 0 when it did not, so connecting and
    // disconnecting each have to add exactly one line.
    QCOMPARE(listLines().size(), before + (connectedBefore != connectedAfter));
}

void TestMainWindow::configureButton()
{
    newForm();
    // Removing the file first proves that the one measured at the end was written by the dialog's
    // button and is not left from before.
    QVERIFY(QFile::remove(ConfigFileName));
    QString caption;
    // Has to be queued before the click, because the click does not return while the modal dialog
    // runs its own event loop. The timer fires inside that loop, notes the title and closes the
    // dialog. The captured local stays valid, since this function is still waiting in the click.
    QTimer::singleShot(0, this, [&] {
        if (QWidget *w = QApplication::activeModalWidget()) {
            caption = w->windowTitle();
            w->close();
        }
    });
    QTest::mouseClick(control("Button6"), Qt::LeftButton);
    // Button6 is the even button of the third group, 6 / 2 = 3. If no modal window came up, the
    // caption would still be empty and fail here.
    QCOMPARE(caption, QStringLiteral("Configure Sign 3"));
    QCOMPARE(QFileInfo(ConfigFileName).size(), 272); // saved however it ended
    QVERIFY(m_floor->reports.isEmpty());
}

// ---------------------------------------------------------------- views

// F11 or the button opens the large display over the window's screen,
// filled at once with the sign groups' titles and times and refreshed by
// the tick; closing it gives the window the focus back and leaves the
// connection as it was.
void TestMainWindow::largeDisplay_data()
{
    QTest::addColumn<QByteArray>("open");
    QTest::addColumn<int>("closeKey");
    QTest::newRow("F11, closed by F11") << QByteArray("F11") << int(Qt::Key_F11);
    QTest::newRow("button, closed by Escape") << QByteArray("largeDisplayButton") << int(Qt::Key_Escape);
}

void TestMainWindow::largeDisplay()
{
    QFETCH(QByteArray, open);
    QFETCH(int, closeKey);

    MainWindow &form = newForm();
    m_links->storeReading(2, 0, 3725);
    m_links->connectDevices();
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // The display does not exist until it is first asked for.
    QVERIFY(!form.largeDisplay());
    if (open == "F11")
        QTest::keyClick(&form, Qt::Key_F11);
    else
        QTest::mouseClick(control(open.constData()), Qt::LeftButton);
    WallDisplay *wall = form.largeDisplay();
    QVERIFY(wall);
    QTRY_VERIFY(wall->isActiveWindow());
    QVERIFY(wall->isFullScreen());
    QCOMPARE(wall->screen(), form.screen());
    // A tile's labels are named by channel, time0 for Elapsed and time1 for Downtime.
    const auto time = [wall](int sign, int channel) {
        return wall->tile(sign)->findChild<QLabel *>(QStringLiteral("time%1").arg(channel))->text();
    };
    for (int b = 0; b < 4; ++b) {
        const auto *box = control<QGroupBox>(("GroupBox" + QByteArray::number(b + 1)).constData());
        QCOMPARE(wall->tile(b)->title(), box->title());
    }
    // No tick has run since the display opened, so the stored 3725 s must have been filled in
    // while opening. Channel 1 has had no reading and shows zeros.
    QCOMPARE(time(2, 0), QStringLiteral("01:02:05"));
    QCOMPARE(time(2, 1), QStringLiteral("00:00:00"));

    m_links->storeReading(2, 0, 3726);
    // In a caption Qt may take a single ampersand as the mark of a shortcut key; the tile's title
    // has to give the name back with it.
    m_floor->signs[1].name = QStringLiteral("Press & Bend");
    tick(QTime(12, 0, 1));
    QCOMPARE(time(2, 0), QStringLiteral("01:02:06"));
    QCOMPARE(wall->tile(1)->title(), QStringLiteral("Sign 2: Press & Bend"));

    QTest::keyClick(wall, Qt::Key(closeKey));
    QTRY_VERIFY(!wall->isVisible());
    QTRY_VERIFY(form.isActiveWindow());
    // Closing the display by its key ends neither the window nor the connection.
    QVERIFY(m_links->isConnected());
    QVERIFY(m_floor->reports.isEmpty());

    // Opened again, the same display; it closes with the window.
    QTest::keyClick(&form, Qt::Key_F11);
    QTRY_VERIFY(wall->isVisible());
    // The pointer from the first opening is still valid and the same: closing hides the display
    // and does not delete it.
    QCOMPARE(form.largeDisplay(), wall);
    m_links->disconnectDevices();
    QVERIFY(form.close());
    QVERIFY(!wall->isVisible());
}

void TestMainWindow::historyRequested_data()
{
    QTest::addColumn<QByteArray>("focus");
    QTest::addColumn<QByteArray>("action");
    QTest::newRow("F2 in the list") << QByteArray("messageList") << QByteArray("F2");
    QTest::newRow("F2 in the CSV field") << QByteArray("edit") << QByteArray("F2");
    QTest::newRow("the button") << QByteArray("messageList") << QByteArray("historyButton");
}

void TestMainWindow::historyRequested()
{
    QFETCH(QByteArray, focus);
    QFETCH(QByteArray, action);

    MainWindow &form = newForm();
    // A log of one shift of today's, which the history opens on.
    m_floor->signs[0].name = QStringLiteral("Press");
    // Eight hours of Elapsed, 28800 s, written a minute before the real time and not the test
    // clock's. The log exists before the window opens, so the history has something to read.
    ShiftEntry entry;
    entry.elapsedSeconds = 8 * 3600;
    entry.at = QDateTime::currentDateTime().addSecs(-60);
    ShiftLog::append(QStringLiteral("shift.csv"), ShiftLog::line(entry));
    control<FilenameEdit>("csvFileEdit")->setText(QStringLiteral("shift.csv"));
    QSignalSpy spy(&form, &MainWindow::historyRequested);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QWidget *target = control(focus.constData());
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    if (action == "F2")
        QTest::keyClick(target, Qt::Key_F2);
    else
        QTest::mouseClick(control(action.constData()), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    // The request must open the history and not the other view.
    QVERIFY(!form.largeDisplay());

    HistoryWindow *history = form.history();
    QVERIFY(history);
    QTRY_VERIFY(history->isVisible());
    // Read on the history's own thread.
    QTRY_COMPARE(history->shownRecords().size(), size_t(1));
    QCOMPARE(history->shownRecords().front().elapsed, 8 * 3600);
    // findText() gives -1 when there is no match, so 0 or more means that the sign is listed under
    // its number and name.
    QVERIFY(history->findChild<QComboBox *>("signCombo")->findText(QStringLiteral("Sign 1: Press")) >= 0);
    // It goes with the window.
    form.close();
    QTRY_VERIFY(!history->isVisible());
}

void TestMainWindow::liveSignOne()
{
    // Connect comes before the addresses are set, at a point where sign 1 has none, so it starts
    // no worker for this sign. The phases are then set by hand and nothing competes with the
    // readings that runLine() stores.
    control<QPushButton>("connectButton")->click();
    for (int channel = 0; channel < 2; ++channel) {
        m_floor->signs[0].config.setAddress(channel, QStringLiteral("127.0.0.1"));
        m_links->setDeviceAddress(0, channel, QStringLiteral("127.0.0.1"));
        m_links->setDevicePhase(0, channel, DevicePhase::Connected);
    }
}

void TestMainWindow::runLine(int from, int to, int downFrom, int downTo)
{
    // One stretch of downtime, given as a point whose x is its first second and whose y its last.
    runLine(from, to, {QPoint(downFrom, downTo)});
}

void TestMainWindow::showReasonFloor(const QString &way)
{
    // In place before newForm() is called. The reasons count from 0 in the picker: Material,
    // Tooling: Tool change, Tooling: Breakdown; the short-stop line is a setting and not a reason.
    testsupport::writeAll(QStringLiteral("pilvo-reasons.txt"),
                          "short-stop=10\nMaterial\nTooling: Tool change\nTooling: Breakdown\n");
    MainWindow &form = newForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    liveSignOne();
    m_wall = nullptr;
    if (way != u"click") {
        form.openLargeDisplay();
        m_wall = form.largeDisplay();
        // Waited for because the key tests send their digit to this window. A failure here returns
        // from the helper alone, which is why its callers ask currentTestFailed().
        QTRY_VERIFY(m_wall->isActiveWindow());
    }
}

void TestMainWindow::touch(QPushButton *button)
{
    if (!m_touchScreen)
        m_touchScreen.reset(QTest::createTouchDevice());
    QWidget *window = button->window();
    // The touch is addressed to the window, so the button's centre is converted to the window's
    // coordinates first.
    const QPoint point = button->mapTo(window, button->rect().center());
    // The temporary sequence sends its event when it is destroyed at the end of the statement, so
    // these two lines make two events, a press and then a release of the same point.
    QTest::touchEvent(window, m_touchScreen.get()).press(0, point, window);
    QTest::touchEvent(window, m_touchScreen.get()).release(0, point, window);
}

void TestMainWindow::chooseReason(ReasonPicker *picker, const QString &way, int index)
{
    if (way == u"click") {
        QTest::mouseClick(picker->reasonButtons()[index], Qt::LeftButton);
    } else if (way == u"touch") {
        QVERIFY(QTest::qWaitForWindowExposed(picker));
        touch(picker->reasonButtons()[index]);
    } else {
        // Digit keys have consecutive codes, so index 2 becomes the key 3. That holds for indexes
        // 0 to 8; 9 would run past the digits.
        QTRY_VERIFY(picker->isActiveWindow());
        QTest::keyClick(picker, Qt::Key(Qt::Key_1 + index));
    }
}

void TestMainWindow::runLine(int from, int to, const QList<QPoint> &downs)
{
    for (int t = from; t <= to; ++t) {
        int downtime = 600;
        // Adds the seconds of each stretch that have passed by t, from nothing before it to its
        // full length after it. With a stretch of 3 to 60, t = 2 gives 600, t = 3 gives 601, t =
        // 20 gives 618, and from t = 60 on it stays at 658.
        for (const QPoint &down : downs)
            downtime += std::clamp(t - down.x() + 1, 0, down.y() - down.x() + 1);
        // Elapsed rises by one each second while Downtime stands still outside the stretches,
        // which is how the window tells running from down. Both values depend on t alone, so a
        // later call that continues at the next second with the same stretches joins on without a
        // jump.
        m_links->storeReading(0, 0, 3600 + t);
        m_links->storeReading(0, 1, downtime);
        tick(QTime(12, 0).addSecs(t));
    }
}

// "Reason?" shows in the sign's group and on its tile only while the line
// has an open stop as long as the threshold and there is a list with a
// reason in it; once the line runs again, it stays for the stop ended
// without a reason, which its tooltip tells.
void TestMainWindow::reasonOffered_data()
{
    QTest::addColumn<QByteArray>("reasonsFile"); // none where empty
    QTest::addColumn<bool>("offered");
    QTest::newRow("no file") << QByteArray() << false;
    QTest::newRow("no reason in it") << QByteArray("short-stop=10\n") << false;
    // Naming the same reason twice spoils the whole list, so nothing is offered, as with no file
    // at all.
    QTest::newRow("damaged") << QByteArray("short-stop=10\nMaterial\nMaterial\n") << false;
    QTest::newRow("a list") << QByteArray("short-stop=10\nMaterial\nTool change\n") << true;
}

void TestMainWindow::reasonOffered()
{
    QFETCH(QByteArray, reasonsFile);
    QFETCH(bool, offered);

    // The row without a file leaves it unwritten; an empty file would be a different case.
    if (!reasonsFile.isEmpty())
        testsupport::writeAll(QStringLiteral("pilvo-reasons.txt"), reasonsFile);
    MainWindow &form = newForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    liveSignOne();
    form.openLargeDisplay();
    WallDisplay *wall = form.largeDisplay();
    QVERIFY(wall);
    auto *button = control<QPushButton>("reason1");
    QPushButton *tileButton = wall->tile(0)->reasonButton();
    // Down from second 3 to 8 makes six seconds, fewer than the threshold of 10, so the line
    // already counts as down but nothing is asked yet.
    runLine(0, 8, 3, 60);
    QCOMPARE(form.lineStatus(0).state, LineState::Down);
    QVERIFY(!button->isVisible());
    QVERIFY(!tileButton->isVisible());
    // By second 20 the same stop has lasted 18 seconds and is past the threshold, so the button
    // appears in the group and on the tile if the list has a reason.
    runLine(9, 20, 3, 60);
    QCOMPARE(button->isVisible(), offered);
    QCOMPARE(tileButton->isVisible(), offered);
    // The other signs have no stop, so neither their groups nor their tiles may ask.
    for (int b = 1; b < 4; ++b) {
        QVERIFY(!control<QPushButton>(qPrintable(QStringLiteral("reason%1").arg(b + 1)))->isVisible());
        QVERIFY(!wall->tile(b)->reasonButton()->isVisible());
    }
    if (offered) {
        QCOMPARE(button->text(), QStringLiteral("Reason?"));
        QCOMPARE(button->accessibleName(), QStringLiteral("Reason for the stop, sign 1"));
        QCOMPARE(tileButton->accessibleName(), QStringLiteral("Reason for the stop, sign 1"));
        // In free space of its group: over no other control shown there.
        QVERIFY(button->parentWidget()->rect().contains(button->geometry()));
        // Rectangles are compared among direct children of the group, which share its coordinates,
        // and hidden ones are passed over.
        for (const QWidget *other : button->parentWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (other != button && other->isVisible())
                QVERIFY2(!other->geometry().intersects(button->geometry()), qPrintable(other->objectName()));
        }
        QVERIFY(!tileButton->geometry().intersects(
            wall->tile(0)->findChild<QLabel *>(QStringLiteral("state"))->geometry()));
    }
    // Downtime stands still after second 60, so by second 70 the line runs again. The offer stays,
    // now for the ended stop, and the tooltip tells which one that is.
    runLine(21, 70, 3, 60);
    QCOMPARE(form.lineStatus(0).state, LineState::Running);
    QCOMPARE(button->isVisible(), offered);
    QCOMPARE(tileButton->isVisible(), offered);
    if (offered) {
        QCOMPARE(button->text(), QStringLiteral("Reason?"));
        QVERIFY2(button->toolTip().startsWith(QStringLiteral("Stop from ")), qPrintable(button->toolTip()));
        // The tooltip's words are repeated for a screen reader, which may not read tooltips.
        QCOMPARE(button->accessibleDescription(), button->toolTip());
    }
}

// A reason given at the line: from the group by a click, or on the large
// display by two touches (the tile's "Reason?", the reason's button) or by
// keys (the sign's number, the reason's); it lands in the store with the
// stop once the stop ends.
void TestMainWindow::reasonAtTheLine_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("group, click") << "click";
    QTest::newRow("large display, two touches") << "touch";
    QTest::newRow("large display, keys") << "keys";
}

void TestMainWindow::reasonAtTheLine()
{
    QFETCH(QString, way);

    showReasonFloor(way);
    // A failed check in showReasonFloor() returned from that helper only; without this test the
    // lines below would go on with a display that may not be there.
    if (QTest::currentTestFailed())
        return;
    MainWindow &form = *m_form;
    WallDisplay *wall = m_wall;
    runLine(0, 20, 3, 60);
    // An open stop past the threshold offers its button but does not open the picker on its own.
    QVERIFY(!form.reasonPicker());
    if (way == u"click")
        QTest::mouseClick(control<QPushButton>("reason1"), Qt::LeftButton);
    else if (way == u"touch")
        touch(wall->tile(0)->reasonButton());
    else
        QTest::keyClick(wall, Qt::Key_1);
    QTRY_VERIFY(form.reasonPicker());
    ReasonPicker *picker = form.reasonPicker();
    QTRY_VERIFY(picker->isVisible());
    // The picker belongs to the window it was called from, so it comes up over the large display
    // when that was used. The cast gives both arms of the conditional one common pointer type.
    QCOMPARE(picker->parentWidget(), wall ? static_cast<QWidget *>(wall) : &form);
    QCOMPARE(picker->stop().id, form.floorStops().openStop(0)->id);
    chooseReason(picker, way, 2);
    QTRY_VERIFY(!form.reasonPicker());
    // The open stop has the reason at once, before it has ended.
    QCOMPARE(form.floorStops().openStop(0)->reason, QStringLiteral("Tooling: Breakdown"));
    // The stop ends after second 60, and that puts it into the store together with the reason
    // given earlier.
    runLine(21, 70, 3, 60);
    // Read back from the file by a store of its own, so the check sees what was written and not
    // what the window holds in memory.
    const std::vector<Stop> stops = StopStore(form.floorStops().storeFile()).read().stops;
    QCOMPARE(stops.size(), size_t(1));
    // The record counts signs from 1, while openStop() and the other calls here count from 0.
    QCOMPARE(stops.front().sign, 1);
    QCOMPARE(stops.front().reason, QStringLiteral("Tooling: Breakdown"));
    QVERIFY(m_floor->reports.isEmpty());
}

// A stop that ended before anyone touched "Reason?": still offered in its
// group and on its tile, its picker showing its start and end; the reason
// given there goes to the store through the disk writer and out for the
// plant link. Then the group offers "Change reason", the tile nothing (the
// large display takes the sign's number for it), and a change lands too.
void TestMainWindow::reasonForEndedStop_data()
{
    reasonAtTheLine_data(); // the same three ways
}

void TestMainWindow::reasonForEndedStop()
{
    QFETCH(QString, way);

    showReasonFloor(way);
    if (QTest::currentTestFailed())
        return;
    MainWindow &form = *m_form;
    WallDisplay *wall = m_wall;
    FloorStops &stops = form.floorStops();
    QSignalSpy given(&stops, &FloorStops::reasonGiven);
    QSignalSpy written(&m_monitor->journalWriter(), &DiskWriter::stopRecordWritten);
    // Down from second 3 to 20, 18 seconds and so not a short stop, then running until 40. The
    // stop is over and stored before anyone gives a reason.
    runLine(0, 40, 3, 20);
    QVERIFY(!stops.openStop(0));
    const std::vector<Stop> before = StopStore(stops.storeFile()).read().stops;
    QCOMPARE(before.size(), size_t(1));
    const Stop stop = before.front();
    QVERIFY(!stop.isShort);
    QVERIFY(stop.reason.isEmpty());

    auto *button = control<QPushButton>("reason1");
    QVERIFY(button->isVisible());
    QCOMPARE(button->text(), QStringLiteral("Reason?"));
    if (wall) {
        QVERIFY(wall->tile(0)->reasonButton()->isVisible());
        QCOMPARE(wall->tile(0)->reasonButton()->text(), QStringLiteral("Reason?"));
    }
    // The picker for the ended stop, then the reason of index chosen in it.
    const auto pick = [&](bool change, int index) {
        if (way == u"click")
            QTest::mouseClick(button, Qt::LeftButton);
        else if (way == u"touch" && !change)
            touch(wall->tile(0)->reasonButton());
        else
            QTest::keyClick(wall, Qt::Key_1);
        QTRY_VERIFY(form.reasonPicker());
        ReasonPicker *picker = form.reasonPicker();
        QTRY_VERIFY(picker->isVisible());
        // The picker must have been opened for the ended stop, with its end already in it, which
        // the line "Stopped from" then shows.
        QCOMPARE(picker->stop().id, stop.id);
        QCOMPARE(picker->stop().end, stop.end);
        QVERIFY(
            picker->findChild<QLabel *>(QStringLiteral("stopLine"))->text().startsWith(QStringLiteral("Stopped from")));
        chooseReason(picker, way, index);
        QTRY_VERIFY(!form.reasonPicker());
    };
    const auto storedReason = [&] {
        const std::vector<Stop> back = StopStore(stops.storeFile()).read().stops;
        // The question mark comes back unless the store holds exactly this one stop, so a reason
        // that added a second record in place of updating the first would fail the comparison.
        return back.size() == 1 && back.front().id == stop.id ? back.front().reason : QStringLiteral("?");
    };

    // Drops any signal from storing the stop itself, so that the counts of 1 and 2 below stand for
    // the two reasons given.
    written.clear();
    pick(false, 2);
    // The writer reports when the record is on disk, so the store is read only after this signal;
    // reading sooner could find the old reason.
    QTRY_COMPARE(written.size(), 1);
    QCOMPARE(storedReason(), QStringLiteral("Tooling: Breakdown"));
    QCOMPARE(given.size(), 1);
    QCOMPARE(given[0][0].value<Stop>().id, stop.id);
    QCOMPARE(given[0][0].value<Stop>().reason, QStringLiteral("Tooling: Breakdown"));

    // Two more seconds with the line still running, so that ticks bring the button's text and
    // tooltip up to date.
    runLine(41, 42, 3, 20);
    QVERIFY(button->isVisible());
    QCOMPARE(button->text(), QStringLiteral("Change reason"));
    QVERIFY2(button->toolTip().startsWith(QStringLiteral("Stop from ")), qPrintable(button->toolTip()));
    QVERIFY2(button->toolTip().endsWith(QStringLiteral(": Tooling: Breakdown")), qPrintable(button->toolTip()));
    QCOMPARE(button->accessibleDescription(), button->toolTip());
    QVERIFY(button->parentWidget()->rect().contains(button->geometry()));
    for (const QWidget *other : button->parentWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (other != button && other->isVisible())
            QVERIFY2(!other->geometry().intersects(button->geometry()), qPrintable(other->objectName()));
    }
    if (wall)
        QVERIFY(!wall->tile(0)->reasonButton()->isVisible());

    pick(true, 0);
    // One more record written, two in all; the store still has one stop, now with the new reason.
    QTRY_COMPARE(written.size(), 2);
    QCOMPARE(storedReason(), QStringLiteral("Material"));
    QCOMPARE(given.size(), 2);
    QCOMPARE(given[1][0].value<Stop>().reason, QStringLiteral("Material"));
    QVERIFY(m_floor->reports.isEmpty());
}

// The picker opened for the open stop, which ends while it is open and
// another opens and asks: the picker shows its stop's end, and the reason
// chosen goes to that stop, not to the one open now.
void TestMainWindow::pickerKeepsItsStop()
{
    testsupport::writeAll(QStringLiteral("pilvo-reasons.txt"), "short-stop=10\nMaterial\nTool change\n");
    MainWindow &form = newForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    liveSignOne();
    FloorStops &stops = form.floorStops();
    // Two stops with a running gap between them: seconds 3 to 30 and 45 to 200. The same list goes
    // into both runs, so that Downtime continues without a jump: 628 through the gap, 629 at
    // second 45.
    const QList<QPoint> downs{{3, 30}, {45, 200}};
    runLine(0, 20, downs);
    QVERIFY(stops.openStop(0));
    // Copies the id, since openStop(0) refers to the second stop later on.
    const QString first = stops.openStop(0)->id;
    QTest::mouseClick(control<QPushButton>("reason1"), Qt::LeftButton);
    QTRY_VERIFY(form.reasonPicker());
    ReasonPicker *picker = form.reasonPicker();
    QCOMPARE(picker->stop().id, first);
    QVERIFY(picker->stop().isOpen());

    // Carries the line past the end of the first stop and through the gap to second 70, where the
    // second stop has lasted 26 seconds and asks for a reason of its own.
    runLine(21, 70, downs);
    // The picker that was open is neither closed nor replaced when its stop ends.
    QCOMPARE(form.reasonPicker(), picker);
    QVERIFY(stops.openStop(0));
    QVERIFY(stops.openStop(0)->id != first);
    QVERIFY(stops.asksReason(0, m_now));
    QCOMPARE(picker->stop().id, first);
    // The picker's copy of the stop has been given its end, so its text changes from an open stop
    // to "Stopped from", under the same id.
    QVERIFY(!picker->stop().isOpen());
    QVERIFY(picker->findChild<QLabel *>(QStringLiteral("stopLine"))->text().startsWith(QStringLiteral("Stopped from")));

    // Made after the run, so that it counts the write which the choice below causes.
    QSignalSpy written(&m_monitor->journalWriter(), &DiskWriter::stopRecordWritten);
    QTest::mouseClick(picker->reasonButtons()[1], Qt::LeftButton);
    QTRY_VERIFY(!form.reasonPicker());
    QTRY_COMPARE(written.size(), 1);
    const std::vector<Stop> back = StopStore(stops.storeFile()).read().stops;
    // Only the ended stop is in the store; the one still open is not written yet.
    QCOMPARE(back.size(), size_t(1));
    QCOMPARE(back.front().id, first);
    QCOMPARE(back.front().reason, QStringLiteral("Tool change"));
    QVERIFY(stops.openStop(0)->reason.isEmpty());
    // With the first stop answered, the offer passes to the open one, whose reason is still empty,
    // and so the button asks "Reason?" and not "Change reason".
    QCOMPARE(stops.offeredStop(0, m_now)->id, stops.openStop(0)->id);
    QCOMPARE(control<QPushButton>("reason1")->text(), QStringLiteral("Reason?"));
}

int main(int argc, char *argv[])
{
    // Set before the application is made, because on Unix that is when Qt takes up the locale. The
    // expected texts are English, so none of them may follow the system's language.
    qputenv("LC_ALL", "ru_RU.UTF-8");
    PilvoApplication app(argc, argv);
    // Declared after the application and therefore destroyed before it, so the touch device it
    // owns goes while the application still exists.
    TestMainWindow t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_mainwindow.moc"
