#ifndef ACTIONCAMPAIGNMEMBER_H
#define ACTIONCAMPAIGNMEMBER_H

#include "web/datawebservice.h"

// "actionCampaignMember": adds an agent to a campaign (action "insert",
// arguments campaignId, username and priority) or removes him (action
// "delete", campaignId and username) in merovantis_predictivedialer_members.
// The action is compared exactly; any other action, an empty one included,
// runs no statement. The values are bound as the texts received: the
// database converts them or refuses the statement (a duplicate pair, a
// missing campaign or user, a text that is no integer), and a missing
// priority stores NULL. A delete that matches nothing still succeeds.
//
// Nothing is announced: the dialer sees the change at its next load of the
// members. Served one request at a time.
class ActionCampaignMember : public DataWebService
{
    Q_OBJECT

public:
    ActionCampaignMember(const QString& path, QObject* parent);

protected:
    QByteArray reply(const QDomElement& operation) override;

private:
    struct Member
    {
        QString campaignId;
        QString userName;
        QString priority;
    };

    QByteArray insertCampaignMember(const Member& member) const;
    QByteArray deleteCampaignMember(const Member& member) const;
};

#endif // ACTIONCAMPAIGNMEMBER_H
