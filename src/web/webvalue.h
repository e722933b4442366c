#ifndef WEBVALUE_H
#define WEBVALUE_H

#include "db/dbrowstream.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariant>

// A database value as the data services write it into a reply element,
// one rule for every service:
// - NULL: the empty text (the element is present and empty);
// - integers: decimal; booleans: "true" or "false";
// - dates "yyyy-MM-dd", times "hh:mm:ss";
// - time stamps, with or without zone: "yyyy-MM-ddThh:mm:ss" in the
//   process's local time, without fraction or zone (the clients read this
//   form; the daemon and its database run in one zone);
// - anything else (texts, numerics as the server prints them): its text.
namespace WebValue {

QString text(const QVariant& value);

// The value of `column` in the current row of `row` as text() writes it, in
// UTF-8: for texts, integers and numerics the server's own bytes when they
// are UTF-8 (valid until the next row), otherwise text() of the value,
// converted into `converted`.
QByteArrayView utf8(const DbRowStream& row, int column, QByteArray& converted);

} // namespace WebValue

#endif // WEBVALUE_H
