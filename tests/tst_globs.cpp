// Conversions, the sign table and the configuration file.

#include "model/globs_u.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

#include "tests/testsupport.h"

#include <QScopeGuard>

#include <cstring>

#include <unistd.h>
#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif
#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#endif

namespace {

using testsupport::FailingSaveFile;
using testsupport::FullDiskFile;
using testsupport::Unprivileged;

// Checks the text and number conversions, the sign table's defaults and start times, and the
// loading and saving of the configuration file, down to single bytes and error codes. Records are
// built by hand from the file's layout: two address fields of a length byte and 30 bytes, then
// three 16-bit start times, low byte first, so A005 is 1440. That makes 68 bytes a sign and 272
// for the four. Each test runs in its own temporary folder as the current one, because the file is
// named by a relative path, and failures are compared as codes through ioCode.
QByteArray defaultRecord()
{
    return QByteArray(62, '\0') + QByteArray::fromHex("A005A005A005");
}

using testsupport::readAll;

// The file is closed, and so flushed, on return. A failed check here leaves only this helper: the
// test is marked failed but goes on in its caller.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}



// Owner, group and others together, so that a step run as another user meets the same rights as
// the owner.
constexpr auto AllRead = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
constexpr auto AllEnter = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
constexpr auto AllWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;

// Turns the outcome of a step into a number to compare: the code of the EInOutError it throws, or
// 0 when it throws none. Other exceptions pass through.
int ioCode(const std::function<void()> &f)
{
    try {
        f();
    } catch (const EInOutError &e) {
        return e.errorCode();
    }
    return 0;
}

} // namespace

class TestGlobs : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void strToIntLoose_data();
    void strToIntLoose();
    void hhmm_data();
    void hhmm();
    void minutesToHHMM_data();
    void minutesToHHMM();
    void secondsToHHMMSS_data();
    void secondsToHHMMSS();

    void newSignDefaults();
    void getStartShift_data();
    void getStartShift();
    void resetTimerSetsBothChannels();

    void missingFileIsCreatedWithDefaults();
    void sampleRecordLoads();
    void longFileLoadsFirst272Bytes();
    void shortFileLoadsInPart();
    void lengthByteAbove30IsCut();
    void addressOutsideCodePage();
    void codePageRoundTrip();
    void doubleByteCut();
    void readOnlyFileIsRefusedAndKept();
    void unwritableFolder();
    void failedSaveKeepsPreviousFile();
    void fullDiskKeepsPreviousFile();
    void inPlaceSaveKeepsPreviousFile();
    void stickyFolderIsWrittenInPlace();
    void notARegularFile_data();
    void notARegularFile();
    void windowsOpenErrors_data();
    void windowsOpenErrors();
    void errorMessages();
    void systemErrors_data();
    void systemErrors();

private:
    void setStartMinutes(int sign, quint16 a, quint16 b, quint16 c);
    // Made by init and deleted by cleanup, around each data row.
    QTemporaryDir *m_dir = nullptr;
    // The folder to go back to before the temporary one is removed.
    QString m_oldCwd;
    SignTable m_signs{};
};

