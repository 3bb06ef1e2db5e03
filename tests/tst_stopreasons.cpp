// pilvo-reasons.txt: a good file with its groups, comments and threshold,
// the damaged forms with the line each message names, and the files that
// give no list (missing, damaged, not a file).

#include "model/stopreasons.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include "tests/testsupport.h"

namespace {

using testsupport::WorkFolder;
using testsupport::writeAll;

// Feeds whole files as bytes to parseStopReasons() and compares the list or the fault text, then
// has loadStopReasons() find the file by itself in the working folder. The lines made here are
// numbered from 1, so no two are alike and a long list can fail by its count alone. A fault names
// the line as counted in the file, comments and blank lines included.
QByteArray reasonLines(int count)
{
    QByteArray out;
    for (int i = 1; i <= count; ++i)
        out += "Reason " + QByteArray::number(i) + '\n';
    return out;
}

} // namespace

class TestStopReasons : public QObject
{
    Q_OBJECT

private slots:
    void goodFile();
    void goodForms_data();
    void goodForms();
    void damagedForms_data();
    void damagedForms();
    void loadedFromTheWorkingFolder_data();
    void loadedFromTheWorkingFolder();
};

void TestStopReasons::goodFile()
{
    // Mixes what an editor may leave behind: a byte order mark, CRLF and LF endings, and a last
    // line without an ending. A # starts a comment only as the first character after blanks, so
    // "Prüfung #2" keeps its own.
    const QByteArray file = "\xef\xbb\xbf# Why the line stopped\r\n"
                            "short-stop=90\r\n"
                            "\r\n"
                            "Material\r\n"
                            "  Tooling :  Tool change  \r\n"
                            "Tooling: Breakdown\r\n"
                            "Qualität: Prüfung #2\r\n"
                            "   # a comment after blanks\n"
                            "No operator";
    const ParsedStopReasons parsed = parseStopReasons(file);
    QCOMPARE(parsed.fault, QString());
    // In file order, with the blanks around group and text removed and those inside kept.
    const std::vector<StopReason> expected = {
        {{}, QStringLiteral("Material")},
        {QStringLiteral("Tooling"), QStringLiteral("Tool change")},
        {QStringLiteral("Tooling"), QStringLiteral("Breakdown")},
        {QStringLiteral("Qualität"), QStringLiteral("Prüfung #2")},
        {{}, QStringLiteral("No operator")},
    };
    QCOMPARE(parsed.list.reasons, expected);
    QCOMPARE(parsed.list.shortStopSeconds, std::optional<int>(90));
    QVERIFY(parsed.list.hasGroups());
    // The name is put together again from the trimmed parts, so the uneven blanks of the file are
    // gone; without a group it is the text alone.
    QCOMPARE(parsed.list.reasons[1].name(), QStringLiteral("Tooling: Tool change"));
    QCOMPARE(parsed.list.reasons[0].name(), QStringLiteral("Material"));
}

void TestStopReasons::goodForms_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("reasons");
    // Settings run from 0 to 3600, so -1 cannot be mistaken for one.
    QTest::addColumn<int>("shortStop"); // -1 for none set

    // An empty file is a valid list without reasons, not a fault.
    QTest::newRow("empty") << QByteArray() << 0 << -1;
    QTest::newRow("comments only") << QByteArray("# none yet\n\n") << 0 << -1;
    // The most that is allowed; one more is the first damaged form below.
    QTest::newRow("forty reasons") << reasonLines(40) << 40 << -1;
    // Zero is a threshold that was set, and must stay distinct from none set.
    QTest::newRow("no short stops") << QByteArray("short-stop=0\nMaterial\n") << 1 << 0;
    QTest::newRow("an hour") << QByteArray("short-stop=3600\n") << 0 << 3600;
    // The key is matched without regard to case.
    QTest::newRow("blanks about the =") << QByteArray("Short-Stop = 45\n") << 0 << 45;
    // The limit holds for group and text separately: 40 and 40 pass, although the line has 82
    // characters.
    QTest::newRow("forty characters") << QByteArray(40, 'x') + ": " + QByteArray(40, 'y') << 1 << -1;
    // A reason is repeated only if its group is the same as well.
    QTest::newRow("the same text in two groups") << QByteArray("A: Breakdown\nB: Breakdown\n") << 2 << -1;
}

void TestStopReasons::goodForms()
{
    QFETCH(QByteArray, file);
    QFETCH(int, reasons);
    QFETCH(int, shortStop);
    const ParsedStopReasons parsed = parseStopReasons(file);
    QCOMPARE(parsed.fault, QString());
    QCOMPARE(int(parsed.list.reasons.size()), reasons);
    QCOMPARE(parsed.list.shortStopSeconds.value_or(-1), shortStop);
}

