#ifndef CONTRACTINGRECORD_H
#define CONTRACTINGRECORD_H

#include <QList>
#include <QString>

// A contracting record: the data of one sale to a client, in two halves.
// The client half is the client's contact row in mv_contacts (name and
// aux1 to aux20, with fixed meanings); the sale half is one row of
// mv_contacts_contracting, linked to the contact by its contactid. A record
// made during a show flow is also named by that answer's contractingid in
// merovantis_flow_answers.
//
// One table of the forty elements, in the order of the read reply, serves
// every service that writes or reads the record: the writer binds each
// request element to the columns it fills, the reader selects each
// element's expression. The rules that are not one column to one element
// live here and nowhere else:
// - product is written both to the contact's aux9 and to the record's
//   productid, and read from productid only;
// - source is written to the contact's aux10 and never read from there: the
//   reader shows the lead's source, else the campaign link's;
// - the cancellation reason is stored by an update of an existing record
//   only, and read as the text of its reason row;
// - contactId in the read reply answers contactid in the write request;
// - phone and mobile fall back on the contact's phone numbers when both
//   columns are NULL (the reader's phone rule).
//
// Aliases of the read statements: c mv_contacts, cc mv_contacts_contracting,
// cr merovantis_lead_cancellation_reason, d merovantis_lead_data (the
// contact's lead), r merovantis_lead_rel_campaign (the links of the
// contact's campaign).
namespace ContractingRecord {

enum class Half { Client, Sale };

// How the reader turns the selected value into the element's text.
enum class Reading {
    Column,            // the selected value as it stands
    FirstPhoneNumber,  // the selected value, or the contact's first number
    SecondPhoneNumber, // the selected value, or the contact's second number
};

// Whether the record's column is written on both paths or on an update only.
enum class RecordWrite { Always, UpdateOnly };

struct Field
{
    QString element;        // of the read reply
    QString requestElement; // of the write request
    Half half;
    QString contactColumn;  // mv_contacts column written; empty: none
    QString recordColumn;   // mv_contacts_contracting column written; empty: none
    RecordWrite recordWrite;
    QString readExpression; // what the read statement selects for it
    Reading reading;
};

// The forty fields in reply order; the client half comes first.
const QList<Field>& fields();

// The fields of the client half, all that a read by contact returns.
constexpr int clientFieldCount = 20;

} // namespace ContractingRecord

#endif // CONTRACTINGRECORD_H
