#ifndef AVAILABILITYAGENTS_H
#define AVAILABILITYAGENTS_H

#include "web/basewebservice.h"

// Operation "availabilityAgents" (argument campaignId): OK when at least one
// agent assigned to the campaign can take a call now (AgentAvailability),
// ERROR "NODISPONIBLE" otherwise, also for a campaign the list does not know.
// Reads the campaign list, the user list and the live store only: no
// database and no lock.
class AvailabilityAgents : public BaseWebService
{
    Q_OBJECT

public:
    AvailabilityAgents(const QString& path, QObject* parent);

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;

private:
    static QByteArray buildResponse(const QString& campaignId);
};

#endif // AVAILABILITYAGENTS_H
