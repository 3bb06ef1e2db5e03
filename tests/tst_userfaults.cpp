// What a user can do to the program's files while it runs: the shift log
// made read-only, deleted or replaced by a folder between two events, the
// configuration file changed while its dialog is open, the working folder
// removed, and a full disk. Each time the error is reported and nothing
// written before is lost.

#include "app/application.h"
#include "link/linksupervisor.h"
#include "model/signtable.h"
#include "model/configfile.h"
#include "ui/filenameedit.h"
#include "ui/mainwindow.h"
#include "app/monitor.h"
#include "ui/signconfigdialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

#include "tests/testsupport.h"
#include <QTimer>
#include <QtEndian>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

using testsupport::FailingSaveFile;

const QString LogName = QStringLiteral("shift.csv");

using testsupport::readAll;
using testsupport::TestFloor;
using testsupport::writeAll;

// The line of sign 1's k-th event (k < 10): its Elapsed time is k seconds.
// Date and time as the locale set in main() writes them.
QByteArray logLine(int k)
{
    return "1," + testsupport::logDateTime() + ",\"00:00:0" + QByteArray::number(k) + "\",\"00:00:00\"\r\n";
}

// The lines of the given events, in order: "13" is events 1 and 3.
QByteArray logLines(const QString &events)
{
    QByteArray out;
    for (const QChar c : events)
        out += logLine(c.digitValue());
    return out;
}

QByteArray record(const QByteArray &address0, const QByteArray &address1, const std::array<quint16, 3> &minutes)
{
    QByteArray r(SignConfig::RecordSize, '\0');
    r[0] = char(address0.size());
    r.replace(1, address0.size(), address0);
    r[31] = char(address1.size());
    r.replace(32, address1.size(), address1);
    for (int n = 0; n < 3; ++n)
        qToLittleEndian(minutes[n], r.data() + 62 + 2 * n);
    return r;
}

const QByteArray Unset = record({}, {}, {1440, 1440, 1440});

// The configuration in place before the dialog opens.
QByteArray previousConfig()
{
    return record("10.0.0.5", {}, {600, 1440, 1440}) + Unset + record("old.host.example", "10.0.0.7", {360, 840, 1320})
         + Unset;
}

// What the dialog enters for sign 3: a new Elapsed address and first start.
const QString NewAddress = QStringLiteral("10.1.1.9");
const QString NewStart = QStringLiteral("07:15");
const quint16 NewStartMinutes = 7 * 60 + 15;

// The significant fields of a configuration file, one line per sign, so
// that bytes after an address's text do not count.
QStringList describe(const QByteArray &file)
{
    QStringList out;
    for (int s = 0; s * SignConfig::RecordSize < file.size(); ++s) {
        const QByteArray r = file.mid(s * SignConfig::RecordSize, SignConfig::RecordSize);
        if (r.size() < SignConfig::RecordSize) {
            out << QStringLiteral("short record");
            break;
        }
        QStringList minutes;
        for (int n = 0; n < 3; ++n)
            minutes << QString::number(qFromLittleEndian<quint16>(r.constData() + 62 + 2 * n));
        out << QString::fromLatin1(r.mid(1, quint8(r[0]))) + u'|' + QString::fromLatin1(r.mid(32, quint8(r[31]))) + u'|'
                   + minutes.join(u',');
    }
    return out;
}

QStringList describeTable(const SignTable &signs)
{
    QStringList out;
    for (const Sign &sign : signs)
        out << describe(sign.config.toRecord());
    return out;
}

QStringList newConfig()
{
    QStringList expected = describe(previousConfig());
    expected[2] = NewAddress + QStringLiteral("|10.0.0.7|%1,840,1320").arg(NewStartMinutes);
    return expected;
}


} // namespace

class TestUserFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void logChangedBetweenEvents_data();
    void logChangedBetweenEvents();
    void configChangedWhileDialogOpen_data();
    void configChangedWhileDialogOpen();
    void configSaveOnFullDisk();
    void workingFolderRemoved();

private:
    void newForm();
    template<typename T = QWidget>
    T *control(const char *name) const
    {
        return testsupport::control<T>(m_form, QLatin1String(name));
    }
    // Sign 1's "Reset Now" with its Elapsed time at k seconds; true when
    // both its resets were requested.
    bool resetEvent(int k);
    // Sign 3's "Configure...": fault runs while the dialog is open, then the
    // new values are entered and confirmed.
    void configureSign3(const std::function<void()> &fault);

    std::unique_ptr<TestFloor> m_floor;
    bool m_dropped = false;
    std::unique_ptr<Monitor> m_monitor;
    MainWindow *m_form = nullptr;
};

void TestUserFaults::init()
{
    m_floor = std::make_unique<TestFloor>();
    QVERIFY(m_floor->isValid());
#ifdef Q_OS_UNIX
    // Permissions do not bind root: the test runs as nobody, the owner of
    // the working folder and of every file the program makes there, so
    // that it can change them as the user would.
    if (geteuid() == 0) {
        QVERIFY(chown(QFile::encodeName(m_floor->path()).constData(), 65534, 65534) == 0);
        m_dropped = seteuid(65534) == 0;
        QVERIFY(m_dropped);
    }
#endif
}

