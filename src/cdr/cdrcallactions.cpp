#include "cdrcallactions.h"

#include "cdr/cdrwritebacklog.h"

#include "campaigns/campaign.h"
#include "campaigns/campaignlist.h"
#include "db/dbquery.h"
#include "db/dbthread.h"
#include "log/log.h"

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
    return moment.isValid() ? QVariant(moment) : QVariant(QMetaType::fromType<QDateTime>());
}

void cdrCallPost(DbThread* databaseThread, DbAction* action)
{
    if (databaseThread)
        databaseThread->postAction(action);
    else
        delete action;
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

// Binds the columns a dialer attempt's row shares between the machine and the
// failed registrations: the dialed channel as destination (shown as
// `channelText`), the attempt key as both unique ids, the dialed number.
void cdrCallBindAttempt(DbQuery& query, const QString& channelText, const ChannelInstance& dialed,
                        const QString& attemptKey, int campaignId)
{
    cdrCallBindLeg(query, QStringLiteral("destination"), channelText, dialed.context(), dialed.callerIdNumber(),
                   attemptKey);
    query.bindValue(QStringLiteral(":sourceuniqueid"), attemptKey);
    query.bindValue(QStringLiteral(":dialednumber"), DbQuery::nullableText(dialed.callerIdNumber()));
    query.bindValue(QStringLiteral(":username"), cdrCallUserName);
    query.bindValue(QStringLiteral(":queue"), DbQuery::nullableText(dialed.lastQueueName()));
    query.bindValue(QStringLiteral(":campaignid"), campaignId);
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
// attempts of the phone keep theirs.
void cdrCallRegisterCallId(const QSqlDatabase& database, int callId, int phoneId, int sequenceId)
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
    } else {
        Log::append(QObject::tr("ERROR: Unable to register the callId %1 of the telephone id %2.")
                        .arg(callId)
                        .arg(phoneId),
                    Log::MainLog);
    }
}

void cdrCallLogCampaignLookupFailed(int phoneId, const DbQuery& query)
{
    Log::append(QObject::tr("CDR: Unable to retrieve the campaignid from the phoneid %1. ERROR: %2")
                    .arg(QString::number(phoneId), query.lastError().text()),
                Log::MainLog);
}

} // namespace

UpdateCdrHaungUpCause::UpdateCdrHaungUpCause(const QString& uniqueId, int hangupCause)
    : m_uniqueId(uniqueId)
    , m_hangupCause(hangupCause)
{
}

void UpdateCdrHaungUpCause::trigger(DbThread* databaseThread, const QString& uniqueId, int cause)
{
    // A record still waiting or in flight takes the cause at once (and so
    // does its spooled copy). A waiting one is inserted with it, and a
    // unique id that is no stored record's source (the Cdr's destination
    // leg) would update nothing: neither needs an update. Otherwise the
    // update below finds the record written or waiting; until it has run,
    // an exit spools the cause.
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    const CdrWriteBacklog::CauseReach reach = backlog.takeHangupCause(uniqueId, cause);
    if (reach == CdrWriteBacklog::CauseReach::Waiting || reach == CdrWriteBacklog::CauseReach::Nowhere)
        return;
    if (!databaseThread) {
        backlog.causeNotStored(uniqueId, cause);
        return;
    }
    backlog.noteCause(uniqueId, cause);
    databaseThread->postAction(new UpdateCdrHaungUpCause(uniqueId, cause));
}

void UpdateCdrHaungUpCause::execute()
{
    assertInDatabaseThread();
    // A record whose write failed while the cause was on its way is back in
    // the backlog: it is written with the cause.
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    backlog.applyHangupCause(m_uniqueId, m_hangupCause);
    // The call writer stores it once the database is back.
    if (!ensureConnected()) {
        backlog.causeNotStored(m_uniqueId, m_hangupCause);
        return;
    }

    // The unique id comes from AMI input: bound, so that any text is matched as data.
    DbQuery query(database());
    query.prepare(QStringLiteral("UPDATE mv_calls SET disposition=:disposition WHERE sourceuniqueid=:uniqueid"));
    query.bindValue(QStringLiteral(":disposition"), QString::number(m_hangupCause));
    query.bindValue(QStringLiteral(":uniqueid"), m_uniqueId);
    if (query.run()) {
        backlog.causeStored(m_uniqueId, m_hangupCause);
        Log::append(tr("CDR: Update hangup cause '%1' to call with uniqueid '%2'.").arg(QString::number(m_hangupCause), m_uniqueId),
                    Log::MainLog);
    } else {
        if (query.failedOnConnection())
            backlog.causeNotStored(m_uniqueId, m_hangupCause);
        else
            backlog.causeStored(m_uniqueId, m_hangupCause);
        Log::append(tr("CDR: Unable to update hangup cause '%1' from call with sourceuniqueid '%2'. %3.")
                        .arg(QString::number(m_hangupCause), m_uniqueId, query.lastError().text()),
                    Log::MainLog);
    }
}

