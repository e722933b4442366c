#ifndef CDRCALLACTIONS_H
#define CDRCALLACTIONS_H

#include "cdr/cdrcall.h"
#include "cdr/cdrsiderow.h"
#include "cdr/cdrwritebacklog.h"
#include "db/dbaction.h"

#include <QString>

class CampaignList;
class DbThread;

// The writes of the call-record tracker (Cdr), its only caller. Each
// registration's trigger makes its row (CdrSideRow) when its event arrives,
// with that moment as the row's hanguptime (answertime for a machine), and
// hands it to the call-record backlog (CdrSideRow::post(); nothing happens
// without a database thread): it is written in order with the calls, kept
// and spooled while the database is away and read back at the next start.
// A statement the server refuses is logged to the main log and not retried.
// Each static write() stores one row in the database thread; an action
// object writes its row at once when executed (none emits).
//
// Rows of merovantis_calls take their callid from the insert itself; the
// campaign list, when given, is read in the main thread through
// CampaignList::campaigns() (a copy, in ascending campaign id) when the row
// is made.

// Stores a hang-up cause learnt after the call-detail row was written into
// that row's `disposition` (mv_calls, matched by source unique id). Unlike
// the registrations below, a cause that meets no database is not dropped:
// CdrWriteBacklog keeps it (and spools it at exit) for the call writer.
// `ifNone` (CdrLateCause): the cause a call's Cdr gives when its Hangup never
// came on its AMI session; it goes only into a record without a cause (13).
class UpdateCdrHaungUpCause : public DbAction
{
    Q_OBJECT

public:
    UpdateCdrHaungUpCause(const QString& uniqueId, int hangupCause, bool ifNone = false);
    static void trigger(DbThread* databaseThread, const QString& uniqueId, int cause, bool ifNone = false);
    // The statement and its log line for `cause`, on `database`: true when
    // it ran (whether or not a row took it).
    static bool store(const QSqlDatabase& database, const CdrLateCause& cause, QSqlError* error);
    void execute() override;

private:
    const CdrLateCause m_cause;
};

// An "Abandoned" row: a caller who hung up while waiting in a queue. Its
// campaign is the last campaign (by id) whose queue is the call's, 0 for none.
class RegisterCdrCall : public DbAction
{
    Q_OBJECT

public:
    static CdrSideRow rowOf(const CdrCall& call, CampaignList* campaignList, const QDateTime& hangup);
    explicit RegisterCdrCall(const CdrSideRow& row);
    static void trigger(DbThread* databaseThread, CampaignList* campaignList, const CdrCall& call,
                        const QDateTime& hangup);
    // `lookFirst`: the caller's Abandoned row of that hang-up is not
    // inserted again.
    static CdrSideOutcome write(const QSqlDatabase& database, CdrSideRow& row, bool lookFirst);
    void execute() override;

private:
    CdrSideRow m_row;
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
    static CdrSideRow rowOf(const CdrCall& call, const QString& callType, CampaignList* campaignList,
                            const QDateTime& hangup);
    explicit RegisterCdrNightOverFlowCall(const CdrSideRow& row);
    static void trigger(DbThread* databaseThread, CampaignList* campaignList, const CdrCall& call,
                        const QString& type, const QDateTime& hangup);
    // `lookFirst`: a call row or recording row of that hang-up stored by an
    // earlier try is not inserted again.
    static CdrSideOutcome write(const QSqlDatabase& database, CdrSideRow& row, bool lookFirst);
    void execute() override;

private:
    static CdrSideOutcome registerRecord(const QSqlDatabase& database, const CdrSideRow& row, bool lookFirst);

    CdrSideRow m_row;
};

// A "Machine" row: a dialer call answered by an answering machine or a fax.
// The attempt is the phone's latest sequence in its phone-status rows
// (campaign -1 and sequence -1 without any), read when the row is written;
// the inserted row's callid is written into that attempt's row only.
class RegisterMachineCdrCall : public DbAction
{
    Q_OBJECT

public:
    // The call's join time is the moment of the detection (answertime).
    static CdrSideRow rowOf(int phoneId, const CdrCall& call);
    explicit RegisterMachineCdrCall(const CdrSideRow& row);
    static void trigger(DbThread* databaseThread, const CdrCall& call, int phoneId);
    static CdrSideOutcome write(const QSqlDatabase& database, CdrSideRow& row, bool lookFirst);
    void execute() override;

private:
    CdrSideRow m_row;
};

// A "Failed" row: a predictive-dialer origination that did not get through.
// The campaign is the phone's (0 without a phone row); the inserted row's
// callid is written into the attempt's own phone-status row.
class RegisterFailedCdrCall : public DbAction
{
    Q_OBJECT

public:
    static CdrSideRow rowOf(int phoneId, const CdrCall& call, int sequenceId, const QDateTime& hangup);
    explicit RegisterFailedCdrCall(const CdrSideRow& row);
    static void trigger(DbThread* databaseThread, const CdrCall& call, int phoneId, int sequenceId,
                        const QDateTime& hangup);
    static CdrSideOutcome write(const QSqlDatabase& database, CdrSideRow& row, bool lookFirst);
    void execute() override;

private:
    CdrSideRow m_row;
};

#endif // CDRCALLACTIONS_H
