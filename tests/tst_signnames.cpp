// pilvo-names.txt: the signs' names through the file and back, the files
// that name no sign (missing, damaged, unreadable), when a save writes, and
// config5.sbc left as it was.

#include "model/configfile.h"
#include "model/errors.h"
#include "model/signnames.h"
#include "model/signtable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "tests/testsupport.h"

#include <memory>
#include <optional>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

using testsupport::readAll;
using testsupport::Unprivileged;
using testsupport::WorkFolder;
using testsupport::writeAll;

// A bare name, so file calls resolve it against the current directory, which has to be the folder
// that init() makes.
const QString NamesFile = QString::fromLatin1(SignNamesFileName);

// One entry for each sign in table order, empty where the sign has no name, so that a single
// comparison covers the whole table. Index 0 is the sign written as 1= in the file.
QStringList namesOf(const SignTable &signs)
{
    QStringList names;
    for (const Sign &sign : signs)
        names << sign.name;
    return names;
}

// The list sets how far the loop runs: it must not be longer than the table, and signs past the
// end of a shorter list keep their names.
void setNames(SignTable &signs, const QStringList &names)
{
    for (qsizetype i = 0; i < names.size(); ++i)
        signs[i].name = names[i];
}

QString notRead(const QString &reason)
{
    return QStringLiteral("Sign names not read from pilvo-names.txt: ") + reason;
}

// Turns the exception of a refused save into text that a test can compare. An empty string means
// that no Exception was thrown; anything of another type passes through and fails the test.
QString saveFailure(const SignTable &signs)
{
    try {
        saveSignNames(signs);
    } catch (const Exception &e) {
        return e.message();
    }
    return {};
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function and each of its data rows, so
// every row starts with a new folder and an empty table. The tests put a file in place, load or
// save m_signs, then compare both the table and the bytes on disk.
class TestSignNames : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void roundTrip_data();
    void roundTrip();
    void filesThatName_data();
    void filesThatName();
    void damagedFileNamesNoSign_data();
    void damagedFileNamesNoSign();
    void unreadableFileNamesNoSign_data();
    void unreadableFileNamesNoSign();
    void missingFileIsSilent();
    void saveWritesOnlyAChange();
    void failedSaveKeepsTheFile();
    void configFileIsUnchanged();
    void saveThroughFlippedLink();

private:
    // Held by pointer so that the folder can be made and dropped once for each row, not once for
    // the whole test object.
    std::unique_ptr<WorkFolder> m_folder;
    SignTable m_signs{};
};

void TestSignNames::init()
{
    m_folder = std::make_unique<WorkFolder>();
    QVERIFY(m_folder->isValid());
    // Names left from the row before would count as a change to save, and the tests of what a save
    // writes depend on that.
    m_signs = SignTable{};
}

void TestSignNames::cleanup()
{
    // Write access back, so that the folder can go.
    QFile::setPermissions(m_folder->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Comes after the folder, because reaching the file needs search permission on the folder.
    // Where a test left no names file the call just returns false, which is ignored.
    QFile::setPermissions(m_folder->filePath(NamesFile), QFile::ReadOwner | QFile::WriteOwner);
    m_folder.reset();
}

// Saved, then read into a fresh table as at the next start.
void TestSignNames::roundTrip_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QByteArray>("file");
    // 10 digits, 26 small letters and 4 capitals: exactly the longest name allowed.
    const QString forty = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyzABCD");
    QTest::newRow("one sign") << QStringList{"", "Press A", "", ""} << QByteArray("2=Press A\n");
    // The last name is 39 characters and an equals sign, again 40. It shows that only the first
    // equals sign of a line parts number from name.
    QTest::newRow("every sign, 40 characters")
        << QStringList{forty, "b", "c", forty.left(39) + u'='}
        << ("1=" + forty.toLatin1() + "\n2=b\n3=c\n4=" + forty.left(39).toLatin1() + "=\n");
    // The unnamed third sign gets no line, so the file goes from 2= straight to 4=. The expected
    // bytes are the UTF-8 form, with four bytes for the character outside the BMP.
    QTest::newRow("non-ASCII") << QStringList{"Presse Ä", "東ライン", "", "Linje \U0001F600"}
                               << QByteArray("1=Presse \xc3\x84\n2=\xe6\x9d\xb1\xe3\x83\xa9\xe3\x82\xa4\xe3\x83\xb3\n"
                                             "4=Linje \xf0\x9f\x98\x80\n");
    QTest::newRow("no name left") << QStringList{"", "", "", ""} << QByteArray();
}

