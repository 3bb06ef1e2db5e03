// The sign configuration dialog: its form, loading and saving one sign's
// record, the start-time fields' mask rules and where the dialog opens.

#include "app/application.h"
#include "model/signtable.h"
#include "ui/signconfigdialog.h"
#include "ui/maskedit.h"
#include "tests/testsupport.h"

#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QAccessible>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>

using testsupport::TestFloor;
using Minutes = QList<int>;

// Copies the three starts of one sign into a list, which QCOMPARE can compare with a Minutes value
// in one go. The sign is an index from 0.
static Minutes startMinutes(const SignTable &signs, int sign)
{
    const auto &m = signs[sign].config.startMinutes;
    return {m[0], m[1], m[2]};
}

// Drives the real dialog with mouse and keys and then looks at the sign table behind it. init()
// gives each test row a fresh floor and a dialog working on that floor's signs, and runDialog()
// carries out the user's part while editSign() blocks in its modal loop. Error messages are
// collected in m_floor->reports, so a test can compare them without a box opening. Signs are
// indexed from 0 in the code but counted from 1 in the window title.
class TestConfigDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void controls_data();
    void controls();
    void window();
    void neverConfiguredSignAndCloseBox();
    void loadAndSaveEveryField();
    void addresses_data();
    void addresses();
    void startTimes_data();
    void startTimes();
    void outOfRangeStartTimeIsRefused_data();
    void outOfRangeStartTimeIsRefused();
    void unstorableFieldIsRefused_data();
    void unstorableFieldIsRefused();
    void addressIsMeasuredInCodePageBytes_data();
    void addressIsMeasuredInCodePageBytes();
    void storedAddressIsKeptUnlessChanged_data();
    void storedAddressIsKeptUnlessChanged();
    void storedStartIsKeptUnlessChanged_data();
    void storedStartIsKeptUnlessChanged();
    void incompleteFieldHoldsTheFocus();
    void errorBoxLeavesTheChangeAsItWas();
    void inputQueuedBehindAHeldFocus_data();
    void inputQueuedBehindAHeldFocus();
    void placement();
    void nameRow_data();
    void nameRow();
    void names_data();
    void names();
    void opensInTheFirstField();
    void accessibleNames();
    void nameWithControlCharacterIsRefused();

private:
    // Runs editSign(sign) with act inside the modal loop; whatever act
    // leaves open is closed by the close box.
    void runDialog(int sign, const std::function<void()> &act);
    // Finds a control by its object name, which makes those names part of what the tests rely on.
    // A wrong name or type gives null.
    template<typename T>
    T *child(const char *name) const
    {
        return m_dialog->findChild<T *>(QLatin1String(name));
    }
    // Takes 1 to 3, as in the object names, while the stored starts are indexed from 0. The
    // temporary name lives until child() has returned, which is as long as its pointer is used.
    MaskEdit *start(int n) const
    {
        return child<MaskEdit>(QByteArray("startEdit" + QByteArray::number(n)).constData());
    }
    // The user clicks into the first start field and deletes its last digit.
    MaskEdit *incompleteStart1() const
    {
        MaskEdit *me1 = start(1);
        QTest::mouseClick(me1, Qt::LeftButton);
        QTest::keyClick(me1, Qt::Key_End);
        // From "06:30" this leaves "06:3_" with the caret at position 4, on the blank. The mask
        // requires that digit, so the field now refuses to give up the focus.
        QTest::keyClick(me1, Qt::Key_Backspace);
        return me1;
    }
    // The user clears a start field and types keys from the caret position.
    static void retype(MaskEdit *field, int caret, const QString &keys);

    // The dialog edits the signs that the floor owns. Declared in this order, the dialog is
    // destroyed first even where cleanup() has not run.
    std::unique_ptr<TestFloor> m_floor;
    std::unique_ptr<SignConfigDialog> m_dialog;
};

// Raised when an incomplete start field is asked to give up the focus. It names no field, unlike
// the refusals of "Ok" below, so the tests can tell which of the two rules has acted.
static const QString InvalidInput = QStringLiteral("Invalid input value.  Use escape key to abandon changes.");

// The refusals of "Ok", naming the field by its label.
static QString notATime(const QString &label, const QString &shown)
{
    // The label brings its own colon, so "Reset 2:" and "25:00" give "Reset 2: 25:00 is not a time
    // of day." and the rest.
    return label + u' ' + shown + QStringLiteral(" is not a time of day. Enter 00:00 to 24:00 (24:00 for no reset).");
}

static QString tooLong(const QString &label, const QString &shown)
{
    // The entry is quoted as the dialog shows it in the message, which means trimmed and, when
    // very long, cut. Callers pass it in that form.
    return label + u' ' + shown + QStringLiteral(" is too long. Enter at most 30 bytes (one per ASCII character).");
}

void TestConfigDialog::init()
{
    m_floor = std::make_unique<TestFloor>();
    // A failure here makes Qt Test skip the test function, so no test runs on a floor that could
    // not be set up.
    QVERIFY(m_floor->isValid());
    m_dialog = std::make_unique<SignConfigDialog>(m_floor->signs);
}

void TestConfigDialog::cleanup()
{
    // The dialog works on the floor's signs and has to go before them.
    m_dialog.reset();
    m_floor.reset();
}

// editSign() returns only when the dialog closes, so the user's part is queued beforehand and runs
// from inside the modal loop. A failed check in act returns from act alone: the dialog is then
// closed, and the caller goes on after runDialog() with the test already marked as failed.
void TestConfigDialog::runDialog(int sign, const std::function<void()> &act)
{
    bool ran = false;
    QTimer::singleShot(0, m_dialog.get(), [&] {
        ran = true;
        // A failed check leaves the lambda early. Without this guard the dialog would stay open
        // and editSign() would never return. Tests that leave the dialog open on purpose end here
        // too, with the result Rejected.
        const auto closeLeftOver = qScopeGuard([&] {
            if (m_dialog->isVisible())
                m_dialog->close();
        });
        // Focus and key events depend on an active window, so act must not start before the window
        // has become one.
        QVERIFY(QTest::qWaitForWindowActive(m_dialog.get()));
        act();
    });
    m_dialog->editSign(sign);
    // Catches an editSign() that returns without having entered its loop, where otherwise none of
    // the checks in act would have been made.
    QVERIFY(ran);
}

// Clearing a masked field blanks its digits and leaves the colon. The caret then decides which
// positions get filled: "600" typed from position 1 gives " 6:00". The click fails to take the
// focus while another start field is incomplete, and the check on hasFocus() reports that.
void TestConfigDialog::retype(MaskEdit *field, int caret, const QString &keys)
{
    QTest::mouseClick(field, Qt::LeftButton);
    QVERIFY(field->hasFocus());
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    field->setCursorPosition(caret);
    QTest::keyClicks(field, keys);
}

