// pilvo-plant.ini and --broker: what a good file gives, what the command
// line overrides, the password from its file, and every setting that
// cannot be used refused with its reason.

#include "model/plantsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <qt_windows.h>

#include <aclapi.h>

// Qt's own counter for NTFS permission checks: above zero, QFileInfo reads access lists for its
// permission answers. No public header declares it, so a program that needs it declares it itself;
// othersAreTold() raises it around one question.
extern Q_CORE_EXPORT int qt_ntfs_permission_lookup;
#endif

using namespace PlantSettingsFile;

// Lets a table column hold an optional, so a row can tell a --broker that was not given (nullopt)
// from one given with some text.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestPlantSettings : public QObject
{
    Q_OBJECT

private slots:
    void off();
    void good_data();
    void good();
    void refused_data();
    void refused();
    void password_data();
    void password();
    void ids_data();
    void ids();
};

namespace {

#ifdef Q_OS_WIN
// The file's access list as its owner's alone, none inherited: what "chmod
// 600" is on Unix.
bool ownerOnly(const QString &path)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    // TOKEN_USER and the SID its pointer names both lie in this buffer, so it has to live until
    // SetEntriesInAclW has built the list from it. A SID takes 68 bytes at most, so 256 are enough
    // for the two.
    char buffer[256];
    DWORD size = 0;
    const bool got = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    // Closed before the result is looked at, so the handle is released on the failing path too.
    CloseHandle(token);
    if (!got)
        return false;
    EXPLICIT_ACCESSW access = {};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    // With this form ptstrName is read as a pointer to a SID and not as a name, which is why the
    // SID is cast to a string pointer below.
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid);
    PACL acl = nullptr;
    // The null third argument means there is no old list to merge with: the new one holds this
    // single entry. It is allocated for the caller, hence the LocalFree further down.
    if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS)
        return false;
    std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    // PROTECTED cuts the file off from its folder's inheritable entries; without it, rights
    // inherited from the temporary folder would stay beside the owner's entry. Owner, group and
    // audit list are passed as null because their flags are not set.
    const DWORD rc = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, acl, nullptr);
    LocalFree(acl);
    return rc == ERROR_SUCCESS;
}

// Whether Qt tells an owner-only file from one others may read here: Wine
// answers every access-list question with all rights.
bool othersAreTold(const QString &path)
{
    // The counter has to be up while permission() runs and is lowered right after, so other
    // permission questions in this process keep their usual cost and meaning. The file was made
    // owner-only by write(), so a yes for ReadOther shows that the answer cannot be relied on
    // here.
    ++qt_ntfs_permission_lookup;
    const bool others = QFileInfo(path).permission(QFileDevice::ReadOther);
    --qt_ntfs_permission_lookup;
    return !others;
}
#endif

// With no permissions given the file keeps the mode it was created with. A failing QVERIFY in here
// returns from this helper alone: the test is marked as failed, but its body runs on.
void write(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions = {})
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
    // Closing flushes what is still buffered, so load() finds the whole content when it opens the
    // file by itself.
    f.close();
#ifdef Q_OS_WIN
    // Windows has no mode bits: owner-only is an access list.
    if (permissions && !(permissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther)))
        QVERIFY(ownerOnly(path));
#else
    // Setting the mode explicitly makes the rows independent of the umask, which may already have
    // taken the group's or others' read bit away at creation.
    if (permissions)
        QVERIFY(f.setPermissions(permissions));
#endif
}

constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

// No file and no --broker is a plain Off and not a Refused: a monitor without a plant link has
// nothing to complain about.
void TestPlantSettings::off()
{
    QTemporaryDir folder;
    QVERIFY(std::holds_alternative<Off>(load(folder.path(), std::nullopt, QStringLiteral("desk1"))));
}

