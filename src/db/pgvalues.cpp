#include "pgvalues.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <libpq-fe.h>

namespace {

// Type oids of the server's catalogue (pg_type.dat).
enum : Oid {
    boolOid = 16,
    int8Oid = 20,
    int2Oid = 21,
    int4Oid = 23,
    oidOid = 26,
    dateOid = 1082,
    timeOid = 1083,
    timestampOid = 1114,
    timestampTzOid = 1184,
};

QDateTime pgDateTime(const QByteArray& text, bool withZone)
{
    // "yyyy-MM-dd hh:mm:ss[.ffffff][+hh[:mm]]" (DateStyle ISO).
    QString iso = QString::fromLatin1(text);
    iso.replace(10, 1, QLatin1Char('T'));
    if (withZone) {
        // ISO 8601 wants the offset as "+hh:mm".
        const qsizetype sign = qMax(iso.lastIndexOf(QLatin1Char('+')), iso.lastIndexOf(QLatin1Char('-')));
        if (sign > 10 && iso.size() - sign == 3)
            iso += QLatin1String(":00");
        return QDateTime::fromString(iso, Qt::ISODateWithMs).toLocalTime();
    }
    return QDateTime::fromString(iso, Qt::ISODateWithMs);
}

} // namespace

QString PgValues::numberedPlaceholders(const QString& statement, QStringList* names)
{
    QString out;
    out.reserve(statement.size());
    QChar quote;
    for (qsizetype i = 0; i < statement.size(); ++i) {
        const QChar c = statement.at(i);
        if (!quote.isNull()) {
            out += c;
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            out += c;
            continue;
        }
        if (c == QLatin1Char(':') && i + 1 < statement.size() && statement.at(i + 1) == QLatin1Char(':')) {
            out += QLatin1String("::");
            ++i;
            continue;
        }
        if (c == QLatin1Char(':') && i + 1 < statement.size()
            && (statement.at(i + 1).isLetter() || statement.at(i + 1) == QLatin1Char('_'))) {
            qsizetype end = i + 1;
            while (end < statement.size() && (statement.at(end).isLetterOrNumber() || statement.at(end) == QLatin1Char('_')))
                ++end;
            const QString name = statement.mid(i, end - i);
            qsizetype index = names->indexOf(name);
            if (index < 0) {
                names->append(name);
                index = names->size() - 1;
            }
            out += QLatin1Char('$') + QString::number(index + 1);
            i = end - 1;
            continue;
        }
        out += c;
    }
    return out;
}

bool PgValues::keepsServerText(const pg_result* result, int column)
{
    switch (PQftype(result, column)) {
    case boolOid:
    case dateOid:
    case timeOid:
    case timestampOid:
    case timestampTzOid:
        return false;
    default:
        return true;
    }
}

QVariant PgValues::fieldValue(const pg_result* result, int row, int column)
{
    if (!result || row < 0 || row >= PQntuples(result) || column < 0 || column >= PQnfields(result)
        || PQgetisnull(result, row, column))
        return QVariant();
    const char* raw = PQgetvalue(result, row, column);
    const QByteArray text = QByteArray::fromRawData(raw, PQgetlength(result, row, column));
    switch (PQftype(result, column)) {
    case boolOid:
        return QVariant(text == "t");
    case int2Oid:
    case int4Oid:
        return QVariant(text.toInt());
    case int8Oid:
    case oidOid:
        return QVariant(text.toLongLong());
    case dateOid:
        return QVariant(QDate::fromString(QString::fromLatin1(text), Qt::ISODate));
    case timeOid:
        return QVariant(QTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs));
    case timestampOid:
        return QVariant(pgDateTime(text, false));
    case timestampTzOid:
        return QVariant(pgDateTime(text, true));
    default:
        return QVariant(QString::fromUtf8(text));
    }
}
