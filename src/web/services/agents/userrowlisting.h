#ifndef USERROWLISTING_H
#define USERROWLISTING_H

#include "web/soapelement.h"

#include <QList>
#include <QPair>
#include <QString>

#include <functional>

class DbQuery;

// The list style of the user queries: every row of a statement becomes one
// element named after the operation directly under the Body, holding the
// row's columns as children; a failed statement or one without rows becomes
// a single such element holding a message text instead.
namespace UserRowListing {

struct Texts {
    std::function<QString(const QString& driverText)> failureLog;
    QString failureReply;
    QString emptyLog;
    QString emptyReply;
};

// Runs the prepared `query` and appends its elements to `body`: for each row
// an element `tag` whose children are the (child tag, column index) pairs of
// `columns`, the column's value as text. On failure or no rows it writes the
// log line of `texts` to the web-service log, appends the message element
// and returns false.
bool append(DbQuery& query, const QString& tag, const QList<QPair<QString, int>>& columns, const Texts& texts,
            QList<SoapElement>& body);

} // namespace UserRowListing

#endif // USERROWLISTING_H
