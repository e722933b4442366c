#ifndef CONTRACTINGROWS_H
#define CONTRACTINGROWS_H

#include "support/db/tablerows.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class TestDatabase;

// Rows of the contracting record tests, written from the record's field set as the
// clients see it: which element lands in which column of which table.
namespace ContractingRows {

// (element, mv_contacts column) of the client half, product and source
// included.
const QList<QPair<QString, QString>>& contactColumnsByElement();
// (element, mv_contacts_contracting column) of the sale half, contactid
// excluded.
const QList<QPair<QString, QString>>& recordColumnsByElement();

// The columns read back, id first.
QStringList contactColumns();   // id, campaignid, leadid, name, aux1..aux20
QStringList recordColumns();    // id, contactid, then the sale columns
QStringList answerColumns();    // answerid, contractingid

// A contact row with `fields` (by element) in their columns; the rest NULL.
QStringList contact(const QString& id, const QHash<QString, QString>& fields, const QString& campaignId = QString(),
                    const QString& leadId = QString());
// A record row with `fields` (by element); `storeReason` false leaves
// cancellationreason NULL, as an insert does.
QStringList record(const QString& id, const QString& contactId, const QHash<QString, QString>& fields,
                   bool storeReason = true);

TableRows readContacts(const TestDatabase& db);
TableRows readRecords(const TestDatabase& db);
TableRows readAnswers(const TestDatabase& db);

// A distinct text for each of the 39 fields ("v-<element>"), a number for
// the cancellation reason (its column holds reason ids).
QHash<QString, QString> everyField();

} // namespace ContractingRows

#endif // CONTRACTINGROWS_H
