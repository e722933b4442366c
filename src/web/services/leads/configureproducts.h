#ifndef CONFIGUREPRODUCTS_H
#define CONFIGUREPRODUCTS_H

#include "web/datawebservice.h"

// "configureProducts": the products each lead source offers
// (merovantis_lead_products), chosen by "act", compared exactly: "1" lists
// the products of "source" (one "configureProducts" element holding "id",
// "source" and "description" per row, in the database's order; none is an
// empty Body, not an error), "2" adds "description" to "source" (the table
// numbers it: "id" is only written into the log line), "3" removes the
// product "id" whatever "source" says. Add and remove answer Response
// "Success", also when nothing matched. Absent arguments are bound as NULL.
//
// Each action is one statement that commits by itself: no service lock.
class ConfigureProducts : public DataWebService
{
    Q_OBJECT

public:
    struct Request
    {
        QString act;
        QString source;
        QString description;
        QString id;
    };

    ConfigureProducts(const QString& path, QObject* parent);

    QByteArray buildResponse(const Request& request);

protected:
    QByteArray reply(const QDomElement& operation) override;

private:
    QByteArray getProducts(const Request& request);
    QByteArray addProducts(const Request& request);
    QByteArray removeProducts(const Request& request);
};

#endif // CONFIGUREPRODUCTS_H
