#include "cdrcallactions.h"

#include "cdr/cdrrecorderdbaction.h"
#include "cdr/cdrwritebacklog.h"

#include "campaigns/campaign.h"
#include "campaigns/campaignlist.h"
#include "db/dbquery.h"
#include "db/dbthread.h"
#include "log/log.h"
#include "model/channel.h"

#include <QCoreApplication>
#include <QMap>

namespace {

const QString cdrCallUserName = QStringLiteral("Kestrovane");

// "<phone id>-<sequence id>": the unique ids of a dialer attempt's row (phone
// 42 without a sequence gives 42--1).
QString cdrCallAttemptKey(int phoneId, int sequenceId)
{
    return QStringLiteral("%1-%2").arg(phoneId).arg(sequenceId);
}

// The campaigns serving `queue`, in ascending campaign id.
QList<int> cdrCallCampaignsOfQueue(CampaignList* campaignList, const QString& queue)
{
    QList<int> ids;
    if (!campaignList)
        return ids;
    const QMap<int, Campaign> campaigns = campaignList->campaigns();
    for (auto it = campaigns.cbegin(); it != campaigns.cend(); ++it) {
        if (it.value().queue() == queue)
            ids << it.value().campaignId();
    }
    return ids;
}

// An unset moment binds NULL.
QVariant cdrCallTime(const QDateTime& moment)
{
    return CdrSideRows::timeValue(moment);
}

// Binds one leg's :<prefix>channel, :<prefix>context, :<prefix>callerid and
// :<prefix>uniqueid; null texts bind NULL.
void cdrCallBindLeg(DbQuery& query, const QString& prefix, const QString& channel, const QString& context,
                    const QString& callerId, const QString& uniqueId)
{
    query.bindValue(QLatin1Char(':') + prefix + QLatin1String("channel"), DbQuery::nullableText(channel));
    query.bindValue(QLatin1Char(':') + prefix + QLatin1String("context"), DbQuery::nullableText(context));
    query.bindValue(QLatin1Char(':') + prefix + QLatin1String("callerid"), DbQuery::nullableText(callerId));
    query.bindValue(QLatin1Char(':') + prefix + QLatin1String("uniqueid"), DbQuery::nullableText(uniqueId));
}

void cdrCallBindLeg(DbQuery& query, const QString& prefix, const CdrSideLeg& leg)
{
    cdrCallBindLeg(query, prefix, leg.channel, leg.context, leg.callerId, leg.uniqueId);
}

// Binds the columns a dialer attempt's row shares between the machine and the
// failed registrations: the dialed channel as destination, the attempt key as
// both unique ids, the dialed number.
void cdrCallBindAttempt(DbQuery& query, const CdrSideRow& row, const QString& attemptKey, int campaignId)
{
    cdrCallBindLeg(query, QStringLiteral("destination"), row.destination.channel, row.destination.context,
                   row.destination.callerId, attemptKey);
    query.bindValue(QStringLiteral(":sourceuniqueid"), attemptKey);
    query.bindValue(QStringLiteral(":dialednumber"), DbQuery::nullableText(row.dialedNumber));
    query.bindValue(QStringLiteral(":username"), cdrCallUserName);
    query.bindValue(QStringLiteral(":queue"), DbQuery::nullableText(row.queue));
    query.bindValue(QStringLiteral(":campaignid"), campaignId);
}

// An earlier try of a dialer attempt's row (of `type`, at about the row's
// moment in `momentColumn`) may have stored it: the row is then marked stored
// with its callid. False when the look failed on the connection (`*failure`
// says how).
bool cdrCallFindStoredAttempt(const QSqlDatabase& database, CdrSideRow& row, const QString& attemptKey,
                              const QString& type, const QString& momentColumn, CdrSideOutcome* failure)
{
    DbQuery look(database);
    look.prepare(QStringLiteral("SELECT callid FROM merovantis_calls WHERE sourceuniqueid = :sourceuniqueid AND "
                                "type = :type AND %1 BETWEEN :from AND :to LIMIT 1")
                     .arg(momentColumn));
    look.bindValue(QStringLiteral(":sourceuniqueid"), attemptKey);
    look.bindValue(QStringLiteral(":type"), type);
    CdrSideRows::bindLookWindow(look, row.moment);
    if (!look.run()) {
        *failure = CdrSideRows::failureOf(look);
        return *failure == CdrSideOutcome::Refused;
    }
    if (look.next()) {
        row.callStored = true;
        row.callId = look.value(0).toInt();
    }
    return true;
}

// Runs the prepared insert and reads the callid it returns; -1 when it failed.
int cdrCallInsert(DbQuery& query, bool* inserted)
{
    *inserted = query.run();
    if (*inserted && query.next())
        return query.value(0).toInt();
    return -1;
}

// Writes a dialer call's callid into its attempt's phone-status row; the other
// attempts of the phone keep theirs. Fails only on the connection.
CdrSideOutcome cdrCallRegisterCallId(const QSqlDatabase& database, int callId, int phoneId, int sequenceId)
{
    DbQuery update(database);
    update.prepare(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET callid=:callid "
                                  "WHERE phoneid=:phoneid AND sequenceid=:sequenceid;"));
    update.bindValue(QStringLiteral(":callid"), callId);
    update.bindValue(QStringLiteral(":phoneid"), phoneId);
    update.bindValue(QStringLiteral(":sequenceid"), sequenceId);
    if (update.run()) {
        Log::append(QObject::tr("Predictive Dialer: Registered the callId %1 to the phone with id %2")
                        .arg(callId)
                        .arg(phoneId),
                    Log::MainLog);
        return CdrSideOutcome::Written;
    }
    if (CdrSideRows::tellsFailure(update.lastError()))
        Log::append(QObject::tr("ERROR: Unable to register the callId %1 of the telephone id %2.")
                        .arg(callId)
                        .arg(phoneId),
                    Log::MainLog);
    const CdrSideOutcome failure = CdrSideRows::failureOf(update);
    return failure == CdrSideOutcome::Refused ? CdrSideOutcome::Written : failure;
}

