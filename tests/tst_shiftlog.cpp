// The shift log: the line's bytes, appending, and the file errors.

#include "model/errors.h"
#include "model/shiftentry.h"
#include "model/shiftlog.h"
#include "ui/filenameedit.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTest>

#include "tests/testsupport.h"

#include <optional>

#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

using testsupport::Unprivileged;

using testsupport::readAll;
using testsupport::WorkFolder;

const QDateTime At(QDate(2024, 3, 5), QTime(6, 0, 1));

// The number of files the process holds open, where the system tells.
int openFiles()
{
#ifdef Q_OS_LINUX
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
#else
    return 0;
#endif
}


} // namespace

class TestShiftLog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void workedExample();
    void appendsAfterTheLastByte();
    void failures_data();
    void failures();
    void lineGoesInWholeOrNotAtAll_data();
    void lineGoesInWholeOrNotAtAll();
    void symbolicLink_data();
    void symbolicLink();
    void shortDateFormat_data();
    void shortDateFormat();
    void timeFormatWithoutZone_data();
    void timeFormatWithoutZone();

private:
    void logSign(const QString &fileName, int b) const
    {
        ShiftEntry entry = m_entries[b];
        entry.sign = b;
        entry.at = At;
        ShiftLog::append(fileName, ShiftLog::line(entry));
    }

    std::unique_ptr<WorkFolder> m_floor;
    std::array<ShiftEntry, 4> m_entries;
};

void TestShiftLog::init()
{
    m_floor = std::make_unique<WorkFolder>();
    QVERIFY(m_floor->isValid());
    m_entries = {};
}

void TestShiftLog::cleanup()
{
    m_floor.reset();
}

// Short date dd.MM.yyyy and a 24-hour long time, as the locale set in main().
void TestShiftLog::workedExample()
{
    m_entries[1].elapsedSeconds = 27000;
    m_entries[1].downtimeSeconds = 3725;
    logSign(QStringLiteral("shift.csv"), 1);
    const QByteArray line = "2," + testsupport::logDateTime() + ",\"07:30:00\",\"01:02:05\"\r\n";
#ifndef Q_OS_WIN
    QCOMPARE(line.size(), 45);
#endif
    QCOMPARE(readAll(QStringLiteral("shift.csv")), line);
}

