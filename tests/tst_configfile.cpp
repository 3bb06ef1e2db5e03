// config5.sbc: loading, saving, the fallbacks and the refusals.

#include "model/configfile.h"
#include "model/errors.h"
#include "model/signtable.h"
#include "model/timetext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

#include "tests/testsupport.h"

#include <QScopeGuard>

#include <cstring>

#include <unistd.h>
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

// One sign's record of 68 bytes: two address fields of 31 bytes, each a length byte and room for
// 30 characters, then three start times of 16 bits, low byte first. A0 05 is 0x05A0 = 1440
// minutes, or 24:00. Four records make the file of 272 bytes.
QByteArray defaultRecord()
{
    return QByteArray(62, '\0') + QByteArray::fromHex("A005A005A005");
}

using testsupport::readAll;
using testsupport::writeAll;

// The three sets are combined into Unix modes: AllRead | AllEnter is 0555, a folder that can be
// listed and entered but takes no new file.
constexpr auto AllRead = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
constexpr auto AllEnter = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
constexpr auto AllWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;

// Turns the outcome into a number for QCOMPARE: the code of an EInOutError, or 0 when nothing was
// thrown. Other exceptions pass through and fail the test.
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

// Each test runs inside its own temporary folder as the current one, because the configuration
// file is opened by its bare name. Most build the file's bytes by hand, call loadConfig() or
// saveConfig(), and compare the table or the bytes on disk.
class TestConfigFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void missingFileIsCreatedWithDefaults();
    void sampleRecordLoads();
    void longFileLoadsFirst272Bytes();
    void shortFileLoadsInPart();
    void lengthByteAbove30IsCut();
    void addressOutsideCodePage();
    void readOnlyFileIsRefusedAndKept();
    void unwritableFolder();
    void failedSaveKeepsPreviousFile();
    void fullDiskKeepsPreviousFile();
    void inPlaceSaveKeepsPreviousFile();
    void stickyFolderIsWrittenInPlace();
    void notARegularFile_data();
    void notARegularFile();
    void saveThroughFlippedLink();

private:
    SignTable m_signs{};
    // Owned here, made in init() and deleted in cleanup(); a pointer because each test needs a new
    // folder.
    QTemporaryDir *m_dir = nullptr;
    QString m_oldCwd;
};