void TestSignNames::roundTrip()
{
    QFETCH(QStringList, names);
    QFETCH(QByteArray, file);

    writeAll(NamesFile, "3=Old name\n"); // a change either way
    setNames(m_signs, names);
    saveSignNames(m_signs);
    QCOMPARE(readAll(NamesFile), file);

    SignTable next{};
    // A name the file does not mention must be cleared by the load. In the row with only sign 2
    // named, a load that merely filled in the names it found would leave this one behind.
    next[2].name = QStringLiteral("stale");
    QCOMPARE(loadSignNames(next), std::nullopt);
    QCOMPARE(namesOf(next), names);
}

// Files as a person may write them.
void TestSignNames::filesThatName_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("empty") << QByteArray() << QStringList{"", "", "", ""};
    // The number decides which sign gets the name, not the position of the line, and the CR before
    // the LF is not part of the name.
    QTest::newRow("CR LF, out of order") << QByteArray("4=D\r\n1=A\r\n") << QStringList{"A", "", "", "D"};
    QTest::newRow("no end on the last line") << QByteArray("1=A\n2=B") << QStringList{"A", "B", "", ""};
    // The literal is split because a \x escape takes every hex digit that follows: joined up, the
    // 1 would be read as part of \xbf.
    QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf"
                                                   "1=A\n")
                                     << QStringList{"A", "", "", ""};
    QTest::newRow("blanks kept") << QByteArray("1= A b \n") << QStringList{" A b ", "", "", ""};
    // The limit counts UTF-16 units: 20 characters of two units each make 40, which just fits. The
    // row with 21 makes 42 and is refused.
    QTest::newRow("40 characters outside the BMP count twice")
        << QStringLiteral("1=%1\n").arg(QStringLiteral("\U0001F600").repeated(20)).toUtf8()
        << QStringList{QStringLiteral("\U0001F600").repeated(20), "", "", ""};
}

void TestSignNames::filesThatName()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, names);
    writeAll(NamesFile, file);
    QCOMPARE(loadSignNames(m_signs), std::nullopt);
    QCOMPARE(namesOf(m_signs), names);
}

// Each reason is the text after the fixed start that notRead() adds. Lines count from 1, blank
// ones included.
void TestSignNames::damagedFileNamesNoSign_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("reason");
    const QByteArray fortyOne(41, 'x');
    // Two good lines come first, so the row also shows that A and B are not kept when a later line
    // is bad.
    QTest::newRow("no equals sign") << QByteArray("1=A\n2=B\nPress C\n") << "line 3 is not N=name";
    QTest::newRow("no number") << QByteArray("=A\n") << "line 1 is not N=name";
    QTest::newRow("not a number") << QByteArray("one=A\n") << "line 1 is not N=name";
    QTest::newRow("blank before the number") << QByteArray(" 1=A\n") << "line 1 is not N=name";
    QTest::newRow("no name") << QByteArray("1=\n") << "line 1 is not N=name";
    QTest::newRow("blank line") << QByteArray("1=A\n\n2=B\n") << "line 2 is not N=name";
    QTest::newRow("sign 0") << QByteArray("0=A\n") << "line 1 is for sign 0; the signs are 1 to 4";
    QTest::newRow("sign 5") << QByteArray("1=A\r\n5=E\r\n") << "line 2 is for sign 5; the signs are 1 to 4";
    QTest::newRow("sign 12") << QByteArray("12=A\n") << "line 1 is for sign 12; the signs are 1 to 4";
    // The repeat is reported at its own line, and it is found even with another sign in between.
    QTest::newRow("sign twice") << QByteArray("2=A\n3=B\n2=C\n") << "line 3 names sign 2 a second time";
    QTest::newRow("41 characters") << "1=" + fortyOne + "\n"
                                   << "line 1 has a name longer than 40 characters";
    QTest::newRow("21 characters outside the BMP")
        << QStringLiteral("1=%1\n").arg(QStringLiteral("\U0001F600").repeated(21)).toUtf8()
        << "line 1 has a name longer than 40 characters";
    QTest::newRow("tab") << QByteArray("1=Press\tA\n") << "line 1 has a control character in its name";
    // A CR is dropped only right before an LF. Here it stands inside the name, so it is refused
    // and does not start a new line.
    QTest::newRow("lone CR") << QByteArray("1=A\rB\n") << "line 1 has a control character in its name";
    QTest::newRow("DEL") << QByteArray("1=A\x7f\n") << "line 1 has a control character in its name";
    QTest::newRow("C1 control") << QByteArray("1=A\xc2\x85\n") << "line 1 has a control character in its name";
    // U+2028 and the characters in the next three rows are not control codes in the narrow sense,
    // but they break lines or change the direction of text, and are refused with the same message.
    QTest::newRow("line separator") << QByteArray("1=A\u2028Reset Event for SB#0\n")
                                    << "line 1 has a control character in its name";
    QTest::newRow("paragraph separator") << QByteArray("1=A\u2029B\n") << "line 1 has a control character in its name";
    QTest::newRow("right-to-left override")
        << QByteArray("1=\u202EA\n") << "line 1 has a control character in its name";
    QTest::newRow("isolate") << QByteArray("1=A\u2066B\n") << "line 1 has a control character in its name";
    QTest::newRow("Latin-1") << QByteArray("1=Presse \xc4\n") << "it is not UTF-8 text";
    // The first two bytes of a three-byte character, with the file ending before the third.
    QTest::newRow("cut UTF-8 at the end") << QByteArray("1=A\xe6\x9d") << "it is not UTF-8 text";
    // 40 UTF-16 units take at most 120 bytes in UTF-8, so four lines come to about 500 bytes; this
    // file has 5004. Its second line has no equals sign either, yet the size is the reason given,
    // so size is judged before the lines.
    QTest::newRow("larger than any names file")
        << "1=A\n" + QByteArray(5000, '#') << "it is larger than four names can be";
}