void TestShiftLog::appendsAfterTheLastByte()
{
    {
        QFile f(QStringLiteral("my log.csv"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x,y");
    }
    const QString name = m_floor->filePath(QStringLiteral("my log.csv"));
    m_entries[3].downtimeSeconds = 59;
    logSign(name, 3);
    logSign(name, 0);
    QCOMPARE(readAll(QStringLiteral("my log.csv")), "x,y4," + testsupport::logDateTime()
                                                        + ",\"00:00:00\",\"00:00:59\"\r\n"
                                                          "1,"
                                                        + testsupport::logDateTime()
                                                        + ",\"00:00:00\",\"00:00:00\"\r\n");
}

void TestShiftLog::failures_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("folder") << "logs" << false << 5 << "File access denied";
    QTest::newRow("read-only file") << "ro.csv" << true << 5 << "File access denied";
    QTest::newRow("no name") << "" << false << 105 << "I/O error 105";
    QTest::newRow("blank name") << "   " << false << 105 << "I/O error 105";
#ifdef Q_OS_WIN
    // Windows tells a missing folder (path not found, 3) from a missing file.
    QTest::newRow("missing folder") << "nodir/x.csv" << false << 3 << "Invalid file name - %s";
#else
    QTest::newRow("missing folder") << "nodir/x.csv" << false << 2 << "The specified file was not found";
#endif
#ifdef Q_OS_UNIX
    // Not a file: refused before anything waits on it or writes to it.
    QTest::newRow("FIFO") << "pipe.csv" << false << 5 << "File access denied";
    QTest::newRow("socket") << "socket.csv" << false << 5 << "File access denied";
    QTest::newRow("device") << "/dev/full" << false << 5 << "File access denied";
#endif
}

void TestShiftLog::failures()
{
    QFETCH(QString, text);
    QFETCH(bool, asNobody);
    QFETCH(int, code);
    QFETCH(QString, message);

    QVERIFY(QDir().mkdir(QStringLiteral("logs")));
    const QByteArray kept = "1,old\r\n";
    {
        QFile f(QStringLiteral("ro.csv"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kept);
    }
    QVERIFY(QFile::setPermissions(QStringLiteral("ro.csv"), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
#ifdef Q_OS_UNIX
    QVERIFY(::mkfifo("pipe.csv", 0666) == 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(sock >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "socket.csv");
    const bool bound = ::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(sock);
    QVERIFY(bound);
#endif
    // Nobody must reach the file to find it read-only.
    QVERIFY(QFile::setPermissions(m_floor->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                       | QFile::ReadOther | QFile::ExeOther));
    // The name as the window's file field gives it for that text.
    const QString name = FilenameEdit::fileNameOf(text);

    const int filesBefore = openFiles();
    int raised = 0;
    QString raisedMessage;
    {
        std::optional<Unprivileged> nobody;
        if (asNobody) {
            nobody.emplace();
            QVERIFY(nobody->ok());
        }
#ifdef Q_OS_UNIX
        testsupport::FifoRescue rescue(QStringLiteral("pipe.csv"));
#endif
        try {
            logSign(name, 0);
        } catch (const EInOutError &e) {
            raised = e.errorCode();
            raisedMessage = e.message();
        }
#ifdef Q_OS_UNIX
        QVERIFY2(!rescue.stop(), "waited for the other end of the FIFO");
#endif
    }
    QCOMPARE(raised, code);
    QCOMPARE(raisedMessage, message);
    QCOMPARE(openFiles(), filesBefore); // released on the way out
    QCOMPARE(readAll(QStringLiteral("ro.csv")), kept);
    QVERIFY(QDir(QStringLiteral("logs")).isEmpty());
    QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), QStringList{"ro.csv"});
}

// On a disk without room for all of it, a line is not left in part: the
// file keeps the bytes it had and the next line starts after them.
void TestShiftLog::lineGoesInWholeOrNotAtAll_data()
{
    QTest::addColumn<int>("room");
    QTest::newRow("20 bytes left") << 20;
    QTest::newRow("one byte short") << 44;
    QTest::newRow("none left") << 0;
}

void TestShiftLog::lineGoesInWholeOrNotAtAll()
{
#ifndef Q_OS_LINUX
    QSKIP("needs a tmpfs to fill");
#else
    QFETCH(int, room);
    testsupport::SmallDisk disk;
    if (!disk.isValid())
        QSKIP(qPrintable(disk.why()));
    const QString name = disk.filePath(QStringLiteral("shift.csv"));
    // Earlier lines up to the given room before the end of a page: only
    // that much can still go in.
    const QByteArray earlier = QByteArray("1,old\r\n").repeated(1000).left(disk.pageSize() - room);
    {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(earlier), earlier.size());
    }
    QVERIFY(disk.fill());

    int raised = 0;
    try {
        logSign(name, 0);
    } catch (const EInOutError &e) {
        raised = e.errorCode();
    }
    QCOMPARE(raised, int(IoDiskFull));
    QCOMPARE(readAll(name), earlier);

    QVERIFY(QFile::remove(disk.filePath(QStringLiteral(".filler"))));
    logSign(name, 0);
    QCOMPARE(readAll(name), earlier + "1," + testsupport::logDateTime() + ",\"00:00:00\",\"00:00:00\"\r\n");
#endif
}

// With the monitor running as root and its log in a folder another user may
// write, that user may replace the log by a link to any file root may
// write. A link is followed only when it is the user's own or root's, and
// so is every link after it.
void TestShiftLog::symbolicLink_data()
{
    QTest::addColumn<bool>("asNobody"); // the line goes in as uid 65534
    QTest::addColumn<int>("linkOwner"); // -1: the user the line goes in as
    QTest::addColumn<int>("viaOwner");  // a second link in between; -2: none
    QTest::addColumn<bool>("relative"); // the log's link names its target relatively
    QTest::addColumn<bool>("targetExists");
    QTest::addColumn<bool>("followed");
    QTest::newRow("own link") << false << -1 << -2 << false << true << true;
    QTest::newRow("own relative link") << false << -1 << -2 << true << true << true;
    QTest::newRow("own link to a missing file") << false << -1 << -2 << false << false << true;
    QTest::newRow("another user's link") << false << 65534 << -2 << false << true << false;
    QTest::newRow("another user's relative link") << false << 65534 << -2 << true << true << false;
    QTest::newRow("another user's link to a missing file") << false << 65534 << -2 << false << false << false;
    QTest::newRow("own link through another user's") << false << -1 << 65534 << false << true << false;
    QTest::newRow("own link through root's") << false << -1 << 0 << true << true << true;
    QTest::newRow("own link, as nobody") << true << -1 << -2 << false << true << true;
    QTest::newRow("root's link, as nobody") << true << 0 << -2 << false << true << true;
    QTest::newRow("another user's link, as nobody") << true << 4242 << -2 << false << true << false;
}

void TestShiftLog::symbolicLink()
{
#ifndef Q_OS_UNIX
    QSKIP("Unix links and owners");
#else
    QFETCH(bool, asNobody);
    QFETCH(int, linkOwner);
    QFETCH(int, viaOwner);
    QFETCH(bool, relative);
    QFETCH(bool, targetExists);
    QFETCH(bool, followed);
    if ((asNobody || linkOwner >= 0 || viaOwner >= 0) && geteuid() != 0)
        QSKIP("needs root to give a link to another user");
    const auto userOf = [&](int owner) { return uid_t(owner >= 0 ? owner : asNobody ? 65534 : int(geteuid())); };

    // The log's folder may be written by anyone, but is not sticky; the
    // target lies in a folder of its own, as /etc/passwd does.
    QVERIFY(::chmod(QFile::encodeName(m_floor->path()).constData(), 0777) == 0);
    QVERIFY(QDir().mkdir(QStringLiteral("etc")));
    const QString target = m_floor->filePath(QStringLiteral("etc/passwd"));
    const QByteArray kept = "root:x:0:0:root:/root:/bin/bash\n";
    if (targetExists) {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(kept), kept.size());
        f.close();
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0666) == 0);
    }
    QVERIFY(::chmod("etc", 0777) == 0);
    QString linkTo = relative ? QStringLiteral("etc/passwd") : target;
    if (viaOwner != -2) {
        QVERIFY(QFile::link(QStringLiteral("passwd"), QStringLiteral("etc/log")));
        QVERIFY(::lchown("etc/log", userOf(viaOwner), gid_t(-1)) == 0);
        linkTo = relative ? QStringLiteral("etc/log") : m_floor->filePath(QStringLiteral("etc/log"));
    }
    QVERIFY(QFile::link(linkTo, QStringLiteral("shift.csv")));
    QVERIFY(::lchown("shift.csv", userOf(linkOwner), gid_t(-1)) == 0);

    int raised = 0;
    QString raisedMessage;
    {
        std::optional<Unprivileged> nobody;
        if (asNobody) {
            nobody.emplace();
            QVERIFY(nobody->ok());
        }
        try {
            logSign(m_floor->filePath(QStringLiteral("shift.csv")), 0);
        } catch (const EInOutError &e) {
            raised = e.errorCode();
            raisedMessage = e.message();
        }
    }
    const QByteArray line = "1," + testsupport::logDateTime() + ",\"00:00:00\",\"00:00:00\"\r\n";
    const QByteArray before = targetExists ? kept : QByteArray();
    if (followed) {
        QCOMPARE(raised, 0);
        QCOMPARE(readAll(target), before + line);
    } else {
        QCOMPARE(raised, int(IoAccessDenied));
        QCOMPARE(raisedMessage, QStringLiteral("File access denied"));
        QCOMPARE(readAll(target), before);
        QCOMPARE(QFileInfo::exists(target), targetExists);
    }
    // The link itself stays as it was.
    QCOMPARE(QFileInfo(QStringLiteral("shift.csv")).symLinkTarget(), QFileInfo(linkTo).absoluteFilePath());
