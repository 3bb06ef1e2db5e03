// The working folder's lock: whether another copy runs there is told by the
// system's lock on the file, not by the pid the file names, and the warning
// says who holds the folder.

#include "app/application.h"
#include "app/folderlock.h"
#include "ui/mainwindow.h"
#include "app/monitor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <iostream>
#include <string>

#include "tests/childprocess.h"
#include "tests/testsupport.h"

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString HoldArgument = QStringLiteral("--hold-qlockfile");
const QString Warning = QStringLiteral("Another copy of Pilvo uses this folder: shift starts would be "
                                       "logged and reset twice.");

QString lockPath(const testsupport::WorkFolder &folder)
{
    return folder.filePath(QStringLiteral("config5.sbc.lock"));
}

// A lock file as QLockFile writes it, naming pid and program on this host
// in this boot; no process holds a lock on it.
bool writeLockFile(const QString &path, qint64 pid, const QString &program)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text = QByteArray::number(pid) + '\n' + program.toUtf8() + '\n'
                          + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n'
                          + QSysInfo::bootUniqueId() + '\n';
    return f.write(text) == text.size();
}

// The program a pid runs, as QLockFile tells whether it is the one named.
QString programOf(qint64 pid)
{
    if (pid == QCoreApplication::applicationPid()) {
        const QFileInfo self(QCoreApplication::applicationFilePath());
#ifdef Q_OS_WIN
        return self.completeBaseName();
#else
        return self.fileName();
#endif
    }
    return QFileInfo(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget()).fileName();
}

QStringList messages(const MainWindow &form)
{
    QStringList lines;
    const auto *list = form.findChild<QListWidget *>(QStringLiteral("messageList"));
    for (int i = 0; list && i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}

bool lockWorkingFolder(MainWindow &form)
{
    return static_cast<PilvoApplication *>(qApp)->lockWorkingFolder(form);
}

// Who runs this suite, as a warning names them.
QString thisUser()
{
#ifdef Q_OS_WIN
    return qEnvironmentVariable("USERNAME");
#else
    const passwd *entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(geteuid());
#endif
}

#ifdef Q_OS_UNIX
// Runs a step as a user who is neither root nor the owner of the files made
// for the test.
class AnotherUser
{
public:
    static constexpr uid_t Uid = 65533;
    AnotherUser() : m_switched(geteuid() == 0 && seteuid(Uid) == 0) {}
    ~AnotherUser()
    {
        if (m_switched)
            (void)seteuid(0);
    }
    AnotherUser(const AnotherUser &) = delete;
    AnotherUser &operator=(const AnotherUser &) = delete;
    bool ok() const { return m_switched; }

private:
    bool m_switched;
};
#endif

} // namespace

class TestFolderLock : public QObject
{
    Q_OBJECT

private slots:
    void staleFileNamingLivePid_data();
    void staleFileNamingLivePid();
    void runningCopyIsNamed_data();
    void runningCopyIsNamed();
    void otherUsersStaleFile();
    void linkIsNotFollowed();
    void holderIsOneLine_data();
    void holderIsOneLine();
};

void TestFolderLock::staleFileNamingLivePid_data()
{
    QTest::addColumn<qint64>("pid");
    // A copy in a container of its own finds its own pid in the file that
    // the copy before it left, killed: both were the container's first.
    QTest::newRow("this process's own") << QCoreApplication::applicationPid();
#ifdef Q_OS_LINUX
    QTest::newRow("pid 1") << qint64(1);
#endif
}

// A lock file that names a running process of the same program is stale all
// the same when nobody holds a lock on it: it is taken over, silently.
void TestFolderLock::staleFileNamingLivePid()
{
    QFETCH(qint64, pid);
    testsupport::TestFloor floor;
    QVERIFY(floor.isValid());
    const QString path = lockPath(floor);
    QVERIFY(writeLockFile(path, pid, programOf(pid)));

    SignTable signs{};
    Monitor monitor(signs);
    MainWindow &form = monitor.window();
    QVERIFY(lockWorkingFolder(form));
    QCOMPARE(messages(form), QStringList());
    // Now this process's, and held.
    qint64 holder = 0;
    QString host;
    QString program;
    QVERIFY(QLockFile(path).getLockInfo(&holder, &host, &program));
    QCOMPARE(holder, QCoreApplication::applicationPid());
    FolderLock again(path);
    QCOMPARE(again.outcome(), FolderLock::Outcome::HeldElsewhere);
    QCOMPARE(again.holder().user, thisUser());
    QCOMPARE(again.holder().host, QSysInfo::machineHostName());
    QVERIFY(floor.reports.isEmpty());
}

void TestFolderLock::runningCopyIsNamed_data()
{
    QTest::addColumn<bool>("older");
    QTest::newRow("a copy of this version") << false;
    // It named no user; the file's owner tells, where the system says.
    QTest::newRow("an older copy, through QLockFile") << true;
}

