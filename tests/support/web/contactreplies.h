#ifndef CONTACTREPLIES_H
#define CONTACTREPLIES_H

#include <QByteArray>
#include <QString>

class TestDatabase;

// The requests that the pressure tests and benchmarks send the built
// daemon's web services: getContacts, whose reply grows with the contacts
// and their fields, beside getTypes, the small reply of a well-behaved
// client.
namespace ContactReplies {

// A POST to `path` of the SOAP envelope around `operation`.
QByteArray operationRequest(const QString& path, const QByteArray& operation);
QByteArray getTypesRequest();
// Every contact of the table, or only contact 1.
QByteArray allContactsRequest();
QByteArray oneContactRequest();

// Inserts `contacts` contacts of campaign 1, each with its 23 aux fields of
// `fieldBytes` characters (about 23 x fieldBytes bytes of reply a contact).
// False with db.lastError() set when the statement fails.
bool insertContacts(const TestDatabase& db, int contacts, int fieldBytes);

// getTypes from `address` on a new connection to `port`: the milliseconds
// until its whole reply, or -1 (said in a warning) when it failed.
qint64 timedTypes(quint16 port, const QString& address, int timeout);

} // namespace ContactReplies

#endif // CONTACTREPLIES_H
