#ifndef CONTACTNUMBERS_H
#define CONTACTNUMBERS_H

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

// What the intake services that store a contact's numbers share: the
// do-not-call lookup of one number and the status of its first attempt.
//
// A number found in merovantis_robinson_list is stored all the same, with
// the status "R_unassigned", which the dialer never takes; any other number
// gets "unassigned". A lookup that fails must end the caller's transaction:
// a number whose lookup failed is never stored as dialable.
namespace ContactNumbers {

struct Listing
{
    bool checked = false; // the lookup ran
    bool listed = false;  // at least one row holds the number
    QSqlError error;      // why it did not run
};

// Runs `statement`, a lookup of merovantis_robinson_list by the one named
// placeholder `placeholder`, with `number` bound to it (a null number binds
// NULL and is never listed).
Listing doNotCallListing(const QSqlDatabase& db, const QString& statement, const QString& placeholder,
                         const QString& number);

// The status of a number's new attempt.
QString attemptStatus(bool listed);

} // namespace ContactNumbers

#endif // CONTACTNUMBERS_H