// The form as drawn for an 8-point font. Each label stands left of the
// control it names or sits beside ("beside"). It is checked in the
// platform's font and again in the same font spaced wider, as another
// machine's substitute font may run.
void TestConfigDialog::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("beside");
    QTest::addColumn<int>("spacing");
    // Each control is checked at three letter spacings, which makes 48 rows from the 16 below.
    // Only the spaced rows carry the percentage in their tag, such as "Label1 spaced 125%".
    for (const int spacing : {100, 125, 200}) {
        const auto row = [spacing](const char *name, QRect g, const char *text, const char *beside = "") {
            const QByteArray tag = spacing == 100 ? QByteArray(name)
                                                  : name + QByteArray(" spaced ") + QByteArray::number(spacing) + '%';
            QTest::newRow(tag.constData()) << QString::fromLatin1(name) << g << QString::fromLatin1(text)
                                           << QString::fromLatin1(beside) << spacing;
        };
        row("Label1", {32, 9, 99, 13}, "Elapsed IP Address :", "elapsedAddressEdit");
        row("elapsedAddressEdit", {137, 8, 189, 21}, "elapsedAddressEdit");
        row("Label2", {20, 28, 109, 13}, "(leave blank if unused)", "elapsedAddressEdit");
        row("Label3", {22, 47, 109, 13}, "Downtime IP Address :", "downtimeAddressEdit");
        // The form is checked before editSign() has loaded a sign, so the address fields still
        // hold the text they were built with. In both fields that is "elapsedAddressEdit".
        row("downtimeAddressEdit", {137, 44, 189, 21}, "elapsedAddressEdit");
        row("Label12", {52, 81, 202, 13}, "Resets: (Enter 24:00 in start for no reset)");
        row("Label9", {60, 100, 41, 13}, "Reset 1:", "Label15");
        row("Label15", {104, 100, 28, 13}, "Start:", "startEdit1");
        row("startEdit1", {136, 100, 37, 21}, "");
        row("Label10", {60, 124, 41, 13}, "Reset 2:", "Label14");
        row("Label14", {104, 124, 28, 13}, "Start:", "startEdit2");
        row("startEdit2", {136, 124, 37, 21}, "");
        row("Label11", {60, 148, 41, 13}, "Reset 3:", "Label13");
        row("Label13", {104, 148, 28, 13}, "Start:", "startEdit3");
        row("startEdit3", {136, 148, 37, 21}, "");
        row("okButton", {250, 143, 75, 25}, "Ok");
    }
}

void TestConfigDialog::controls()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(QString, beside);
    QFETCH(int, spacing);
    const QFont appFont = QApplication::font();
    // The font belongs to the whole application, so it has to be put back even when a check below
    // returns early, or later tests would measure with the wide one.
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(appFont); });
    if (spacing != 100) {
        QFont wide = appFont;
        wide.setLetterSpacing(QFont::PercentageSpacing, spacing);
        QApplication::setFont(wide);
        // The dialog from init() was built under the platform's font, so a new one is made once
        // the wide font is in force.
        m_dialog = std::make_unique<SignConfigDialog>(m_floor->signs);
    }
    auto *w = m_dialog->findChild<QWidget *>(name);
    QVERIFY(w);
    QCOMPARE(w->parentWidget(), m_dialog.get());
    // The dialog widens only when a label needs it; what stands right of
    // that label moves right with it.
    const int grown = m_dialog->width() - 367;
    // The form may grow beyond its drawn width of 367 pixels but not shrink below it.
    QVERIFY(grown >= 0);
    if (qobject_cast<QLabel *>(w)) {
        // Labels show their whole text inside the dialog and overlap no
        // other control, whatever the font.
        QCOMPARE(w->y(), geometry.y());
        QVERIFY(w->x() >= 0);
        QVERIFY(w->width() >= w->sizeHint().width() && w->height() >= w->sizeHint().height());
        QVERIFY(w->geometry().right() < m_dialog->width());
        // Only direct children are compared, because their positions share the dialog's
        // coordinates.
        for (const QWidget *other : m_dialog->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (other != w)
                QVERIFY2(!w->geometry().intersects(other->geometry()), qPrintable(other->objectName()));
        }
        // The heading over the resets stands beside no control, so it has nothing to grow away
        // from and keeps its drawn corner.
        if (name == "Label12") {
            QCOMPARE(w->pos(), geometry.topLeft());
        } else {
            // They grow away from what they stand beside, keeping a gap.
            const auto *next = m_dialog->findChild<QWidget *>(beside);
            QVERIFY(next);
            // right() is the last pixel inside the label. As drawn, "Reset 1:" ends at 60 + 41 - 1
            // = 100 and "Start:" begins at 104, which just meets this limit.
            QVERIFY(w->geometry().right() + 4 <= next->x());
            // Where their row's text fits growing left, the drawn right
            // edge holds; only a row pushed to the left edge may take more.
            int rowLeft = w->x();
            // Two labels can share a row, as "Reset 1:" and "Start:" do, so the leftmost of them
            // tells whether the row has reached the dialog's edge.
            for (const QLabel *label : m_dialog->findChildren<QLabel *>(Qt::FindDirectChildrenOnly)) {
                if (label->y() == w->y())
                    rowLeft = qMin(rowLeft, label->x());
            }
            if (rowLeft > 0)
                QVERIFY(w->geometry().right() <= geometry.right());
        }
    } else if (qobject_cast<MaskEdit *>(w)) {
        // Start fields widen to show a whole time.
        QCOMPARE(w->y(), geometry.y());
        // A control may move right by no more than the dialog has grown. At the drawn width grown
        // is 0 and the position must be exact.
        QVERIFY(w->x() >= geometry.x() && w->x() <= geometry.x() + grown);
        QCOMPARE(w->height(), geometry.height());
        QVERIFY(w->width() >= geometry.width());
        QVERIFY(w->width() >= w->fontMetrics().horizontalAdvance(QStringLiteral("00:00")));
    } else {
        QCOMPARE(w->y(), geometry.y());
        QVERIFY(w->x() >= geometry.x() && w->x() <= geometry.x() + grown);
        QCOMPARE(w->size(), geometry.size());
    }
    // MaskEdit is tried before QLineEdit because it is a line edit too and would otherwise be
    // checked as a plain address field.
    if (auto *label = qobject_cast<QLabel *>(w)) {
        QCOMPARE(label->text(), text);
    } else if (auto *mask = qobject_cast<MaskEdit *>(w)) {
        // Qt masks: 0 an optional digit, 9 a required one; the first hour digit may stay blank.
        QCOMPARE(mask->inputMask(), QStringLiteral("09:99;_"));
        QCOMPARE(mask->maxLength(), 5);
    } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        QCOMPARE(edit->text(), text);
        QCOMPARE(edit->maxLength(), 32767); // no limit of its own
    } else {
        auto *button = qobject_cast<QPushButton *>(w);
        QVERIFY(button);
        QCOMPARE(button->text(), text);
        // As the default button, "Ok" is pressed by Return or Enter in a field. Tests such as
        // addresses() and startTimes() save in that way.
        QVERIFY(button->isDefault());
    }
}