void cdrCallLogCampaignLookupFailed(int phoneId, const DbQuery& query)
{
    Log::append(QObject::tr("CDR: Unable to retrieve the campaignid from the phoneid %1. ERROR: %2")
                    .arg(QString::number(phoneId), CdrSideRows::errorText(query.lastError())),
                Log::MainLog);
}

} // namespace

UpdateCdrHaungUpCause::UpdateCdrHaungUpCause(const QString& uniqueId, int hangupCause, bool ifNone)
    : m_cause{uniqueId, hangupCause, ifNone}
{
}

void UpdateCdrHaungUpCause::trigger(DbThread* databaseThread, const QString& uniqueId, int cause, bool ifNone)
{
    // A record still waiting or in flight takes the cause at once (and so
    // does its spooled copy). A waiting one is inserted with it, and a
    // unique id that is no stored record's source (the Cdr's destination
    // leg) would update nothing: neither needs an update. Otherwise the
    // update below finds the record written or waiting; until it has run,
    // an exit spools the cause.
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    const CdrWriteBacklog::CauseReach reach = backlog.takeHangupCause(uniqueId, cause, ifNone);
    if (reach == CdrWriteBacklog::CauseReach::Waiting || reach == CdrWriteBacklog::CauseReach::Nowhere)
        return;
    const CdrLateCause late{uniqueId, cause, ifNone};
    if (!databaseThread) {
        backlog.causeNotStored(late);
        return;
    }
    backlog.noteCause(late);
    databaseThread->postAction(new UpdateCdrHaungUpCause(uniqueId, cause, ifNone));
}