void TestConfigFile::init()
{
    // Qt Test uses one object for all the tests, so signs set by the previous test would still be
    // here.
    m_signs = SignTable{};
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    // Taken before the folder is entered, since cleanup() has to go back there.
    m_oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void TestConfigFile::cleanup()
{
    // The folder is left before it is removed; Windows does not delete a process's current folder.
    QDir::setCurrent(m_oldCwd);
    // Give back write access so the folder can be removed.
    QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A test may have left the file read-only, which on Windows keeps it from being deleted. Where
    // there is no file this fails, and the result is not looked at.
    QFile::setPermissions(m_dir->filePath(ConfigFileName), QFile::ReadOwner | QFile::WriteOwner);
    delete m_dir;
    m_dir = nullptr;
}

void TestConfigFile::missingFileIsCreatedWithDefaults()
{
    loadConfig(m_signs);
    QCOMPARE(readAll(ConfigFileName), defaultRecord().repeated(4));
    for (const Sign &sign : m_signs) {
        QVERIFY(sign.config.address(0).isEmpty() && sign.config.address(1).isEmpty());
        // 1440 stays apart from 0: it is written as 24:00, not 00:00.
        QCOMPARE(minutesToHhmm(sign.config.startMinutes[0]), QStringLiteral("24:00"));
    }
}

void TestConfigFile::sampleRecordLoads()
{
    QByteArray record = defaultRecord();
    // The length byte comes first and the text follows from offset 1.
    record[0] = 8;
    record.replace(1, 8, "10.0.0.5");
    // 58 02 is 0x0258 = 600 minutes, or 10:00; the other two times stay at 1440.
    record.replace(62, 6, QByteArray::fromHex("5802A005A005"));
    // A start time that no minute of the day reaches.
    QByteArray never = defaultRecord();
    // Offset 66 is the third start time. 65535 must neither be refused nor brought into range, or
    // the bytes would not come back unchanged after the save.
    never.replace(66, 2, QByteArray::fromHex("FFFF"));
    const QByteArray file = defaultRecord() + record + never + defaultRecord();
    writeAll(ConfigFileName, file);

    loadConfig(m_signs);
    const SignConfig &c = m_signs[1].config;
    QCOMPARE(c.address(0), QStringLiteral("10.0.0.5"));
    QVERIFY(c.address(1).isEmpty());
    QCOMPARE(c.startMinutes, (std::array<quint16, 3>{600, 1440, 1440}));
    QCOMPARE(minutesToHhmm(c.startMinutes[0]), QStringLiteral("10:00"));
    QVERIFY(m_signs[0].config.address(0).isEmpty());
    QCOMPARE(m_signs[2].config.startMinutes, (std::array<quint16, 3>{1440, 1440, 65535}));

    // Written back unchanged.
    saveConfig(m_signs);
    QCOMPARE(readAll(ConfigFileName), file);
}

void TestConfigFile::longFileLoadsFirst272Bytes()
{
    QByteArray bytes = defaultRecord().repeated(4);
    // 3 * 68 = 204 is where the last sign's record begins.
    bytes[204] = 3;
    bytes.replace(205, 3, "abc");
    bytes.append(QByteArray(28, 'x'));
    writeAll(ConfigFileName, bytes);

    loadConfig(m_signs);
    QCOMPARE(m_signs[3].config.address(0), QStringLiteral("abc"));
    saveConfig(m_signs);
    // The 28 bytes past the fourth record are not read, and saving drops them.
    QCOMPARE(readAll(ConfigFileName), bytes.left(272));
}

void TestConfigFile::shortFileLoadsInPart()
{
    QByteArray sign0 = defaultRecord();
    sign0[0] = 2;
    sign0.replace(1, 2, "s0");
    sign0.replace(62, 2, QByteArray::fromHex("3C00"));
    QByteArray sign1 = defaultRecord();
    sign1[0] = 2;
    sign1.replace(1, 2, "s1");
    sign1[31] = 5; // its length byte arrives, its text does not
    // Sits in the part that is cut off below. If start times were filled in from bytes that never
    // came, this one might be 0 and not its default.
    sign1.replace(62, 2, QByteArray::fromHex("0000"));
    // 68 + 32 = 100 bytes: the second record ends right after the length byte at offset 31.
    writeAll(ConfigFileName, sign0 + sign1.left(32));

    // The load reports the early end but keeps what it read up to there, as the next lines check.
    QCOMPARE(ioCode([&] { loadConfig(m_signs); }), int(IoReadBeyondEnd));
    QCOMPARE(m_signs[0].config.address(0), QStringLiteral("s0"));
    QCOMPARE(m_signs[0].config.startMinutes[0], quint16(60));
    QCOMPARE(m_signs[1].config.address(0), QStringLiteral("s1"));
    // The length is taken although none of its five characters arrived.
    QCOMPARE(m_signs[1].config.addresses[1].length, quint8(5));
    QCOMPARE(m_signs[1].config.startMinutes[0], quint16(1440));
    // Signs the file did not reach still have their defaults.
    QCOMPARE(m_signs[2].config.toRecord(), defaultRecord());
    QCOMPARE(m_signs[3].config.toRecord(), defaultRecord());
}

void TestConfigFile::lengthByteAbove30IsCut()
{
    QByteArray record = defaultRecord();
    // 255 as a length, where the field has room for 30 characters.
    record[0] = char(0xFF);
    record.replace(1, 30, QByteArray(30, 'a'));
    record[31] = 4; // the byte right after the field must not be read as text
    record.replace(32, 4, "bbbb");
    writeAll(ConfigFileName, record + defaultRecord().repeated(3));

    loadConfig(m_signs);
    QCOMPARE(m_signs[0].config.address(0), QString(30, u'a'));
    QCOMPARE(m_signs[0].config.address(1), QStringLiteral("bbbb"));
}

void TestConfigFile::addressOutsideCodePage()
{
    // The euro sign is in the code page, the Greek letter is not; cut to 30.
    m_signs[0].config.setAddress(0, QStringLiteral("\u20AC\u03B1") + QString(40, u'x'));
    // 42 characters go in; one byte each for the euro sign and the "?", then 28 of the 40 x fill
    // the 30 bytes.
    QCOMPARE(m_signs[0].config.addresses[0].length, quint8(30));
    QCOMPARE(m_signs[0].config.addresses[0].bytes().left(3), QByteArray("\x80?x"));
    saveConfig(m_signs);
    m_signs = SignTable{}; // a fresh table, as at the next start
    loadConfig(m_signs);
    // The "?" was stored in place of the Greek letter, so the letter does not come back.
    QCOMPARE(m_signs[0].config.address(0), QStringLiteral("\u20AC?") + QString(28, u'x'));
}

void TestConfigFile::readOnlyFileIsRefusedAndKept()
{
    QByteArray bytes = defaultRecord().repeated(4);
    bytes[0] = 1;
    bytes[1] = 'z';
    writeAll(ConfigFileName, bytes);
    // Everyone may write in the folder, so a refusal can come only from the file's own mode. A
    // save that replaced the file would succeed here, since a rename asks for rights on the folder
    // and not on the file.
    QFile::setPermissions(m_dir->path(), AllRead | AllEnter | AllWrite);
    QFile::setPermissions(ConfigFileName, AllRead);

    // Root is not held back by permission bits, so the calls below have to run without its rights.
    Unprivileged nobody;
    QVERIFY(nobody.ok());
    // Reading alone would be allowed; the load refuses because the file cannot be written.
    QCOMPARE(ioCode([&] { loadConfig(m_signs); }), int(IoAccessDenied));
    QVERIFY(m_signs[0].config.address(0).isEmpty()); // nothing read
    m_signs[0].config.setAddress(0, QStringLiteral("new"));
    QCOMPARE(ioCode([&] { saveConfig(m_signs); }), int(IoAccessDenied));
    QCOMPARE(readAll(ConfigFileName), bytes);
}

void TestConfigFile::unwritableFolder()
{
#ifdef Q_OS_WIN
    QSKIP("A Windows folder has no write permission to take away: its read-only attribute does not keep files out");
#endif
    // Missing file in a folder that may not take it.
    QFile::setPermissions(m_dir->path(), AllRead | AllEnter);
    {
        // The block ends this before the permissions are changed again below.
        Unprivileged nobody;
        QVERIFY(nobody.ok());
        // Loading a missing file tries to create it, which this folder does not allow.
        QCOMPARE(ioCode([&] { loadConfig(m_signs); }), int(IoAccessDenied));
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
        saveConfig(m_signs);
    }
    const QByteArray saved = readAll(ConfigFileName);
    QCOMPARE(saved.size(), 272);
    // Sign 2 begins at 2 * 68 = 136, and its second address 31 bytes further on: the length 4,
    // then the text.
    QCOMPARE(saved.mid(136 + 31, 5), QByteArray("\x04host"));
}

void TestConfigFile::failedSaveKeepsPreviousFile()
{
    QByteArray previous = defaultRecord().repeated(4);
    previous[0] = 3;
    previous.replace(1, 3, "old");
    writeAll(ConfigFileName, previous);

    m_signs[0].config.setAddress(0, QStringLiteral("new"));
    // The limits fall at the very start, at the end of the first record, and inside the third,
    // which covers bytes 136 to 203.
    for (const qint64 budget : {qint64(0), qint64(68), qint64(200)}) {
        FailingSaveFile f(QString::fromLatin1(ConfigFileName), budget);
        QCOMPARE(ioCode([&] { saveConfigTo(m_signs, f); }), int(IoDiskFull));
        QCOMPARE(readAll(ConfigFileName), previous);
    }
    const QStringList leftovers = QDir().entryList(QDir::Files);
    QCOMPARE(leftovers, QStringList{ConfigFileName});
}

// A real full file system: the records go into the save file's buffer
// and fail only when it is flushed.
void TestConfigFile::fullDiskKeepsPreviousFile()
{
#ifndef Q_OS_LINUX
    QSKIP("needs a tmpfs to fill");
#else
    testsupport::SmallDisk disk;
    if (!disk.isValid())
        QSKIP(qPrintable(disk.why()));
    QVERIFY(QDir::setCurrent(disk.path()));
    // Declared after the disk and so destroyed before it: the process leaves the small file system
    // before that is taken away, also when a check fails.
    const auto back = qScopeGuard([this] { QDir::setCurrent(m_dir->path()); });
    QByteArray previous = defaultRecord().repeated(4);
    previous[0] = 3;
    previous.replace(1, 3, "old");
    // Written while there is still room; only then is the disk filled.
    writeAll(ConfigFileName, previous);
    QVERIFY(disk.fill());

    m_signs[0].config.setAddress(0, QStringLiteral("new"));
    QCOMPARE(ioCode([&] { saveConfig(m_signs); }), int(IoDiskFull));
    QCOMPARE(readAll(ConfigFileName), previous);
    QCOMPARE(QDir().entryList(QDir::Files), QStringList{ConfigFileName});
#endif
}

// Where the file is written over, a disk without room lets the old bytes be
// overwritten but not the file grow.
void TestConfigFile::inPlaceSaveKeepsPreviousFile()
{
    m_signs[2].config.setAddress(1, QStringLiteral("new"));
    QByteArray old = defaultRecord().repeated(4);
    old[0] = 3;
    old.replace(1, 3, "old");
    // All shorter than 272, so each save has to make the file grow: from nothing, from within the
    // second record, and by a single byte.
    for (const int size : {0, 100, 271}) {
        writeAll(ConfigFileName, old.left(size));
        FullDiskFile f(QString::fromLatin1(ConfigFileName));
        QCOMPARE(ioCode([&] { saveConfigInPlace(m_signs, f); }), int(IoDiskFull));
        QCOMPARE(readAll(ConfigFileName), old.left(size));
    }

    // With room it is written whole and cut to 272 bytes.
    writeAll(ConfigFileName, old + QByteArray(28, 'x'));
    // The old file has 300 bytes, so the 272 new ones fit over it and even a disk without room can
    // take them.
    FullDiskFile f(QString::fromLatin1(ConfigFileName));
    QCOMPARE(ioCode([&] { saveConfigInPlace(m_signs, f); }), 0);
    QByteArray expected = defaultRecord().repeated(4);
    expected.replace(136 + 31, 4, "\x03new");
    QCOMPARE(readAll(ConfigFileName), expected);
}

// A shared folder with the sticky bit takes anyone's new file, but only the
// owner may replace a file; another user's file that we may write is then
// written in place, and stays its owner's.
void TestConfigFile::stickyFolderIsWrittenInPlace()
{
#ifndef Q_OS_UNIX
    QSKIP("a Unix folder's sticky bit");
#else
    // Only root can give a file away with chown().
    if (geteuid() != 0)
        QSKIP("needs root to give the file to another user");
    QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), 01777) == 0);
    // 276 bytes, so that writing in place also has to cut the file.
    const QByteArray old = defaultRecord().repeated(4) + "tail";
    writeAll(ConfigFileName, old);
    QVERIFY(::chown(ConfigFileName, 4242, 4242) == 0);
    QVERIFY(::chmod(ConfigFileName, 0666) == 0);

    m_signs[1].config.setAddress(0, QStringLiteral("10.0.0.9"));
    {
        Unprivileged nobody;
        QVERIFY(nobody.ok());
        QCOMPARE(ioCode([&] { saveConfig(m_signs); }), 0);
    }
    const QByteArray saved = readAll(ConfigFileName);
    QCOMPARE(saved.size(), 272);
    // Sign 1 begins at 68: the length 8 and eight characters. The literal is in two pieces because
    // a hex escape would otherwise take in the digits after it.
    QCOMPARE(saved.mid(68, 9), QByteArray("\x08"
                                          "10.0.0.9"));
    struct stat st;
    QVERIFY(::stat(ConfigFileName, &st) == 0);
    // A file put in its place would belong to whoever saved; the old owner shows that the same
    // file was written.
    QCOMPARE(st.st_uid, uid_t(4242));
    QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), QStringList{ConfigFileName});
