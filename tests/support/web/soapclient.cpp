#include "soapclient.h"

#include <QDeadlineTimer>
#include <QHostAddress>

QByteArray HttpReply::header(const QByteArray& name) const
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}

SoapClient::SoapClient(quint16 port)
    : m_port(port)
{
}

bool SoapClient::connectToServer(int timeout)
{
    if (!m_localAddress.isNull() && !m_socket.bind(m_localAddress))
        return false;
    if (m_receiveWindow > 0) {
        // The option needs the socket made: bound first.
        if (m_localAddress.isNull() && !m_socket.bind(QHostAddress::LocalHost))
            return false;
        m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, m_receiveWindow);
        m_socket.setReadBufferSize(m_receiveWindow);
    }
    m_socket.connectToHost(QHostAddress::LocalHost, m_port);
    return m_socket.waitForConnected(timeout);
}

void SoapClient::readFreely()
{
    m_socket.setReadBufferSize(0);
    m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1024 * 1024);
}

QByteArray SoapClient::envelope(const QString& operationXml)
{
    return QByteArrayLiteral("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                             "<SOAP-ENV:Body>")
           + operationXml.toUtf8() + QByteArrayLiteral("</SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

QByteArray SoapClient::postRequest(const QString& path, const QByteArray& body, const QByteArray& extraHeaders)
{
    return QByteArrayLiteral("POST ") + path.toUtf8() + QByteArrayLiteral(" HTTP/1.1\r\nHost: 127.0.0.1\r\n")
           + QByteArrayLiteral("Content-Type: text/xml; charset=utf-8\r\nContent-Length: ")
           + QByteArray::number(body.size()) + QByteArrayLiteral("\r\n") + extraHeaders + QByteArrayLiteral("\r\n")
           + body;
}

bool SoapClient::send(const QByteArray& bytes)
{
    if (m_socket.state() != QAbstractSocket::ConnectedState && !connectToServer())
        return false;
    m_socket.write(bytes);
    return m_socket.waitForBytesWritten(30000) || m_socket.bytesToWrite() == 0;
}

bool SoapClient::parseReply(HttpReply& reply)
{
    const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n", m_taken);
    if (headEnd < 0)
        return false;
    const QList<QByteArray> lines = m_buffer.sliced(m_taken, headEnd - m_taken).split('\n');
    HttpReply parsed;
    parsed.statusLine = lines.first().trimmed();
    const QList<QByteArray> parts = parsed.statusLine.split(' ');
    parsed.status = parts.size() > 1 ? parts.at(1).toInt() : 0;
    qint64 length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        parsed.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        if (line.left(colon).compare("Content-Length", Qt::CaseInsensitive) == 0)
            length = line.mid(colon + 1).trimmed().toLongLong();
    }
    if (m_buffer.size() < headEnd + 4 + length)
        return false;
    parsed.body = m_buffer.mid(headEnd + 4, length);
    // Taken off the front once the taken part is the larger: reading
    // thousands of pipelined replies costs each byte once.
    m_taken = headEnd + 4 + length;
    if (m_taken >= m_buffer.size() - m_taken) {
        m_buffer.remove(0, m_taken);
        m_taken = 0;
    }
    reply = parsed;
    return true;
}

HttpReply SoapClient::readReply(int timeout)
{
    HttpReply reply;
    QDeadlineTimer deadline(timeout);
    while (!parseReply(reply)) {
        if (deadline.hasExpired())
            return HttpReply();
        if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            if (m_socket.state() != QAbstractSocket::ConnectedState) {
                m_buffer += m_socket.readAll();
                if (!parseReply(reply))
                    return HttpReply();
                return reply;
            }
            continue;
        }
        m_buffer += m_socket.readAll();
    }
    return reply;
}

bool SoapClient::waitForClose(int timeout)
{
    QDeadlineTimer deadline(timeout);
    while (m_socket.state() != QAbstractSocket::UnconnectedState) {
        if (deadline.hasExpired())
            return false;
        m_socket.waitForReadyRead(int(qMax<qint64>(1, qMin<qint64>(1000, deadline.remainingTime()))));
        m_buffer += m_socket.readAll();
    }
    m_buffer += m_socket.readAll();
    return true;
}

HttpReply SoapClient::post(const QString& path, const QString& operationXml)
{
    return exchange(postRequest(path, envelope(operationXml)));
}

HttpReply SoapClient::exchange(const QByteArray& request, int timeout)
{
    if (!send(request))
        return HttpReply();
    return readReply(timeout);
}
