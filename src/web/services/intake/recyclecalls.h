#ifndef RECYCLECALLS_H
#define RECYCLECALLS_H

#include "web/datawebservice.h"

// Operation "recycleCalls" (no arguments): releases the call-backs of the
// agents who are logged out.
//
// An agent is a user with isagent; he is logged out when the action of his
// latest merovantis_sessions row is exactly "logout". His call-backs are the
// attempts assigned to him with a call-back date, status 'assigned' and
// maximumcontrol 1 (every sequence of a number). A call-back whose contact
// has a sale (mv_contacts_contracting) stays. Any other moves, with its
// contact, all the contact's numbers and the latest attempt of each number,
// to the target campaign (its own campaign when that one is itself a
// recycled campaign, else the campaign's recycledcampaignid), and is
// released there: 'unassigned', no agent, no call-back date, recsequence + 1.
// A call-back whose campaign is unknown or names no recycled campaign stays
// with its agent: it is his appointment, and no dialer would find it in a
// campaign that does not exist.
//
// One move is one transaction (its commit checked); the release requires
// the attempt to be still assigned to the agent, so that a row the dialer
// took meanwhile rolls the move back. After the commit, a history line
// (merovantis_lead_log, recycled TRUE; lead -1 without a lead), whose
// failure is only logged. A failed move is logged and the run goes on; a
// failed read ends it with ERROR. The running dialer is not told: it reads
// the rows when it next refills. Served one request at a time.
class RecycleCalls : public DataWebService
{
    Q_OBJECT

public:
    RecycleCalls(const QString& path, QObject* parent);

protected:
    QByteArray reply(const QDomElement& operation) override;

private:
    struct CallBack;

    // Releases the agent's call-backs; false when one of the reads failed
    // (logged).
    bool moveMaximumControlsToRecycledCampaign(const QString& userName);
    // Moves one call-back's contact to `target` and releases the call-back;
    // true once committed.
    bool updateCampaignId(const CallBack& callBack, int target, const QString& userName);
    void writeHistoryLine(const CallBack& callBack, int target);
};

#endif // RECYCLECALLS_H
