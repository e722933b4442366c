#ifndef REQUESTLOGTEXT_H
#define REQUESTLOGTEXT_H

#include "log/log.h"

#include <QString>

// A value of a request as a web-service log line quotes it. A client chooses
// these texts: escaped (Log::escaped), none can start a line of its own or
// forge one, and cut after `maxLength` characters with a mark saying how
// long it was, so that a hostile value of a megabyte writes one readable
// line, not a megabyte of log. The database's error text quotes the values
// it refused, so it is cut the same way, later. Any thread.
namespace RequestLogText {

inline constexpr qsizetype maxLength = 200;
inline constexpr qsizetype maxDatabaseTextLength = 1000;

inline QString of(const QString& requestValue, qsizetype limit = maxLength)
{
    if (requestValue.size() <= limit)
        return Log::escaped(requestValue);
    qsizetype kept = limit;
    // Never half a surrogate pair.
    if (requestValue.at(kept - 1).isHighSurrogate())
        --kept;
    return Log::escaped(requestValue.left(kept))
           + QStringLiteral("[...cut, %1 characters in all]").arg(requestValue.size());
}

// A database error text (QSqlError::databaseText()) for the same lines.
inline QString ofDatabaseText(const QString& databaseText)
{
    return of(databaseText, maxDatabaseTextLength);
}

} // namespace RequestLogText

#endif // REQUESTLOGTEXT_H
