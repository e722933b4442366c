#ifndef WEBLISTING_H
#define WEBLISTING_H

#include "db/dbrowstream.h"
#include "web/sqlwhere.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class SoapReplyWriter;

// The one way the data services run a listing statement.
//
// The statement is executed once and its rows read through DbRowStream,
// each handed to the caller in turn. A listing whose size the data can grow
// without bound (contacts, leads, answers) is read as the server sends it
// and never held whole; one known to stay small (a catalogue, the rows of
// one lead or campaign) is given DbRowStream::Reading::WholeResult and
// received whole first, which costs libpq one result instead of one per
// row. Only a failed execution is tried once more, and the retry decides
// the outcome; a successful execution is never run again. What a client
// sees is therefore: rows, the empty result, or a failure only when the
// retry failed too. `failed` runs on the first failed execution, whatever
// the retry gives (the failed retry does not run it again): the service
// writes its failure line there.
//
// A failure while rows are being read (the connection lost, the statement
// stopped by the allowance, an error raised by a later row) runs `failed`
// and gives Failed without a retry: rows already handed out may have been
// written, and the caller drops the partial reply. A result received whole
// has no such failure: an error raised by any of its rows fails its
// execution. The caller runs no other statement on the connection from
// inside `row`.
//
// Values are bound as text; a null text binds NULL. Runs in the thread of
// the request, on its connection.
class WebListing
{
public:
    enum class Outcome { Rows, Empty, Failed };

    WebListing(const QSqlDatabase& db, const QString& statement,
               DbRowStream::Reading reading = DbRowStream::Reading::RowByRow);

    void bindValue(const QString& placeholder, const QVariant& value);
    // Binds the values of the statement's WHERE.
    void bindValues(const SqlWhere& where);

    Outcome run(const std::function<void(const QSqlError&)>& failed,
                const std::function<void(const DbRowStream&)>& row);

    // The row handler of the usual listing reply: per row one element
    // `rowTag` in `writer`, holding one element per column named by
    // `columnTags` in column order, each with the column's value as text
    // (WebValue::text: NULL gives an empty element).
    static std::function<void(const DbRowStream&)> elementPerRow(SoapReplyWriter& writer, const QString& rowTag,
                                                                 const QStringList& columnTags);

    // The error of the failed outcome.
    QSqlError lastError() const { return m_error; }

private:
    bool execute(DbRowStream& rows);

    QSqlDatabase m_db;
    QString m_statement;
    DbRowStream::Reading m_reading;
    QList<QPair<QString, QVariant>> m_values;
    QSqlError m_error;
};

#endif // WEBLISTING_H