// A copy that runs holds the folder: the next one says so, and who. Once
// it has ended, its file is gone and the folder is free.
void TestFolderLock::runningCopyIsNamed()
{
    QFETCH(bool, older);
    testsupport::TestFloor floor;
    QVERIFY(floor.isValid());
    const QString path = lockPath(floor);

    QProcess other;
    childprocess::Reaper stop(other);
    other.setWorkingDirectory(floor.path());
    other.setProcessEnvironment(childprocess::environment(floor.filePath("other-settings")));
    if (older)
        other.start(QCoreApplication::applicationFilePath(), {HoldArgument, path});
    else
        other.start(QStringLiteral(PILVO_BIN), {});
    QVERIFY(other.waitForStarted());
    // Its pid is in the file once it holds the lock.
    qint64 pid = 0;
    QString host;
    QString program;
    QTRY_VERIFY_WITH_TIMEOUT(QLockFile(path).getLockInfo(&pid, &host, &program) && pid == other.processId(), 20000);

    SignTable signs{};
    Monitor monitor(signs);
    MainWindow &form = monitor.window();
    QVERIFY(!lockWorkingFolder(form));
#ifdef Q_OS_WIN
    const QString user = older ? QStringLiteral("unknown user") : thisUser();
#else
    const QString user = thisUser();
#endif
    // QLockFile names the host in its own way on Windows (the computer name).
    const QString named = older ? host : QSysInfo::machineHostName();
    QCOMPARE(messages(form), QStringList{Warning + QStringLiteral(" (%1 on %2)").arg(user, named)});

#ifdef Q_OS_WIN
    // A close would save the window's state into the user's own registry
    // key, which no setting moves for a child: it is ended instead, which
    // leaves its file.
    other.kill();
    QVERIFY(other.waitForFinished(20000));
#else
    if (older)
        other.closeWriteChannel();
    else
        other.terminate();
    QVERIFY(other.waitForFinished(20000));
    QCOMPARE(other.exitCode(), 0);
    QVERIFY(!QFile::exists(path));
#endif
    SignTable nextSigns{};
    Monitor nextMonitor(nextSigns);
    MainWindow &next = nextMonitor.window();
    QVERIFY(lockWorkingFolder(next));
    QCOMPARE(messages(next), QStringList());
    QVERIFY(floor.reports.isEmpty());
}

// Another user's copy was killed in a shared folder with the sticky bit:
// its file can be neither written nor removed by this user. Nobody holds a
// lock on it, so it does not count.
void TestFolderLock::otherUsersStaleFile()
{
#ifndef Q_OS_UNIX
    QSKIP("users and the sticky bit");
#else
    if (geteuid() != 0)
        QSKIP("needs root, to make another user's file");
    testsupport::TestFloor floor;
    QVERIFY(floor.isValid());
    QVERIFY(::chmod(QFile::encodeName(floor.path()).constData(), 01777) == 0);
    const QString path = lockPath(floor);
    QVERIFY(writeLockFile(path, 2147483646, QStringLiteral("pilvo"))); // no such process
    QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    const QByteArray before = testsupport::readAll(path);

    SignTable signs{};
    Monitor monitor(signs);
    MainWindow &form = monitor.window();
    bool alone = false;
    {
        AnotherUser user;
        QVERIFY(user.ok());
        QFile probe(path);
        QVERIFY(!probe.open(QIODevice::ReadWrite));
        alone = lockWorkingFolder(form);
    }
    QVERIFY(alone);
    QCOMPARE(messages(form), QStringList());
    // Held now, though it still names the other user's copy.
    FolderLock again(path);
    QCOMPARE(again.outcome(), FolderLock::Outcome::HeldElsewhere);
    QCOMPARE(testsupport::readAll(path), before);
    QVERIFY(floor.reports.isEmpty());
#endif
}

// In a shared folder the lock file's name may be a link to someone's file:
// it is not followed, and nothing is written there.
void TestFolderLock::linkIsNotFollowed()
{
#ifndef Q_OS_UNIX
    QSKIP("links that anyone may make");
#else
    testsupport::TestFloor floor;
    QVERIFY(floor.isValid());
    const QString target = floor.filePath("someone's file");
    {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    QVERIFY(QFile::link(target, lockPath(floor)));

    SignTable signs{};
    Monitor monitor(signs);
    MainWindow &form = monitor.window();
    QVERIFY(lockWorkingFolder(form));
    QCOMPARE(messages(form), QStringList());
    QCOMPARE(testsupport::readAll(target), QByteArray("keep"));
    QVERIFY(QFileInfo(lockPath(floor)).isSymLink());
#endif
}

// The lock file is anyone's text: the holder it names shows as one line,
// never as a line of its own in the message list, nor reordered.
void TestFolderLock::holderIsOneLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("shown");
    const auto file = [](const QByteArray &host, const QByteArray &user) {
        return "4242\npilvo\n" + host + "\nmachine\nboot\n" + user + '\n';
    };
    QTest::newRow("plain") << file("floor-pc", "anna") << "(anna on floor-pc)";
    QTest::newRow("line separator") << file("pc\u2028Reset Event for SB#0", "anna")
                                    << "(anna on pcReset Event for SB#0)";
    QTest::newRow("paragraph separator") << file("pc", "an\u2029na") << "(anna on pc)";
    QTest::newRow("bidi override and isolate") << file("\u202Epc\u202C", "\u2067anna\u2069") << "(anna on pc)";
    QTest::newRow("controls") << file("p\x01"
                                      "c",
                                      "an\tna\r")
                              << "(anna on pc)";
    QTest::newRow("only breakers") << file("\u2028", "\u202E") << "(unknown user)";
}

void TestFolderLock::holderIsOneLine()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, shown);
    QCOMPARE(FolderLock::holderOf(text, QString()).text(), shown);
}

// The child: holds a QLockFile at the path given, as copies before this
// version did, until its standard input closes.
static int holdQLockFile(const char *path)
{
    QLockFile lock(QFile::decodeName(path));
    if (!lock.tryLock())
        return 1;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

int main(int argc, char *argv[])
{
    if (argc == 3 && HoldArgument == QLatin1String(argv[1]))
        return holdQLockFile(argv[2]);
    // The window saves its state when destroyed; keep it out of the user's.
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
    PilvoApplication app(argc, argv);
    TestFolderLock t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_folderlock.moc"
