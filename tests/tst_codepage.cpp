// Text to and from the ANSI code page.

#include "model/codepage.h"

#include <QTest>

class TestCodePage : public QObject
{
    Q_OBJECT

private slots:
    void codePageRoundTrip();
    void doubleByteCut();
};

// Where the ANSI code page is a double-byte one (Japanese, 932), the cut to
// 30 bytes keeps whole characters.
void TestCodePage::doubleByteCut()
{
#ifndef Q_OS_WIN
    QSKIP("Windows code pages; elsewhere the code page is Windows-1252, a byte a character");
#else
    const QString text = QStringLiteral("a") + QString(20, QChar(0x65E5)); // "a" and 20 of U+65E5
    const QByteArray cut = toCodePage(text, 932, 30);
    QCOMPARE(cut.size(), 29); // "a" and 14 characters of two bytes; a 15th would need 31
    QCOMPARE(fromCodePage(cut, 932), QStringLiteral("a") + QString(14, QChar(0x65E5)));
    // Outside the code page: its default character, not a look-alike.
    QCOMPARE(toCodePage(QStringLiteral("\u03B1x"), 1252), QByteArray("?x"));
    QCOMPARE(toCodePage(QStringLiteral("\u00E4\u00E4"), 1252, 1), QByteArray("\xE4"));
#endif
}

void TestCodePage::codePageRoundTrip()
{
    QByteArray all;
    for (int b = 0x20; b < 0x100; ++b)
        all.append(char(b));
    const QString text = fromAnsi(all);
    QCOMPARE(text.at(0x80 - 0x20), QChar(0x20AC));
    QCOMPARE(text.at(0xE4 - 0x20), QChar(0xE4));
    QCOMPARE(toAnsi(text), all);
}

QTEST_GUILESS_MAIN(TestCodePage)
#include "tst_codepage.moc"
