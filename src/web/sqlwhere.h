#ifndef SQLWHERE_H
#define SQLWHERE_H

#include "web/webdate.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

class DbQuery;

// The WHERE and ORDER BY of a data service's statement, built from fixed
// texts only: conditions are texts of the caller's code with named
// placeholders, and every value taken from a request is bound, never put
// into the text. Operators, sort columns and directions that a request
// chooses are looked up in fixed lists given by the caller; a choice outside
// its list is refused (false) and leaves the statement as it was.
//
//     SqlWhere where;
//     if (!id.isNull())
//         where.add(QStringLiteral("c.id = :id"), QStringLiteral(":id"), id);
//     query.prepare(QStringLiteral("SELECT ... FROM mv_contacts c") + where.clause());
//     where.bindTo(query);
class SqlWhere
{
public:
    // A condition without values, joined to the others with AND.
    SqlWhere& add(const QString& condition);
    // A condition with one placeholder and its value.
    SqlWhere& add(const QString& condition, const QString& placeholder, const QVariant& value);
    // "(column = :<name>0 OR column = :<name>1 ...)", one placeholder per
    // value, in order; `values` must not be empty.
    SqlWhere& addAnyOf(const QString& column, const QString& name, const QStringList& values);
    // `column` within `range` when it is given: two conditions, from its
    // first day inclusive to the day after its last exclusive, with the
    // placeholders ":<name>From" and ":<name>Until".
    SqlWhere& addDayRange(const QString& column, const QString& name, const WebDate::DayRange& range);
    // "column operator placeholder" with `op` one of `allowedOperators`.
    bool addComparison(const QString& column, const QString& op, const QStringList& allowedOperators,
                       const QString& placeholder, const QVariant& value);
    // "column operator placeholder" from a comparison a request writes as
    // one text: optional blanks, one operator of =, <>, !=, <, <=, >, >=,
    // optional blanks, an integer with an optional sign that fits 32 bits,
    // optional blanks. The operator enters the statement from that fixed
    // set, the integer is bound; any other text is refused.
    bool addIntegerComparison(const QString& column, const QString& text, const QString& placeholder);
    // ORDER BY the column that `key` names in `columns` (pairs of request
    // key and column text), in `direction` ("ASC" or "DESC", any case; empty
    // is ASC). Several calls sort by several columns in call order.
    bool addOrder(const QString& key, const QList<QPair<QString, QString>>& columns,
                  const QString& direction = QString());

    // " WHERE a AND b", or empty without conditions.
    QString clause() const;
    // " ORDER BY x ASC, y DESC", or empty.
    QString orderClause() const;
    void bindTo(DbQuery& query) const;
    const QList<QPair<QString, QVariant>>& values() const { return m_values; }

private:
    QStringList m_conditions;
    QStringList m_order;
    QList<QPair<QString, QVariant>> m_values;
};

#endif // SQLWHERE_H
