// The reason picker: the stop it is opened for, the reasons under their
// groups on large buttons with their keys and names, and a reason chosen
// by mouse, by touch and by the keyboard alone, or none on Escape.

#include "model/stopreasons.h"
#include "ui/reasonpicker.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPointingDevice>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// Opens a ReasonPicker on a made-up stop of sign 2 and checks what it shows and how a choice
// leaves it. A choice has to agree in three places: the reasonChosen signal with the stop's id and
// the reason's name, chosenReason, and the dialog's result. The reasons go through
// parseStopReasons, so the picker gets a parsed list. Tests that click, touch or type first show
// the picker and wait until it is exposed.
const QDateTime Start(QDate(2024, 3, 5), QTime(10, 5, 12));

// The empty end is what makes the stop open. The id is made from the sign and the start alone, so
// each call gives the same id, and tests can compare with a fresh copy.
Stop openStop(const QString &reason = {})
{
    return {Stop::idFor(2, Start), 2, Start, {}, false, reason};
}

StopReasons listOf(const QStringList &lines)
{
    const ParsedStopReasons parsed = parseStopReasons(lines.join(u'\n').toUtf8());
    // A fault is only logged and the list is returned all the same; the line in the log then
    // explains why a later check on the buttons fails.
    if (!parsed.fault.isEmpty())
        qWarning("%s", qPrintable(parsed.fault));
    return parsed.list;
}

// The two Tooling reasons stand between reasons without a group, so the buttons have to go into a
// group box and come out of it again.
const QStringList Five = {QStringLiteral("Material"), QStringLiteral("Tooling: Tool change"),
                          QStringLiteral("Tooling: Breakdown"), QStringLiteral("Quality check"),
                          QStringLiteral("No operator")};

// Counts from 1, so that "Reason 12" is the one chosen with the keys 12, on the button at index
// 11.
QStringList numbered(int count)
{
    QStringList out;
    for (int i = 1; i <= count; ++i)
        out << QStringLiteral("Reason %1").arg(i);
    return out;
}

} // namespace

class TestReasonPicker : public QObject
{
    Q_OBJECT

private slots:
    void showsTheStop();
    void buttonsUnderTheirGroups();
    void chosenByMouse();
    void chosenByTouch();
    void chosenByKeyboard_data();
    void chosenByKeyboard();
};

void TestReasonPicker::showsTheStop()
{
    ReasonPicker picker(openStop(), QStringLiteral("Press A"), listOf(Five));
    // 754 s are 12 min 34 s, the 00:12:34 looked for in the line.
    picker.setNow(Start.addSecs(754));
    const QString line = picker.findChild<QLabel *>(QStringLiteral("stopLine"))->text();
    QVERIFY2(line.contains(QStringLiteral("10:05:12")) && line.contains(QStringLiteral("00:12:34")), qPrintable(line));
    QStringList texts;
    for (const QLabel *label : picker.findChildren<QLabel *>())
        texts << label->text();
    QVERIFY2(texts.contains(QStringLiteral("Sign 2 (Press A)")), qPrintable(texts.join(u'|')));

    // Ended meanwhile: its end, and the time no longer grows.
    Stop ended = openStop();
    ended.end = Start.addSecs(600);
    ReasonPicker later(ended, QString(), listOf(Five));
    // An hour after the start, though the stop ended after 600 s: if the time still grew, the line
    // would say 01:00:00 and not 00:10:00.
    later.setNow(Start.addSecs(3600));
    const QString endedLine = later.findChild<QLabel *>(QStringLiteral("stopLine"))->text();
    QVERIFY2(endedLine.contains(QStringLiteral("10:15:12")) && endedLine.contains(QStringLiteral("00:10:00")),
             qPrintable(endedLine));

    // Its stop ending while it is open: the end shows; another stop's end
    // changes nothing.
    Stop other = ended;
    // Another sign with the same start gives another id, and that id is how showEnded tells that
    // the stop is not its own.
    other.id = Stop::idFor(3, Start);
    other.end = Start.addSecs(60);
    picker.showEnded(other);
    QVERIFY(picker.stop().isOpen());
    picker.showEnded(ended);
    QCOMPARE(picker.stop().end, ended.end);
    // The same line as in the picker opened on the ended stop, although the two were given
    // different names and different times for now.
    QCOMPARE(picker.findChild<QLabel *>(QStringLiteral("stopLine"))->text(), endedLine);
}