void TestConfigDialog::window()
{
    SignConfigDialog &d = *m_dialog;
    QCOMPARE(d.windowTitle(), QStringLiteral("Configuration"));
    // As drawn, unless a label's text needs more width than the form has.
    QCOMPARE(d.height(), 229);
    QVERIFY(d.width() >= 367);
    // Extra width is accepted only if some label has been pushed to the left edge, which shows
    // that the room to its left was used up first.
    if (d.width() > 367) {
        const QList<QLabel *> labels = d.findChildren<QLabel *>(Qt::FindDirectChildrenOnly);
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](const QLabel *l) { return l->x() == 0; }));
    }
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    QCOMPARE(d.minimumSize(), d.maximumSize());
    const Qt::WindowFlags f = d.windowFlags();
    QVERIFY(f & Qt::WindowCloseButtonHint);
    QVERIFY(f & Qt::MSWindowsFixedSizeDialogHint);
    QVERIFY(!(f & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(d.findChildren<QPushButton *>().size(), 1); // no cancel button

    QStringList tabOrder;
    QWidget *w = child<QWidget>("elapsedAddressEdit");
    // The focus chain is a ring through all the widgets, labels included, so those that Tab does
    // not stop at are left out and the walk ends where it began.
    do {
        if (w->focusPolicy() & Qt::TabFocus)
            tabOrder << w->objectName();
        w = w->nextInFocusChain();
    } while (w != child<QWidget>("elapsedAddressEdit"));
    QCOMPARE(tabOrder, (QStringList{"elapsedAddressEdit", "downtimeAddressEdit", "startEdit1", "startEdit2",
                                    "startEdit3", "nameEdit", "okButton"}));
}

void TestConfigDialog::neverConfiguredSignAndCloseBox()
{
    // The raw record is compared before and after, so a change to any stored byte would show and
    // not just one in the fields tested here.
    const QByteArray before = m_floor->signs[2].config.toRecord();
    runDialog(2, [&] {
        QCOMPARE(m_dialog->windowTitle(), QStringLiteral("Configure Sign 3"));
        QCOMPARE(child<QLineEdit>("elapsedAddressEdit")->text(), QString());
        QCOMPARE(child<QLineEdit>("downtimeAddressEdit")->text(), QString());
        // A sign without a configuration starts with all three resets switched off, shown as
        // 24:00, and with empty addresses.
        for (int n = 1; n <= 3; ++n)
            QCOMPARE(start(n)->maskedText(), QStringLiteral("24:00"));

        // Valid changes are made before closing, so that the unchanged record afterwards proves
        // the close box drops them.
        child<QLineEdit>("elapsedAddressEdit")->setText(QStringLiteral("10.1.1.1"));
        retype(start(1), 0, QStringLiteral("0600"));
        QVERIFY(m_dialog->close());
    });
    QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
    QCOMPARE(m_floor->signs[2].config.toRecord(), before);
    QCOMPARE(m_floor->reports, QStringList());
}

void TestConfigDialog::loadAndSaveEveryField()
{
    SignConfig &c = m_floor->signs[3].config;
    c.setAddress(0, QStringLiteral("10.0.0.1"));
    c.setAddress(1, QStringLiteral("10.0.0.2"));
    // These load as 01:00, 10:00 and 23:59, the last being the latest minute before 24:00 switches
    // a reset off.
    c.startMinutes = {60, 600, 1439};
    // Kept to show that saving index 3 leaves the sign next to it alone.
    const QByteArray otherSign = m_floor->signs[2].config.toRecord();

    runDialog(3, [&] {
        QCOMPARE(m_dialog->windowTitle(), QStringLiteral("Configure Sign 4"));
        QCOMPARE(child<QLineEdit>("elapsedAddressEdit")->text(), QStringLiteral("10.0.0.1"));
        QCOMPARE(child<QLineEdit>("downtimeAddressEdit")->text(), QStringLiteral("10.0.0.2"));
        QCOMPARE(start(1)->maskedText(), QStringLiteral("01:00"));
        QCOMPARE(start(2)->maskedText(), QStringLiteral("10:00"));
        QCOMPARE(start(3)->maskedText(), QStringLiteral("23:59"));

        child<QLineEdit>("elapsedAddressEdit")->setText(QStringLiteral("elapsed.local"));
        child<QLineEdit>("downtimeAddressEdit")->setText(QStringLiteral("downtime.local"));
        retype(start(1), 0, QStringLiteral("0105"));
        retype(start(2), 0, QStringLiteral("1110"));
        retype(start(3), 0, QStringLiteral("2215"));
        QTest::mouseClick(child<QPushButton>("okButton"), Qt::LeftButton);
        QVERIFY(!m_dialog->isVisible());
    });
    QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
    QCOMPARE(c.address(0), QStringLiteral("elapsed.local"));
    QCOMPARE(c.address(1), QStringLiteral("downtime.local"));
    // Hours times 60 plus minutes: 01:05 is 65, 11:10 is 670 and 22:15 is 1335.
    QCOMPARE(startMinutes(m_floor->signs, 3), (Minutes{65, 670, 1335}));
    QCOMPARE(m_floor->signs[2].config.toRecord(), otherSign);
    QCOMPARE(m_floor->reports, QStringList());
}

void TestConfigDialog::addresses_data()
{
    // Blanks and control characters are trimmed from both ends of an address. Those between other
    // characters stay, and so do no-break spaces, wherever they stand.
    QTest::addColumn<QString>("entered");
    QTest::addColumn<QString>("stored");
    const QString forty = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyzABCD");
    QTest::newRow("plain") << "192.168.1.20"
                           << "192.168.1.20";
    QTest::newRow("blanks around") << "  10.0.0.7   "
                                   << "10.0.0.7";
    QTest::newRow("control characters around") << "\t\x01sign-a \x1f"
                                               << "sign-a";
    QTest::newRow("inner blank kept") << " a b "
                                      << "a b";
    QTest::newRow("no-break spaces kept") << "\u00A0x\u00A0"
                                          << "\u00A0x\u00A0";
    // An entry that trims to nothing is stored as the empty address, which the form describes as
    // unused.
    QTest::newRow("only blanks: unused") << "   "
                                         << "";
    QTest::newRow("30 characters, as many as the file holds") << forty.left(30) << forty.left(30);
    // 34 characters are entered, but the limit of 30 applies to what is left after trimming, so
    // this is saved and not refused.
    QTest::newRow("30 characters once trimmed") << "\t  " + forty.left(30) + " " << forty.left(30);
}

void TestConfigDialog::addresses()
{
    QFETCH(QString, entered);
    QFETCH(QString, stored);
    // An old value is stored first, so the row with only blanks shows that an empty entry really
    // replaces it.
    m_floor->signs[0].config.setAddress(0, QStringLiteral("old"));
    runDialog(0, [&] {
        child<QLineEdit>("elapsedAddressEdit")->setText(entered);
        child<QLineEdit>("downtimeAddressEdit")->setText(entered);
        auto *edit = child<QLineEdit>("downtimeAddressEdit");
        edit->setFocus();
        // Return is pressed in the second address field and never on the button, so this also
        // covers saving through the default button.
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(!m_dialog->isVisible());
    });
    QCOMPARE(m_floor->signs[0].config.address(0), stored);
    QCOMPARE(m_floor->signs[0].config.address(1), stored);
}

// "readBack" is the field as typed and "shownNext" the same time when the dialog is next opened.
// They differ where the entry is not in the usual form, since the record holds nothing but
// minutes.
void TestConfigDialog::startTimes_data()
{
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("readBack");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QString>("shownNext");
    QTest::newRow("24:00, no reset") << 0 << "2400"
                                     << "24:00" << 1440 << "24:00";
    QTest::newRow("06:30") << 0 << "0630"
                           << "06:30" << 390 << "06:30";
    // The mask lets the first hour digit stay blank. " 6:00" counts as 6 hours, or 360 minutes,
    // and comes back with its leading zero.
    QTest::newRow("first position blank") << 1 << "600"
                                          << " 6:00" << 360 << "06:00";
    // Minutes above 59 are accepted as long as the sum does not pass 24:00: 23 * 60 + 60 = 1440,
    // which is the value for no reset.
    QTest::newRow("23:60") << 0 << "2360"
                           << "23:60" << 1440 << "24:00";
    // 7 * 60 + 75 = 495, and 495 minutes are shown as 08:15 the next time.
    QTest::newRow("07:75") << 0 << "0775"
                           << "07:75" << 495 << "08:15";
    // The mask ignores the letters, and a colon typed where the field has its own adds nothing, so
    // 06:30 is left.
    QTest::newRow("letters and a late colon refused") << 0 << "0x6:3y0"
                                                      << "06:30" << 390 << "06:30";
    QTest::newRow("colon after two hour digits") << 0 << "06:30"
                                                 << "06:30" << 390 << "06:30";
}

void TestConfigDialog::startTimes()
{
    QFETCH(int, caret);
    QFETCH(QString, keys);
    QFETCH(QString, readBack);
    QFETCH(int, minutes);
    QFETCH(QString, shownNext);

    // Three different values, so that a start saved to the wrong place would show in the
    // comparison below.
    m_floor->signs[1].config.startMinutes = {100, 200, 300};
    runDialog(1, [&] {
        retype(start(2), caret, keys);
        QCOMPARE(start(2)->maskedText(), readBack);
        QTest::keyClick(start(2), Qt::Key_Enter);
        QVERIFY(!m_dialog->isVisible());
    });
    QCOMPARE(startMinutes(m_floor->signs, 1), (Minutes{100, minutes, 300}));
    QCOMPARE(m_floor->reports, QStringList());

    // Opened again to see how the stored minutes are written out, which the text typed before
    // cannot tell.
    runDialog(1, [&] { QCOMPARE(start(2)->maskedText(), shownNext); });
}

// These entries fill the mask, so the field lets the focus go and it is "Ok" that refuses them.
// 24:01 is 1441 minutes, the first value past the limit. Each row uses another field, to check
// that the message names the right one.
void TestConfigDialog::outOfRangeStartTimeIsRefused_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("message");
    const QString tail = QStringLiteral(" is not a time of day. Enter 00:00 to 24:00 (24:00 for no reset).");
    QTest::newRow("25:00") << 2 << "2500"
                           << "Reset 2: 25:00" + tail;
    QTest::newRow("99:99") << 3 << "9999"
                           << "Reset 3: 99:99" + tail;
    QTest::newRow("24:01") << 1 << "2401"
                           << "Reset 1: 24:01" + tail;
}