// The whole file is refused, the names before it gone with it.
void TestSignNames::damagedFileNamesNoSign()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    writeAll(NamesFile, file);
    // Names set beforehand show that a refused file empties the table and does not just leave it
    // alone.
    setNames(m_signs, {"a", "b", "c", "d"});
    QCOMPARE(loadSignNames(m_signs), notRead(reason));
    QCOMPARE(namesOf(m_signs), (QStringList{"", "", "", ""}));
    QCOMPARE(readAll(NamesFile), file);
}

void TestSignNames::unreadableFileNamesNoSign_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder") << "folder";
#ifdef Q_OS_UNIX
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("no read permission") << "unreadable";
#endif
}

void TestSignNames::unreadableFileNamesNoSign()
{
    QFETCH(QString, kind);
    if (kind == u"folder") {
        QVERIFY(QDir().mkdir(NamesFile));
    } else if (kind == u"fifo") {
#ifdef Q_OS_UNIX
        QCOMPARE(::mkfifo(QFile::encodeName(NamesFile).constData(), 0600), 0);
#endif
    } else {
        writeAll(NamesFile, "1=A\n");
        // Done after the file is written, since it takes away write access to the folder. Others
        // may still list and enter it, so the refusal comes from the mode of the file itself.
        QFile::setPermissions(m_folder->path(),
                              QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        QFile::setPermissions(NamesFile, QFile::WriteOwner);
    }
    setNames(m_signs, {"a", "b", "c", "d"});
    // Root can read past permission bits, so this row loads under Unprivileged. The optional keeps
    // that in force up to the end of the function, and leaves the other rows without it.
    std::optional<Unprivileged> nobody;
    if (kind == u"unreadable") {
        nobody.emplace();
        QVERIFY(nobody->ok());
    }
    // A FIFO would hold the start up until someone wrote to it.
    QCOMPARE(loadSignNames(m_signs), notRead(QStringLiteral("File access denied")));
    QCOMPARE(namesOf(m_signs), (QStringList{"", "", "", ""}));
}

// A missing file gives the same result as a good one, with no message, but still clears the table.
// The load does not create the file.
void TestSignNames::missingFileIsSilent()
{
    setNames(m_signs, {"a", "b", "c", "d"});
    QCOMPARE(loadSignNames(m_signs), std::nullopt);
    QCOMPARE(namesOf(m_signs), (QStringList{"", "", "", ""}));
    QVERIFY(!QFileInfo::exists(NamesFile));
}

// A save that changes no name writes nothing: no file where there was none,
// and a damaged file stays for its owner to mend.
void TestSignNames::saveWritesOnlyAChange()
{
    saveSignNames(m_signs);
    QVERIFY(!QFileInfo::exists(NamesFile));

    const QByteArray damaged("1=A\nnonsense\n");
    writeAll(NamesFile, damaged);
    // True means that a message came back. The table is now empty, and saving it unchanged must
    // not replace the damaged file with an empty one.
    QVERIFY(loadSignNames(m_signs));
    saveSignNames(m_signs);
    QCOMPARE(readAll(NamesFile), damaged);

    // The same names in another form are no change either.
    const QByteArray handWritten("\xef\xbb\xbf"
                                 "2=B\r\n1=A\r\n");
    writeAll(NamesFile, handWritten);
    QCOMPARE(loadSignNames(m_signs), std::nullopt);
    saveSignNames(m_signs);
    QCOMPARE(readAll(NamesFile), handWritten);

    // One changed name rewrites the whole file in the plain form: in order of number, LF ends and
    // no byte order mark.
    m_signs[1].name = QStringLiteral("B2");
    saveSignNames(m_signs);
    QCOMPARE(readAll(NamesFile), QByteArray("1=A\n2=B2\n"));
}

void TestSignNames::failedSaveKeepsTheFile()
{
    QVERIFY(QDir().mkdir(NamesFile));
    // Without a new name there would be no change, and the save would return before it met the
    // folder.
    m_signs[0].name = QStringLiteral("A");
    QCOMPARE(saveFailure(m_signs), QStringLiteral("Sign names not written to pilvo-names.txt: File access denied"));
    QVERIFY(QFileInfo(NamesFile).isDir());
    QVERIFY(QDir().rmdir(NamesFile));

    // A read-only file is not replaced, though a rename would go over it.
    writeAll(NamesFile, "1=Old\n");
    // Everyone may write in the folder, so a new file could be made and renamed there; only the
    // mode of the old file is left as a reason to refuse.
    QFile::setPermissions(m_folder->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                                | QFile::WriteOther | QFile::ExeOther);
    QFile::setPermissions(NamesFile, QFile::ReadOwner | QFile::ReadOther);
    {
        Unprivileged nobody;
        QVERIFY(nobody.ok());
        QCOMPARE(saveFailure(m_signs), QStringLiteral("Sign names not written to pilvo-names.txt: File access denied"));
    }
    QCOMPARE(readAll(NamesFile), QByteArray("1=Old\n"));
    QCOMPARE(QDir().entryList(QDir::Files), QStringList{NamesFile}); // no temporary file left
}

// The names live beside config5.sbc, which keeps its 272 bytes.
void TestSignNames::configFileIsUnchanged()
{
    m_signs[1].config.setAddress(0, QStringLiteral("10.0.0.5"));
    m_signs[1].config.startMinutes = {360, 840, 1320};
    saveConfig(m_signs);
    const QByteArray before = readAll(QString::fromLatin1(ConfigFileName));
    QCOMPARE(before.size(), 4 * SignConfig::RecordSize);

    setNames(m_signs, {"Press A", "Linje \u00c5", "", "D"});
    // Saved again with names in the table: the bytes must equal those from before, when it had
    // none.
    saveConfig(m_signs);
    saveSignNames(m_signs);
    QCOMPARE(readAll(QString::fromLatin1(ConfigFileName)), before);

    SignTable next{};
    loadConfig(next);
    QCOMPARE(next[1].config.toRecord(), m_signs[1].config.toRecord());
    QCOMPARE(namesOf(next), (QStringList{"", "", "", ""})); // names only from their own file
    QCOMPARE(loadSignNames(next), std::nullopt);
    QCOMPARE(namesOf(next), namesOf(m_signs));
}

// The user who owns the working folder flips the names file between a
// regular file and a link to another user's file while a save as root
// runs: that file never takes a name.
void TestSignNames::saveThroughFlippedLink()
{
#ifndef Q_OS_UNIX
    QSKIP("another user's symbolic link");
#else
    const testsupport::VictimFile theirs;
    QVERIFY(theirs.isValid());
    const QString victim = theirs.path();
    // Declared after the file it links to, so it is destroyed first.
    testsupport::LinkFlipper flipper(m_folder->path(), NamesFile, victim);
    if (!flipper.ok())
        QSKIP(qPrintable(flipper.why()));
    for (int i = 0; i < 1000; ++i) {
        // A new name each time, as a save without a change writes nothing and would test nothing.
        // The many rounds let saves meet the link at different moments.
        m_signs[0].name = QStringLiteral("Name %1").arg(i);
        (void)saveFailure(m_signs); // refused while the link stands there
    }
    QCOMPARE(readAll(victim), QByteArray("theirs\n"));
#endif
}

QTEST_GUILESS_MAIN(TestSignNames)
#include "tst_signnames.moc"
