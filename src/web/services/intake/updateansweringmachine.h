#ifndef UPDATEANSWERINGMACHINE_H
#define UPDATEANSWERINGMACHINE_H

#include "web/basewebservice.h"

// Operation "updateAnsweringMachine" (argument phoneId): marks the phone's
// last dialled attempt "answeringmachine" (the newest attempt, or the one
// before it when the newest is still pending) and hands that attempt to the
// contact-level retry rule (CampaignPhone::checkContactPhoneMaximums, run
// later in the database thread) when the phone belongs to a contact. Served
// one request at a time; the taking and release of the lock are logged.
class UpdateAnsweringMachine : public BaseWebService
{
    Q_OBJECT

public:
    UpdateAnsweringMachine(const QString& path, QObject* parent);

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;

private:
    void processLocked(const QDomElement& operation, WebRequestContext& context);
    QByteArray buildResponse(const QString& phoneId);
};

#endif // UPDATEANSWERINGMACHINE_H
