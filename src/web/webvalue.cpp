#include "webvalue.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace WebValue {

QString text(const QVariant& value)
{
    if (value.isNull())
        return QString();
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::QDate:
        return value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QTime:
        return value.toTime().toString(QStringLiteral("hh:mm:ss"));
    case QMetaType::QDateTime:
        return value.toDateTime().toLocalTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss"));
    default:
        return value.toString();
    }
}

QByteArrayView utf8(const DbRowStream& row, int column, QByteArray& converted)
{
    if (row.keepsServerText(column)) {
        // A database that does not check its encoding (SQL_ASCII), or a
        // session in another one, may send bytes that are not UTF-8: text()
        // reads those with replacement characters, and so does this. Qt's
        // reading also drops a byte-order mark that opens the text.
        const QByteArrayView bytes = row.serverText(column);
        if (bytes.isValidUtf8() && !bytes.startsWith("\xef\xbb\xbf"))
            return bytes;
    }
    converted = text(row.value(column)).toUtf8();
    return converted;
}

} // namespace WebValue
