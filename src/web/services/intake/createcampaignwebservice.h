#ifndef CREATECAMPAIGNWEBSERVICE_H
#define CREATECAMPAIGNWEBSERVICE_H

#include "web/basewebservice.h"

// Operations "createCampaign" and "getCampaign": answered OK and nothing
// else (campaigns are made by the front ends; their clients still call
// these). No argument, no database, no lock.
class CreateCampaignWebService : public BaseWebService
{
    Q_OBJECT

public:
    CreateCampaignWebService(const QString& path, QObject* parent);

    // It answers from its own texts alone.
    bool isServedInPlace() const override { return true; }

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;

private:
    static QByteArray buildResponse();
};

#endif // CREATECAMPAIGNWEBSERVICE_H
