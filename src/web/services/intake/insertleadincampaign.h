#ifndef INSERTLEADINCAMPAIGN_H
#define INSERTLEADINCAMPAIGN_H

#include "web/basewebservice.h"

// Operation "insertLeadInCampaign" (leadid, leadtype, leadsource,
// campaignid, telefono, mobile, name): turns a stored lead into a contact of
// a campaign that the dialer can call.
//
// In one transaction: the contact (mv_contacts, the lead's data in aux1 to
// aux10), then the mobile and the landline (merovantis_predictivedialer_
// phonenumbers), each with its first attempt ("R_unassigned" when the number
// is on the do-not-call list) and a history line in merovantis_lead_log. The
// landline is dialled first and names the mobile as the next number. After
// the commit, the contact's last-status row: "pending" when one number is
// clear of the list, else "robinson", and the contact marked "robinson".
//
// Ids come from the rows just inserted (RETURNING): other clients insert
// contacts and phones on their own connections at any time. A failed
// history line is only logged (under a savepoint); a failed do-not-call
// lookup rolls everything back, so that a number whose lookup failed is
// never stored as dialable. Failures answer ERROR with the class name and
// the failing step. Served one request at a time.
class InsertLeadInCampaign : public BaseWebService
{
    Q_OBJECT

public:
    InsertLeadInCampaign(const QString& path, QObject* parent);

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;

private:
    struct Request;
    struct Contact;

    QByteArray buildResponse(const Request& request);
    QByteArray insertLead(const Request& request, const Contact& contact);
    // The path followed by `logText` in the web-service log; the error
    // answer of the class name followed by `answerText`.
    QByteArray failure(const QString& logText, const QString& answerText) const;
};

#endif // INSERTLEADINCAMPAIGN_H