void TestUserFaults::cleanup()
{
#ifdef Q_OS_UNIX
    if (m_dropped)
        (void)seteuid(0);
    m_dropped = false;
#endif
    m_form = nullptr;
    m_monitor.reset();
    m_floor.reset();
}

void TestUserFaults::newForm()
{
    m_monitor = std::make_unique<Monitor>(m_floor->signs);
    m_monitor->setClock([] { return QDateTime(QDate(2024, 3, 5), QTime(6, 0, 1)); });
    m_form = &m_monitor->window();
    control<QTimer>("tickTimer")->stop(); // only the test acts
    control<FilenameEdit>("csvFileEdit")->setText(LogName);
}

bool TestUserFaults::resetEvent(int k)
{
    LinkSupervisor &links = m_monitor->supervisor();
    links.takeReset(0, 0);
    links.takeReset(0, 1);
    links.storeReading(0, 0, k);
    control<QPushButton>("Button1")->click();
    // The line written, or not, and the resets asked for, or not.
    if (!QTest::qWaitFor([this] { return m_monitor->settled(); }, 10000))
        return false;
    const SignSnapshot sign = links.snapshot().signs[0];
    return sign[0].resetOwed && sign[1].resetOwed;
}

void TestUserFaults::configureSign3(const std::function<void()> &fault)
{
    bool entered = false;
    SignConfigDialog &dialog = m_form->configDialog();
    QTimer::singleShot(0, this, [&] {
        fault();
        dialog.findChild<QLineEdit *>(QStringLiteral("elapsedAddressEdit"))->setText(NewAddress);
        dialog.findChild<QLineEdit *>(QStringLiteral("startEdit1"))->setText(NewStart);
        dialog.findChild<QPushButton *>(QStringLiteral("okButton"))->click();
        entered = !dialog.isVisible();
        if (!entered)
            dialog.reject(); // never leave the test in the modal loop
    });
    control<QPushButton>("Button6")->click();
    QVERIFY(entered);
}

// ---------------------------------------------------------------- shift log

void TestUserFaults::logChangedBetweenEvents_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("report");     // of the second event; empty: none
    QTest::addColumn<QString>("afterFault"); // events in the log after it
    QTest::addColumn<QString>("afterUndo");  // after a third event, the fault undone

    QTest::newRow("made read-only") << "read-only"
                                    << "File access denied."
                                    << "1"
                                    << "13";
    QTest::newRow("deleted") << "deleted"
                             << ""
                             << "2"
                             << "23";
    QTest::newRow("replaced by a folder") << "folder"
                                          << "File access denied."
                                          << ""
                                          << "3";
#ifdef Q_OS_LINUX
    // A log on a full disk with room for part of a line.
    QTest::newRow("disk full") << "disk full"
                               << "Disk full."
                               << "1"
                               << "13";
#endif
}