void TestConfigDialog::outOfRangeStartTimeIsRefused()
{
    QFETCH(int, field);
    QFETCH(QString, keys);
    QFETCH(QString, message);

    m_floor->signs[0].config.setAddress(0, QStringLiteral("10.0.0.1"));
    m_floor->signs[0].config.startMinutes = {60, 120, 180};
    const QByteArray before = m_floor->signs[0].config.toRecord();
    runDialog(0, [&] {
        // The address and the other two starts are valid changes. They must not reach the record
        // while one field is refused.
        child<QLineEdit>("elapsedAddressEdit")->setText(QStringLiteral("10.9.9.9"));
        for (int n = 1; n <= 3; ++n)
            retype(start(n), 0, n == field ? keys : QStringLiteral("1111"));
        QTest::mouseClick(child<QPushButton>("okButton"), Qt::LeftButton);
        QCOMPARE(m_floor->reports, QStringList{message});
        QVERIFY(m_dialog->isVisible());
        QCOMPARE(m_floor->signs[0].config.toRecord(), before); // nothing saved, not even the valid fields

        // Mended, the same dialog saves.
        retype(start(field), 0, QStringLiteral("1111"));
        QTest::mouseClick(child<QPushButton>("okButton"), Qt::LeftButton);
        QVERIFY(!m_dialog->isVisible());
    });
    QCOMPARE(m_floor->signs[0].config.address(0), QStringLiteral("10.9.9.9"));
    // 11:11 is 11 * 60 + 11 = 671 in all three fields, the mended one included.
    QCOMPARE(startMinutes(m_floor->signs, 0), (Minutes{671, 671, 671}));
    // Still the one message from the first try, so saving the mended entry raised none.
    QCOMPARE(m_floor->reports, QStringList{message});
}

void TestConfigDialog::unstorableFieldIsRefused_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("entry"); // an address, or the keys typed into the emptied start field
    QTest::addColumn<int>("deleted");   // else the start position whose digit is deleted from 12:34
    QTest::addColumn<QString>("via");   // "enter" in the field, "click" on Ok, "set" by the program, then a click
    QTest::addColumn<QString>("shown"); // what the start field shows
    QTest::addColumn<QString>("message");

    // Each start field entry is tried in up to three ways, as the rule that refuses it depends on
    // how "Ok" is reached. Return leaves the focus in the field, so "Ok" itself judges the entry
    // and names the field. A click has to move the focus first and meets the field's own rule.
    const struct
    {
        const char *name;
        const char *field;
        const char *label;
        const char *keys;
        int deleted;
        const char *shown;
        bool settable; // setText leaves no blank before a filled position
    } starts[] = {
        {"blank", "startEdit1", "Reset 1:", "", -1, "__:__", true},
        {"second hour digit blank", "startEdit2", "Reset 2:", nullptr, 1, "1_:34", false},
        {"first minute digit blank", "startEdit3", "Reset 3:", nullptr, 3, "12:_4", false},
        {"second minute digit blank", "startEdit2", "Reset 2:", nullptr, 4, "12:3_", true},
        {"colon typed after one hour digit", "startEdit1", "Reset 1:", "6:30", -1, "6_:30", false},
    };
    for (const auto &r : starts) {
        // A mouse click on Ok moves the focus first: the field's own rule
        // refuses the move and swallows the click.
        const std::pair<const char *, QString> vias[] = {
            {"enter", notATime(QString::fromLatin1(r.label), QString::fromLatin1(r.shown))},
            {"click", InvalidInput},
            {"set", notATime(QString::fromLatin1(r.label), QString::fromLatin1(r.shown))},
        };
        for (const auto &[via, message] : vias) {
            // The comparison goes through string_view because via is a plain pointer, and
            // comparing two pointers would compare addresses and not text.
            if (via == std::string_view("set") && !r.settable)
                continue;
            // Rows that delete a digit have null keys, which become a null string. The test does
            // not type it, since it looks at "deleted" first.
            QTest::addRow("%s, %s", r.name, via)
                << QString::fromLatin1(r.field) << QString::fromLatin1(r.keys) << r.deleted << QString::fromLatin1(via)
                << QString::fromLatin1(r.shown) << message;
        }
    }

    // One byte more than an address can hold, and plain ASCII, so the count is the same in any
    // code page.
    const QString ascii31 = QStringLiteral("sign-1.hall-b.plant.example.org");
    QCOMPARE(ascii31.size(), 31);
    // 100 characters. The message quotes the first 57 and three dots, 60 in all, while the field
    // keeps the whole entry.
    const QString pasted = QString(QStringLiteral("0123456789")).repeated(10);
    const struct
    {
        const char *name;
        const char *field;
        const char *label;
        QString entry;
        QString shown;
    } addresses[] = {
        {"31 characters", "elapsedAddressEdit", "Elapsed IP Address :", ascii31, ascii31},
        {"31 characters once trimmed", "downtimeAddressEdit", "Downtime IP Address :", " \t" + ascii31 + "  ", ascii31},
        {"100 characters, cut in the message", "elapsedAddressEdit", "Elapsed IP Address :", pasted,
         pasted.left(57) + "..."},
    };
    // Address fields do not hold the focus, so Return and a click both reach "Ok" and lead to the
    // same message.
    for (const auto &r : addresses) {
        for (const char *via : {"enter", "click"}) {
            QTest::addRow("%s, %s", r.name, via)
                << QString::fromLatin1(r.field) << r.entry << -1 << QString::fromLatin1(via) << QString()
                << tooLong(QString::fromLatin1(r.label), r.shown);
        }
    }
}

