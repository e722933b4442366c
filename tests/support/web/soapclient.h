#ifndef SOAPCLIENT_H
#define SOAPCLIENT_H

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QTcpSocket>

// One HTTP reply as it came off the wire.
struct HttpReply
{
    // 0 when no complete reply came in time.
    int status = 0;
    QByteArray statusLine;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const;
    bool isValid() const { return status != 0; }
};

// A client of the web services over loopback: one keep-alive connection that
// sends exact bytes and reads replies. Blocking; for a test thread while the
// server runs in a thread of its own.
class SoapClient
{
public:
    explicit SoapClient(quint16 port);

    // Connects from `address` (any address of 127.0.0.0/8 reaches the server
    // on 127.0.0.1 and counts as another client); call before connecting.
    void setLocalAddress(const QHostAddress& address) { m_localAddress = address; }
    bool connectToServer(int timeout = 30000);
    // A client that reads almost nothing of what it is sent: its kernel
    // takes about `bytes` and the socket no more, until readFreely(). Call
    // before connecting.
    void setReceiveWindow(int bytes) { m_receiveWindow = bytes; }
    void readFreely();
    QTcpSocket& socket() { return m_socket; }

    // The SOAP envelope around `operationXml`, as the clients write it.
    static QByteArray envelope(const QString& operationXml);
    // A POST request of `body` to `path`.
    static QByteArray postRequest(const QString& path, const QByteArray& body,
                                  const QByteArray& extraHeaders = QByteArray());

    // Sends the bytes as they stand.
    bool send(const QByteArray& bytes);
    // Reads the next reply on the connection (Content-Length framed).
    HttpReply readReply(int timeout = 30000);
    // Reads until the server closes the connection; true when it did in time.
    bool waitForClose(int timeout = 30000);
    // Everything received and not yet read as a reply.
    QByteArray pending() const { return m_buffer.mid(m_taken); }

    // One request and its reply on this connection.
    HttpReply post(const QString& path, const QString& operationXml);
    HttpReply exchange(const QByteArray& request, int timeout = 30000);

private:
    bool parseReply(HttpReply& reply);

    quint16 m_port;
    QHostAddress m_localAddress;
    int m_receiveWindow = 0;
    QTcpSocket m_socket;
    // Received bytes; the first `m_taken` were read as replies.
    QByteArray m_buffer;
    qsizetype m_taken = 0;
};

#endif // SOAPCLIENT_H