bool UpdateCdrHaungUpCause::store(const QSqlDatabase& database, const CdrLateCause& cause, QSqlError* error)
{
    const QString number = QString::number(cause.cause);
    // The unique id comes from AMI input: bound, so that any text is matched as data.
    DbQuery query(database);
    if (cause.ifNone)
        query.prepare(QStringLiteral("UPDATE mv_calls SET disposition=:disposition WHERE sourceuniqueid=:uniqueid "
                                     "AND disposition=:none"));
    else
        query.prepare(QStringLiteral("UPDATE mv_calls SET disposition=:disposition WHERE sourceuniqueid=:uniqueid"));
    query.bindValue(QStringLiteral(":disposition"), number);
    query.bindValue(QStringLiteral(":uniqueid"), cause.uniqueId);
    if (cause.ifNone)
        query.bindValue(QStringLiteral(":none"), QString::number(int(Channel::HangupNone)));
    if (query.run()) {
        // One taken from the Cdr was told when the session ended.
        if (!cause.ifNone)
            Log::append(tr("CDR: Update hangup cause '%1' to call with uniqueid '%2'.").arg(number, cause.uniqueId),
                        Log::MainLog);
        return true;
    }
    *error = query.lastError();
    if (CdrSideRows::tellsFailure(query.lastError()))
        Log::append(tr("CDR: Unable to update hangup cause '%1' from call with sourceuniqueid '%2'. %3.")
                        .arg(number, cause.uniqueId, CdrSideRows::errorText(query.lastError())),
                    Log::MainLog);
    return false;
}

void UpdateCdrHaungUpCause::execute()
{
    assertInDatabaseThread();
    // A record whose write failed while the cause was on its way is back in
    // the backlog: it is written with the cause.
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    backlog.applyHangupCause(m_cause.uniqueId, m_cause.cause, m_cause.ifNone);
    // The call writer stores it once the database is back.
    if (!ensureConnected()) {
        backlog.causeNotStored(m_cause);
        return;
    }
    QSqlError error;
    if (store(database(), m_cause, &error)) {
        backlog.causeStored(m_cause);
        return;
    }
    // A read-only database: the call writer stores it once writes succeed.
    const bool waits = CdrSideRows::waitsForWrites(error);
    if (DbQuery::isConnectionFailure(error, database()) || waits)
        backlog.causeNotStored(m_cause);
    else
        backlog.causeStored(m_cause);
    if (waits)
        CdrRecorderDbAction::writesRefused();
}

CdrSideRow RegisterCdrCall::rowOf(const CdrCall& call, CampaignList* campaignList, const QDateTime& hangup)
{
    const QList<int> campaigns = cdrCallCampaignsOfQueue(campaignList, call.queueName());
    const ChannelInstance caller = call.channel();
    CdrSideRow row;
    row.kind = CdrSideRow::Kind::Abandoned;
    row.moment = hangup;
    row.source = CdrSideRow::legOf(caller.channelWithInstanceId(), caller.context(), caller.callerIdNumber(),
                                   caller.uniqueId());
    row.dialedNumber = caller.initialExtension();
    row.queue = caller.lastQueueName();
    row.joinTime = call.joinTime();
    row.campaignId = campaigns.isEmpty() ? 0 : campaigns.last();
    return row;
}

RegisterCdrCall::RegisterCdrCall(const CdrSideRow& row)
    : m_row(row)
{
}

void RegisterCdrCall::trigger(DbThread* databaseThread, CampaignList* campaignList, const CdrCall& call,
                              const QDateTime& hangup)
{
    CdrSideRow::post(databaseThread, rowOf(call, campaignList, hangup));
}

void RegisterCdrCall::execute()
{
    assertInDatabaseThread();
    if (!ensureConnected())
        return;
    write(database(), m_row, false);
}

