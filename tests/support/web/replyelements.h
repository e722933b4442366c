#ifndef REPLYELEMENTS_H
#define REPLYELEMENTS_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// The elements of a SOAP reply's Body, read back for comparison: one line
// per element named `tag` directly in the Body, in reply order, its children
// written "name=text" and joined with "|" ("mobile=600|contractingId=5").
// An element holding text only reads as its text. Anything that does not
// parse as a reply gives one line beginning "unreadable: ".
namespace ReplyElements {

QStringList read(const QByteArray& reply, const QString& tag);
// The same lines sorted, for listings whose row order the database chooses.
QStringList readSorted(const QByteArray& reply, const QString& tag);

} // namespace ReplyElements

#endif // REPLYELEMENTS_H
