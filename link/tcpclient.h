#pragma once

// A small blocking TCP client for the connection worker: a connect bounded
// by a time-out, writes that return once everything is sent, and reads up to
// a terminator with a time-out and a length limit, holding no more than a
// few hundred bytes of what the peer sends. One thread uses it at a time;
// it needs no event loop. It works on a plain socket and waits only where
// it must: a command and its reply cost a send and one receive that waits
// (a wait in select and a receive on Windows), besides the looks of
// Connected(), which never wait.

#include "link/hostlookup.h"
#include "link/linkerror.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>

class TcpClient
{
public:
    struct Endpoint
    {
        QString host;
        quint16 port = 0;
        bool valid = false;
    };

    // Splits an address text into host and port: "host", "host:port",
    // "[v6]", "[v6]:port" or a bare IPv6 address such as "::1". Without a
    // port, defaultPort is used. Surrounding blanks are ignored. A control
    // character anywhere (below 0x20, and DEL) makes it invalid.
    static Endpoint parseAddress(const QString &address, quint16 defaultPort);
    // The address text with its control characters shown as \xNN, for
    // messages.
    static QString printableAddress(const QString &address);

    // How host names are looked up, and how many look-ups still run (see
    // link/hostlookup.h): one per host name at most.
    using NameLookup = HostLookup::Function;
    static void setNameLookup(NameLookup lookup);
    static int lookupsRunning();

    TcpClient();
    ~TcpClient();
    TcpClient(const TcpClient &) = delete;
    TcpClient &operator=(const TcpClient &) = delete;

    // The address text, with or without its port (see parseAddress).
    QString Host() const { return m_host; }
    void setHost(const QString &host) { m_host = host; }
    // The port used when Host carries none.
    quint16 Port() const { return m_port; }
    void setPort(quint16 port) { m_port = port; }
    int ConnectTimeout() const { return m_connectTimeout; }
    void setConnectTimeout(int ms) { m_connectTimeout = ms; }
    int ReadTimeout() const { return m_readTimeout; }
    void setReadTimeout(int ms) { m_readTimeout = ms; }

    // Asked every 100 ms while a host name is looked up; true gives the
    // look-up up.
    void setInterruptCheck(std::function<bool()> check) { m_interrupted = std::move(check); }

    // Resolves a host name first (not bounded by the time-out, but given up
    // when the interrupt check says so), then connects within
    // ConnectTimeout. Any open connection is dropped first. Returns
    // connected with an empty receive buffer; raises ELinkError and leaves
    // the client unconnected otherwise. An address that parseAddress
    // rejects raises one of kind InvalidAddress before any look-up or
    // connect.
    void Connect();
    // Closes the connection if one is open, by a reset: the worker closes
    // only a connection it gives up on, and nothing still queued on it may
    // reach the device after that (a reset sent again on the next one would
    // otherwise come twice). Keeps the receive buffer. The destructor and
    // every close inside the client are resets alike.
    void Disconnect() noexcept;
    // Takes in what has arrived, without waiting. False once the connection
    // is closed (by either side) and every received byte has been read. A
    // close or reset by the peer never raises; other socket failures do.
    bool Connected();
    // Returns once every byte is sent; raises when the connection is closed
    // or the send fails.
    void Write(const QByteArray &bytes);
    // Returns the bytes before the first terminator and removes them and the
    // terminator from the receive buffer. More than maxLength bytes before
    // it, or more than maxLength bytes and no terminator yet (which can only
    // become an overlong line): raises at once and removes nothing. No
    // terminator in time (a wait of timeoutMs without a byte, or bytes that
    // come only once timeoutMs has gone since the read began): returns empty
    // and keeps the bytes. Connection closed with the terminator missing:
    // raises.
    QByteArray ReadLn(char terminator, int timeoutMs, int maxLength);

    // Bytes received and not read yet that the client holds. It takes in
    // no more than a line's worth ahead of the reader, whatever the peer
    // sends; the rest waits in the system's socket buffer.
    qsizetype bufferedBytes() const;

private:
    bool isOpen() const { return m_socket != NoSocket; }
    void closeSocket() noexcept; // a reset, see Disconnect
    // Reads what has arrived, without waiting unless told to, until the
    // buffer holds limit bytes; closes the socket when the peer has closed
    // or reset it.
    bool takeIn(qsizetype limit, bool wait = false);
    bool waitAndTakeIn(int ms, qsizetype limit);
    [[noreturn]] void fail(const QString &what, int error);

    // A POSIX descriptor or a Winsock SOCKET; both fit here.
    static constexpr qintptr NoSocket = -1;
    qintptr m_socket = NoSocket;
    QByteArray m_buffer;
    std::function<bool()> m_interrupted;
    QString m_host;
    quint16 m_port = 23;
    int m_connectTimeout = 500;
    int m_readTimeout = 500;
    int m_receiveTimeoutMs = 0; // the socket's own, as last set
};