#endif
}

// Nothing but a regular file is read, written or replaced, and looking at
// one never waits for another process.
void TestConfigFile::notARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("socket") << "socket";
    QTest::newRow("device") << "device";
}

// Puts a FIFO, a socket or a device under the configuration file's name, then checks that both
// loading and saving are refused and that the entry is still there with its type.
void TestConfigFile::notARegularFile()
{
#ifndef Q_OS_UNIX
    QSKIP("Unix file types");
#else
    QFETCH(QString, kind);
    const QByteArray name = ConfigFileName;
    mode_t type = 0;
    if (kind == u"fifo") {
        // Opening a FIFO normally waits until the other end is opened, which is what the rescue
        // below watches for.
        QVERIFY(::mkfifo(name.constData(), 0666) == 0);
        type = S_IFIFO;
    } else if (kind == u"socket") {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The bare name is enough because the folder is the current one; sun_path is a short array
        // that a long temporary path might not fit.
        std::strcpy(address.sun_path, name.constData());
        // bind() makes the socket's entry in the folder, and it stays after the descriptor is
        // closed. The result is checked only after that, so a failure leaves no descriptor open.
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
    const std::function<void()> steps[] = {[&] { loadConfig(m_signs); }, [&] { saveConfig(m_signs); }};
    for (const auto &step : steps) {
        // A new one for each step, so that a wait in the load is not put down to the save.
        testsupport::FifoRescue rescue(QString::fromLatin1(name));
        const int code = ioCode(step);
        // Asked before the error code, which says little if the step had to be freed from waiting.
        QVERIFY2(!rescue.stop(), "waited for the other end of the FIFO");
        QCOMPARE(code, int(IoAccessDenied));
    }
    QCOMPARE(m_signs[0].config.address(0), QStringLiteral("kept"));
    struct stat st;
    QVERIFY(::lstat(name.constData(), &st) == 0);
    QCOMPARE(st.st_mode & S_IFMT, type);
    // QDir lists FIFOs, sockets and devices only with QDir::System. The exact list also shows that
    // no temporary file was left behind.
    QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{ConfigFileName});
#endif
}

