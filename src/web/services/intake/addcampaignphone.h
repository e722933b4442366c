#ifndef ADDCAMPAIGNPHONE_H
#define ADDCAMPAIGNPHONE_H

#include "web/basewebservice.h"

#include <QDateTime>
#include <QStringList>

class DbHotStatement;


// Operation "addCampaignPhone": hands one phone number to an outbound
// campaign. Arguments: campaignId (decimal id of a campaign), phoneNumber
// (stored as sent), grabar ("N": refuse when no agent of the campaign is
// available; "S": insert anyway; anything else: no availability check),
// nombre, ca, checkAlreadExists ("t": cancel the number's pending attempts in
// the campaign first), ttsfile.
//
// In one transaction it may cancel the pending attempts, creates a contact
// and its last-status row (not for the automatic modes 8 and 16, whose
// phones have contactid 0), the phone row and its first attempt
// ("unassigned", sequence 1). Only after the commit does the chosen agent
// get the user event "KestrovaneChanged". Every outcome but a refused
// connection leaves an audit row in mv_result_added_phone (not for the
// automatic modes), written after the transaction on the same connection.
//
// Locking: no service lock; intakes run in parallel. The agent choice only
// reads (the store, the user list, the calls monitor). Two intakes of the
// same number in the same campaign are kept apart by a transaction-level
// PostgreSQL advisory lock taken first in the transaction, so that the
// cancellation of pending attempts ("t") and the inserts of one run after
// those of the other have committed.
class AddCampaignPhone : public BaseWebService
{
    Q_OBJECT

public:
    AddCampaignPhone(const QString& path, QObject* parent);

    // The agent to wake among `agents` (in the campaign's order), given that
    // `available` tells who can take a call and `lastHangup` when each last
    // hung up: the first available agent without a known hang-up, else the
    // available agent idle longest at `now` (strictly longer wins, so ties
    // keep the earlier one; an agent idle for 0 s or less is never chosen).
    // `anyAvailable` tells whether any agent was available at all.
    struct AgentChoice
    {
        QString agent;
        bool anyAvailable = false;
    };
    template <typename Available, typename LastHangup>
    static AgentChoice chooseAgent(const QStringList& agents, Available&& available, LastHangup&& lastHangup,
                                   const QDateTime& now);

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;

private:
    struct Request;
    QByteArray buildResponse(const Request& request);
    // True only when every statement ran and the commit succeeded; the new
    // rows' ids are those the database gave to this request's inserts.
    // `storedReport`, when given, is sent with the commit and runs only when
    // the commit succeeded.
    bool insertCampaignPhone(int campaignId, bool automatic, const Request& request, DbHotStatement* storedReport);
    bool insertReport(int code, int campaignId, const Request& request, const QString& agent);
    static void bindReport(DbHotStatement& query, int code, int campaignId, const Request& request,
                           const QString& agent);
    // True when the report row was written; otherwise logs why not.
    bool reportWritten(const DbHotStatement& query, int code, int campaignId, const Request& request);
};

template <typename Available, typename LastHangup>
AddCampaignPhone::AgentChoice AddCampaignPhone::chooseAgent(const QStringList& agents, Available&& available,
                                                            LastHangup&& lastHangup, const QDateTime& now)
{
    AgentChoice choice;
    qint64 bestIdle = 0;
    for (const QString& agent : agents) {
        if (!available(agent))
            continue;
        choice.anyAvailable = true;
        const QDateTime hangup = lastHangup(agent);
        if (hangup.isNull()) {
            choice.agent = agent;
            break;
        }
        const qint64 idle = hangup.secsTo(now);
        if (idle > bestIdle) {
            bestIdle = idle;
            choice.agent = agent;
        }
    }
    return choice;
}

#endif // ADDCAMPAIGNPHONE_H
