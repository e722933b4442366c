#include "support/web/contactreplies.h"

#include "support/db/testdatabase.h"
#include "support/web/soapclient.h"

#include <QElapsedTimer>
#include <QHostAddress>

namespace ContactReplies {

QByteArray operationRequest(const QString& path, const QByteArray& operation)
{
    return SoapClient::postRequest(path, SoapClient::envelope(QString::fromUtf8(operation)));
}

QByteArray getTypesRequest()
{
    return operationRequest(QStringLiteral("/services/getTypes"), "<getTypes/>");
}

QByteArray allContactsRequest()
{
    return operationRequest(QStringLiteral("/services/getContacts"), "<getContacts/>");
}

QByteArray oneContactRequest()
{
    return operationRequest(QStringLiteral("/services/getContacts"), "<getContacts><id>1</id></getContacts>");
}

bool insertContacts(const TestDatabase& db, int contacts, int fieldBytes)
{
    QString fields;
    for (int n = 1; n <= 23; ++n)
        fields += QStringLiteral(", aux%1").arg(n);
    return db.exec(QStringLiteral("INSERT INTO mv_contacts (campaignid, name") + fields
                   + QStringLiteral(") SELECT 1, 'contact ' || g")
                   + QStringLiteral(", repeat('f', %1)").arg(fieldBytes).repeated(23)
                   + QStringLiteral(" FROM generate_series(1, %1) g").arg(contacts));
}

qint64 timedTypes(quint16 port, const QString& address, int timeout)
{
    QElapsedTimer served;
    served.start();
    SoapClient client(port);
    client.setLocalAddress(QHostAddress(address));
    const HttpReply reply = client.exchange(getTypesRequest(), timeout);
    if (reply.status != 200 || !reply.body.contains("getTypes")) {
        qWarning("getTypes from %s after %lld ms: %s %s", qPrintable(address), served.elapsed(),
                 reply.statusLine.constData(), reply.body.left(300).constData());
        return -1;
    }
    return served.elapsed();
}

} // namespace ContactReplies
