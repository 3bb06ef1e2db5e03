// Failure kinds: the system's error codes they are taken from, on this
// platform (Winsock codes under Windows and Wine, errno values elsewhere),
// and the kinds the client's errors carry on the loopback. The kind never
// depends on the error's text, which is in the user's language.

#include "link/linkfailure.h"
#include "link/signlink.h"
#include "link/tcpclient.h"

#include <QHostAddress>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <cerrno>
#endif

Q_DECLARE_METATYPE(LinkFailure)

class TestLinkFailure : public QObject
{
    Q_OBJECT

private slots:
    void fromSystemError_data();
    void fromSystemError();
    void clientErrors_data();
    void clientErrors();
};

void TestLinkFailure::fromSystemError_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<LinkFailure>("kind");
#ifdef Q_OS_WIN
    QTest::newRow("WSAECONNREFUSED") << int(WSAECONNREFUSED) << LinkFailure::Refused;
    QTest::newRow("WSAENETUNREACH") << int(WSAENETUNREACH) << LinkFailure::NoRoute;
    QTest::newRow("WSAEHOSTUNREACH") << int(WSAEHOSTUNREACH) << LinkFailure::NoRoute;
    QTest::newRow("WSAETIMEDOUT") << int(WSAETIMEDOUT) << LinkFailure::TimedOut;
    QTest::newRow("WSAECONNRESET") << int(WSAECONNRESET) << LinkFailure::Lost;
    QTest::newRow("WSAECONNABORTED") << int(WSAECONNABORTED) << LinkFailure::Lost;
    QTest::newRow("WSAESHUTDOWN") << int(WSAESHUTDOWN) << LinkFailure::Lost;
    QTest::newRow("WSAENETRESET") << int(WSAENETRESET) << LinkFailure::Lost;
    QTest::newRow("WSAEADDRNOTAVAIL") << int(WSAEADDRNOTAVAIL) << LinkFailure::Other;
    QTest::newRow("WSAENETDOWN") << int(WSAENETDOWN) << LinkFailure::Other;
    // The errno numbers of the same failures mean nothing to Winsock.
    QTest::newRow("111, ECONNREFUSED elsewhere") << 111 << LinkFailure::Other;
#else
    QTest::newRow("ECONNREFUSED") << int(ECONNREFUSED) << LinkFailure::Refused;
    QTest::newRow("ENETUNREACH") << int(ENETUNREACH) << LinkFailure::NoRoute;
    QTest::newRow("EHOSTUNREACH") << int(EHOSTUNREACH) << LinkFailure::NoRoute;
    QTest::newRow("ETIMEDOUT") << int(ETIMEDOUT) << LinkFailure::TimedOut;
    QTest::newRow("ECONNRESET") << int(ECONNRESET) << LinkFailure::Lost;
    QTest::newRow("ECONNABORTED") << int(ECONNABORTED) << LinkFailure::Lost;
    QTest::newRow("EPIPE") << int(EPIPE) << LinkFailure::Lost;
    QTest::newRow("ESHUTDOWN") << int(ESHUTDOWN) << LinkFailure::Lost;
    QTest::newRow("ENETRESET") << int(ENETRESET) << LinkFailure::Lost;
    QTest::newRow("EADDRNOTAVAIL") << int(EADDRNOTAVAIL) << LinkFailure::Other;
    QTest::newRow("ENETDOWN") << int(ENETDOWN) << LinkFailure::Other;
    QTest::newRow("EACCES") << int(EACCES) << LinkFailure::Other;
    // Winsock's number for a refused connection means nothing here.
    QTest::newRow("10061, WSAECONNREFUSED on Windows") << 10061 << LinkFailure::Other;
#endif
    QTest::newRow("no error") << 0 << LinkFailure::Other;
}

void TestLinkFailure::fromSystemError()
{
    QFETCH(int, code);
    QFETCH(LinkFailure, kind);
    QCOMPARE(linkFailureOf(code), kind);
}

// What the client raises, and with which kind, for failures the loopback
// can stage: a port nobody listens on, a peer that hangs up, an address
// that is none, and a name the look-up does not know.
void TestLinkFailure::clientErrors_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<LinkFailure>("kind");
    QTest::newRow("refused") << "refused" << LinkFailure::Refused;
    QTest::newRow("hung up") << "hung up" << LinkFailure::Lost;
    QTest::newRow("port out of range") << "invalid" << LinkFailure::InvalidAddress;
    QTest::newRow("unknown name") << "unknown" << LinkFailure::NameNotFound;
}

void TestLinkFailure::clientErrors()
{
    QFETCH(QString, how);
    QFETCH(LinkFailure, kind);

    TcpClient client;
    client.setConnectTimeout(5000);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(server.serverPort());
    TcpClient::setNameLookup([](const QString &) { return QList<QHostAddress>(); });
    const auto restore = qScopeGuard([] { TcpClient::setNameLookup({}); });

    std::unique_ptr<QTcpSocket> peer;
    try {
        if (how == u"refused") {
            server.close(); // nobody listens there any more
            client.setHost(address);
            client.Connect();
        } else if (how == u"hung up") {
            client.setHost(address);
            client.Connect();
            QVERIFY(server.waitForNewConnection(5000));
            peer.reset(server.nextPendingConnection());
            peer->disconnectFromHost();
            client.ReadLn(SignLink::Etx, 5000, SignLink::MaxLineLength);
        } else if (how == u"invalid") {
            client.setHost(QStringLiteral("127.0.0.1:99999"));
            client.Connect();
        } else {
            client.setHost(QStringLiteral("sign.invalid"));
            client.Connect();
        }
        QFAIL("no error raised");
    } catch (const ELinkError &e) {
        QVERIFY2(e.kind() == kind, qPrintable(e.message()));
    }
}

QTEST_GUILESS_MAIN(TestLinkFailure)
#include "tst_linkfailure.moc"
