#include "weblisting.h"

WebListing::WebListing(const QSqlDatabase& db, const QString& statement)
    : m_db(db)
    , m_statement(statement)
{
}

void WebListing::bindValue(const QString& placeholder, const QVariant& value)
{
    m_values.append({placeholder, value});
}

bool WebListing::execute(DbQuery& query)
{
    query.setForwardOnly(true);
    if (!query.prepare(m_statement))
        return false;
    for (const auto& value : std::as_const(m_values))
        query.bindValue(value.first, value.second);
    return query.run();
}

WebListing::Outcome WebListing::run(const std::function<void(const QSqlError&)>& failed,
                                    const std::function<void(const DbQuery&)>& row)
{
    DbQuery query(m_db);
    if (!execute(query)) {
        m_error = query.lastError();
        if (failed)
            failed(m_error);
        if (!execute(query)) {
            m_error = query.lastError();
            return Outcome::Failed;
        }
    }
    bool any = false;
    while (query.next()) {
        any = true;
        row(query);
    }
    if (query.readFailed()) {
        m_error = query.lastError();
        query.finish();
        if (failed)
            failed(m_error);
        return Outcome::Failed;
    }
    m_error = QSqlError();
    return any ? Outcome::Rows : Outcome::Empty;
}
