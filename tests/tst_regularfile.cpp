// Opening a regular file: the system's own error reaches the user.

#include "model/errors.h"
#include "model/regularfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "tests/testsupport.h"

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

class TestRegularFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowsOpenErrors_data();
    void windowsOpenErrors();
    void wholeFileThroughFlippedLink();

private:
    QTemporaryDir *m_dir = nullptr;
    QString m_oldCwd;
};

void TestRegularFile::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

void TestRegularFile::cleanup()
{
    // The process steps out of the folder first: Windows does not remove a directory that is a
    // process's current one.
    QDir::setCurrent(m_oldCwd);
    delete m_dir;
    m_dir = nullptr;
}

// The system's own code reaches the user, taken as the open fails.
void TestRegularFile::windowsOpenErrors_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("heldOpen");
    QTest::addColumn<int>("code");
    QTest::newRow("missing file") << "missing.sbc" << false << 2;
    QTest::newRow("missing folder") << "no-such-folder/x.sbc" << false << 3;
    QTest::newRow("held by another program") << "held.sbc" << true << 32; // sharing violation
    QTest::newRow("the null device") << "NUL" << false << 5;
}

void TestRegularFile::windowsOpenErrors()
{
#ifndef Q_OS_WIN
    QSKIP("Windows error codes");
#else
    QFETCH(QString, name);
    QFETCH(bool, heldOpen);
    QFETCH(int, code);
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (heldOpen) {
        // Share mode 0 refuses other opens while this handle lives, hence the 32; CREATE_ALWAYS
        // makes the file, as the new folder has none.
        holder = CreateFileW(reinterpret_cast<const wchar_t *>(name.utf16()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        QVERIFY(holder != INVALID_HANDLE_VALUE);
    }
    // Closes the handle on each way out, a failed check included, so that cleanup can delete the
    // folder.
    const auto release = qScopeGuard([holder] {
        if (holder != INVALID_HANDLE_VALUE)
            CloseHandle(holder);
    });
    QFile file(name);
    try {
        openRegularFile(file, QIODevice::ReadWrite | QIODevice::ExistingOnly);
        QFAIL("opened");
    } catch (const EInOutError &e) {
        QCOMPARE(e.errorCode(), code);
    }
    QVERIFY(!file.isOpen());
#endif
}

// The user who owns the working folder swaps a link to another user's file
// in while a save as root runs: the save replaces the name itself, or is
// refused, and never writes what the link points at.
void TestRegularFile::wholeFileThroughFlippedLink()
{
#ifndef Q_OS_UNIX
    QSKIP("another user's symbolic link");
#else
    const testsupport::VictimFile theirs;
    QVERIFY(theirs.isValid());
    const QString victim = theirs.path();
    const QString name = QStringLiteral("saved.txt");
    testsupport::LinkFlipper flipper(m_dir->path(), name, victim);
    if (!flipper.ok())
        QSKIP(qPrintable(flipper.why()));
    for (int i = 0; i < 2000; ++i) {
        try {
            writeWholeFile(name, "1=Name " + QByteArray::number(i) + '\n');
        } catch (const EInOutError &) {
            // Refused while the link stood there: as it should be.
        }
    }
    QCOMPARE(testsupport::readAll(victim), QByteArray("theirs\n"));
#endif
}

QTEST_GUILESS_MAIN(TestRegularFile)
#include "tst_regularfile.moc"
