#include "sqlwhere.h"

#include "db/dbquery.h"

#include <QRegularExpression>

SqlWhere& SqlWhere::add(const QString& condition)
{
    m_conditions.append(condition);
    return *this;
}

SqlWhere& SqlWhere::add(const QString& condition, const QString& placeholder, const QVariant& value)
{
    m_conditions.append(condition);
    m_values.append({placeholder, value});
    return *this;
}

SqlWhere& SqlWhere::addAnyOf(const QString& column, const QString& name, const QStringList& values)
{
    QStringList alternatives;
    for (qsizetype index = 0; index < values.size(); ++index) {
        const QString placeholder = QLatin1Char(':') + name + QString::number(index);
        alternatives.append(column + QStringLiteral(" = ") + placeholder);
        m_values.append({placeholder, values.at(index)});
    }
    m_conditions.append(QLatin1Char('(') + alternatives.join(QStringLiteral(" OR ")) + QLatin1Char(')'));
    return *this;
}

SqlWhere& SqlWhere::addDayRange(const QString& column, const QString& name, const WebDate::DayRange& range)
{
    if (!range.given)
        return *this;
    const QString from = QLatin1Char(':') + name + QStringLiteral("From");
    const QString until = QLatin1Char(':') + name + QStringLiteral("Until");
    add(column + QStringLiteral(" >= ") + from, from, range.from);
    return add(column + QStringLiteral(" < ") + until, until, range.until);
}

bool SqlWhere::addComparison(const QString& column, const QString& op, const QStringList& allowedOperators,
                             const QString& placeholder, const QVariant& value)
{
    if (!allowedOperators.contains(op))
        return false;
    add(column + QLatin1Char(' ') + op + QLatin1Char(' ') + placeholder, placeholder, value);
    return true;
}

bool SqlWhere::addIntegerComparison(const QString& column, const QString& text, const QString& placeholder)
{
    static const QRegularExpression comparison(QStringLiteral("^[ \\t]*(<=|>=|<>|!=|=|<|>)[ \\t]*([+-]?[0-9]+)[ \\t]*$"));
    static const QStringList operators{QStringLiteral("="), QStringLiteral("<>"), QStringLiteral("!="),
                                       QStringLiteral("<"), QStringLiteral("<="), QStringLiteral(">"),
                                       QStringLiteral(">=")};
    const QRegularExpressionMatch match = comparison.match(text);
    if (!match.hasMatch())
        return false;
    bool fits = false;
    const int number = match.captured(2).toInt(&fits);
    if (!fits)
        return false;
    return addComparison(column, match.captured(1), operators, placeholder, QString::number(number));
}

bool SqlWhere::addOrder(const QString& key, const QList<QPair<QString, QString>>& columns, const QString& direction)
{
    const QString upper = direction.toUpper();
    if (!upper.isEmpty() && upper != QLatin1String("ASC") && upper != QLatin1String("DESC"))
        return false;
    for (const auto& column : columns) {
        if (column.first == key) {
            m_order.append(column.second + (upper == QLatin1String("DESC") ? QLatin1String(" DESC")
                                                                             : QLatin1String(" ASC")));
            return true;
        }
    }
    return false;
}

QString SqlWhere::clause() const
{
    return m_conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + m_conditions.join(QStringLiteral(" AND "));
}

QString SqlWhere::orderClause() const
{
    return m_order.isEmpty() ? QString() : QStringLiteral(" ORDER BY ") + m_order.join(QStringLiteral(", "));
}

void SqlWhere::bindTo(DbQuery& query) const
{
    for (const auto& value : m_values)
        query.bindValue(value.first, value.second);
}