void TestUserFaults::logChangedBetweenEvents()
{
    QFETCH(QString, fault);
    QFETCH(QString, report);
    QFETCH(QString, afterFault);
    QFETCH(QString, afterUndo);

    newForm();
    m_monitor->supervisor().connectDevices(); // nothing configured: no worker
    QVERIFY(resetEvent(1));
    QCOMPARE(readAll(LogName), logLine(1));

    auto *field = control<FilenameEdit>("csvFileEdit");
#ifdef Q_OS_LINUX
    std::optional<testsupport::SmallDisk> disk;
    QByteArray onDisk;
#endif
    if (fault == u"read-only") {
        QVERIFY(QFile::setPermissions(LogName, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    } else if (fault == u"deleted") {
        QVERIFY(QFile::remove(LogName));
    } else if (fault == u"folder") {
        QVERIFY(QFile::remove(LogName));
        QVERIFY(QDir().mkdir(LogName));
    } else {
#ifdef Q_OS_LINUX
        disk.emplace();
        if (!disk->isValid())
            QSKIP(qPrintable(disk->why()));
        // The earlier lines end 20 bytes before the end of a page.
        onDisk = logLine(0).repeated(200).left(disk->pageSize() - 20);
        writeAll(disk->filePath(LogName), onDisk);
        QVERIFY(disk->fill());
        field->setText(disk->filePath(LogName));
#endif
    }

    const bool reset = resetEvent(2);
    QCOMPARE(m_floor->reports, report.isEmpty() ? QStringList() : QStringList{report});
    QCOMPARE(reset, report.isEmpty()); // a line not written requests no resets
    if (fault == u"folder") {
        QVERIFY(QFileInfo(LogName).isDir());
        QVERIFY(QDir(LogName).isEmpty());
    } else {
        QCOMPARE(readAll(LogName), logLines(afterFault));
    }
#ifdef Q_OS_LINUX
    if (disk)
        QCOMPARE(readAll(disk->filePath(LogName)), onDisk); // no part of the line
#endif

    if (fault == u"read-only")
        QVERIFY(
            QFile::setPermissions(LogName, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    else if (fault == u"folder")
        QVERIFY(QDir().rmdir(LogName));
    else if (fault == u"disk full")
        field->setText(LogName);
    m_floor->reports.clear();
    QVERIFY(resetEvent(3));
    QCOMPARE(m_floor->reports, QStringList());
    QCOMPARE(readAll(LogName), logLines(afterUndo));
}

// ---------------------------------------------------------------- config5.sbc

void TestUserFaults::configChangedWhileDialogOpen_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("report"); // empty: none
    QTest::addColumn<QString>("after");  // "previous", "new" or "folder"

    QTest::newRow("made read-only") << "read-only"
                                    << "File access denied."
                                    << "previous";
    QTest::newRow("deleted") << "deleted"
                             << ""
                             << "new";
    QTest::newRow("replaced by a folder") << "folder"
                                          << "File access denied."
                                          << "folder";
}

void TestUserFaults::configChangedWhileDialogOpen()
{
    QFETCH(QString, fault);
    QFETCH(QString, report);
    QFETCH(QString, after);

    const QString name = QString::fromLatin1(ConfigFileName);
    writeAll(name, previousConfig());
    newForm();
    QCOMPARE(describeTable(m_floor->signs), describe(previousConfig()));

    configureSign3([&] {
        if (fault == u"read-only") {
            QVERIFY(QFile::setPermissions(name, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        } else {
            QVERIFY(QFile::remove(name));
            if (fault == u"folder")
                QVERIFY(QDir().mkdir(name));
        }
    });

    QCOMPARE(m_floor->reports, report.isEmpty() ? QStringList() : QStringList{report});
    QCOMPARE(describeTable(m_floor->signs), newConfig()); // in effect whether saved or not
    if (after == u"folder") {
        QVERIFY(QFileInfo(name).isDir());
        QVERIFY(QDir(name).isEmpty());
        QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), QStringList());
        return;
    }
    const QByteArray saved = readAll(name);
    if (after == u"previous") {
        QCOMPARE(saved, previousConfig());
    } else {
        QCOMPARE(saved.size(), 272); // written whole
        QCOMPARE(describe(saved), newConfig());
    }
    QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), QStringList{name}); // no leftovers
}

void TestUserFaults::configSaveOnFullDisk()
{
    const QString name = QString::fromLatin1(ConfigFileName);
    writeAll(name, previousConfig());
    newForm();
    // As the dialog leaves them: in the table, about to be saved.
    m_floor->signs[2].config.setAddress(0, NewAddress);
    m_floor->signs[2].config.startMinutes[0] = NewStartMinutes;

    // Full before the first byte, at a record's end, and one byte short.
    for (const qint64 budget : {qint64(0), qint64(68), qint64(271)}) {
        m_floor->reports.clear();
        FailingSaveFile file(name, budget);
        ErrorReport::guard([&] { saveConfigTo(m_floor->signs, file); });
        QCOMPARE(m_floor->reports, QStringList{"Disk full."});
        QCOMPARE(readAll(name), previousConfig());
        QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), QStringList{name});
        QCOMPARE(describeTable(m_floor->signs), newConfig());
    }

    // With room again the next save writes the values.
    m_floor->reports.clear();
    ErrorReport::guard([this] { saveConfig(m_floor->signs); });
    QCOMPARE(m_floor->reports, QStringList());
    QCOMPARE(describe(readAll(name)), newConfig());
}

// ---------------------------------------------------------------- working folder

void TestUserFaults::workingFolderRemoved()
{
#ifdef Q_OS_WIN
    QSKIP("Windows does not remove a process's current folder");
#else
    newForm();
    QVERIFY(QFile::exists(QString::fromLatin1(ConfigFileName)));
    QVERIFY(QDir(m_floor->path()).removeRecursively());
    QVERIFY(!QFileInfo::exists(m_floor->path()));

    // Relative names lead nowhere now; each failure is reported and the
    // program goes on.
    const QString notFound = QStringLiteral("The specified file was not found.");
    configureSign3([] {});
    QCOMPARE(m_floor->reports, QStringList{notFound});
    QCOMPARE(m_floor->signs[2].config.address(0), NewAddress);
    QCOMPARE(m_floor->signs[2].config.startMinutes[0], NewStartMinutes);

    m_floor->reports.clear();
    m_monitor->supervisor().connectDevices(); // nothing configured: no worker
    QVERIFY(!resetEvent(1));
    QCOMPARE(m_floor->reports, QStringList{notFound});
    QVERIFY(!QFileInfo::exists(m_floor->path())); // nothing written anywhere else
#endif
}

int main(int argc, char *argv[])
{
    // Qt reads the regional formats from the environment at start-up.
    qputenv("LC_ALL", "ru_RU.UTF-8");
    // The window saves its state when destroyed; keep it out of the user's.
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
    PilvoApplication app(argc, argv);
    TestUserFaults t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_userfaults.moc"
