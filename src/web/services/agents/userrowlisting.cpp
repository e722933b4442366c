#include "userrowlisting.h"

#include "db/dbquery.h"
#include "log/log.h"

namespace UserRowListing {

bool append(DbQuery& query, const QString& tag, const QList<QPair<QString, int>>& columns, const Texts& texts,
            QList<SoapElement>& body)
{
    if (!query.run()) {
        Log::append(texts.failureLog(Log::databaseText(query.lastError().text())), Log::WebServiceLog);
        body << SoapElement(tag, texts.failureReply);
        return false;
    }
    if (query.size() == 0) {
        Log::append(texts.emptyLog, Log::WebServiceLog);
        body << SoapElement(tag, texts.emptyReply);
        return false;
    }
    while (query.next()) {
        SoapElement row(tag);
        for (const auto& [child, column] : columns)
            row.appendChild(child, query.value(column).toString());
        body << row;
    }
    return true;
}

} // namespace UserRowListing