RegisterCdrCall::RegisterCdrCall(const CdrCall& call, CampaignList* campaignList)
    : m_call(call)
    , m_campaignList(campaignList)
{
}

void RegisterCdrCall::trigger(DbThread* databaseThread, CampaignList* campaignList, const CdrCall& call)
{
    cdrCallPost(databaseThread, new RegisterCdrCall(call, campaignList));
}

void RegisterCdrCall::execute()
{
    assertInDatabaseThread();
    if (!ensureConnected())
        return;

    const QList<int> campaigns = cdrCallCampaignsOfQueue(m_campaignList, m_call.queueName());
    const int campaignId = campaigns.isEmpty() ? 0 : campaigns.last();
    const ChannelInstance caller = m_call.channel();

    DbQuery query(database());
    query.prepare(QStringLiteral(
        "INSERT INTO merovantis_calls (sourcechannel, sourcecontext, sourcecallerid, sourceuniqueid, dialednumber, "
        "queue, jointime, hanguptime, type, campaignid) VALUES (:sourcechannel, :sourcecontext, :sourcecallerid, "
        ":sourceuniqueid, :dialednumber, :queue, :jointime, NOW(), 'Abandoned', :campaignid)"));
    cdrCallBindLeg(query, QStringLiteral("source"), caller.channelWithInstanceId(), caller.context(),
                   caller.callerIdNumber(), caller.uniqueId());
    query.bindValue(QStringLiteral(":dialednumber"), DbQuery::nullableText(caller.initialExtension()));
    query.bindValue(QStringLiteral(":queue"), DbQuery::nullableText(caller.lastQueueName()));
    query.bindValue(QStringLiteral(":jointime"), cdrCallTime(m_call.joinTime()));
    query.bindValue(QStringLiteral(":campaignid"), campaignId);
    if (query.run()) {
        Log::append(tr("CDR: Abandoned call from '%1' with uniqueid '%2' in queue '%3' registered.")
                        .arg(caller.channelWithInstanceId(), caller.uniqueId(), caller.lastQueueName()),
                    Log::MainLog);
    } else {
        Log::append(tr("CDR: Unable to register the call from '%1' with uniqueid '%2' and queue '%3': %4")
                        .arg(caller.channelWithInstanceId(), caller.uniqueId(), caller.lastQueueName(),
                             query.lastError().text()),
                    Log::MainLog);
    }
}

RegisterCdrNightOverFlowCall::RegisterCdrNightOverFlowCall(const CdrCall& call, const QString& callType,
                                                           CampaignList* campaignList)
    : m_call(call)
    , m_callType(callType)
    , m_campaignList(campaignList)
{
}

void RegisterCdrNightOverFlowCall::trigger(DbThread* databaseThread, CampaignList* campaignList,
                                           const CdrCall& call, const QString& type)
{
    cdrCallPost(databaseThread, new RegisterCdrNightOverFlowCall(call, type, campaignList));
}