void TestReasonPicker::buttonsUnderTheirGroups()
{
    ReasonPicker picker(openStop(), QString(), listOf(Five));
    const QList<QPushButton *> &buttons = picker.reasonButtons();
    QCOMPARE(buttons.size(), 5);
    // The box title expected for each button in turn; empty means that the button is not in a
    // group box.
    const QStringList groups = {QString(), QStringLiteral("Tooling"), QStringLiteral("Tooling"), QString(), QString()};
    for (int i = 0; i < buttons.size(); ++i) {
        QPushButton *b = buttons[i];
        // The accessible name is the reason's full name, while the text on the button begins with
        // its key, counted from 1.
        QCOMPARE(b->accessibleName(), listOf(Five).reasons[size_t(i)].name());
        QVERIFY2(b->text().startsWith(QString::number(i + 1) + u' '), qPrintable(b->text()));
        QVERIFY(b->text().contains(listOf(Five).reasons[size_t(i)].text));
        // The cast gives null where the parent is not a group box, which the next line reads as no
        // group.
        auto *box = qobject_cast<QGroupBox *>(b->parentWidget());
        QCOMPARE(box ? box->title() : QString(), groups[i]);
        QVERIFY(b->minimumHeight() >= 48);
    }
    // Two digits for each once there are ten; a reason with "&" is no
    // mnemonic.
    ReasonPicker many(openStop(), QString(), listOf(numbered(39) << QStringLiteral("Q&A")));
    QCOMPARE(many.reasonButtons().size(), 40);
    QVERIFY(many.reasonButtons()[0]->text().startsWith(QStringLiteral("01 ")));
    QVERIFY(many.reasonButtons()[39]->text().startsWith(QStringLiteral("40 ")));
    // A button's text needs && to show one &. The accessible name is not read that way and keeps
    // the single one.
    QVERIFY(many.reasonButtons()[39]->text().endsWith(QStringLiteral("Q&&A")));
    QCOMPARE(many.reasonButtons()[39]->accessibleName(), QStringLiteral("Q&A"));
    // keyOf takes an index from 0 and the number of reasons: index 8 is key 9 among nine, but 09
    // among ten, since a lone digit could then be the start of a longer number.
    QCOMPARE(ReasonPicker::keyOf(8, 9), QStringLiteral("9"));
    QCOMPARE(ReasonPicker::keyOf(8, 10), QStringLiteral("09"));
}

void TestReasonPicker::chosenByMouse()
{
    ReasonPicker picker(openStop(), QString(), listOf(Five));
    // The spy must be there before the click, as it records only what is emitted after it was
    // made.
    QSignalSpy chosen(&picker, &ReasonPicker::reasonChosen);
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    QTest::mouseClick(picker.reasonButtons()[1], Qt::LeftButton);
    QCOMPARE(chosen.size(), 1);
    // The signal carries the stop's id first, so whoever receives it knows which stop the reason
    // belongs to.
    QCOMPARE(chosen[0][0].toString(), openStop().id);
    QCOMPARE(chosen[0][1].toString(), QStringLiteral("Tooling: Tool change"));
    QCOMPARE(picker.chosenReason(), QStringLiteral("Tooling: Tool change"));
    QCOMPARE(picker.result(), int(QDialog::Accepted));
    QVERIFY(!picker.isVisible());
}

// One touch on a reason, as on the screen beside the line.
void TestReasonPicker::chosenByTouch()
{
    // Made before the picker and so destroyed after it: the device outlives the window its touches
    // go to.
    std::unique_ptr<QPointingDevice> screen(QTest::createTouchDevice());
    ReasonPicker picker(openStop(), QString(), listOf(Five));
    QSignalSpy chosen(&picker, &ReasonPicker::reasonChosen);
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    QPushButton *button = picker.reasonButtons()[3];
    // The touch is sent to the picker and not to the button, so the button's centre is given in
    // the picker's coordinates.
    const QPoint point = button->mapTo(&picker, button->rect().center());
    // A touch sequence is sent when its temporary object goes at the end of the statement, so
    // press and release are two statements and arrive as two events.
    QTest::touchEvent(&picker, screen.get()).press(0, point, &picker);
    QTest::touchEvent(&picker, screen.get()).release(0, point, &picker);
    // Waits for the signal rather than expecting it at once, as a touch may reach the button as a
    // click only later.
    QTRY_COMPARE(chosen.size(), 1);
    QCOMPARE(chosen[0][1].toString(), QStringLiteral("Quality check"));
    QCOMPARE(picker.result(), int(QDialog::Accepted));
    QVERIFY(!picker.isVisible());
}