#endif
}

void TestShiftLog::shortDateFormat_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("date"); // 21 December 2026
#ifdef Q_OS_WIN
    // The user's own format, whatever it is, also with LANG=C (set in
    // main()), which makes Qt call the system locale C.
    QVERIFY2(QLocale::system().language() == QLocale::C, "LANG=C did not reach Qt");
    QTest::newRow("system") << QLocale::system()
                            << QLocale::system().toString(QDate(2026, 12, 21), QLocale::ShortFormat);
#else
    // A two-digit year gets four, as Windows writes these formats.
    QTest::newRow("de_DE") << QLocale(QStringLiteral("de_DE")) << "21.12.2026";
    QTest::newRow("en_US") << QLocale(QStringLiteral("en_US")) << "12/21/2026";
    QTest::newRow("th_TH") << QLocale(QStringLiteral("th_TH")) << "21/12/2026";
    QTest::newRow("ko_KR") << QLocale(QStringLiteral("ko_KR")) << "2026. 12. 21.";
    // Four digits already.
    QTest::newRow("ru_RU") << QLocale(QStringLiteral("ru_RU")) << "21.12.2026";
    QTest::newRow("en_GB") << QLocale(QStringLiteral("en_GB")) << "21/12/2026";
    QTest::newRow("ja_JP") << QLocale(QStringLiteral("ja_JP")) << "2026/12/21";
    QTest::newRow("fi_FI") << QLocale(QStringLiteral("fi_FI")) << "21.12.2026";
