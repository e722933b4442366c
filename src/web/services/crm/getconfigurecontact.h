#ifndef GETCONFIGURECONTACT_H
#define GETCONFIGURECONTACT_H

#include "web/datawebservice.h"

// "getConfigureContact": the contact form of one campaign, one
// "getConfigureContact" element holding "atribute" and "name" per row of
// merovantis_predictivedialer_decisionconfigurecontact, in the database's
// order. "campaignid" is read as a decimal integer without a check (absent,
// empty or not a number: campaign 0). A campaign without a row of its own
// gets the default set, campaign -1, never merged with its own rows; no row
// at all is an empty Body, and a failure of the default set's query is
// answered the same way, unlogged.
//
// Its log lines begin with the class name, not with the path.
//
// Read-only, the campaign id passed along: no service lock.
class GetConfigureContact : public DataWebService
{
    Q_OBJECT

public:
    GetConfigureContact(const QString& path, QObject* parent);

    QByteArray buildResponse(int campaignId);

protected:
    QByteArray reply(const QDomElement& operation) override;
};

#endif // GETCONFIGURECONTACT_H