// good() passes "desk-1" as the host name, so a row that expects the id "desk-1" shows the
// fallback and another id shows the file's own.
void TestPlantSettings::good_data()
{
    QTest::addColumn<QByteArray>("ini"); // empty: no file
    QTest::addColumn<std::optional<QString>>("broker");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("id");

    const std::optional<QString> none;
    QTest::newRow("host alone") << QByteArray("[broker]\nhost=mqtt.plant\n") << none << "mqtt.plant" << 1883 << false
                                << "desk-1";
    QTest::newRow("all of it") << QByteArray("[broker]\nhost=10.1.2.3\nport=1884\ntls=false\n[monitor]\nid=hall_2\n")
                               << none << "10.1.2.3" << 1884 << false << "hall_2";
    // The default port follows tls: 1883 without it, 8883 with it. The next row shows that a port
    // in the file wins over that default.
    QTest::newRow("tls takes 8883") << QByteArray("[broker]\nhost=mqtt.plant\ntls=true\n") << none << "mqtt.plant"
                                    << 8883 << true << "desk-1";
    QTest::newRow("tls on another port") << QByteArray("[broker]\nhost=mqtt.plant\ntls=true\nport=9883\n") << none
                                         << "mqtt.plant" << 9883 << true << "desk-1";
    QTest::newRow("--broker without a file")
        << QByteArray() << std::optional<QString>("b.plant") << "b.plant" << 1883 << false << "desk-1";
    // Host and port both come from the command line here, b and 1999 instead of a and 1, while the
    // id m is still taken from the file.
    QTest::newRow("--broker host:port over the file")
        << QByteArray("[broker]\nhost=a\nport=1\n[monitor]\nid=m\n") << std::optional<QString>("b:1999") << "b" << 1999
        << false << "m";
    // A --broker without a port replaces the host alone: a becomes b, and 2000 stays instead of
    // falling back to 1883.
    QTest::newRow("--broker host keeps the file's port")
        << QByteArray("[broker]\nhost=a\nport=2000\n") << std::optional<QString>("b") << "b" << 2000 << false
        << "desk-1";
    // The brackets keep the address's own colons apart from the one before the port; they are
    // dropped from the host, so "[::1]:1999" gives "::1" and 1999.
    QTest::newRow("--broker [v6]:port") << QByteArray() << std::optional<QString>("[::1]:1999") << "::1" << 1999
                                        << false << "desk-1";
    QTest::newRow("an empty id takes the host name")
        << QByteArray("[broker]\nhost=a\n[monitor]\nid=\n") << none << "a" << 1883 << false << "desk-1";
}

void TestPlantSettings::good()
{
    QFETCH(QByteArray, ini);
    QFETCH(std::optional<QString>, broker);
    QTemporaryDir folder;
    if (!ini.isEmpty())
        write(folder.filePath(QLatin1String(FileName)), ini);
    const Outcome outcome = load(folder.path(), broker, QStringLiteral("desk-1"));
    const PlantSettings *s = std::get_if<PlantSettings>(&outcome);
    // Looked at before the pointer check, so a row that is wrongly refused fails with the reason
    // from load(). The QVERIFY after it then catches an Off.
    if (const Refused *r = std::get_if<Refused>(&outcome))
        QFAIL(qPrintable(r->problem));
    QVERIFY(s);
    QTEST(s->host, "host");
    // QTEST compares with the column of that name and needs the same type, so the port is cast to
    // the column's int.
    QTEST(int(s->port), "port");
    QTEST(s->tls, "tls");
    QTEST(s->monitorId, "id");
    // No row names a password file, so the optional has to be empty and not hold an empty string.
    QVERIFY(!s->password);
}

