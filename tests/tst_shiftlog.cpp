// The shift log: the line's bytes, appending, and the file errors.

#include "model/globs_u.h"
#include "model/shiftlog.h"
#include "ui/filenameedit.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>

#include "tests/testsupport.h"

#include <optional>

#ifdef Q_OS_UNIX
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
    void timeFormatWithoutZone_data();
    void timeFormatWithoutZone();

private:
    void logSign(const QString &fileName, int b) const
    {
        ShiftLog::append(fileName, ShiftLog::line(b, m_signs[b], At));
    }

    std::unique_ptr<WorkFolder> m_floor;
    std::array<TSBObject, 4> m_signs;
};

void TestShiftLog::init()
{
    m_floor = std::make_unique<WorkFolder>();
    QVERIFY(m_floor->isValid());
    m_signs = {};
}

void TestShiftLog::cleanup()
{
    m_floor.reset();
}

// Short date dd.MM.yyyy and a 24-hour long time, as the locale set in main().
void TestShiftLog::workedExample()
{
    m_signs[1].D[0].Seconds = 27000;
    m_signs[1].D[1].Seconds = 3725;
    logSign(QStringLiteral("shift.csv"), 1);
    const QByteArray line = "2,05.03.2024,06:00:01,\"07:30:00\",\"01:02:05\"\r\n";
    QCOMPARE(line.size(), 45);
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
    m_signs[3].D[1].Seconds = 59;
    logSign(name, 3);
    logSign(name, 0);
    QCOMPARE(readAll(QStringLiteral("my log.csv")),
             QByteArray("x,y4,05.03.2024,06:00:01,\"00:00:00\",\"00:00:59\"\r\n"
                        "1,05.03.2024,06:00:01,\"00:00:00\",\"00:00:00\"\r\n"));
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
    QTest::newRow("missing folder") << "nodir/x.csv" << false << 2
                                    << "The specified file was not found";
#ifdef Q_OS_LINUX
    QTest::newRow("write fails") << "/dev/full" << false << 101 << "Disk full";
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
    QVERIFY(QFile::setPermissions(QStringLiteral("ro.csv"),
                                  QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // Nobody must reach the file to find it read-only.
    QVERIFY(QFile::setPermissions(m_floor->path(), QFile::ReadOwner | QFile::WriteOwner
                                      | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    // The name as the window's file field gives it for that text.
    const QString name = FilenameEdit::fileNameOf(text);

    const int filesBefore = openFiles();
    int raised = 0;
    QString raisedMessage;
    {
#ifdef Q_OS_UNIX
        std::optional<Unprivileged> nobody;
        if (asNobody) {
            nobody.emplace();
            QVERIFY(nobody->ok());
        }
#else
        Q_UNUSED(asNobody)
#endif
        try {
            logSign(name, 0);
        } catch (const EInOutError &e) {
            raised = e.errorCode();
            raisedMessage = e.message();
        }
    }
    QCOMPARE(raised, code);
    QCOMPARE(raisedMessage, message);
    QCOMPARE(openFiles(), filesBefore); // released on the way out
    QCOMPARE(readAll(QStringLiteral("ro.csv")), kept);
    QVERIFY(QDir(QStringLiteral("logs")).isEmpty());
}

void TestShiftLog::timeFormatWithoutZone_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zone last") << "HH:mm:ss t" << "HH:mm:ss";
    QTest::newRow("after AP") << "h:mm:ss AP t" << "h:mm:ss AP";
    QTest::newRow("zone first") << "t HH:mm:ss" << "HH:mm:ss";
    QTest::newRow("in brackets") << "H:mm:ss (t)" << "H:mm:ss";
    QTest::newRow("in square brackets") << "APh:mm:ss [t]" << "APh:mm:ss";
    QTest::newRow("long zone name") << "HH:mm:ss tttt" << "HH:mm:ss";
    QTest::newRow("quoted t kept") << "'Klo' HH.mm 'at' t" << "'Klo' HH.mm 'at'";
    QTest::newRow("no zone") << "HH:mm:ss" << "HH:mm:ss";
}

void TestShiftLog::timeFormatWithoutZone()
{
    QFETCH(QString, format);
    QFETCH(QString, expected);
    QCOMPARE(ShiftLog::timeFormatWithoutZone(format), expected);
}

int main(int argc, char *argv[])
{
    // Qt reads the regional formats from the environment at start-up.
    qputenv("LC_ALL", "ru_RU.UTF-8");
    QCoreApplication app(argc, argv);
    TestShiftLog t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_shiftlog.moc"