void TestGlobs::init()
{
    // One object serves all the tests, so the table is made new here or a row would see the signs
    // of the row before.
    m_signs = SignTable{};
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    // Noted before the switch below, or cleanup would go back into the folder it is deleting.
    m_oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void TestGlobs::cleanup()
{
    // Left first, since Windows does not remove a folder that is a process's current one.
    QDir::setCurrent(m_oldCwd);
    // Give back write access so the folder can be removed.
    QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // After the folder, because the file can only be reached once the folder may be entered. Tests
    // without the file just have this call fail.
    QFile::setPermissions(m_dir->filePath(ConfigFileName), QFile::ReadOwner | QFile::WriteOwner);
    delete m_dir;
    m_dir = nullptr;
}

void TestGlobs::setStartMinutes(int sign, quint16 a, quint16 b, quint16 c)
{
    m_signs[sign].config.startMinutes = {a, b, c};
}

// ------------------------------------------------------------ conversions

void TestGlobs::strToIntLoose_data()
{
    QTest::addColumn<QString>("s");
    QTest::addColumn<int>("result");
    // The rows fit a reader that skips leading blanks, takes one minus, then reads digits up to
    // the first other character and gives 0 when there are none. A tab or a plus counts as such a
    // character, so "\t5" and "+5" are 0, while "5-" is 5.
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
    QTest::newRow("tab 5") << "\t5" << 0;
    QTest::newRow("5 minus") << "5-" << 5;
}

void TestGlobs::strToIntLoose()
{
    QFETCH(QString, s);
    QFETCH(int, result);
    QCOMPARE(StrToIntLoose(s), result);
}

void TestGlobs::hhmm_data()
{
    QTest::addColumn<QString>("s");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("minutes");
    // The rows fit fixed columns: hours from the first two characters, minutes from the fourth and
    // fifth, whatever stands between. A sum from 0 to 1440 is valid; outside it the text is
    // invalid and counts as 0 minutes.
    QTest::newRow("24:00") << "24:00" << true << 1440;
    QTest::newRow("23:59") << "23:59" << true << 1439;
    QTest::newRow(" 9:30") << " 9:30" << true << 570;
    QTest::newRow("blank field") << "  :  " << true << 0;
    QTest::newRow("empty") << "" << true << 0;
    // Only the sum is limited, not the minutes: 23 * 60 + 60 is 1440, which just fits.
    QTest::newRow("23:60") << "23:60" << true << 1440;
    QTest::newRow("00:99") << "00:99" << true << 99;
    QTest::newRow("99:99") << "99:99" << false << 0;
    QTest::newRow("24:01") << "24:01" << false << 0;
    QTest::newRow("12x30") << "12x30" << true << 750;
    // "09" gives 9 hours and the fourth character on is "0", so 540, not 570.
    QTest::newRow("0930") << "0930" << true << 540;
    // "1:" reads as 1 and the fourth character is "0", so the 30 is lost and 60 is left.
    QTest::newRow("1:30") << "1:30" << true << 60;
    // -1 * 60 + 30 is -30, below the range.
    QTest::newRow("-1:30") << "-1:30" << false << 0;
}

void TestGlobs::hhmm()
{
    QFETCH(QString, s);
    QFETCH(bool, valid);
    QFETCH(int, minutes);
    QCOMPARE(IsValidHHMM(s), valid);
    QCOMPARE(int(HHMMToMinutes(s)), minutes);
}

void TestGlobs::minutesToHHMM_data()
{
    QTest::addColumn<int>("m");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "00:00";
    QTest::newRow("600") << 600 << "10:00";
    QTest::newRow("1439") << 1439 << "23:59";
    QTest::newRow("1440") << 1440 << "24:00";
    QTest::newRow("1441") << 1441 << "24:01";
    QTest::newRow("5999") << 5999 << "99:59";
    // The rows fit a number plus 100 with its second and third characters kept: 9 gives 109 and
    // "09", and 100 hours give 200 and "00".
    QTest::newRow("6000") << 6000 << "00:00";
    // 65535 minutes are 1092 hours and 15 minutes. 1092 + 100 is 1192, whose second and third
    // characters are "19", so this is no remainder by 100, which would give 92.
    QTest::newRow("65535") << 65535 << "19:15";
}

void TestGlobs::minutesToHHMM()
{
    QFETCH(int, m);
    QFETCH(QString, text);
    QCOMPARE(MinutesToHHMM(quint16(m)), text);
}

void TestGlobs::secondsToHHMMSS_data()
{
    QTest::addColumn<int>("s");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "00:00:00";
    QTest::newRow("5025") << 5025 << "01:23:45";
    QTest::newRow("86399") << 86399 << "23:59:59";
    QTest::newRow("86400") << 86400 << "24:00:00";
    QTest::newRow("359999") << 359999 << "99:59:59";
    QTest::newRow("360000") << 360000 << "00:00:00";
    // 100 hours, 40 minutes and 39 seconds; the hours wrap to "00" as in the row above.
    QTest::newRow("362439") << 362439 << "00:40:39";
    // -1 + 100 is 99, which has no third character, so a single "9" is left. In the next row the
    // same happens to the minutes.
    QTest::newRow("-1") << -1 << "00:00:9";
    QTest::newRow("-60") << -60 << "00:9:00";
}

void TestGlobs::secondsToHHMMSS()
{
    QFETCH(int, s);
    QFETCH(QString, text);
    QCOMPARE(SecondsToHHMMSS(s), text);
}

// ------------------------------------------------------------ sign table

void TestGlobs::newSignDefaults()
{
    for (const Sign &sign : m_signs) {
        QCOMPARE(sign.config.toRecord(), defaultRecord());
        for (const DeviceReading &d : sign.devices) {
            QCOMPARE(d.seconds, 0);
            QVERIFY(!d.shiftLatched && !d.resetPending);
            QCOMPARE(d.lastMinute, 0);
        }
        // Goes one past the day at both ends. The default start, 1440, equals the last t and still
        // must not fire.
        for (int t = -1; t <= 1440; ++t)
            QVERIFY(!sign.startsAt(t));
    }
}

void TestGlobs::getStartShift_data()
{
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("c");
    QTest::addColumn<int>("t");
    QTest::addColumn<bool>("fires");
    QTest::newRow("midnight") << 0 << 1440 << 1440 << 0 << true;
    // 1440 marks a slot as unused, so it must not match even when t is 1440.
    QTest::newRow("1440 never") << 0 << 1440 << 1440 << 1440 << false;
    // Two slots with the same minute still give one plain true.
    QTest::newRow("doubled slot") << 600 << 600 << 1440 << 600 << true;
    QTest::newRow("third slot") << 1440 << 1440 << 1439 << 1439 << true;
    QTest::newRow("2000 from a file") << 2000 << 1440 << 1440 << 2000 << false;
    QTest::newRow("65535 from a file") << 65535 << 1440 << 1440 << 65535 << false;
    // 65535 is what -1 becomes in 16 bits, so comparing t after narrowing it would fire here.
    QTest::newRow("negative t") << 0 << 65535 << 1440 << -1 << false;
    QTest::newRow("other minute") << 600 << 1440 << 1440 << 601 << false;
}

void TestGlobs::getStartShift()
{
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, c);
    QFETCH(int, t);
    QFETCH(bool, fires);
    setStartMinutes(0, quint16(a), quint16(b), quint16(c));
    QCOMPARE(m_signs[0].startsAt(t), fires);
}