CdrSideOutcome RegisterCdrCall::write(const QSqlDatabase& database, CdrSideRow& row, bool lookFirst)
{
    if (lookFirst) {
        // A caller leaves a queue once: its unique id tells its row, whoever
        // stored it at whatever moment; without one, the moment does.
        DbQuery look(database);
        if (!row.source.uniqueId.isEmpty()) {
            look.prepare(QStringLiteral("SELECT 1 FROM merovantis_calls WHERE sourceuniqueid = :sourceuniqueid AND "
                                        "type = 'Abandoned' LIMIT 1"));
            look.bindValue(QStringLiteral(":sourceuniqueid"), row.source.uniqueId);
        } else {
            look.prepare(QStringLiteral("SELECT 1 FROM merovantis_calls WHERE sourceuniqueid IS NOT DISTINCT FROM "
                                        ":sourceuniqueid AND type = 'Abandoned' AND hanguptime BETWEEN :from AND :to "
                                        "LIMIT 1"));
            look.bindValue(QStringLiteral(":sourceuniqueid"), DbQuery::nullableText(row.source.uniqueId));
            CdrSideRows::bindLookWindow(look, row.moment);
        }
        if (const std::optional<CdrSideOutcome> stored = CdrSideRows::storedBefore(look))
            return *stored;
    }

    DbQuery query(database);
    query.prepare(QStringLiteral(
        "INSERT INTO merovantis_calls (sourcechannel, sourcecontext, sourcecallerid, sourceuniqueid, dialednumber, "
        "queue, jointime, hanguptime, type, campaignid) VALUES (:sourcechannel, :sourcecontext, :sourcecallerid, "
        ":sourceuniqueid, :dialednumber, :queue, :jointime, :hanguptime, 'Abandoned', :campaignid)"));
    cdrCallBindLeg(query, QStringLiteral("source"), row.source);
    query.bindValue(QStringLiteral(":dialednumber"), DbQuery::nullableText(row.dialedNumber));
    query.bindValue(QStringLiteral(":queue"), DbQuery::nullableText(row.queue));
    query.bindValue(QStringLiteral(":jointime"), cdrCallTime(row.joinTime));
    query.bindValue(QStringLiteral(":hanguptime"), cdrCallTime(row.moment));
    query.bindValue(QStringLiteral(":campaignid"), row.campaignId);
    if (query.run()) {
        Log::append(QCoreApplication::translate("RegisterCdrCall",
                                                "CDR: Abandoned call from '%1' with uniqueid '%2' in queue '%3' "
                                                "registered.")
                        .arg(row.source.channel, row.source.uniqueId, row.queue),
                    Log::MainLog);
        return CdrSideOutcome::Written;
    }
    if (CdrSideRows::tellsFailure(query.lastError()))
        Log::append(QCoreApplication::translate("RegisterCdrCall",
                                                "CDR: Unable to register the call from '%1' with uniqueid '%2' and "
                                                "queue '%3': %4")
                        .arg(row.source.channel, row.source.uniqueId, row.queue, CdrSideRows::errorText(query.lastError())),
                    Log::MainLog);
    return CdrSideRows::failureOf(query);
}

CdrSideRow RegisterCdrNightOverFlowCall::rowOf(const CdrCall& call, const QString& callType,
                                               CampaignList* campaignList, const QDateTime& hangup)
{
    CdrSideRow row;
    row.kind = CdrSideRow::Kind::NightOverflow;
    row.moment = hangup;
    row.type = callType;
    // A matching campaign with id 0 does not settle it: the first non-zero one does.
    for (int id : cdrCallCampaignsOfQueue(campaignList, call.queueName())) {
        if (id != 0) {
            row.campaignId = id;
            break;
        }
    }
    const ChannelInstance caller = call.channel();
    row.source = CdrSideRow::legOf(caller.channelWithInstanceId(), caller.context(), caller.callerIdNumber(),
                                   caller.uniqueId());
    row.dialedNumber = caller.initialExtension();
    const ChannelInstance destination = call.destinationChannel();
    row.answered = destination.isValid();
    if (row.answered) {
        row.destination = CdrSideRow::legOf(destination.channelWithInstanceId(), destination.context(),
                                            destination.callerIdNumber(), destination.uniqueId());
        row.answerTime = call.answerTime();
    }
    row.queue = call.queueName();
    row.joinTime = call.joinTime();
    return row;
}

RegisterCdrNightOverFlowCall::RegisterCdrNightOverFlowCall(const CdrSideRow& row)
    : m_row(row)
{
}

void RegisterCdrNightOverFlowCall::trigger(DbThread* databaseThread, CampaignList* campaignList,
                                           const CdrCall& call, const QString& type, const QDateTime& hangup)
{
    CdrSideRow::post(databaseThread, rowOf(call, type, campaignList, hangup));
}

void RegisterCdrNightOverFlowCall::execute()
{
    assertInDatabaseThread();
    if (!ensureConnected())
        return;
    write(database(), m_row, false);
}

