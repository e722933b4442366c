#ifndef WEBREQUEST_H
#define WEBREQUEST_H

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

class WebSpool;

// What the services read of one HTTP request, copied out of the HTTP layer
// (whose request object is valid only while it hands the request over): a
// value, safe to carry to a worker thread.
struct WebRequest
{
    // The method exactly as the request line wrote it ("POST", "GET", ...).
    QString method;
    // The path as received, before routing ("/services/clickToCall").
    QString path;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QHostAddress clientAddress;

    // The first header of that name (compared without case), empty when absent.
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& header : headers) {
            if (header.first.compare(name, Qt::CaseInsensitive) == 0)
                return header.second;
        }
        return QByteArray();
    }
};

// One answer to one request: the HTTP status, the content type and the body:
// in memory, or kept in a file (a reply over its connection's bound).
struct WebReply
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    // When set, the body is the file's content and `body` is empty.
    std::shared_ptr<const WebSpool> spool;

    qint64 bodySize() const;

    static QByteArray soapType() { return QByteArrayLiteral("application/soap+xml"); }
    static QByteArray htmlType() { return QByteArrayLiteral("text/html"); }
};

#endif // WEBREQUEST_H