void TestGlobs::resetTimerSetsBothChannels()
{
    // One channel is already pending, so a request that toggled the flag would be caught here.
    m_signs[1].devices[0].resetPending = true;
    m_signs[1].requestReset();
    QVERIFY(m_signs[1].devices[0].resetPending);
    QVERIFY(m_signs[1].devices[1].resetPending);
    QVERIFY(!m_signs[0].devices[0].resetPending);
}

// ------------------------------------------------------------ configuration file

void TestGlobs::missingFileIsCreatedWithDefaults()
{
    // Does not throw: a missing file is no error, it is written from the table as it stands.
    LoadConfig(m_signs);
    QCOMPARE(readAll(ConfigFileName), defaultRecord().repeated(4));
    for (const Sign &sign : m_signs) {
        QVERIFY(sign.config.address(0).isEmpty() && sign.config.address(1).isEmpty());
        QCOMPARE(MinutesToHHMM(sign.config.startMinutes[0]), QStringLiteral("24:00"));
    }
}

void TestGlobs::sampleRecordLoads()
{
    QByteArray record = defaultRecord();
    record[0] = 8;
    record.replace(1, 8, "10.0.0.5");
    // 5802 is 0x0258, low byte first, so the first start is 600 minutes, 10:00; the other two stay
    // unused.
    record.replace(62, 6, QByteArray::fromHex("5802A005A005"));
    // A start time that no minute of the day reaches.
    QByteArray never = defaultRecord();
    // Byte 66 holds the third start time, 62 + 2 * 2.
    never.replace(66, 2, QByteArray::fromHex("FFFF"));
    const QByteArray file = defaultRecord() + record + never + defaultRecord();
    writeAll(ConfigFileName, file);

    LoadConfig(m_signs);
    const SignConfig &c = m_signs[1].config;
    QCOMPARE(c.address(0), QStringLiteral("10.0.0.5"));
    QVERIFY(c.address(1).isEmpty());
    QCOMPARE(c.startMinutes, (std::array<quint16, 3>{600, 1440, 1440}));
    QCOMPARE(MinutesToHHMM(c.startMinutes[0]), QStringLiteral("10:00"));
    QVERIFY(m_signs[0].config.address(0).isEmpty());
    QCOMPARE(m_signs[2].config.startMinutes, (std::array<quint16, 3>{1440, 1440, 65535}));

    // Written back unchanged.
    SaveConfig(m_signs);
    // Out-of-range start times have to go through load and save as they are: clamping 65535 to
    // 1440 would change the file.
    QCOMPARE(readAll(ConfigFileName), file);
}