// What "Ok" cannot store as entered, it refuses: nothing is saved, the
// dialog stays open and the field keeps the entry.
void TestConfigDialog::unstorableFieldIsRefused()
{
    QFETCH(QString, field);
    QFETCH(QString, entry);
    QFETCH(int, deleted);
    QFETCH(QString, via);
    QFETCH(QString, shown);
    QFETCH(QString, message);

    m_floor->signs[0].config.setAddress(0, QStringLiteral("10.0.0.1"));
    m_floor->signs[0].config.setAddress(1, QStringLiteral("10.0.0.2"));
    // 754 is 12 * 60 + 34, the 12:34 from which the rows with a deleted digit start.
    m_floor->signs[0].config.startMinutes = {754, 754, 754};
    const QByteArray before = m_floor->signs[0].config.toRecord();
    runDialog(0, [&] {
        // A valid change elsewhere is not saved either.
        retype(start(field == "startEdit3" ? 1 : 3), 0, QStringLiteral("0100"));

        auto *edit = child<QLineEdit>(field.toLatin1().constData());
        // Null for the address fields, which are plain line edits. The branches below and the
        // later checks of the shown text depend on it.
        auto *mask = qobject_cast<MaskEdit *>(edit);
        if (!mask) {
            edit->setText(entry);
            QTest::mouseClick(edit, Qt::LeftButton);
        } else if (via == "set") {
            // The focus is put into another field before the program sets the text. The click on
            // "Ok" then has no incomplete field to leave, so the entry gets as far as the check
            // made on saving.
            QTest::mouseClick(child<QLineEdit>("elapsedAddressEdit"), Qt::LeftButton);
            // The mask shows an empty position as an underscore but takes it as a blank, so
            // "12:3_" is set as "12:3 ".
            mask->setText(QString(shown).replace(u'_', u' '));
        } else if (deleted < 0) {
            retype(mask, 0, entry);
        } else {
            QTest::mouseClick(mask, Qt::LeftButton);
            mask->setCursorPosition(deleted);
            // Delete blanks the digit at the caret and does not pull the others left: position 1
            // of 12:34 gives "1_:34", and position 3, just past the colon, gives "12:_4".
            QTest::keyClick(mask, Qt::Key_Delete);
        }
        if (mask)
            QCOMPARE(mask->displayText(), shown);

        if (via == "enter")
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        else
            QTest::mouseClick(child<QPushButton>("okButton"), Qt::LeftButton);
        // The field's own refusal is raised later, from the event loop, so the report is waited
        // for and not expected at once.
        QTRY_COMPARE(m_floor->reports, QStringList{message});
        QVERIFY(m_dialog->isVisible());
        QCOMPARE(m_floor->signs[0].config.toRecord(), before);
        // An address must still be there just as entered, with the blanks around it. Only the
        // message shows it trimmed.
        QCOMPARE(edit->text(), mask ? mask->text() : entry);
        if (mask)
            QCOMPARE(mask->displayText(), shown);
    });
    // The dialog is still open when act ends, and runDialog() closes it without saving.
    QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
    QCOMPARE(m_floor->signs[0].config.toRecord(), before);
    QCOMPARE(m_floor->reports, QStringList{message});
}

void TestConfigDialog::addressIsMeasuredInCodePageBytes_data()
{
    QTest::addColumn<QString>("entered");
    // In Windows-1252, which toAnsi uses off Windows, each of these
    // characters is one byte: "é" itself, the others "?". A multi-byte
    // code page on Windows may take two.
    QTest::newRow("30 e-acute") << QString(30, QChar(0xE9));
    // One character over the limit at one byte each, next to the row of 30 that just fits.
    QTest::newRow("31 e-acute") << QString(31, QChar(0xE9));
    // 16 bytes at one byte a character but 32 at two, so the code page decides whether this is
    // refused.
    QTest::newRow("16 CJK characters") << QString(16, QChar(0x6771));
    // At one byte a character this fits, although a count of UTF-16 units would come to 32 and
    // refuse it.
    QTest::newRow("16 characters outside the BMP, 32 UTF-16 units") << QStringLiteral("\U0001F600").repeated(16);
}

void TestConfigDialog::addressIsMeasuredInCodePageBytes()
{
    QFETCH(QString, entered);
    // The expected outcome is worked out with toAnsi() and not written into the rows, so the test
    // holds whichever code page the machine uses.
    const QByteArray bytes = toAnsi(entered);
    const bool refused = bytes.size() > 30;

    m_floor->signs[0].config.setAddress(0, QStringLiteral("old"));
    runDialog(0, [&] {
        auto *edit = child<QLineEdit>("elapsedAddressEdit");
        edit->setText(entered);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(m_dialog->isVisible(), refused);
    });
    if (refused) {
        QCOMPARE(m_floor->reports, QStringList{tooLong(QStringLiteral("Elapsed IP Address :"), entered)});
        QCOMPARE(m_floor->signs[0].config.address(0), QStringLiteral("old"));
    } else {
        QCOMPARE(m_floor->reports, QStringList());
        // The stored bytes are compared and not the text, because a character that the code page
        // lacks has become "?" and cannot be read back as entered.
        QCOMPARE(m_floor->signs[0].config.addresses[0].bytes(), bytes);
    }
}

void TestConfigDialog::storedAddressIsKeptUnlessChanged_data()
{
    QTest::addColumn<QByteArray>("stored"); // the length byte and the 30 text bytes
    QTest::addColumn<bool>("editedBack");   // else untouched

    // The length is given apart from the text, so a row can hold one that disagrees with it, such
    // as 2 before a longer text or 200 in a field of 30. The rest is filled with zeros up to 31
    // bytes.
    const auto field = [](quint8 length, const QByteArray &text) {
        QByteArray f = char(length) + text;
        f.resize(31, '\0');
        return f;
    };
    const struct
    {
        const char *name;
        QByteArray stored;
    } rows[] = {
        {"30 bytes", field(30, "sign-1.hall-b.plant.example.or")},
        {"30 non-ASCII bytes", field(30, QByteArray(30, '\xE9'))},
        {"blanks and control characters around", field(6, " \x01"
                                                          "ab \x1f")},
        {"bytes past the length", field(2, "ab\x01garbage past the length")},
        {"length byte past 30", field(200, "0123456789abcdefghijklmnopqrst")},
    };
    // Each stored form is tried with the field left alone and with a change typed and taken back.
    // Neither may rewrite it.
    for (const auto &r : rows) {
        QTest::addRow("%s, untouched", r.name) << r.stored << false;
        QTest::addRow("%s, edited back", r.name) << r.stored << true;
    }
}

// An address the user left as it was is not rewritten, even where its
// shown text would be stored differently.
void TestConfigDialog::storedAddressIsKeptUnlessChanged()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, editedBack);

    SignConfig &c = m_floor->signs[0].config;
    // The same 31 bytes are used for both addresses. The starts are set afterwards, so nothing
    // here depends on what they hold after reading a record with no more than the addresses.
    c.fromRecord(stored + stored);
    c.startMinutes = {60, 120, 180};
    SignConfig expected = c;
    // The only difference allowed after saving: the first start goes from 60 to 65, as typed
    // below.
    expected.startMinutes[0] = 65;
    runDialog(0, [&] {
        if (editedBack) {
            for (const char *name : {"elapsedAddressEdit", "downtimeAddressEdit"}) {
                auto *edit = child<QLineEdit>(name);
                QTest::mouseClick(edit, Qt::LeftButton);
                QTest::keyClick(edit, Qt::Key_End);
                QTest::keyClicks(edit, QStringLiteral("x"));
                QTest::keyClick(edit, Qt::Key_Backspace);
                // The edit counts as modified although its text is the same again. The dialog
                // therefore cannot go by that flag and has to compare the text.
                QVERIFY(edit->isModified());
            }
        }
        // A real change in another field makes sure that "Ok" has something to save while the
        // addresses stay as they are.
        retype(start(1), 0, QStringLiteral("0105"));
        QTest::mouseClick(child<QPushButton>("okButton"), Qt::LeftButton);
        QVERIFY(!m_dialog->isVisible());
    });
    QCOMPARE(m_floor->reports, QStringList());
    // Whole records are compared, so bytes past the length and a length byte above 30 must also
    // come through unchanged.
    QCOMPARE(c.toRecord(), expected.toRecord());
}

