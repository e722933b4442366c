#ifndef GETLEADINFO_H
#define GETLEADINFO_H

#include "web/datawebservice.h"

// "getLeadInfo": the lead behind one dialler phone ("phoneId"): the phone
// joined to its contact, the contact to its lead and the phone to its
// campaign, one "getLeadInfo" element per row holding "id", "type" and
// "source" of the lead, "contactId" and the campaign's "recycled". A phone
// that misses any link gives the warning ERROR; a phone id the database
// cannot read as its key gives the failure ERROR, the driver's text only in
// the log.
//
// Read-only, the phone id passed along: no service lock.
class GetLeadInfo : public DataWebService
{
    Q_OBJECT

public:
    GetLeadInfo(const QString& path, QObject* parent);

    QByteArray buildResponse(const QString& phoneId);

protected:
    QByteArray reply(const QDomElement& operation) override;
};

#endif // GETLEADINFO_H