void TestGlobs::longFileLoadsFirst272Bytes()
{
    QByteArray bytes = defaultRecord().repeated(4);
    // The fourth record starts at 3 * 68 = 204 with the length of its first address.
    bytes[204] = 3;
    bytes.replace(205, 3, "abc");
    // Makes 300 bytes; the 28 at the end belong to no sign and are gone after a save.
    bytes.append(QByteArray(28, 'x'));
    writeAll(ConfigFileName, bytes);

    LoadConfig(m_signs);
    QCOMPARE(m_signs[3].config.address(0), QStringLiteral("abc"));
    SaveConfig(m_signs);
    QCOMPARE(readAll(ConfigFileName), bytes.left(272));
}

void TestGlobs::shortFileLoadsInPart()
{
    QByteArray sign0 = defaultRecord();
    sign0[0] = 2;
    sign0.replace(1, 2, "s0");
    sign0.replace(62, 2, QByteArray::fromHex("3C00"));
    QByteArray sign1 = defaultRecord();
    sign1[0] = 2;
    sign1.replace(1, 2, "s1");
    sign1[31] = 5; // its length byte arrives, its text does not
    // Lies beyond the cut at byte 32, so the 0 must not arrive: the start time has to keep its
    // default, 1440.
    sign1.replace(62, 2, QByteArray::fromHex("0000"));
    // 68 + 32 bytes: the first sign whole, and of the second its first address and the length byte
    // of the other.
    writeAll(ConfigFileName, sign0 + sign1.left(32));

    // The error comes after the bytes that were there have been taken over, so a caller that
    // catches it has a partly loaded table.
    QCOMPARE(ioCode([&] { LoadConfig(m_signs); }), int(IoReadBeyondEnd));
    QCOMPARE(m_signs[0].config.address(0), QStringLiteral("s0"));
    QCOMPARE(m_signs[0].config.startMinutes[0], quint16(60));
    QCOMPARE(m_signs[1].config.address(0), QStringLiteral("s1"));
    QCOMPARE(m_signs[1].config.addresses[1].length, quint8(5));
    QCOMPARE(m_signs[1].config.startMinutes[0], quint16(1440));
    QCOMPARE(m_signs[2].config.toRecord(), defaultRecord());
    QCOMPARE(m_signs[3].config.toRecord(), defaultRecord());
}

void TestGlobs::lengthByteAbove30IsCut()
{
    QByteArray record = defaultRecord();
    // A length of 255 in a field with room for 30; taken at its word it would run on through the
    // rest of the record and beyond.
    record[0] = char(0xFF);
    record.replace(1, 30, QByteArray(30, 'a'));
    record[31] = 4; // the byte right after the field must not be read as text
    record.replace(32, 4, "bbbb");
    writeAll(ConfigFileName, record + defaultRecord().repeated(3));

    LoadConfig(m_signs);
    QCOMPARE(m_signs[0].config.address(0), QString(30, u'a'));
    QCOMPARE(m_signs[0].config.address(1), QStringLiteral("bbbb"));
}

void TestGlobs::addressOutsideCodePage()
{
    // The euro sign is in the code page, the Greek letter is not; cut to 30.
    m_signs[0].config.setAddress(0, QStringLiteral("\u20AC\u03B1") + QString(40, u'x'));
    // 42 characters go in, one byte each here, and 30 stay: the euro sign, the question mark and
    // 28 of the x.
    QCOMPARE(m_signs[0].config.addresses[0].length, quint8(30));
    QCOMPARE(m_signs[0].config.addresses[0].bytes().left(3), QByteArray("\x80?x"));
    SaveConfig(m_signs);
    m_signs = SignTable{}; // a fresh table, as at the next start
    LoadConfig(m_signs);
    // The replacement is final: the file holds only "?", so the Greek letter can't come back.
    QCOMPARE(m_signs[0].config.address(0), QStringLiteral("\u20AC?") + QString(28, u'x'));
}

