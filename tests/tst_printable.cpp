// Texts from outside as one printable line: what breaks or reorders a line
// shows as its code, everything else as it was.

#include "model/printable.h"

#include <QTest>

// Runs printableLine and hasLineBreaker over one table of texts. Each row holds a text, the line
// it should be shown as, and whether it contains anything that would break or reorder a line. The
// test runs once for each row, asks both functions, and then checks the shown line with
// hasLineBreaker again.
class TestPrintable : public QObject
{
    Q_OBJECT

private slots:
    void printableLine_data();
    void printableLine();
};

void TestPrintable::printableLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("breaks");

    QTest::newRow("plain") << "Line 1 (Press)"
                           << "Line 1 (Press)" << false;
    QTest::newRow("empty") << ""
                           << "" << false;
    // Hebrew letters run right to left by themselves and stay as they are; the invisible direction
    // controls in the rows below are what turns into codes.
    QTest::newRow("accents and scripts") << u"Müller – 北京 – שלום"_qs << u"Müller – 北京 – שלום"_qs << false;
    QTest::newRow("emoji, a pair of halves") << u"ok \U0001F600"_qs << u"ok \U0001F600"_qs << false;
    // Joiners only join letters (Persian, emoji sequences).
    QTest::newRow("joiners") << u"a\u200Cb\u200Dc"_qs << u"a\u200Cb\u200Dc"_qs << false;
    QTest::newRow("line feed") << "a\nReset Event for SB#0"
                               << "a\\x0AReset Event for SB#0" << true;
    QTest::newRow("carriage return and tab") << "a\r\tb"
                                             << "a\\x0D\\x09b" << true;
    QTest::newRow("a C1 control") << u"a\u0085b"_qs << "a\\x85b" << true;
    QTest::newRow("DEL") << u"a\u007Fb"_qs << "a\\x7Fb" << true;
    QTest::newRow("line separator") << u"a\u2028Reset Event for SB#0"_qs << "a\\u2028Reset Event for SB#0" << true;
    QTest::newRow("paragraph separator") << u"a\u2029b"_qs << "a\\u2029b" << true;
    QTest::newRow("right-to-left override") << u"a\u202Ebc\u202C"_qs << "a\\u202Ebc\\u202C" << true;
    QTest::newRow("isolates") << u"\u2066a\u2067b\u2068c\u2069"_qs << "\\u2066a\\u2067b\\u2068c\\u2069" << true;
    QTest::newRow("marks") << u"a\u200Eb\u200Fc\u061Cd"_qs << "a\\u200Eb\\u200Fc\\u061Cd" << true;
    QTest::newRow("byte order mark inside") << u"a\uFEFFb"_qs << "a\\uFEFFb" << true;
    // A string literal cannot name half of a surrogate pair, so the lone halves are built from
    // QChar.
    QTest::newRow("a lone high half") << QString(QChar(0xD83D)) + u'x' << "\\uD83Dx" << true;
    QTest::newRow("a lone low half at the start") << QString(QChar(0xDE00)) << "\\uDE00" << true;
}

void TestPrintable::printableLine()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(bool, breaks);
    // The :: is needed because inside this class the plain name means the slot, which hides the
    // function under test.
    QCOMPARE(::printableLine(text), shown);
    QCOMPARE(hasLineBreaker(text), breaks);
    // What is shown is itself one printable line.
    QVERIFY(!hasLineBreaker(::printableLine(text)));
}

QTEST_APPLESS_MAIN(TestPrintable)
#include "tst_printable.moc"
