#ifndef ACTIONCATEGORIES_H
#define ACTIONCATEGORIES_H

#include "web/datawebservice.h"

// "actionCategories": the sale categories of the lead sources
// (merovantis_lead_categories), chosen by "action", compared exactly:
// "insert" adds "category" (only the name: a "client" sent with it is not
// stored), "delete" removes every category of that name, "get" lists the
// categories of "client" (all of them when "client" is absent or empty),
// one "actionCategories" element holding "category", "agent", "dealer",
// "client" and "action" per row, in the database's order. An empty list
// answers the warning ERROR. Add and remove answer Response "Success", also
// when nothing matched.
//
// Each action is one statement that commits by itself: no service lock.
class ActionCategories : public DataWebService
{
    Q_OBJECT

public:
    struct Request
    {
        QString category;
        QString action;
        QString client;
    };

    ActionCategories(const QString& path, QObject* parent);

    QByteArray buildResponse(const Request& request);

protected:
    QByteArray reply(const QDomElement& operation) override;

private:
    QByteArray getCategory(const Request& request);
    QByteArray insertCategory(const Request& request);
    QByteArray deleteCategory(const Request& request);
};

#endif // ACTIONCATEGORIES_H
