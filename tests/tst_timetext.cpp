// The texts of numbers and times.

#include "model/timetext.h"

#include <QTest>

// Checks the conversions between text and numbers or times against fixed tables, odd input
// included. Qt Test runs each slot ending in _data first, then calls its partner once per row.
// QFETCH finds a column by its name and type, so both must match in the pair. The rows share no
// state, so their order does not matter.
class TestTimeText : public QObject
{
    Q_OBJECT

private slots:
    void strToIntLoose_data();
    void strToIntLoose();
    void hhmm_data();
    void hhmm();
    void minutesToHhmm_data();
    void minutesToHhmm();
    void secondsToHhmmss_data();
    void secondsToHhmmss();
};

void TestTimeText::strToIntLoose_data()
{
    QTest::addColumn<QString>("s");
    QTest::addColumn<int>("result");
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("three spaces") << "   " << 0;
    QTest::newRow("minus alone") << "-" << 0;
    QTest::newRow("-5") << "-5" << -5;
    QTest::newRow("space -5") << " -5" << -5;
    QTest::newRow("minus space 5") << "- 5" << 0;
    QTest::newRow("plus 5") << "+5" << 0;
    QTest::newRow("12a3") << "12a3" << 12;
    QTest::newRow("007") << "007" << 7;
    QTest::newRow("spaced 42") << "  42  " << 42;
    // Leading spaces are skipped but a tab is not, so no digit is reached and the result is 0.
    QTest::newRow("tab 5") << "\t5" << 0;
    QTest::newRow("5 minus") << "5-" << 5;
}

void TestTimeText::strToIntLoose()
{
    QFETCH(QString, s);
    QFETCH(int, result);
    // The :: is needed: inside the class the plain name finds the slot, which takes no argument.
    QCOMPARE(::strToIntLoose(s), result);
}

void TestTimeText::hhmm_data()
{
    QTest::addColumn<QString>("s");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("minutes");
    QTest::newRow("24:00") << "24:00" << true << 1440;
    QTest::newRow("23:59") << "23:59" << true << 1439;
    QTest::newRow(" 9:30") << " 9:30" << true << 570;
    QTest::newRow("blank field") << "  :  " << true << 0;
    QTest::newRow("empty") << "" << true << 0;
    // The limit is on the total, not on the minutes: 23 * 60 + 60 = 1440 still passes, while 24:01
    // gives 1441 and fails.
    QTest::newRow("23:60") << "23:60" << true << 1440;
    QTest::newRow("00:99") << "00:99" << true << 99;
    QTest::newRow("99:99") << "99:99" << false << 0;
    QTest::newRow("24:01") << "24:01" << false << 0;
    QTest::newRow("12x30") << "12x30" << true << 750;
    // Positions count, not the colon: "09" is the hours, the third character is skipped and "0" is
    // left for the minutes, so 9 * 60 + 0 = 540.
    QTest::newRow("0930") << "0930" << true << 540;
    QTest::newRow("1:30") << "1:30" << true << 60;
    QTest::newRow("-1:30") << "-1:30" << false << 0;
}

void TestTimeText::hhmm()
{
    QFETCH(QString, s);
    QFETCH(bool, valid);
    QFETCH(int, minutes);
    QCOMPARE(isValidHhmm(s), valid);
    // Text that is not valid must give 0 minutes, the same as a blank field; only isValidHhmm
    // tells them apart.
    QCOMPARE(int(hhmmToMinutes(s)), minutes);
}

void TestTimeText::minutesToHhmm_data()
{
    QTest::addColumn<int>("m");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "00:00";
    QTest::newRow("600") << 600 << "10:00";
    QTest::newRow("1439") << 1439 << "23:59";
    QTest::newRow("1440") << 1440 << "24:00";
    QTest::newRow("1441") << 1441 << "24:01";
    QTest::newRow("5999") << 5999 << "99:59";
    QTest::newRow("6000") << 6000 << "00:00";
    QTest::newRow("65535") << 65535 << "19:15";
}

void TestTimeText::minutesToHhmm()
{
    QFETCH(int, m);
    QFETCH(QString, text);
    // 65535 is the largest row value that the cast to quint16 keeps.
    QCOMPARE(::minutesToHhmm(quint16(m)), text);
}

void TestTimeText::secondsToHhmmss_data()
{
    QTest::addColumn<int>("s");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "00:00:00";
    QTest::newRow("5025") << 5025 << "01:23:45";
    QTest::newRow("86399") << 86399 << "23:59:59";
    QTest::newRow("86400") << 86400 << "24:00:00";
    QTest::newRow("359999") << 359999 << "99:59:59";
    QTest::newRow("360000") << 360000 << "00:00:00";
    // 100 hours, 40 minutes and 39 seconds: the hundred is dropped from the hours.
    QTest::newRow("362439") << 362439 << "00:40:39";
    // Division rounds toward zero, so -1 leaves hours and minutes at 0; the negative part shows as
    // a lone 9.
    QTest::newRow("-1") << -1 << "00:00:9";
    QTest::newRow("-60") << -60 << "00:9:00";
}

void TestTimeText::secondsToHhmmss()
{
    QFETCH(int, s);
    QFETCH(QString, text);
    QCOMPARE(::secondsToHhmmss(s), text);
}

QTEST_GUILESS_MAIN(TestTimeText)
#include "tst_timetext.moc"
