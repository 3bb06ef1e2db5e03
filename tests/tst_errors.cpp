// The file error table and the system errors it is made from.

#include "model/errors.h"

#include <QTest>

#include <cerrno>

// Checks the texts EInOutError gives for known and unknown codes, then sends errno values through
// two routes that must agree: fromSystemError with the value as argument, and raiseLast with the
// value in errno. systemErrors_data supplies the rows and QTest runs systemErrors once for each.
class TestErrors : public QObject
{
    Q_OBJECT

private slots:
    void errorMessages();
    void systemErrors_data();
    void systemErrors();
};

void TestErrors::errorMessages()
{
    QCOMPARE(EInOutError(2).message(), QStringLiteral("The specified file was not found"));
    // The placeholder stays in the text, as no file name is given along with the code.
    QCOMPARE(EInOutError(3).message(), QStringLiteral("Invalid file name - %s"));
    QCOMPARE(EInOutError(4).message(), QStringLiteral("Too many open files"));
    QCOMPARE(EInOutError(5).message(), QStringLiteral("File access denied"));
    QCOMPARE(EInOutError(100).message(), QStringLiteral("Read beyond end of file"));
    QCOMPARE(EInOutError(101).message(), QStringLiteral("Disk full"));
    QCOMPARE(EInOutError(106).message(), QStringLiteral("Invalid numeric input"));
    // 32 has no text of its own, so the message falls back to the bare number.
    QCOMPARE(EInOutError(32).message(), QStringLiteral("I/O error 32"));
}

// errno values; on Windows the system's codes are the table's own.
void TestErrors::systemErrors_data()
{
    QTest::addColumn<int>("systemError");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("ENOENT") << ENOENT << 2 << "The specified file was not found";
    QTest::newRow("ENOTDIR") << ENOTDIR << 2 << "The specified file was not found";
    QTest::newRow("EMFILE") << EMFILE << 4 << "Too many open files";
    QTest::newRow("EACCES") << EACCES << 5 << "File access denied";
    QTest::newRow("EROFS") << EROFS << 5 << "File access denied";
    QTest::newRow("EISDIR") << EISDIR << 5 << "File access denied";
    QTest::newRow("ENOSPC") << ENOSPC << 101 << "Disk full";
    // Numbers that happen to be codes of the table keep their own meaning.
    QTest::newRow("EIO") << EIO << EIO << QStringLiteral("I/O error %1").arg(EIO);
    // On Linux EINTR is 4, yet "I/O error 4" is expected where EInOutError(4) says "Too many open
    // files". The message therefore cannot be found from errorCode() alone.
    QTest::newRow("EINTR") << EINTR << EINTR << QStringLiteral("I/O error %1").arg(EINTR);
    QTest::newRow("ESRCH") << ESRCH << ESRCH << QStringLiteral("I/O error %1").arg(ESRCH);
    QTest::newRow("ENETDOWN") << ENETDOWN << ENETDOWN << QStringLiteral("I/O error %1").arg(ENETDOWN);
}

void TestErrors::systemErrors()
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

    // Set right before the call, since other library calls may overwrite errno.
    errno = systemError;
    try {
        EInOutError::raiseLast();
    } catch (const EInOutError &raised) {
        QCOMPARE(raised.errorCode(), code);
        QCOMPARE(raised.message(), message);
    }
}

QTEST_GUILESS_MAIN(TestErrors)
#include "tst_errors.moc"
