#ifndef REGISTERCALLWEBSERVICE_H
#define REGISTERCALLWEBSERVICE_H

#include "web/basewebservice.h"

// Operation "registerCall": stores one incoming lead (merovantis_lead_data,
// its history row in merovantis_lead_log and its numbers in
// merovantis_lead_phones) and, for a call-me lead (type "M"), calls the
// customer at once through a queue call.
//
// Before storing, the landline ("phone") and the mobile ("mobilePhone") are
// looked up in the do-not-call list and among today's leads of the same
// source. Whatever the checks find, the lead is stored: a listed number with
// a usable companion is left out, a lead with no number outside the list is
// stored as "ROBINSON", a lead that repeats a number of today's leads of its
// source as "DUPLICATED" (which wins). A failed lookup counts as listed, or
// as duplicate. A number is usable when it is present and not "0".
//
// The lead's rows are written in one transaction after the checks: a
// failure leaves none of them (a lead without its phones would be handed out
// as pending and escape the next day's duplicate check). A call-me lead is
// called only when it was stored in full and neither check set it aside, and
// only on a number that passed the do-not-call check and that can be dialled
// (AsteriskArgumentCheck::isDialableNumber; it becomes the Local channel's
// and the queue call's extension); a number that cannot is logged and not
// called, the lead stays stored. What is dialled is the number as that check
// read it, cleaned of its separators and of anything after a "/": it is also
// the extension, the caller id's number and the originate's id, so nothing
// the check did not pass reaches the dialplan.
//
// Every outcome is answered in the reply element "registerCall"; only a wrong
// operation element gets "ERROR".
//
// Requests run in parallel (no service lock): two registrations with a
// number in common are kept apart by database advisory locks on the source
// and number, held from the duplicate check to the commit, so that the second
// sees the first and is stored as its duplicate.
class RegisterCallWebService : public BaseWebService
{
    Q_OBJECT

public:
    RegisterCallWebService(const QString& path, QObject* parent);

    // The do-not-call lookup's outcome for the two numbers.
    enum RobinsonResult { LookupFailed = -1, BothListed = 0, PhoneListed = 1, MobileListed = 2, NoneListed = 3 };

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;

private:
    struct Lead;
    struct Insertion;

    Insertion dbInsertLead(Lead lead, bool processed);
    RobinsonResult checkRobinsonList(const QString& phone, const QString& mobilePhone);
    bool duplicateControl(const QString& source, const QString& phone, const QString& mobilePhone,
                          const QString& type);
    bool isDuplicated(const QString& source, const QString& number, const QString& type);
    void callCustomer(const Lead& lead, const Insertion& insertion);
    static QByteArray buildResponse(const QString& text);
};

#endif // REGISTERCALLWEBSERVICE_H
