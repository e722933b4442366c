#include "contactnumbers.h"

#include "db/dbquery.h"

namespace ContactNumbers {

Listing doNotCallListing(const QSqlDatabase& db, const QString& statement, const QString& placeholder,
                         const QString& number)
{
    Listing listing;
    DbQuery lookup(db);
    lookup.prepare(statement);
    lookup.bindValue(placeholder, number);
    if (!lookup.run()) {
        listing.error = lookup.lastError();
        return listing;
    }
    listing.checked = true;
    listing.listed = lookup.next();
    return listing;
}

QString attemptStatus(bool listed)
{
    return listed ? QStringLiteral("R_unassigned") : QStringLiteral("unassigned");
}

} // namespace ContactNumbers