#endif
    // The C and POSIX locales have no regional format: ISO 8601.
    QTest::newRow("C") << QLocale::c() << "2026-12-21";
}

void TestShiftLog::shortDateFormat()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, date);
    QCOMPARE(locale.toString(QDate(2026, 12, 21), ShiftLog::shortDateFormat(locale)), date);
}

void TestShiftLog::timeFormatWithoutZone_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zone last") << "HH:mm:ss t"
                               << "HH:mm:ss";
    QTest::newRow("after AP") << "h:mm:ss AP t"
                              << "h:mm:ss AP";
    QTest::newRow("zone first") << "t HH:mm:ss"
                                << "HH:mm:ss";
    QTest::newRow("in brackets") << "H:mm:ss (t)"
                                 << "H:mm:ss";
    QTest::newRow("in square brackets") << "APh:mm:ss [t]"
                                        << "APh:mm:ss";
    QTest::newRow("long zone name") << "HH:mm:ss tttt"
                                    << "HH:mm:ss";
    QTest::newRow("quoted t kept") << "'Klo' HH.mm 'at' t"
                                   << "'Klo' HH.mm 'at'";
    QTest::newRow("no zone") << "HH:mm:ss"
                             << "HH:mm:ss";
}

void TestShiftLog::timeFormatWithoutZone()
{
    QFETCH(QString, format);
    QFETCH(QString, expected);
    QCOMPARE(ShiftLog::timeFormatWithoutZone(format), expected);
}

int main(int argc, char *argv[])
{
    // Qt reads the regional formats from the environment at start-up. On
    // Windows they come from the regional settings, whatever these say.
#ifdef Q_OS_WIN
    qputenv("LANG", "C");
    qputenv("LC_ALL", "C");
#else
    qputenv("LC_ALL", "ru_RU.UTF-8");
#endif
    QCoreApplication app(argc, argv);
    TestShiftLog t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_shiftlog.moc"
