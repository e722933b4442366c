#ifndef CDRCALLACTIONS_H
#define CDRCALLACTIONS_H

#include "cdr/cdrcall.h"
#include "db/dbaction.h"

#include <QString>

class CampaignList;
class DbThread;

// The writes of the call-record tracker (Cdr), its only caller. Each action is
// posted by its static trigger on the given database thread (nothing happens
// without one), runs once there and is deleted by it; none emits. An action
// that finds the database unreachable drops its work without a line: the row
// is lost and nothing retries it. A failing statement is logged to the main
// log and not retried.
//
// Rows of merovantis_calls take their callid from the insert itself; the
// campaign list, when given, is read through CampaignList::campaigns() (a
// copy, in ascending campaign id).

// Stores a hang-up cause learnt after the call-detail row was written into
// that row's `disposition` (mv_calls, matched by source unique id). Unlike
// the registrations below, a cause that meets no database is not dropped:
// CdrWriteBacklog keeps it (and spools it at exit) for the call writer.
class UpdateCdrHaungUpCause : public DbAction
{
    Q_OBJECT

public:
    UpdateCdrHaungUpCause(const QString& uniqueId, int hangupCause);
    static void trigger(DbThread* databaseThread, const QString& uniqueId, int cause);
    void execute() override;

private:
    const QString m_uniqueId;
    const int m_hangupCause;
};

// An "Abandoned" row: a caller who hung up while waiting in a queue. Its
// campaign is the last campaign (by id) whose queue is the call's, 0 for none.
class RegisterCdrCall : public DbAction
{
    Q_OBJECT

public:
    RegisterCdrCall(const CdrCall& call, CampaignList* campaignList);
    static void trigger(DbThread* databaseThread, CampaignList* campaignList, const CdrCall& call);
    void execute() override;

private:
    const CdrCall m_call;
    CampaignList* const m_campaignList;
};

// A "Night" or "Overflowed" row: a caller sent to a queue's night-service or
// overflow destination, with who answered it (NULL columns when nobody did).
// Its campaign is the first campaign (by id, other than 0) whose queue is the
// call's, 0 for none. An answered night call was recorded from its start: a
// merovantis_records row registers that recording with the inserted row's
// callid, or -1 when the insert failed.
class RegisterCdrNightOverFlowCall : public DbAction
{
    Q_OBJECT

public:
    RegisterCdrNightOverFlowCall(const CdrCall& call, const QString& callType, CampaignList* campaignList);
    static void trigger(DbThread* databaseThread, CampaignList* campaignList, const CdrCall& call,
                        const QString& type);
    void execute() override;

private:
    void registerRecord(int campaignId, int callId);

    const CdrCall m_call;
    const QString m_callType;
    CampaignList* const m_campaignList;
};

// A "Machine" row: a dialer call answered by an answering machine or a fax.
// The attempt is the phone's latest sequence in its phone-status rows
// (campaign -1 and sequence -1 without any); the inserted row's callid is
// written into that attempt's row only.
class RegisterMachineCdrCall : public DbAction
{
    Q_OBJECT

public:
    RegisterMachineCdrCall(int phoneId, const CdrCall& call);
    static void trigger(DbThread* databaseThread, const CdrCall& call, int phoneId);
    void execute() override;

private:
    const int m_phoneId;
    const CdrCall m_call;
};

// A "Failed" row: a predictive-dialer origination that did not get through.
// The campaign is the phone's (0 without a phone row); the inserted row's
// callid is written into the attempt's own phone-status row.
class RegisterFailedCdrCall : public DbAction
{
    Q_OBJECT

public:
    RegisterFailedCdrCall(int phoneId, const CdrCall& call, int sequenceId);
    static void trigger(DbThread* databaseThread, const CdrCall& call, int phoneId, int sequenceId);
    void execute() override;

private:
    const int m_phoneId;
    const CdrCall m_call;
    const int m_sequenceId;
};

#endif // CDRCALLACTIONS_H