void TestConfigDialog::storedStartIsKeptUnlessChanged_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("saved"); // -1: refused, nothing saved

    // Past 24:00 a start never comes round; it shows as no reset.
    const std::pair<int, const char *> values[] = {{0, "00:00"},    {1439, "23:59"}, {1440, "24:00"},
                                                   {1441, "24:00"}, {6000, "24:00"}, {65535, "24:00"}};
    for (const auto &[stored, shown] : values) {
        // Six ways of treating the field are tried on each of the six stored values. The first
        // three change nothing, so the stored number has to survive even where the field shows
        // another one: 65535 is shown as 24:00 but must not be saved as 1440.
        const auto row = [&](const char *change, int saved) {
            QTest::addRow("%d %s", stored, change)
                << stored << QString::fromLatin1(shown) << QString::fromLatin1(change) << saved;
        };
        row("untouched", stored);
        row("visited", stored);
        row("escaped", stored);
        row("06:30", 390);
        // Escape takes back only the second entry. The first was finished by leaving the field, so
        // its 390 is saved.
        row("second change escaped", 390);
        row("25:00", -1);
    }
}

void TestConfigDialog::storedStartIsKeptUnlessChanged()
{
    QFETCH(int, stored);
    QFETCH(QString, shown);
    QFETCH(QString, change);
    QFETCH(int, saved);

    // The field under test sits between two others. The first is changed to 01:05 in each row and
    // the third is never touched, so a mix-up would show on either side.
    m_floor->signs[0].config.startMinutes = {60, quint16(stored), 1440};
    const QByteArray before = m_floor->signs[0].config.toRecord();
    runDialog(0, [&] {
        MaskEdit *me2 = start(2);
        QCOMPARE(me2->maskedText(), shown);
        retype(start(1), 0, QStringLiteral("0105"));
        if (change == "visited") {
            QTest::mouseClick(me2, Qt::LeftButton);
            // The focus enters the field and leaves it without a key typed, which must not count
            // as a change.
            QTest::keyClick(me2, Qt::Key_Tab);
        } else if (change == "escaped") {
            retype(me2, 0, QStringLiteral("0630"));
            QTest::keyClick(me2, Qt::Key_Escape);
        } else if (change == "second change escaped") {
            retype(me2, 0, QStringLiteral("0630"));
            // Leaving the field completes the entry, and coming back makes 06:30 the text that the
            // next Escape returns to.
            QTest::keyClick(me2, Qt::Key_Tab);
            retype(me2, 0, QStringLiteral("0700"));
            QTest::keyClick(me2, Qt::Key_Escape);
            QCOMPARE(me2->maskedText(), QStringLiteral("06:30"));
        } else if (change != "untouched") {
            // The row's text doubles as the entry, with the colon taken out for typing and left in
            // for the message checked below.
            retype(me2, 0, QString(change).remove(u':'));
        }
        QTest::mouseClick(child<QPushButton>("okButton"), Qt::LeftButton);
        if (saved < 0) {
            QCOMPARE(m_floor->reports.size(), 1);
            QVERIFY(m_floor->reports.first().startsWith("Reset 2: " + change + " is not a time of day."));
            QVERIFY(m_dialog->isVisible());
        } else {
            QCOMPARE(m_floor->reports, QStringList());
            QVERIFY(!m_dialog->isVisible());
        }
    });
    if (saved < 0) {
        // The refused start also keeps the valid change of the first field out of the record.
        QCOMPARE(m_floor->signs[0].config.toRecord(), before);
    } else {
        QCOMPARE(startMinutes(m_floor->signs, 0), (Minutes{65, saved, 1440}));
        // A kept value is shown as it was before. In the rows that save another one, that one is
        // 06:30.
        runDialog(0, [&] { QCOMPARE(start(2)->maskedText(), saved == stored ? shown : "06:30"); });
    }
}

void TestConfigDialog::incompleteFieldHoldsTheFocus()
{
    // Shown as 06:30, 12:34 and 24:00. The first two are the texts that the steps below take
    // apart.
    m_floor->signs[0].config.startMinutes = {390, 754, 1440};
    const QByteArray before = m_floor->signs[0].config.toRecord();
    runDialog(0, [&] {
        MaskEdit *me1 = incompleteStart1();
        QCOMPARE(me1->displayText(), QStringLiteral("06:3_"));

        // Tab, a click on another field and a click on "Ok" all stay put.
        QTest::keyClick(me1, Qt::Key_Tab);
        QVERIFY(me1->hasFocus());
        // The caret is left on the blank position, so the user can type the missing digit at once.
        QCOMPARE(me1->cursorPosition(), 4);
        QTRY_COMPARE(m_floor->reports, QStringList{InvalidInput});
        QTest::mouseClick(child<QLineEdit>("elapsedAddressEdit"), Qt::LeftButton);
        QVERIFY(me1->hasFocus());
        // The count goes up by one for each refused move, which shows that one attempt does not
        // raise two messages.
        QTRY_COMPARE(m_floor->reports.size(), 2);
        QTest::mouseClick(child<QPushButton>("okButton"), Qt::LeftButton);
        QVERIFY(me1->hasFocus());
        QTRY_COMPARE(m_floor->reports.size(), 3);
        QCOMPARE(m_floor->reports.last(), InvalidInput);
        QVERIFY(m_dialog->isVisible());

        // Escape gives back the text from before the change, held focus or not.
        QTest::keyClick(me1, Qt::Key_Escape);
        QCOMPARE(me1->displayText(), QStringLiteral("06:30"));
        QVERIFY(m_dialog->isVisible());
        QTest::keyClick(me1, Qt::Key_Tab);
        MaskEdit *me2 = start(2);
        QVERIFY(me2->hasFocus());

        // Completing the field lets the focus go.
        QTest::keyClick(me2, Qt::Key_Home);
        QTest::keyClick(me2, Qt::Key_Delete);
        QCOMPARE(me2->displayText(), QStringLiteral("_2:34"));
        QTest::keyClick(me2, Qt::Key_Right); // a blank first position is allowed
        // This blanks the second hour digit as well, and that one is required, so the next Tab is
        // refused.
        QTest::keyClick(me2, Qt::Key_Delete);
        QTest::keyClick(me2, Qt::Key_Tab);
        QVERIFY(me2->hasFocus());
        // Positions 0 and 1 are both blank, but the caret goes to the first one that must be
        // filled and skips the optional digit.
        QCOMPARE(me2->cursorPosition(), 1);
        QTRY_COMPARE(m_floor->reports.size(), 4);
        // Typed at position 1 this gives "_9:34", which is complete because the first position may
        // stay blank.
        QTest::keyClicks(me2, QStringLiteral("9"));
        QTest::keyClick(me2, Qt::Key_Tab);
        MaskEdit *me3 = start(3);
        QVERIFY(me3->hasFocus());

        // Escape restores the text of this entry, not the loaded one.
        QTest::mouseClick(me2, Qt::LeftButton);
        me2->setCursorPosition(0);
        // The 1 fills the blank first position, so the field shows 19:34 until Escape takes it
        // back.
        QTest::keyClicks(me2, QStringLiteral("1"));
        QCOMPARE(me2->displayText(), QStringLiteral("19:34"));
        QTest::keyClick(me2, Qt::Key_Escape);
        QCOMPARE(me2->displayText(), QStringLiteral("_9:34"));

        // Escape in an unchanged field or a plain edit does not close.
        QTest::keyClick(me2, Qt::Key_Escape);
        QTest::mouseClick(child<QLineEdit>("elapsedAddressEdit"), Qt::LeftButton);
        QTest::keyClick(child<QLineEdit>("elapsedAddressEdit"), Qt::Key_Escape);
        QVERIFY(m_dialog->isVisible());
        // Lets a message still waiting in the event loop come through, so that the count of 4
        // really shows that Escape raised none.
        QCoreApplication::processEvents();
        QCOMPARE(m_floor->reports.size(), 4);
        QVERIFY(m_dialog->close());
    });
    QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
    QCOMPARE(m_floor->signs[0].config.toRecord(), before);
}

