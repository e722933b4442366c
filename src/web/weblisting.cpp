#include "weblisting.h"

#include "web/soapreplywriter.h"
#include "web/webvalue.h"

WebListing::WebListing(const QSqlDatabase& db, const QString& statement, DbRowStream::Reading reading)
    : m_db(db)
    , m_statement(statement)
    , m_reading(reading)
{
}

void WebListing::bindValue(const QString& placeholder, const QVariant& value)
{
    m_values.append({placeholder, value});
}

void WebListing::bindValues(const SqlWhere& where)
{
    m_values.append(where.values());
}

bool WebListing::execute(DbRowStream& rows)
{
    for (const auto& value : std::as_const(m_values))
        rows.bindValue(value.first, value.second);
    return rows.run();
}

WebListing::Outcome WebListing::run(const std::function<void(const QSqlError&)>& failed,
                                    const std::function<void(const DbRowStream&)>& row)
{
    DbRowStream rows(m_db, m_statement, QString(), m_reading);
    if (!execute(rows)) {
        m_error = rows.lastError();
        if (failed)
            failed(m_error);
        if (!rows.run()) {
            m_error = rows.lastError();
            return Outcome::Failed;
        }
    }
    bool any = false;
    while (rows.next()) {
        any = true;
        row(rows);
    }
    if (rows.readFailed()) {
        m_error = rows.lastError();
        if (failed)
            failed(m_error);
        return Outcome::Failed;
    }
    m_error = QSqlError();
    return any ? Outcome::Rows : Outcome::Empty;
}

std::function<void(const DbRowStream&)> WebListing::elementPerRow(SoapReplyWriter& writer, const QString& rowTag,
                                                                  const QStringList& columnTags)
{
    return [&writer, rowTag, columnTags](const DbRowStream& row) {
        QByteArray converted;
        writer.startElement(rowTag);
        for (int column = 0; column < columnTags.size(); ++column)
            writer.textElementUtf8(columnTags.at(column), {WebValue::utf8(row, column, converted)});
        writer.endElement();
    };
}
