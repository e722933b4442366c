#ifndef WEBVALUE_H
#define WEBVALUE_H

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

} // namespace WebValue

#endif // WEBVALUE_H