void RegisterCdrNightOverFlowCall::execute()
{
    assertInDatabaseThread();
    if (!ensureConnected())
        return;

    // A matching campaign with id 0 does not settle it: the first non-zero one does.
    int campaignId = 0;
    for (int id : cdrCallCampaignsOfQueue(m_campaignList, m_call.queueName())) {
        if (id != 0) {
            campaignId = id;
            break;
        }
    }
    const ChannelInstance caller = m_call.channel();
    const QString uniqueId = caller.uniqueId().isNull() ? QStringLiteral("Unknown") : caller.uniqueId();
    const ChannelInstance destination = m_call.destinationChannel();
    const bool answered = destination.isValid();

    DbQuery query(database());
    query.prepare(QStringLiteral(
        "INSERT INTO merovantis_calls (sourcechannel, sourcecontext, sourcecallerid, sourceuniqueid, dialednumber, "
        "username, destinationchannel, destinationcontext, destinationcallerid, destinationuniqueid, answertime, "
        "queue, jointime, hanguptime, type, campaignid) VALUES (:sourcechannel, :sourcecontext, :sourcecallerid, "
        ":sourceuniqueid, :dialednumber,'Kestrovane', :destinationchannel, :destinationcontext, "
        ":destinationcallerid, :destinationuniqueid, :answertime, :queue, :jointime, NOW(), :type, :campaignid) "
        "RETURNING callid"));
    cdrCallBindLeg(query, QStringLiteral("source"), caller.channelWithInstanceId(), caller.context(),
                   caller.callerIdNumber(), uniqueId);
    query.bindValue(QStringLiteral(":dialednumber"), DbQuery::nullableText(caller.initialExtension()));
    if (answered) {
        cdrCallBindLeg(query, QStringLiteral("destination"), destination.channelWithInstanceId(),
                       destination.context(), destination.callerIdNumber(), destination.uniqueId());
    } else {
        cdrCallBindLeg(query, QStringLiteral("destination"), QString(), QString(), QString(), QString());
    }
    query.bindValue(QStringLiteral(":answertime"), cdrCallTime(answered ? m_call.answerTime() : QDateTime()));
    query.bindValue(QStringLiteral(":queue"), DbQuery::nullableText(m_call.queueName()));
    query.bindValue(QStringLiteral(":jointime"), cdrCallTime(m_call.joinTime()));
    query.bindValue(QStringLiteral(":type"), m_callType);
    query.bindValue(QStringLiteral(":campaignid"), campaignId);
    bool inserted = false;
    const int callId = cdrCallInsert(query, &inserted);
    if (inserted) {
        Log::append(tr("CDR: %1 call from '%2' with uniqueid '%3' in queue '%4' registered.")
                        .arg(m_callType, caller.channelWithInstanceId(), uniqueId, m_call.queueName()),
                    Log::MainLog);
    } else {
        Log::append(tr("CDR: Unable to register the %1 call from '%2' with uniqueid '%3' and queue '%4': %5")
                        .arg(m_callType, caller.channelWithInstanceId(), uniqueId, m_call.queueName(),
                             query.lastError().text()),
                    Log::MainLog);
    }
    // The recording exists whether or not the call's row could be written.
    if (answered && m_callType == QLatin1String("Night"))
        registerRecord(campaignId, callId);
}

void RegisterCdrNightOverFlowCall::registerRecord(int campaignId, int callId)
{
    const ChannelInstance caller = m_call.channel();
    const ChannelInstance destination = m_call.destinationChannel();
    DbQuery query(database());
    query.prepare(QStringLiteral(
        "INSERT INTO merovantis_records (sourcechannel, sourcecontext, sourcecallerid, sourceuniqueid, username, "
        "destinationchannel, destinationcontext, destinationcallerid, destinationuniqueid, started, finished, "
        "sequence, campaignid, callid) VALUES (:sourcechannel, :sourcecontext, :sourcecallerid, :sourceuniqueid, "
        "'Kestrovane', :destinationchannel, :destinationcontext, :destinationcallerid, :destinationuniqueid, "
        ":started, NOW(), 0, :campaignid, :callId)"));
    cdrCallBindLeg(query, QStringLiteral("source"), caller.channelWithInstanceId(), caller.context(),
                   caller.callerIdNumber(), caller.uniqueId());
    cdrCallBindLeg(query, QStringLiteral("destination"), destination.channelWithInstanceId(), destination.context(),
                   destination.callerIdNumber(), destination.uniqueId());
    query.bindValue(QStringLiteral(":started"), cdrCallTime(m_call.joinTime()));
    query.bindValue(QStringLiteral(":campaignid"), campaignId);
    query.bindValue(QStringLiteral(":callId"), callId);
    if (query.run()) {
        Log::append(tr("CDR: Record from night call '%1' with uniqueid '%2' and callId '%3' registered.")
                        .arg(caller.channelWithInstanceId(), caller.uniqueId(), QString::number(callId)),
                    Log::MainLog);
    } else {
        Log::append(tr("CDR: Unable to register the record in the night call from '%1' with uniqueid '%2' and "
                       "callId '%3': %4")
                        .arg(caller.channelWithInstanceId(), caller.uniqueId(), QString::number(callId),
                             query.lastError().text()),
                    Log::MainLog);
    }
}

RegisterMachineCdrCall::RegisterMachineCdrCall(int phoneId, const CdrCall& call)
    : m_phoneId(phoneId)
    , m_call(call)
{
}

void RegisterMachineCdrCall::trigger(DbThread* databaseThread, const CdrCall& call, int phoneId)
{
    cdrCallPost(databaseThread, new RegisterMachineCdrCall(phoneId, call));
}