// Where the ANSI code page is a double-byte one (Japanese, 932), the cut to
// 30 bytes keeps whole characters.
void TestGlobs::doubleByteCut()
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
    // One byte a character in this code page, so a limit of 1 leaves one whole letter.
    QCOMPARE(toCodePage(QStringLiteral("\u00E4\u00E4"), 1252, 1), QByteArray("\xE4"));
#endif
}

void TestGlobs::codePageRoundTrip()
{
    QByteArray all;
    // Takes in the few codes Windows-1252 leaves undefined, such as 0x81; they too have to come
    // back as the same byte.
    for (int b = 0x20; b < 0x100; ++b)
        all.append(char(b));
    const QString text = fromAnsi(all);
    // The text starts at byte 0x20, so a byte's place in it is its value less 0x20.
    QCOMPARE(text.at(0x80 - 0x20), QChar(0x20AC));
    QCOMPARE(text.at(0xE4 - 0x20), QChar(0xE4));
    QCOMPARE(toAnsi(text), all);
}

void TestGlobs::readOnlyFileIsRefusedAndKept()
{
    QByteArray bytes = defaultRecord().repeated(4);
    bytes[0] = 1;
    bytes[1] = 'z';
    writeAll(ConfigFileName, bytes);
    // The folder is open to everyone, so only the file's own rights can cause the refusals below.
    QFile::setPermissions(m_dir->path(), AllRead | AllEnter | AllWrite);
    QFile::setPermissions(ConfigFileName, AllRead);

    // Permission bits do not stop root, so the steps run without its rights.
    Unprivileged nobody;
    QVERIFY(nobody.ok());
    // The file could be read, yet loading is refused as well, since it also asks for write access.
    QCOMPARE(ioCode([&] { LoadConfig(m_signs); }), int(IoAccessDenied));
    QVERIFY(m_signs[0].config.address(0).isEmpty()); // nothing read
    m_signs[0].config.setAddress(0, QStringLiteral("new"));
    // The folder would let a new file be moved over this one; the file's read-only mark has to
    // prevent that.
    QCOMPARE(ioCode([&] { SaveConfig(m_signs); }), int(IoAccessDenied));
    QCOMPARE(readAll(ConfigFileName), bytes);
}

void TestGlobs::unwritableFolder()
{
#ifdef Q_OS_WIN
    QSKIP("A Windows folder has no write permission to take away: its read-only attribute does not keep files out");
#endif
    // Missing file in a folder that may not take it.
    QFile::setPermissions(m_dir->path(), AllRead | AllEnter);
    {
        // Kept in a block of its own, as the permissions are changed again after it, which takes
        // the owner's rights.
        Unprivileged nobody;
        QVERIFY(nobody.ok());
        QCOMPARE(ioCode([&] { LoadConfig(m_signs); }), int(IoAccessDenied));
        QVERIFY(!QFile::exists(ConfigFileName));
    }

    // An existing writable file there is still saved, written in place.
    QFile::setPermissions(m_dir->path(), AllRead | AllEnter | QFile::WriteOwner);
    writeAll(ConfigFileName, defaultRecord().repeated(4));
    QFile::setPermissions(ConfigFileName, AllRead | AllWrite);
    QFile::setPermissions(m_dir->path(), AllRead | AllEnter);
    m_signs[2].config.setAddress(1, QStringLiteral("host"));
    {
        Unprivileged nobody;
        QVERIFY(nobody.ok());
        // No temporary file can be made beside the old one here, so the way of replacing it is
        // closed.
        SaveConfig(m_signs);
    }
    const QByteArray saved = readAll(ConfigFileName);
    QCOMPARE(saved.size(), 272);
    // The third record starts at 136 and its second address 31 bytes on: the length 4, then the
    // text.
    QCOMPARE(saved.mid(136 + 31, 5), QByteArray("\x04host"));
}