void TestConfigDialog::errorBoxLeavesTheChangeAsItWas()
{
    // The real error box takes the focus to another window and gives it
    // back; the field keeps its change and what Escape goes back to.
    ErrorReport::setReporter({});
    // Holds the text of the last box. The timer closes the box before the test can look at it, so
    // the text has to be kept.
    QString shown;
    QTimer closer;
    // The box runs its own modal loop, in which the timer goes on firing, so it can be closed from
    // here. The cast leaves the configuration dialog alone, as that one is the active modal widget
    // whenever no box is open.
    connect(&closer, &QTimer::timeout, this, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    closer.start(10);
    m_floor->signs[0].config.startMinutes = {390, 754, 1440};
    runDialog(0, [&] {
        MaskEdit *me1 = incompleteStart1();
        QTest::keyClick(me1, Qt::Key_Tab);
        // Once the text has arrived the box has been accepted, so the focus can be checked from
        // here on.
        QTRY_COMPARE(shown, InvalidInput);
        m_dialog->activateWindow(); // the window system's part, offscreen leaves it out
        QVERIFY(QTest::qWaitForWindowActive(m_dialog.get()));
        QVERIFY(me1->hasFocus());
        QCOMPARE(me1->displayText(), QStringLiteral("06:3_"));
        QTest::keyClick(me1, Qt::Key_Escape);
        QCOMPARE(me1->displayText(), QStringLiteral("06:30"));
    });
}

void TestConfigDialog::inputQueuedBehindAHeldFocus_data()
{
    // Each row makes one refused move and one request right behind it. The start field holds
    // "06:3_" at that point, so Escape brings back 06:30 and typing 5 completes 06:35.
    QTest::addColumn<bool>("byClick"); // leaving by a click on "Ok", else by Tab
    QTest::addColumn<QString>("then");
    QTest::addColumn<QString>("shown"); // empty: the dialog has closed
    QTest::newRow("Tab, close box") << false << "close" << QString();
    QTest::newRow("click on Ok, close box") << true << "close" << QString();
    QTest::newRow("Tab, Escape") << false << "escape"
                                 << "06:30";
    QTest::newRow("Tab, field completed") << false << "5"
                                          << "06:35";
}

// On a busy machine the request that follows the refused move arrives
// before the refusal's error is raised. It is the request that counts:
// the dialog closes, or the field is mended, and no error box follows.
void TestConfigDialog::inputQueuedBehindAHeldFocus()
{
    QFETCH(bool, byClick);
    QFETCH(QString, then);
    QFETCH(QString, shown);

    m_floor->signs[0].config.startMinutes = {390, 754, 1440};
    const QByteArray before = m_floor->signs[0].config.toRecord();
    runDialog(0, [&] {
        MaskEdit *me1 = incompleteStart1();
        // No event is processed from here to the check below.
        if (byClick)
            QTest::mouseClick(child<QPushButton>("okButton"), Qt::LeftButton);
        else
            QTest::keyClick(me1, Qt::Key_Tab);
        // The move is refused at once. Only its message waits for the event loop.
        QVERIFY(me1->hasFocus());
        if (then == "close") {
            // As the window system delivers the close box.
            QCloseEvent close;
            // Sent to the window and not to the widget, since close requests from the system
            // arrive at the window first.
            QCoreApplication::sendEvent(m_dialog->windowHandle(), &close);
            QVERIFY(close.isAccepted());
        } else if (then == "escape") {
            QTest::keyClick(me1, Qt::Key_Escape);
        } else {
            QTest::keyClicks(me1, then);
        }
        QCOMPARE(m_dialog->isVisible(), !shown.isEmpty());
        // Gives a message still pending from the refused move time to appear, without which the
        // empty list would prove nothing.
        QTest::qWait(50);
        QCOMPARE(m_floor->reports, QStringList());
        if (!shown.isEmpty())
            QCOMPARE(me1->displayText(), shown);
    });
    // Rejected in every row, as the rows that leave the dialog open are closed by runDialog().
    QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
    QCOMPARE(m_floor->signs[0].config.toRecord(), before);
    QCOMPARE(m_floor->reports, QStringList());

    // A click refused then is not held against the next showing.
    runDialog(0, [&] {
        QTest::mouseClick(child<QPushButton>("okButton"), Qt::LeftButton);
        QVERIFY(!m_dialog->isVisible());
    });
    QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
}

void TestConfigDialog::placement()
{
    // The available area leaves out parts of the screen that the system keeps for itself, such as
    // a taskbar.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    runDialog(0, [&] {
        const QPoint offCentre = m_dialog->frameGeometry().center() - area.center();
        // Up to two pixels, both axes together, are allowed for rounding when sizes are halved.
        QVERIFY2(offCentre.manhattanLength() <= 2,
                 qPrintable(QStringLiteral("off by %1,%2").arg(offCentre.x()).arg(offCentre.y())));
        m_dialog->move(area.topLeft() + QPoint(40, 30));
    });
    // Another sign is opened on purpose: the position is kept for the dialog as a whole and not
    // for each sign.
    runDialog(1, [&] { QCOMPARE(m_dialog->pos(), area.topLeft() + QPoint(40, 30)); });
}

// The name's row, in the room the dialog grew by below the rest, which
// keeps its places (controls()): the label left of its field, in any font.
void TestConfigDialog::nameRow_data()
{
    QTest::addColumn<int>("spacing");
    QTest::newRow("platform font") << 100;
    QTest::newRow("spaced 200%") << 200;
}