// The user who owns the working folder flips config5.sbc between a regular
// file and a link to another user's file while a save as root runs: that
// file never takes the records.
void TestConfigFile::saveThroughFlippedLink()
{
#ifndef Q_OS_UNIX
    QSKIP("another user's symbolic link");
#else
    const testsupport::VictimFile theirs;
    QVERIFY(theirs.isValid());
    const QString victim = theirs.path();
    const QString name = QString::fromLatin1(ConfigFileName);
    testsupport::LinkFlipper flipper(m_dir->path(), name, victim);
    if (!flipper.ok())
        QSKIP(qPrintable(flipper.why()));
    // Whether the link stands there at the wrong moment is chance, so the save is repeated many
    // times.
    for (int i = 0; i < 1000; ++i) {
        m_signs[0].config.setAddress(0, QStringLiteral("10.0.0.%1").arg(i % 250));
        try {
            saveConfig(m_signs);
        } catch (const EInOutError &) {
            // Refused while the link stood there.
        }
    }
    // Single saves may succeed or be refused; what counts is that the other user's file kept its
    // text through all of them.
    QCOMPARE(readAll(victim), QByteArray("theirs\n"));
#endif
}

QTEST_GUILESS_MAIN(TestConfigFile)
#include "tst_configfile.moc"