CdrSideOutcome RegisterCdrNightOverFlowCall::write(const QSqlDatabase& database, CdrSideRow& row, bool lookFirst)
{
    const QString uniqueId = row.source.uniqueId.isNull() ? QStringLiteral("Unknown") : row.source.uniqueId;
    // Found stored, with whatever recording it needs: not written again.
    bool found = false;
    if (!row.callStored && lookFirst) {
        // The caller's unique id tells its row; without one, the moment too.
        DbQuery look(database);
        if (!row.source.uniqueId.isEmpty()) {
            look.prepare(QStringLiteral("SELECT callid FROM merovantis_calls WHERE sourceuniqueid = :sourceuniqueid "
                                        "AND type = :type ORDER BY callid LIMIT 1"));
        } else {
            look.prepare(QStringLiteral("SELECT callid FROM merovantis_calls WHERE sourceuniqueid = :sourceuniqueid "
                                        "AND type = :type AND hanguptime BETWEEN :from AND :to ORDER BY callid LIMIT "
                                        "1"));
            CdrSideRows::bindLookWindow(look, row.moment);
        }
        look.bindValue(QStringLiteral(":sourceuniqueid"), uniqueId);
        look.bindValue(QStringLiteral(":type"), row.type);
        if (!look.run()) {
            const CdrSideOutcome failure = CdrSideRows::failureOf(look);
            if (failure != CdrSideOutcome::Refused)
                return failure;
        } else if (look.next()) {
            row.callStored = true;
            row.callId = look.value(0).toInt();
            found = true;
        }
    }

    if (!row.callStored) {
        DbQuery query(database);
        query.prepare(QStringLiteral(
            "INSERT INTO merovantis_calls (sourcechannel, sourcecontext, sourcecallerid, sourceuniqueid, "
            "dialednumber, username, destinationchannel, destinationcontext, destinationcallerid, "
            "destinationuniqueid, answertime, queue, jointime, hanguptime, type, campaignid) VALUES "
            "(:sourcechannel, :sourcecontext, :sourcecallerid, :sourceuniqueid, :dialednumber,'Kestrovane', "
            ":destinationchannel, :destinationcontext, :destinationcallerid, :destinationuniqueid, :answertime, "
            ":queue, :jointime, :hanguptime, :type, :campaignid) RETURNING callid"));
        cdrCallBindLeg(query, QStringLiteral("source"), row.source.channel, row.source.context, row.source.callerId,
                       uniqueId);
        query.bindValue(QStringLiteral(":dialednumber"), DbQuery::nullableText(row.dialedNumber));
        if (row.answered)
            cdrCallBindLeg(query, QStringLiteral("destination"), row.destination);
        else
            cdrCallBindLeg(query, QStringLiteral("destination"), QString(), QString(), QString(), QString());
        query.bindValue(QStringLiteral(":answertime"), cdrCallTime(row.answered ? row.answerTime : QDateTime()));
        query.bindValue(QStringLiteral(":queue"), DbQuery::nullableText(row.queue));
        query.bindValue(QStringLiteral(":jointime"), cdrCallTime(row.joinTime));
        query.bindValue(QStringLiteral(":hanguptime"), cdrCallTime(row.moment));
        query.bindValue(QStringLiteral(":type"), row.type);
        query.bindValue(QStringLiteral(":campaignid"), row.campaignId);
        bool inserted = false;
        const int callId = cdrCallInsert(query, &inserted);
        if (inserted) {
            Log::append(QCoreApplication::translate("RegisterCdrNightOverFlowCall",
                                                    "CDR: %1 call from '%2' with uniqueid '%3' in queue '%4' "
                                                    "registered.")
                            .arg(row.type, row.source.channel, uniqueId, row.queue),
                        Log::MainLog);
        } else {
            if (CdrSideRows::tellsFailure(query.lastError()))
                Log::append(QCoreApplication::translate("RegisterCdrNightOverFlowCall",
                                                        "CDR: Unable to register the %1 call from '%2' with uniqueid "
                                                        "'%3' and queue '%4': %5")
                                .arg(row.type, row.source.channel, uniqueId, row.queue, CdrSideRows::errorText(query.lastError())),
                            Log::MainLog);
            const CdrSideOutcome failure = CdrSideRows::failureOf(query);
            if (failure != CdrSideOutcome::Refused)
                return failure;
        }
        row.callStored = true;
        row.callId = callId;
    }
    // The recording exists whether or not the call's row could be written.
    CdrSideOutcome outcome = found ? CdrSideOutcome::FoundStored : CdrSideOutcome::Written;
    if (row.answered && row.type == QLatin1String("Night")) {
        const CdrSideOutcome recorded = registerRecord(database, row, lookFirst);
        if (recorded != CdrSideOutcome::FoundStored)
            outcome = recorded;
    }
    return outcome;
}