// In the expected texts %1 stands for the ini file's path and %2 for the missing password file's.
// Both lie in a temporary folder that is made per row, so refused() fills them in.
void TestPlantSettings::refused_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<std::optional<QString>>("broker");
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<QString>("problem");

    const std::optional<QString> none;
    QTest::newRow("no host") << QByteArray("[broker]\nport=1883\n") << none << "desk"
                             << "Plant link off: no broker host in %1 or --broker";
    QTest::newRow("a port of letters") << QByteArray("[broker]\nhost=a\nport=mqtt\n") << none << "desk"
                                       << "Plant link off: the broker port \"mqtt\" is not a number from 1 to 65535";
    QTest::newRow("port 0") << QByteArray("[broker]\nhost=a\nport=0\n") << none << "desk"
                            << "Plant link off: the broker port \"0\" is not a number from 1 to 65535";
    QTest::newRow("port too large") << QByteArray("[broker]\nhost=a\nport=65536\n") << none << "desk"
                                    << "Plant link off: the broker port \"65536\" is not a number from 1 to 65535";
    // The text after the colon is checked by the same rule as the file's port, and the message
    // quotes it as it was given: "-1".
    QTest::newRow("a bad port on --broker") << QByteArray() << std::optional<QString>("a:-1") << "desk"
                                            << "Plant link off: the broker port \"-1\" is not a number from 1 to 65535";
    // Text before the colon is missing, so the host is empty although a port is there. The message
    // still names the ini path, though this row writes no file.
    QTest::newRow("--broker of no host") << QByteArray() << std::optional<QString>(":1883") << "desk"
                                         << "Plant link off: no broker host in %1 or --broker";
    QTest::newRow("an id with a slash") << QByteArray("[broker]\nhost=a\n[monitor]\nid=hall/2\n") << none << "desk"
                                        << "Plant link off: the monitor id \"hall/2\" may hold letters, digits, - and "
                                           "_ only";
    // The id becomes one level of the topics, as in pilvo/<id>/status. A slash would add a level,
    // and + is a wildcard that MQTT forbids in a topic published to.
    QTest::newRow("an id with a wildcard") << QByteArray("[broker]\nhost=a\n[monitor]\nid=desk+\n") << none << "desk"
                                           << "Plant link off: the monitor id \"desk+\" may hold letters, digits, - "
                                              "and _ only";
    QTest::newRow("an id with a space") << QByteArray("[broker]\nhost=a\n[monitor]\nid=\"a b\"\n") << none << "desk"
                                        << "Plant link off: the monitor id \"a b\" may hold letters, digits, - and _ "
                                           "only";
    // The dots are dropped from "..." and nothing is left to serve as an id, so the user is asked
    // to set one.
    QTest::newRow("a host name that gives no id") << QByteArray("[broker]\nhost=a\n") << none << "..."
                                                  << "Plant link off: no monitor id, and the host name gives none; set "
                                                     "[monitor] id";
    QTest::newRow("tls neither true nor false") << QByteArray("[broker]\nhost=a\ntls=maybe\n") << none << "desk"
                                                << "Plant link off: tls is \"maybe\", not true or false";
    QTest::newRow("a missing password file")
        << QByteArray("[broker]\nhost=a\npassword_file=nowhere.txt\n") << none << "desk"
        << "Plant link off: the password file %2 is missing or not a file";
}

void TestPlantSettings::refused()
{
    QFETCH(QByteArray, ini);
    QFETCH(std::optional<QString>, broker);
    QFETCH(QString, hostName);
    QFETCH(QString, problem);
    QTemporaryDir folder;
    const QString file = folder.filePath(QLatin1String(FileName));
    if (!ini.isEmpty())
        write(file, ini);
    const Outcome outcome = load(folder.path(), broker, hostName);
    const Refused *r = std::get_if<Refused>(&outcome);
    QVERIFY(r);
    // Replaced by name and not with arg(), which fills the lowest number it finds: in the row that
    // has %2 alone, the first arg() would put the ini path where the password file belongs.
    QCOMPARE(r->problem, problem.replace(QLatin1String("%1"), file)
                             .replace(QLatin1String("%2"), folder.filePath(QStringLiteral("nowhere.txt"))));
}

