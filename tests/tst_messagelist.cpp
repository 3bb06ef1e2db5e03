// The message list: a message that carries a text from outside (a name, an
// address, a file name, a lock's holder) is one printable line in the list,
// on the status bar's signal and in the journal.

#include "model/diskwriter.h"
#include "model/journal.h"
#include "ui/messagelist.h"

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "tests/testsupport.h"

// Sends one text per data row through a real MessageList and DiskWriter, then compares the
// widget's item, the lineShown signal and the journal file with the same expected string. The
// journal is read by its bare default name, so init makes a fresh temporary folder the working
// directory for each row and cleanup goes back.
class TestMessageList : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void messageIsOneLine_data();
    void messageIsOneLine();

private:
    QTemporaryDir *m_dir = nullptr;
    QString m_oldCwd;
};

void TestMessageList::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void TestMessageList::cleanup()
{
    // Leave the folder before deleting it: Windows does not remove a directory that is a process's
    // current one.
    QDir::setCurrent(m_oldCwd);
    delete m_dir;
    m_dir = nullptr;
}

void TestMessageList::messageIsOneLine_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "Connected."
                           << "Connected.";
    QTest::newRow("a holder's line separator")
        << u"Another copy of Pilvo uses this folder. (anna on pc\u2028Reset Event for SB#0)"_qs
        << "Another copy of Pilvo uses this folder. (anna on pc\\u2028Reset Event for SB#0)";
    QTest::newRow("a file name's line end") << "Shift log /tmp/a\nReset Event for SB#0.csv not written"
                                            << "Shift log /tmp/a\\x0AReset Event for SB#0.csv not written";
    QTest::newRow("an address's override") << u"Sign#1 IP:\u202E1.0.0.1"_qs << "Sign#1 IP:\\u202E1.0.0.1";
}

void TestMessageList::messageIsOneLine()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QListWidget widget;
    DiskWriter writer;
    writer.start();
    // The clock is a fixed moment, so the result does not hang on when the test runs.
    MessageList list(
        &widget, [] { return QDateTime(QDate(2026, 3, 2), QTime(6, 0)); }, writer);
    QSignalSpy lines(&list, &MessageList::lineShown);
    list.add(message);
    // The journal is written through the writer, so the file is read only once that has settled.
    QTRY_VERIFY(testsupport::settled(writer));

    QCOMPARE(widget.count(), 1);
    QCOMPARE(widget.item(0)->text(), shown);
    QCOMPARE(lines.count(), 1);
    QCOMPARE(lines.at(0).at(0).toString(), shown);
    // One line in the journal, ending in the message as shown.
    const QByteArray journal = testsupport::readAll(QString::fromLatin1(EventJournal::DefaultFileName));
    QCOMPARE(journal.count('\n'), 1);
    // Either line end passes, and both hold exactly one '\n', so the count above fits both.
    QVERIFY2(journal.endsWith(shown.toUtf8() + '\n') || journal.endsWith(shown.toUtf8() + "\r\n"), journal.constData());
    QVERIFY(writer.finish(5000).isEmpty());
}

QTEST_MAIN(TestMessageList)
#include "tst_messagelist.moc"