CdrSideOutcome RegisterCdrNightOverFlowCall::registerRecord(const QSqlDatabase& database, const CdrSideRow& row,
                                                            bool lookFirst)
{
    if (lookFirst) {
        DbQuery look(database);
        // The call row it belongs to tells it, whoever stored the two.
        look.prepare(QStringLiteral("SELECT 1 FROM merovantis_records WHERE sourceuniqueid IS NOT DISTINCT FROM "
                                    ":sourceuniqueid AND callid = :callId AND finished BETWEEN :from AND :to LIMIT "
                                    "1"));
        look.bindValue(QStringLiteral(":sourceuniqueid"), DbQuery::nullableText(row.source.uniqueId));
        look.bindValue(QStringLiteral(":callId"), row.callId);
        CdrSideRows::bindLookWindow(look, row.moment);
        if (const std::optional<CdrSideOutcome> stored = CdrSideRows::storedBefore(look))
            return *stored;
    }
    DbQuery query(database);
    query.prepare(QStringLiteral(
        "INSERT INTO merovantis_records (sourcechannel, sourcecontext, sourcecallerid, sourceuniqueid, username, "
        "destinationchannel, destinationcontext, destinationcallerid, destinationuniqueid, started, finished, "
        "sequence, campaignid, callid) VALUES (:sourcechannel, :sourcecontext, :sourcecallerid, :sourceuniqueid, "
        "'Kestrovane', :destinationchannel, :destinationcontext, :destinationcallerid, :destinationuniqueid, "
        ":started, :finished, 0, :campaignid, :callId)"));
    cdrCallBindLeg(query, QStringLiteral("source"), row.source);
    cdrCallBindLeg(query, QStringLiteral("destination"), row.destination);
    query.bindValue(QStringLiteral(":started"), cdrCallTime(row.joinTime));
    query.bindValue(QStringLiteral(":finished"), cdrCallTime(row.moment));
    query.bindValue(QStringLiteral(":campaignid"), row.campaignId);
    query.bindValue(QStringLiteral(":callId"), row.callId);
    if (query.run()) {
        Log::append(QCoreApplication::translate("RegisterCdrNightOverFlowCall",
                                                "CDR: Record from night call '%1' with uniqueid '%2' and callId '%3' "
                                                "registered.")
                        .arg(row.source.channel, row.source.uniqueId, QString::number(row.callId)),
                    Log::MainLog);
        return CdrSideOutcome::Written;
    }
    if (CdrSideRows::tellsFailure(query.lastError()))
        Log::append(QCoreApplication::translate("RegisterCdrNightOverFlowCall",
                                                "CDR: Unable to register the record in the night call from '%1' with "
                                                "uniqueid '%2' and callId '%3': %4")
                        .arg(row.source.channel, row.source.uniqueId, QString::number(row.callId),
                             CdrSideRows::errorText(query.lastError())),
                    Log::MainLog);
    return CdrSideRows::failureOf(query);
}

CdrSideRow RegisterMachineCdrCall::rowOf(int phoneId, const CdrCall& call)
{
    const ChannelInstance channel = call.channel();
    CdrSideRow row;
    row.kind = CdrSideRow::Kind::Machine;
    row.moment = call.joinTime();
    row.phoneId = phoneId;
    row.destination = CdrSideRow::legOf(channel.channelWithInstanceId(), channel.context(), channel.callerIdNumber(),
                                        QString());
    row.dialedNumber = channel.callerIdNumber();
    row.queue = channel.lastQueueName();
    row.channelText = channel.channel();
    return row;
}

RegisterMachineCdrCall::RegisterMachineCdrCall(const CdrSideRow& row)
    : m_row(row)
{
}

void RegisterMachineCdrCall::trigger(DbThread* databaseThread, const CdrCall& call, int phoneId)
{
    CdrSideRow::post(databaseThread, rowOf(phoneId, call));
}