// The permissions travel as an int and are turned back into flags in password(). An empty password
// column marks a row that has to be refused.
void TestPlantSettings::password_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("permissions");
    QTest::addColumn<QString>("password"); // empty: refused
    QTest::addColumn<QString>("problem");

    const int owner = int(OwnerOnly);
    QTest::newRow("one line") << QByteArray("s3cret") << owner << "s3cret"
                              << "";
    // One line end is cut, be it LF or CR LF as in the next row; the blanks row shows that the
    // content is not trimmed beyond that.
    QTest::newRow("its line end is no part of it") << QByteArray("s3cret\n") << owner << "s3cret"
                                                   << "";
    QTest::newRow("nor a CR LF") << QByteArray("s3cret\r\n") << owner << "s3cret"
                                 << "";
    QTest::newRow("blanks are") << QByteArray(" s3 cret \n") << owner << " s3 cret "
                                << "";
    QTest::newRow("two lines") << QByteArray("one\ntwo\n") << owner << ""
                               << "Plant link off: the password file %1 holds more than one line";
#ifndef Q_OS_WIN
    // Mode bits decide these two rows, so they are left out on Windows. One bit beyond owner-only
    // is enough to be refused, for the group as for others.
    QTest::newRow("readable by all") << QByteArray("s3cret") << int(OwnerOnly | QFileDevice::ReadOther) << ""
                                     << "Plant link off: the password file %1 may be read by others; make it its "
                                        "owner's alone (chmod 600)";
    QTest::newRow("readable by the group") << QByteArray("s3cret") << int(OwnerOnly | QFileDevice::ReadGroup) << ""
                                           << "Plant link off: the password file %1 may be read by others; make it "
                                              "its owner's alone (chmod 600)";
#endif
}

// The file is named relative to the working folder; its one line is the
// password, kept in the settings alone.
void TestPlantSettings::password()
{
    QFETCH(QByteArray, content);
    QFETCH(int, permissions);
    QFETCH(QString, password);
    QFETCH(QString, problem);
    QTemporaryDir folder;
    write(folder.filePath(QStringLiteral("secret.txt")), content, QFileDevice::Permissions(permissions));
#ifdef Q_OS_WIN
    if (!othersAreTold(folder.filePath(QStringLiteral("secret.txt"))))
        QSKIP("Qt cannot tell an owner-only access list here (Wine grants every right when asked)");
#endif
    write(folder.filePath(QLatin1String(FileName)),
          "[broker]\nhost=a\nusername=pilvo\npassword_file=secret.txt\n[monitor]\nid=m\n");
    const Outcome outcome = load(folder.path(), std::nullopt, QStringLiteral("desk"));
    if (password.isEmpty()) {
        const Refused *r = std::get_if<Refused>(&outcome);
        QVERIFY(r);
        QCOMPARE(r->problem, problem.arg(folder.filePath(QStringLiteral("secret.txt"))));
        // The message may end up on screen and in logs, so it has to name the file without quoting
        // what is in it.
        QVERIFY(!r->problem.contains(QString::fromUtf8(content.trimmed())));
        return;
    }
    const PlantSettings *s = std::get_if<PlantSettings>(&outcome);
    QVERIFY(s);
    QCOMPARE(s->username, QStringLiteral("pilvo"));
    // Compared as an optional, so a password that was not set at all fails as well as a wrong one.
    QCOMPARE(s->password, std::optional<QString>(password));
}

// The host name loses what an id may not hold, and the rest keeps its order and case:
// "desk1.hall.local" becomes "desk1halllocal", with nothing put in place of the dots.
void TestPlantSettings::ids_data()
{
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<QString>("id");
    QTest::newRow("plain") << "desk1"
                           << "desk1";
    QTest::newRow("dots dropped") << "desk1.hall.local"
                                  << "desk1halllocal";
    QTest::newRow("letters beyond ASCII dropped") << "Hämeenlinna-2"
                                                  << "Hmeenlinna-2";
    QTest::newRow("nothing left") << "ääö"
                                  << "";
}

void TestPlantSettings::ids()
{
    QFETCH(QString, hostName);
    QFETCH(QString, id);
    QCOMPARE(idFromHostName(hostName), id);
    // Ties the two functions together: what idFromHostName() leaves has to pass isValidId(),
    // unless nothing is left, and the empty id has to fail it.
    QCOMPARE(isValidId(id), !id.isEmpty());
}

QTEST_GUILESS_MAIN(TestPlantSettings)
#include "tst_plantsettings.moc"