void TestGlobs::failedSaveKeepsPreviousFile()
{
    QByteArray previous = defaultRecord().repeated(4);
    previous[0] = 3;
    previous.replace(1, 3, "old");
    writeAll(ConfigFileName, previous);

    m_signs[0].config.setAddress(0, QStringLiteral("new"));
    // At 68 bytes a record, the writing stops before the first, right after the first, and inside
    // the third, which runs from 136 to 204.
    for (const qint64 budget : {qint64(0), qint64(68), qint64(200)}) {
        FailingSaveFile f(QString::fromLatin1(ConfigFileName), budget);
        QCOMPARE(ioCode([&] { SaveConfigTo(m_signs, f); }), int(IoDiskFull));
        QCOMPARE(readAll(ConfigFileName), previous);
    }
    const QStringList leftovers = QDir().entryList(QDir::Files);
    // The half-written temporary file has to be gone too.
    QCOMPARE(leftovers, QStringList{ConfigFileName});
}

// A real full file system: the records go into the save file's buffer
// and fail only when it is flushed.
void TestGlobs::fullDiskKeepsPreviousFile()
{
#ifndef Q_OS_LINUX
    QSKIP("needs a tmpfs to fill");
#else
    testsupport::SmallDisk disk;
    if (!disk.isValid())
        QSKIP(qPrintable(disk.why()));
    QVERIFY(QDir::setCurrent(disk.path()));
    // Declared after disk, so it runs before the disk goes away, which could not be taken down
    // while it is the current folder.
    const auto back = qScopeGuard([this] { QDir::setCurrent(m_dir->path()); });
    QByteArray previous = defaultRecord().repeated(4);
    previous[0] = 3;
    previous.replace(1, 3, "old");
    writeAll(ConfigFileName, previous);
    // Only after the old file is in place, since that needs room as well.
    QVERIFY(disk.fill());

    m_signs[0].config.setAddress(0, QStringLiteral("new"));
    QCOMPARE(ioCode([&] { SaveConfig(m_signs); }), int(IoDiskFull));
    QCOMPARE(readAll(ConfigFileName), previous);
    QCOMPARE(QDir().entryList(QDir::Files), QStringList{ConfigFileName});
#endif
}

// Where the file is written over, a disk without room lets the old bytes be
// overwritten but not the file grow.
void TestGlobs::inPlaceSaveKeepsPreviousFile()
{
    m_signs[2].config.setAddress(1, QStringLiteral("new"));
    QByteArray old = defaultRecord().repeated(4);
    old[0] = 3;
    old.replace(1, 3, "old");
    // An empty file, one that ends within the second record, and one a single byte short: each has
    // to grow to reach 272.
    for (const int size : {0, 100, 271}) {
        writeAll(ConfigFileName, old.left(size));
        FullDiskFile f(QString::fromLatin1(ConfigFileName));
        QCOMPARE(ioCode([&] { SaveConfigInPlace(m_signs, f); }), int(IoDiskFull));
        // Not one byte may change, so the room has to be secured before the old bytes are written
        // over.
        QCOMPARE(readAll(ConfigFileName), old.left(size));
    }

    // With room it is written whole and cut to 272 bytes.
    writeAll(ConfigFileName, old + QByteArray(28, 'x'));
    FullDiskFile f(QString::fromLatin1(ConfigFileName));
    QCOMPARE(ioCode([&] { SaveConfigInPlace(m_signs, f); }), 0);
    QByteArray expected = defaultRecord().repeated(4);
    expected.replace(136 + 31, 4, "\x03new");
    QCOMPARE(readAll(ConfigFileName), expected);
}

// A shared folder with the sticky bit takes anyone's new file, but only the
// owner may replace a file; another user's file that we may write is then
// written in place, and stays its owner's.
void TestGlobs::stickyFolderIsWrittenInPlace()
{
#ifndef Q_OS_UNIX
    QSKIP("a Unix folder's sticky bit");
#else
    if (geteuid() != 0)
        QSKIP("needs root to give the file to another user");
    QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), 01777) == 0);
    // Four bytes too long, so the test also sees whether writing in place cuts the rest off.
    const QByteArray old = defaultRecord().repeated(4) + "tail";
    writeAll(ConfigFileName, old);
    // A user id other than root's, so that the file's owner tells afterwards whether the file was
    // kept or replaced.
    QVERIFY(::chown(ConfigFileName, 4242, 4242) == 0);
    QVERIFY(::chmod(ConfigFileName, 0666) == 0);

    m_signs[1].config.setAddress(0, QStringLiteral("10.0.0.9"));
    {
        Unprivileged nobody;
        QVERIFY(nobody.ok());
        QCOMPARE(ioCode([&] { SaveConfig(m_signs); }), 0);
    }
    const QByteArray saved = readAll(ConfigFileName);
    QCOMPARE(saved.size(), 272);
    // The second record starts at byte 68. The literal is split because "10" would otherwise be
    // read as more digits of the hex escape.
    QCOMPARE(saved.mid(68, 9), QByteArray("\x08" "10.0.0.9"));
    struct stat st;
    QVERIFY(::stat(ConfigFileName, &st) == 0);
    // A file moved over the old one would belong to the user who saved.
    QCOMPARE(st.st_uid, uid_t(4242));
    // Hidden files are listed too, to catch a temporary file with a leading dot.
    QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), QStringList{ConfigFileName});
