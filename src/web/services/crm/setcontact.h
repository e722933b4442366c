#ifndef SETCONTACT_H
#define SETCONTACT_H

#include "web/datawebservice.h"

#include <QList>

// "setContact": creates a campaign contact (no "id") or rewrites all 25
// columns of one (name, campaign, aux1 to aux23: left-out fields become
// NULL, an absent campaign -1), then adds the request's "phone" to it unless
// the contact has that number already. The contact and its phone are written
// in one transaction: a failure, at COMMIT too, leaves nothing of the
// request. Without a phone only the contact is written.
//
// Served one request at a time (the service lock around the request).
class SetContact : public DataWebService
{
    Q_OBJECT

public:
    SetContact(const QString& path, QObject* parent);

    QByteArray buildResponse(const QString& id, QString campaignId, const QString& name,
                             const QList<QString>& fields, const QString& phone);

protected:
    QByteArray reply(const QDomElement& operation) override;
};

#endif // SETCONTACT_H