void TestConfigDialog::nameRow()
{
    QFETCH(int, spacing);
    const QFont appFont = QApplication::font();
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(appFont); });
    QFont wide = appFont;
    wide.setLetterSpacing(QFont::PercentageSpacing, spacing);
    QApplication::setFont(wide);
    m_dialog = std::make_unique<SignConfigDialog>(m_floor->signs);

    auto *label = child<QLabel>("nameLabel");
    auto *edit = child<QLineEdit>("nameEdit");
    QVERIFY(label && edit);
    QCOMPARE(label->text(), QStringLiteral("Name:"));
    QCOMPARE(edit->maxLength(), 40);
    // Widening is measured as in controls(), so the name field may move right by as much as the
    // address fields, which are also drawn at 137.
    const int grown = m_dialog->width() - 367;
    QCOMPARE(edit->y(), 184);
    QVERIFY(edit->x() >= 137 && edit->x() <= 137 + grown);
    QCOMPARE(edit->size(), QSize(189, 21));
    QVERIFY(edit->geometry().bottom() < m_dialog->height());
    QCOMPARE(label->y(), 187);
    QVERIFY(label->x() >= 0 && label->geometry().right() + 4 <= edit->x());
    QVERIFY(label->width() >= label->sizeHint().width());
    for (const QWidget *other : m_dialog->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (other == label || other == edit)
            continue;
        // All other controls end above the name's row. As drawn, the lowest is the third start
        // field, with its last pixel at 148 + 21 - 1 = 168, against 184 here.
        QVERIFY2(other->geometry().bottom() < edit->y(), qPrintable(other->objectName()));
        QVERIFY2(!label->geometry().intersects(other->geometry()), qPrintable(other->objectName()));
    }
}

void TestConfigDialog::names_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("entered"); // null: left as loaded
    QTest::addColumn<QString>("saved");
    const QString forty = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyzABCD");
    QTest::newRow("named") << ""
                           << "Press A"
                           << "Press A";
    // The no-break space at the end is trimmed from a name, whereas an address keeps it.
    QTest::newRow("blanks around") << ""
                                   << " \tPress A\u00A0 "
                                   << "Press A";
    QTest::newRow("only blanks: no name") << "Press A"
                                          << "   "
                                          << "";
    QTest::newRow("cleared") << "Press A"
                             << ""
                             << "";
    QTest::newRow("non-ASCII") << ""
                               << "Presse \u00C4 \u6771"
                               << "Presse \u00C4 \u6771";
    QTest::newRow("cut at 40 characters") << "" << forty + "xyz" << forty;
    // The last character takes two UTF-16 units, so the entry has 41 units. A cut at 40 would
    // leave half of that character, so it is dropped whole and 39 remain.
    QTest::newRow("not cut inside a character")
        << "" << forty.left(39) + QStringLiteral("\U0001F600") << forty.left(39);
    // Null and not "", because an empty entry is a case of its own, the one that clears the name.
    QTest::newRow("left as loaded") << "Press A" << QString() << "Press A";
}

void TestConfigDialog::names()
{
    QFETCH(QString, stored);
    QFETCH(QString, entered);
    QFETCH(QString, saved);
    m_floor->signs[2].name = stored;
    m_floor->signs[1].name = QStringLiteral("other");
    const QByteArray record = m_floor->signs[2].config.toRecord();
    runDialog(2, [&] {
        auto *edit = child<QLineEdit>("nameEdit");
        QCOMPARE(edit->text(), stored);
        // isNull() and not isEmpty(), as otherwise the row that clears the name would leave it as
        // loaded.
        if (!entered.isNull())
            edit->setText(entered);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(!m_dialog->isVisible());
    });
    QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
    QCOMPARE(m_floor->signs[2].name, saved);
    QCOMPARE(m_floor->signs[1].name, QStringLiteral("other"));
    // The name is kept apart from the sign's record, so saving it must not change a byte there.
    QCOMPARE(m_floor->signs[2].config.toRecord(), record);
    QCOMPARE(m_floor->reports, QStringList());
}

// Refused as the other fields are, naming the field: nothing is stored, and
// the mended name goes with the rest.
void TestConfigDialog::nameWithControlCharacterIsRefused()
{
    const QString refused = QStringLiteral(
        "Name: has a control character, such as a tab or a line end. Enter the name without it.");
    m_floor->signs[0].name = QStringLiteral("Old");
    const QByteArray before = m_floor->signs[0].config.toRecord();
    runDialog(0, [&] {
        child<QLineEdit>("elapsedAddressEdit")->setText(QStringLiteral("10.9.9.9"));
        auto *edit = child<QLineEdit>("nameEdit");
        // A tab, and U+0085, a line end from beyond the ASCII control characters. Both stand
        // inside the name, where trimming the ends would not remove them.
        for (const QString &name : {QStringLiteral("Press\tA"), QStringLiteral("Press\u0085A")}) {
            // Emptied in each round, so the comparison below shows exactly one message for each
            // name.
            m_floor->reports.clear();
            edit->setText(name);
            QTest::mouseClick(child<QPushButton>("okButton"), Qt::LeftButton);
            QCOMPARE(m_floor->reports, QStringList{refused});
            QVERIFY(m_dialog->isVisible());
            QCOMPARE(m_floor->signs[0].name, QStringLiteral("Old"));
            QCOMPARE(m_floor->signs[0].config.toRecord(), before);
        }
        edit->setText(QStringLiteral("Press A"));
        QTest::mouseClick(child<QPushButton>("okButton"), Qt::LeftButton);
        QVERIFY(!m_dialog->isVisible());
    });
    QCOMPARE(m_floor->signs[0].name, QStringLiteral("Press A"));
    // The address typed before the first refusal is still in its field and is saved along with the
    // mended name.
    QCOMPARE(m_floor->signs[0].config.address(0), QStringLiteral("10.9.9.9"));
}

// Each time it opens, whatever had the focus the last time, the first field
// has it, so that the first thing typed goes there.
void TestConfigDialog::opensInTheFirstField()
{
    m_floor->signs[1].config.setAddress(0, QStringLiteral("10.0.0.5"));
    // The first round leaves the focus on "Ok", and the second shows that opening again does not
    // keep it there.
    for (int round = 0; round < 2; ++round) {
        runDialog(1, [&] {
            auto *first = child<QLineEdit>("elapsedAddressEdit");
            QTRY_VERIFY(first->hasFocus());
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("10.0.0.9"));
            QCOMPARE(first->text(), QStringLiteral("10.0.0.9"));
            // Left on Ok for the next time.
            child<QPushButton>("okButton")->setFocus();
            QTRY_VERIFY(child<QPushButton>("okButton")->hasFocus());
            m_dialog->reject();
        });
    }
}

// Every control of the dialog has a name a screen reader says, each its own.
void TestConfigDialog::accessibleNames()
{
    // The names carry no colon, and those of the start fields join the reset and "start", which on
    // screen are two separate labels.
    const QList<std::pair<const char *, QString>> named{
        {"elapsedAddressEdit", "Elapsed IP Address"},
        {"downtimeAddressEdit", "Downtime IP Address"},
        {"startEdit1", "Reset 1 start"},
        {"startEdit2", "Reset 2 start"},
        {"startEdit3", "Reset 3 start"},
        {"nameEdit", "Name"},
        {"okButton", "Ok"},
    };
    QStringList seen;
    for (const auto &[object, name] : named) {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(child<QWidget>(object));
        QVERIFY(face);
        QCOMPARE(face->text(QAccessible::Name), name);
        seen << name;
    }
    // Every control that takes the focus is among them.
    for (QWidget *w : m_dialog->findChildren<QWidget *>()) {
        // A control added to the dialog that takes Tab fails here until it has a name in the list
        // above.
        if (w->focusPolicy() & Qt::TabFocus)
            QVERIFY2(seen.contains(QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name)),
                     qPrintable(w->objectName()));
    }
}

// Written out and not left to a Qt Test macro, because the dialog is to run under the program's
// own application class. The application is created first, as widgets cannot exist without one,
// and the result of qExec() is nonzero if a test failed.
int main(int argc, char *argv[])
{
    PilvoApplication app(argc, argv);
    TestConfigDialog t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_signconfigdialog.moc"