void RegisterMachineCdrCall::execute()
{
    assertInDatabaseThread();
    if (!ensureConnected())
        return;
    write(database(), m_row, false);
}

CdrSideOutcome RegisterMachineCdrCall::write(const QSqlDatabase& database, CdrSideRow& row, bool lookFirst)
{
    if (!row.callStored) {
        // The attempt the detection belongs to: the latest one launched by
        // the moment it was seen. A row written late (after an outage) must
        // not take the retry scheduled since. Without a launched attempt, the
        // latest of the phone.
        DbQuery lookup(database);
        lookup.prepare(QStringLiteral("SELECT campaignid, sequenceid FROM merovantis_predictivedialer_phonestatus "
                                      "WHERE phoneid=:phoneid ORDER BY (launchdate IS NOT NULL AND launchdate <= "
                                      ":moment) DESC, sequenceid DESC LIMIT 1"));
        lookup.bindValue(QStringLiteral(":phoneid"), row.phoneId);
        lookup.bindValue(QStringLiteral(":moment"), cdrCallTime(row.moment));
        if (!lookup.run()) {
            cdrCallLogCampaignLookupFailed(row.phoneId, lookup);
            return CdrSideRows::failureOf(lookup);
        }
        row.campaignId = -1;
        row.sequenceId = -1;
        if (lookup.next()) {
            row.campaignId = lookup.value(0).toInt();
            row.sequenceId = lookup.value(1).toInt();
        }
    }
    const QString attemptKey = cdrCallAttemptKey(row.phoneId, row.sequenceId);

    CdrSideOutcome failure = CdrSideOutcome::Refused;
    const bool stored = row.callStored;
    if (!row.callStored && lookFirst
        && !cdrCallFindStoredAttempt(database, row, attemptKey, QStringLiteral("Machine"), QStringLiteral("answertime"),
                                     &failure))
        return failure;
    const bool found = !stored && row.callStored;
    if (!row.callStored) {
        DbQuery query(database);
        query.prepare(QStringLiteral(
            "INSERT INTO merovantis_calls (destinationchannel, destinationcontext, destinationcallerid, "
            "sourceuniqueid, destinationuniqueid, dialednumber, username, queue, answertime, type, campaignid) "
            "VALUES (:destinationchannel, :destinationcontext, :destinationcallerid, :sourceuniqueid, "
            ":destinationuniqueid, :dialednumber, :username, :queue, :answertime, 'Machine', :campaignid) "
            "RETURNING callid"));
        cdrCallBindAttempt(query, row, attemptKey, row.campaignId);
        query.bindValue(QStringLiteral(":answertime"), cdrCallTime(row.moment));
        bool inserted = false;
        const int callId = cdrCallInsert(query, &inserted);
        if (!inserted) {
            if (CdrSideRows::tellsFailure(query.lastError()))
                Log::append(QCoreApplication::translate("RegisterMachineCdrCall",
                                                        "CDR: Unable to register a machine call from '%1' with phoneId "
                                                        "'%2' : %3")
                                .arg(row.channelText, QString::number(row.phoneId), CdrSideRows::errorText(query.lastError())),
                            Log::MainLog);
            return CdrSideRows::failureOf(query);
        }
        Log::append(QCoreApplication::translate("RegisterMachineCdrCall",
                                                "CDR: Registered a machine call from '%1' with phoneId '%2'.")
                        .arg(row.channelText, QString::number(row.phoneId)),
                    Log::MainLog);
        row.callStored = true;
        row.callId = callId;
    }
    const CdrSideOutcome registered = cdrCallRegisterCallId(database, row.callId, row.phoneId, row.sequenceId);
    return found && registered == CdrSideOutcome::Written ? CdrSideOutcome::FoundStored : registered;
}

CdrSideRow RegisterFailedCdrCall::rowOf(int phoneId, const CdrCall& call, int sequenceId, const QDateTime& hangup)
{
    const ChannelInstance channel = call.channel();
    CdrSideRow row;
    row.kind = CdrSideRow::Kind::Failed;
    row.moment = hangup;
    row.phoneId = phoneId;
    row.sequenceId = sequenceId;
    row.destination = CdrSideRow::legOf(channel.channel(), channel.context(), channel.callerIdNumber(), QString());
    row.dialedNumber = channel.callerIdNumber();
    row.queue = channel.lastQueueName();
    row.joinTime = call.joinTime();
    row.channelText = channel.channel();
    return row;
}