void RegisterMachineCdrCall::execute()
{
    assertInDatabaseThread();
    if (!ensureConnected())
        return;

    DbQuery lookup(database());
    lookup.prepare(QStringLiteral("SELECT campaignid, MAX(sequenceid) FROM merovantis_predictivedialer_phonestatus "
                                  "WHERE phoneid=:phoneid GROUP BY campaignid"));
    lookup.bindValue(QStringLiteral(":phoneid"), m_phoneId);
    if (!lookup.run()) {
        cdrCallLogCampaignLookupFailed(m_phoneId, lookup);
        return;
    }
    int campaignId = -1;
    int sequenceId = -1;
    if (lookup.next()) {
        campaignId = lookup.value(0).toInt();
        sequenceId = lookup.value(1).toInt();
    }
    const QString attemptKey = cdrCallAttemptKey(m_phoneId, sequenceId);
    const ChannelInstance channel = m_call.channel();

    DbQuery query(database());
    query.prepare(QStringLiteral(
        "INSERT INTO merovantis_calls (destinationchannel, destinationcontext, destinationcallerid, sourceuniqueid, "
        "destinationuniqueid, dialednumber, username, queue, answertime, type, campaignid) VALUES "
        "(:destinationchannel, :destinationcontext, :destinationcallerid, :sourceuniqueid, :destinationuniqueid, "
        ":dialednumber, :username, :queue, NOW(), 'Machine', :campaignid) RETURNING callid"));
    cdrCallBindAttempt(query, channel.channelWithInstanceId(), channel, attemptKey, campaignId);
    bool inserted = false;
    const int callId = cdrCallInsert(query, &inserted);
    if (!inserted) {
        Log::append(tr("CDR: Unable to register a machine call from '%1' with phoneId '%2' : %3")
                        .arg(channel.channel(), QString::number(m_phoneId), query.lastError().text()),
                    Log::MainLog);
        return;
    }
    Log::append(tr("CDR: Registered a machine call from '%1' with phoneId '%2'.").arg(channel.channel(), QString::number(m_phoneId)),
                Log::MainLog);
    cdrCallRegisterCallId(database(), callId, m_phoneId, sequenceId);
}

RegisterFailedCdrCall::RegisterFailedCdrCall(int phoneId, const CdrCall& call, int sequenceId)
    : m_phoneId(phoneId)
    , m_call(call)
    , m_sequenceId(sequenceId)
{
}

void RegisterFailedCdrCall::trigger(DbThread* databaseThread, const CdrCall& call, int phoneId, int sequenceId)
{
    cdrCallPost(databaseThread, new RegisterFailedCdrCall(phoneId, call, sequenceId));
}

void RegisterFailedCdrCall::execute()
{
    assertInDatabaseThread();
    if (!ensureConnected())
        return;

    DbQuery lookup(database());
    lookup.prepare(
        QStringLiteral("SELECT campaignid FROM merovantis_predictivedialer_phonenumbers WHERE phoneid=:phoneid"));
    lookup.bindValue(QStringLiteral(":phoneid"), m_phoneId);
    if (!lookup.run()) {
        cdrCallLogCampaignLookupFailed(m_phoneId, lookup);
        return;
    }
    const int campaignId = lookup.next() ? lookup.value(0).toInt() : 0;
    const QString attemptKey = cdrCallAttemptKey(m_phoneId, m_sequenceId);
    const ChannelInstance channel = m_call.channel();

    DbQuery query(database());
    query.prepare(QStringLiteral(
        "INSERT INTO merovantis_calls (destinationchannel, destinationcontext, destinationcallerid, sourceuniqueid, "
        "destinationuniqueid, dialednumber, username, queue, ringtime, jointime, hanguptime, type, campaignid) "
        "VALUES (:destinationchannel, :destinationcontext, :destinationcallerid, :sourceuniqueid, "
        ":destinationuniqueid, :dialednumber, :username, :queue, :ringtime,:jointime, NOW(), 'Failed',:campaignid) "
        "RETURNING callid"));
    cdrCallBindAttempt(query, channel.channel(), channel, attemptKey, campaignId);
    query.bindValue(QStringLiteral(":ringtime"), cdrCallTime(m_call.joinTime()));
    query.bindValue(QStringLiteral(":jointime"), cdrCallTime(m_call.joinTime()));
    bool inserted = false;
    const int callId = cdrCallInsert(query, &inserted);
    if (!inserted) {
        Log::append(tr("CDR: Unable to register the failed call from '%1' with phoneId '%2' sequenceId: '%3' : %4")
                        .arg(channel.channel(), QString::number(m_phoneId), QString::number(m_sequenceId),
                             query.lastError().text()),
                    Log::MainLog);
        return;
    }
    Log::append(tr("CDR: Registered a invalid call from '%1' with phoneId '%2' sequenceId '%3'.")
                    .arg(channel.channel(), QString::number(m_phoneId), QString::number(m_sequenceId)),
                Log::MainLog);
    cdrCallRegisterCallId(database(), callId, m_phoneId, m_sequenceId);
}
