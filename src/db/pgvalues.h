#ifndef PGVALUES_H
#define PGVALUES_H

#include <QString>
#include <QStringList>
#include <QVariant>

struct pg_result;

// Statement texts and result values between the SQL library's conventions
// and libpq's own calls (DbRowStream, DbHotStatement).
namespace PgValues {

// `statement` with its named placeholders (":name") turned into libpq's
// "$n", numbered in order of first use; a placeholder used twice gets one
// number. Texts in quotes and "::" casts stand as they are. `names` receives
// the placeholders, the first one for "$1".
QString numberedPlaceholders(const QString& statement, QStringList* names);

// The field of `result` as the SQL library's driver gives it: integers as
// int or qlonglong, booleans as bool, dates, times and time stamps as QDate,
// QTime and QDateTime (a time stamp with zone in local time, one without as
// local time), everything else (texts, numerics) as the server's text; an
// invalid QVariant for NULL or a field outside the result.
QVariant fieldValue(const pg_result* result, int row, int column);

// True when fieldValue() gives the field's text as the server sent it,
// either as that text or as an integer whose decimal form it is (every type
// but booleans, dates, times and time stamps): the server's bytes then
// stand for the value as they are.
bool keepsServerText(const pg_result* result, int column);

} // namespace PgValues

#endif // PGVALUES_H