void TestStopReasons::damagedForms_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("fault");

    QTest::newRow("41 reasons") << "# many\n" + reasonLines(41)
                                << QStringLiteral("line 42 is reason 41; there may be at most 40");
    QTest::newRow("a tab") << QByteArray("Material\nTool\tchange\n")
                           << QStringLiteral("line 2 has a control character");
    // Comments are skipped as reasons but still checked for control characters.
    QTest::newRow("a bell in a comment") << QByteArray("# \a\n") << QStringLiteral("line 1 has a control character");
    QTest::newRow("an empty reason") << QByteArray("Material\nTooling:\n")
                                     << QStringLiteral("line 2 has an empty reason");
    // Blanks are trimmed before the check for emptiness.
    QTest::newRow("only blanks after the group")
        << QByteArray("Tooling:   \n") << QStringLiteral("line 1 has an empty reason");
    QTest::newRow("an empty group") << QByteArray(": Material\n") << QStringLiteral("line 1 has an empty group");
    QTest::newRow("too long") << QByteArray(41, 'x')
                              << QStringLiteral("line 1 has a reason or group longer than 40 characters");
    QTest::newRow("a group too long") << QByteArray(41, 'x') + ": Material"
                                      << QStringLiteral("line 1 has a reason or group longer than 40 characters");
    // The shared end of the message; each row puts its own line number in front.
    const QString badSeconds = QStringLiteral("needs short-stop=SECONDS, whole seconds from 0 to 3600");
    QTest::newRow("short-stop not a number")
        << QByteArray("Material\nshort-stop=ninety\n") << QStringLiteral("line 2 ") + badSeconds;
    QTest::newRow("short-stop empty") << QByteArray("short-stop=\n") << QStringLiteral("line 1 ") + badSeconds;
    QTest::newRow("short-stop negative") << QByteArray("short-stop=-5\n") << QStringLiteral("line 1 ") + badSeconds;
    QTest::newRow("short-stop over an hour")
        << QByteArray("short-stop=3601\n") << QStringLiteral("line 1 ") + badSeconds;
    QTest::newRow("short-stop in minutes") << QByteArray("short-stop=1.5\n") << QStringLiteral("line 1 ") + badSeconds;
    // Setting it again is a fault even with the same value.
    QTest::newRow("short-stop twice") << QByteArray("short-stop=30\nshort-stop=30\n")
                                      << QStringLiteral("line 2 sets short-stop a second time");
    QTest::newRow("a duplicate") << QByteArray("Material\nBreakdown\n\nmaterial\n")
                                 << QStringLiteral("line 4 repeats the reason of line 1");
    // The blank before the colon is trimmed first, which makes both groups "Tooling".
    QTest::newRow("a duplicate in its group") << QByteArray("Tooling: Breakdown\nTooling :breakdown\n")
                                              << QStringLiteral("line 2 repeats the reason of line 1");
    // In UTF-8 the byte E4 needs continuation bytes after it, and "t" is not one.
    QTest::newRow("Latin-1") << QByteArray("Material\nQualit\xe4t\n") << QStringLiteral("line 2 is not UTF-8 text");
    // C3 opens a two-byte character, but the file ends there.
    QTest::newRow("UTF-8 cut short") << QByteArray("Material\nQualit\xc3")
                                     << QStringLiteral("line 2 is not UTF-8 text");
}

void TestStopReasons::damagedForms()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, fault);
    const ParsedStopReasons parsed = parseStopReasons(file);
    QCOMPARE(parsed.fault, fault);
    QVERIFY(parsed.list.reasons.empty());
}

void TestStopReasons::loadedFromTheWorkingFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("reasons"); // -1 for no list
    QTest::addColumn<QString>("message");

    // Having no file is normal: no list, and no message either.
    QTest::newRow("missing") << "missing" << -1 << QString();
    QTest::newRow("good") << "good" << 2 << QString();
    QTest::newRow("damaged") << "damaged" << -1
                             << QStringLiteral(
                                    "Stop reasons not read from pilvo-reasons.txt: line 2 has an empty reason");
    QTest::newRow("a folder") << "folder" << -1
                              << QStringLiteral("Stop reasons not read from pilvo-reasons.txt: File access denied");
    QTest::newRow("too large") << "large" << -1
                               << QStringLiteral(
                                      "Stop reasons not read from pilvo-reasons.txt: it is larger than a list can be");
}

void TestStopReasons::loadedFromTheWorkingFolder()
{
    QFETCH(QString, kind);
    QFETCH(int, reasons);
    QFETCH(QString, message);
    WorkFolder folder;
    QVERIFY(folder.isValid());
    // A name without a folder, so the entry made below lands in the current folder, where
    // loadStopReasons(), which takes no path, must find it.
    const QString name = QString::fromLatin1(StopReasonsFileName);
    // For "missing" no branch applies and nothing is created.
    if (kind == QLatin1String("good"))
        writeAll(name, "Material\nBreakdown\n");
    else if (kind == QLatin1String("damaged"))
        writeAll(name, "Material\nTooling:\n");
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(name));
    else if (kind == QLatin1String("large"))
        writeAll(name, "# " + QByteArray(70000, 'x') + '\n');

    const LoadedStopReasons loaded = loadStopReasons();
    // Keeps a missing list (-1) apart from a list with no reasons (0).
    QCOMPARE(loaded.list ? int(loaded.list->reasons.size()) : -1, reasons);
    // No message is compared as the empty text of the column.
    QCOMPARE(loaded.message.value_or(QString()), message);
}

QTEST_GUILESS_MAIN(TestStopReasons)
#include "tst_stopreasons.moc"