#endif
}

// Nothing but a regular file is read, written or replaced, and looking at
// one never waits for another process.
void TestGlobs::notARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("socket") << "socket";
    QTest::newRow("device") << "device";
}

void TestGlobs::notARegularFile()
{
#ifndef Q_OS_UNIX
    QSKIP("Unix file types");
#else
    QFETCH(QString, kind);
    const QByteArray name = ConfigFileName;
    // Noted for the check at the end, that the same kind of file is still there.
    mode_t type = 0;
    if (kind == u"fifo") {
        QVERIFY(::mkfifo(name.constData(), 0666) == 0);
        type = S_IFIFO;
    } else if (kind == u"socket") {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path is a short fixed array, around a hundred bytes; the relative name fits where
        // the temporary folder's full path might not.
        std::strcpy(address.sun_path, name.constData());
        // bind() creates the name in the folder, and it stays after the socket is closed. The
        // result is checked only after the close, so a failure does not leave the descriptor open.
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        ::close(fd);
        QVERIFY(bound);
        type = S_IFSOCK;
    } else {
        // The null device, made here.
        if (::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("may not make a device node here");
        type = S_IFCHR;
    }

    m_signs[0].config.setAddress(0, QStringLiteral("kept"));
    const std::function<void()> steps[] = {[&] { LoadConfig(m_signs); }, [&] { SaveConfig(m_signs); }};
    for (const auto &step : steps) {
        // Opening a FIFO blocks until someone opens its other end. A new rescue for each step
        // keeps the test from hanging there and tells the two steps apart.
        testsupport::FifoRescue rescue(QString::fromLatin1(name));
        const int code = ioCode(step);
        // Asked before the code is compared, so a step that waited is reported as that and not as
        // a wrong code.
        QVERIFY2(!rescue.stop(), "waited for the other end of the FIFO");
        QCOMPARE(code, int(IoAccessDenied));
    }
    QCOMPARE(m_signs[0].config.address(0), QStringLiteral("kept"));
    struct stat st;
    // lstat looks at the name itself and does not follow a link put in its place.
    QVERIFY(::lstat(name.constData(), &st) == 0);
    QCOMPARE(st.st_mode & S_IFMT, type);
    // QDir lists FIFOs, sockets and devices only when System is given.
    QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{ConfigFileName});
#endif
}

void TestGlobs::errorMessages()
{
    QCOMPARE(EInOutError(2).message(), QStringLiteral("The specified file was not found"));
    QCOMPARE(EInOutError(3).message(), QStringLiteral("Invalid file name - %s"));
    QCOMPARE(EInOutError(4).message(), QStringLiteral("Too many open files"));
    QCOMPARE(EInOutError(5).message(), QStringLiteral("File access denied"));
    QCOMPARE(EInOutError(100).message(), QStringLiteral("Read beyond end of file"));
    QCOMPARE(EInOutError(101).message(), QStringLiteral("Disk full"));
    QCOMPARE(EInOutError(106).message(), QStringLiteral("Invalid numeric input"));
    // 32 is not in the table, so the number itself is shown.
    QCOMPARE(EInOutError(32).message(), QStringLiteral("I/O error 32"));
}