void TestReasonPicker::chosenByKeyboard_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("given");  // the reason the stop has, if any
    QTest::addColumn<QString>("keys");   // "<Esc>", "<Tab>", "<Bksp>", "<Space>", "<Enter>", or a digit
    QTest::addColumn<QString>("chosen"); // empty for none
    // Whether the picker is still open after the last key.
    QTest::addColumn<bool>("open");

    QTest::newRow("a digit") << 5 << QString() << "3"
                             << "Reason 3" << false;
    QTest::newRow("the ninth of nine") << 9 << QString() << "9"
                                       << "Reason 9" << false;
    // A key beyond the list is ignored: nothing is chosen and the picker stays open for another
    // try.
    QTest::newRow("a digit with no reason") << 5 << QString() << "7" << QString() << true;
    QTest::newRow("zero") << 5 << QString() << "0" << QString() << true;
    QTest::newRow("Escape") << 5 << QString() << "<Esc>" << QString() << false;
    QTest::newRow("two digits") << 12 << QString() << "12"
                                << "Reason 12" << false;
    QTest::newRow("the fourth of twelve") << 12 << QString() << "04"
                                          << "Reason 4" << false;
    QTest::newRow("the fortieth") << 40 << QString() << "40"
                                  << "Reason 40" << false;
    // With twelve reasons the first digit decides nothing yet, even though there is a reason 1;
    // that one takes 01.
    QTest::newRow("one digit of two") << 12 << QString() << "1" << QString() << true;
    QTest::newRow("a number with no reason") << 12 << QString() << "13" << QString() << true;
    // Backspace removes the 1, so the digits left are 05. Without that, 1 and 0 would have made
    // 10.
    QTest::newRow("taken back") << 12 << QString() << "1<Bksp>05"
                                << "Reason 5" << false;
    // Escape closes the picker at once; it does not merely clear the digit already typed.
    QTest::newRow("Escape after a digit") << 12 << QString() << "1<Esc>" << QString() << false;
    // Nothing is clicked beforehand, so this also shows that the focus starts on the first button.
    QTest::newRow("Space on the first") << 5 << QString() << "<Space>"
                                        << "Reason 1" << false;
    QTest::newRow("Tab, then Space") << 5 << QString() << "<Tab><Space>"
                                     << "Reason 2" << false;
    QTest::newRow("Tab, then Enter") << 5 << QString() << "<Tab><Tab><Enter>"
                                     << "Reason 3" << false;
    // When the stop already has a reason, the focus starts on its button, and confirming it counts
    // as a choice like any other.
    QTest::newRow("Space on the one given") << 5 << "Reason 4"
                                            << "<Space>"
                                            << "Reason 4" << false;
}

void TestReasonPicker::chosenByKeyboard()
{
    QFETCH(int, count);
    QFETCH(QString, given);
    QFETCH(QString, keys);
    QFETCH(QString, chosen);
    QFETCH(bool, open);

    ReasonPicker picker(openStop(given), QString(), listOf(numbered(count)));
    QSignalSpy spy(&picker, &ReasonPicker::reasonChosen);
    picker.show();
    // Exposed, not active: under Wine other suites' windows may take the
    // activation; the keys go to the picker's own focus.
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    static const std::pair<const char *, Qt::Key> Named[] = {{"<Esc>", Qt::Key_Escape},
                                                             {"<Tab>", Qt::Key_Tab},
                                                             {"<Bksp>", Qt::Key_Backspace},
                                                             {"<Space>", Qt::Key_Space},
                                                             {"<Enter>", Qt::Key_Return}};
    // No step in the loop head, as a named key takes several characters. "1<Bksp>05" is read at 0,
    // 1, 7 and 8 and gives four key presses.
    for (qsizetype i = 0; i < keys.size();) {
        // Asked anew for each key because Tab moves the focus; the picker itself stands in when no
        // widget has it.
        QWidget *target = picker.focusWidget() ? picker.focusWidget() : &picker;
        bool named = false;
        for (const auto &[name, key] : Named) {
            const QString text = QString::fromLatin1(name);
            if (keys.mid(i).startsWith(text)) {
                QTest::keyClick(target, key);
                i += text.size();
                named = true;
                break;
            }
        }
        // Names are tried first, so only a character that does not begin one is typed as it is.
        if (!named) {
            QTest::keyClick(target, keys[i].toLatin1());
            ++i;
        }
    }
    // Exactly one signal for a choice and none otherwise, so a key that both clicks a button and
    // accepts the dialog must not report twice.
    QCOMPARE(spy.size(), chosen.isEmpty() ? 0 : 1);
    if (!chosen.isEmpty())
        QCOMPARE(spy[0][1].toString(), chosen);
    QCOMPARE(picker.chosenReason(), chosen);
    QCOMPARE(picker.isVisible(), open);
    // The result is compared only once the picker has closed: Rejected after Escape, Accepted
    // after a choice.
    if (!open)
        QCOMPARE(picker.result(), int(chosen.isEmpty() ? QDialog::Rejected : QDialog::Accepted));
}

// Widgets need a QApplication, which this main creates before the tests run.
QTEST_MAIN(TestReasonPicker)
#include "tst_reasonpicker.moc"