RegisterFailedCdrCall::RegisterFailedCdrCall(const CdrSideRow& row)
    : m_row(row)
{
}

void RegisterFailedCdrCall::trigger(DbThread* databaseThread, const CdrCall& call, int phoneId, int sequenceId,
                                    const QDateTime& hangup)
{
    CdrSideRow::post(databaseThread, rowOf(phoneId, call, sequenceId, hangup));
}

void RegisterFailedCdrCall::execute()
{
    assertInDatabaseThread();
    if (!ensureConnected())
        return;
    write(database(), m_row, false);
}

CdrSideOutcome RegisterFailedCdrCall::write(const QSqlDatabase& database, CdrSideRow& row, bool lookFirst)
{
    const QString attemptKey = cdrCallAttemptKey(row.phoneId, row.sequenceId);
    if (!row.callStored) {
        DbQuery lookup(database);
        lookup.prepare(QStringLiteral(
            "SELECT campaignid FROM merovantis_predictivedialer_phonenumbers WHERE phoneid=:phoneid"));
        lookup.bindValue(QStringLiteral(":phoneid"), row.phoneId);
        if (!lookup.run()) {
            cdrCallLogCampaignLookupFailed(row.phoneId, lookup);
            return CdrSideRows::failureOf(lookup);
        }
        row.campaignId = lookup.next() ? lookup.value(0).toInt() : 0;
    }

    CdrSideOutcome failure = CdrSideOutcome::Refused;
    const bool stored = row.callStored;
    if (!row.callStored && lookFirst
        && !cdrCallFindStoredAttempt(database, row, attemptKey, QStringLiteral("Failed"), QStringLiteral("hanguptime"),
                                     &failure))
        return failure;
    const bool found = !stored && row.callStored;
    if (!row.callStored) {
        DbQuery query(database);
        query.prepare(QStringLiteral(
            "INSERT INTO merovantis_calls (destinationchannel, destinationcontext, destinationcallerid, "
            "sourceuniqueid, destinationuniqueid, dialednumber, username, queue, ringtime, jointime, hanguptime, "
            "type, campaignid) VALUES (:destinationchannel, :destinationcontext, :destinationcallerid, "
            ":sourceuniqueid, :destinationuniqueid, :dialednumber, :username, :queue, :ringtime,:jointime, "
            ":hanguptime, 'Failed',:campaignid) RETURNING callid"));
        cdrCallBindAttempt(query, row, attemptKey, row.campaignId);
        query.bindValue(QStringLiteral(":ringtime"), cdrCallTime(row.joinTime));
        query.bindValue(QStringLiteral(":jointime"), cdrCallTime(row.joinTime));
        query.bindValue(QStringLiteral(":hanguptime"), cdrCallTime(row.moment));
        bool inserted = false;
        const int callId = cdrCallInsert(query, &inserted);
        if (!inserted) {
            if (CdrSideRows::tellsFailure(query.lastError()))
                Log::append(QCoreApplication::translate("RegisterFailedCdrCall",
                                                        "CDR: Unable to register the failed call from '%1' with "
                                                        "phoneId '%2' sequenceId: '%3' : %4")
                                .arg(row.channelText, QString::number(row.phoneId), QString::number(row.sequenceId),
                                     CdrSideRows::errorText(query.lastError())),
                            Log::MainLog);
            return CdrSideRows::failureOf(query);
        }
        Log::append(QCoreApplication::translate("RegisterFailedCdrCall",
                                                "CDR: Registered a invalid call from '%1' with phoneId '%2' "
                                                "sequenceId '%3'.")
                        .arg(row.channelText, QString::number(row.phoneId), QString::number(row.sequenceId)),
                    Log::MainLog);
        row.callStored = true;
        row.callId = callId;
    }
    const CdrSideOutcome registered = cdrCallRegisterCallId(database, row.callId, row.phoneId, row.sequenceId);
    return found && registered == CdrSideOutcome::Written ? CdrSideOutcome::FoundStored : registered;
}