// errno values; on Windows the system's codes are the table's own.
void TestGlobs::systemErrors_data()
{
    QTest::addColumn<int>("systemError");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // Several system errors share one code of the table: this and ENOTDIR become 2, and EACCES,
    // EROFS and EISDIR become 5.
    QTest::newRow("ENOENT") << ENOENT << 2 << "The specified file was not found";
    QTest::newRow("ENOTDIR") << ENOTDIR << 2 << "The specified file was not found";
    QTest::newRow("EMFILE") << EMFILE << 4 << "Too many open files";
    QTest::newRow("EACCES") << EACCES << 5 << "File access denied";
    QTest::newRow("EROFS") << EROFS << 5 << "File access denied";
    QTest::newRow("EISDIR") << EISDIR << 5 << "File access denied";
    QTest::newRow("ENOSPC") << ENOSPC << 101 << "Disk full";
    // Numbers that happen to be codes of the table keep their own meaning.
    QTest::newRow("EIO") << EIO << EIO << QStringLiteral("I/O error %1").arg(EIO);
    // On Linux EINTR is 4, the table's "Too many open files", EIO is 5, ESRCH 3 and ENETDOWN 100.
    // Looking the raw number up in the table would give each of them a wrong message.
    QTest::newRow("EINTR") << EINTR << EINTR << QStringLiteral("I/O error %1").arg(EINTR);
    QTest::newRow("ESRCH") << ESRCH << ESRCH << QStringLiteral("I/O error %1").arg(ESRCH);
    QTest::newRow("ENETDOWN") << ENETDOWN << ENETDOWN << QStringLiteral("I/O error %1").arg(ENETDOWN);
}

void TestGlobs::systemErrors()
{
#ifdef Q_OS_WIN
    QSKIP("Windows error codes are the table's own");
#endif
    QFETCH(int, systemError);
    QFETCH(int, code);
    QFETCH(QString, message);
    const EInOutError e = EInOutError::fromSystemError(systemError);
    QCOMPARE(e.errorCode(), code);
    QCOMPARE(e.message(), message);

    // raiseLast() takes the error from errno, so nothing that may change it can stand between this
    // line and the call.
    errno = systemError;
    try {
        EInOutError::raiseLast();
    } catch (const EInOutError &raised) {
        QCOMPARE(raised.errorCode(), code);
        QCOMPARE(raised.message(), message);
    }
}

// The system's own code reaches the user, taken as the open fails.
void TestGlobs::windowsOpenErrors_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("heldOpen");
    QTest::addColumn<int>("code");
    QTest::newRow("missing file") << "missing.sbc" << false << 2;
    // Windows tells a missing folder, 3, from a missing file, 2, and the difference has to be
    // kept.
    QTest::newRow("missing folder") << "no-such-folder/x.sbc" << false << 3;
    QTest::newRow("held by another program") << "held.sbc" << true << 32;  // sharing violation
    // The name can be opened, but it is no regular file, so it is refused with 5 like the Unix
    // devices.
    QTest::newRow("the null device") << "NUL" << false << 5;
}

void TestGlobs::windowsOpenErrors()
{
#ifndef Q_OS_WIN
    QSKIP("Windows error codes");
#else
    QFETCH(QString, name);
    QFETCH(bool, heldOpen);
    QFETCH(int, code);
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (heldOpen) {
        // A share mode of 0 bars any other open while the handle lives, which gives the sharing
        // violation, 32.
        holder = CreateFileW(reinterpret_cast<const wchar_t *>(name.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
                             nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        QVERIFY(holder != INVALID_HANDLE_VALUE);
    }
    // Closes the handle even when a check returns early; while it is held, cleanup could not
    // remove the file.
    const auto release = qScopeGuard([holder] {
        if (holder != INVALID_HANDLE_VALUE)
            CloseHandle(holder);
    });
    QFile file(name);
    try {
        // ExistingOnly, or ReadWrite would create the missing file and the first row would find no
        // error.
        openRegularFile(file, QIODevice::ReadWrite | QIODevice::ExistingOnly);
        QFAIL("opened");
    } catch (const EInOutError &e) {
        QCOMPARE(e.errorCode(), code);
    }
    // A refusal must not leave the file open, also where the open itself worked and only the kind
    // of file was wrong.
    QVERIFY(!file.isOpen());
#endif
}

// These tests use no window, so a main with just a QCoreApplication will do, and no display is
// needed.
QTEST_GUILESS_MAIN(TestGlobs)
#include "tst_globs.moc"
