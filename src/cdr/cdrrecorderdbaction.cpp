#include "cdrrecorderdbaction.h"

#include "ami/managerthread.h"
#include "base/appconstants.h"
#include "base/clock.h"
#include "campaigns/campaign.h"
#include "campaigns/campaignlist.h"
#include "db/dbhotstatement.h"
#include "db/dbquery.h"
#include "db/dbthread.h"
#include "db/dbworker.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "model/channel.h"
#include "users/user.h"
#include "users/userlist.h"

#include <QSettings>
#include <QVariant>

#include <optional>

namespace {

const QString insertCallStatement = QStringLiteral(
    "INSERT INTO mv_calls (sourcechannel, sourcecontext, sourcecallerid, sourceuniqueid, dialednumber, "
    "destinationchannel, destinationcontext, destinationcallerid, destinationuniqueid, queue, username, "
    "campaignid, jointime, ringtime, answertime, hanguptime, type, callerid, lastapplication, lastdata, "
    "lengthseconds, talkseconds, disposition, xepid) VALUES (:sourcechannel, :sourcecontext, "
    ":sourcecallerid, :sourceuniqueid, :dialednumber, :destinationchannel, :destinationcontext, "
    ":destinationcallerid, :destinationuniqueid, :queue, :username, :campaignid, :jointime, :ringtime, "
    ":answertime, :hanguptime, :type, :callerid, :lastapplication, :lastdata, :lengthseconds, "
    ":talkseconds, :disposition, :xepid)");

const QString insertAbandonedStatement = QStringLiteral(
    "INSERT INTO mv_abandoned_userstatus VALUES(:uniqueid, :campaignid, :username, :loginstatus, "
    ":userstatus, :speaking, NOW())");
const QString insertLateAbandonedStatement = QStringLiteral(
    "INSERT INTO mv_abandoned_userstatus VALUES(:uniqueid, :campaignid, :username, :loginstatus, "
    ":userstatus, :speaking, :insertdate)");

// A write retried after its connection failed may have been stored already.
const QString findCallStatement = QStringLiteral(
    "SELECT 1 FROM mv_calls WHERE sourceuniqueid = :sourceuniqueid "
    "AND destinationchannel IS NOT DISTINCT FROM :destinationchannel AND jointime IS NOT DISTINCT FROM :jointime "
    "AND ringtime IS NOT DISTINCT FROM :ringtime AND answertime IS NOT DISTINCT FROM :answertime "
    "AND hanguptime IS NOT DISTINCT FROM :hanguptime LIMIT 1");
const QString findAbandonedStatement = QStringLiteral(
    "SELECT 1 FROM mv_abandoned_userstatus WHERE uniqueid IS NOT DISTINCT FROM :uniqueid "
    "AND campaignid = :campaignid AND username = :username LIMIT 1");

// An unset text binds NULL, an empty one ''.
QVariant cdrTextValue(const QString& text)
{
    return text.isNull() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(text);
}

// Whole seconds, as the stored column has always held them.
QVariant cdrTimeValue(const QDateTime& time)
{
    if (!time.isValid())
        return QVariant(QMetaType(QMetaType::QDateTime));
    QDateTime truncated = time;
    truncated.setTime(QTime(time.time().hour(), time.time().minute(), time.time().second()));
    return truncated;
}

// The campaign id a dialer account code carries ("Kestrovane_7", "Brenvoctil_7").
std::optional<int> cdrAccountCampaignId(const QString& accountCode)
{
    const QStringList parts = accountCode.split(QLatin1Char('_'));
    if (parts.size() < 2 || parts.at(1).isEmpty())
        return std::nullopt;
    return parts.at(1).toInt();
}

bool cdrIsFillerDestination(const QString& text)
{
    return text.size() == 1 || text.startsWith(QLatin1String("s-"));
}

User cdrUserNamed(const QString& name)
{
    UserList* users = UserList::instance();
    return users ? users->user(name) : User();
}

} // namespace

CdrRecorderDbAction::CdrRecorderDbAction(AsteriskStatus* status, const CdrRecorderRow& row, int serverId,
                                         int minorVersion, const QString& externalPrefix, int microVersion)
    : m_status(status)
    , m_row(row)
    , m_serverId(serverId)
    , m_minorVersion(minorVersion)
    , m_externalPrefix(externalPrefix)
    , m_microVersion(microVersion)
    , m_hasCall(true)
{
}

CdrRecorderDbAction::CdrRecorderDbAction()
    : m_status(nullptr)
    , m_serverId(0)
    , m_minorVersion(0)
    , m_microVersion(0)
    , m_hasCall(false)
{
}

CdrRecorderDbAction::CdrRecorderDbAction(const CdrPendingCall& call)
    : CdrRecorderDbAction(call.status, call.row, call.serverId, call.minorVersion, call.externalPrefix,
                          call.microVersion)
{
}

void CdrRecorderDbAction::trigger(const CdrRecorderRow& row, int serverId, int minorVersion,
                                  const QString& externalPrefix, int microVersion)
{
    ManagerThread* manager = ManagerThread::instance();
    DbThread* database = DbThread::instance();
    if (!manager || !database)
        return;
    database->postAction(new CdrRecorderDbAction(manager->asteriskStatus(), row, serverId, minorVersion,
                                                 externalPrefix, microVersion));
}

void CdrRecorderDbAction::writeBacklog(DbThread* database)
{
    if (database)
        database->postAction(new CdrRecorderDbAction);
}

CdrPendingCall CdrRecorderDbAction::pendingCall() const
{
    CdrPendingCall call;
    call.status = m_status;
    call.row = m_row;
    call.serverId = m_serverId;
    call.minorVersion = m_minorVersion;
    call.externalPrefix = m_externalPrefix;
    call.microVersion = m_microVersion;
    return call;
}

void CdrRecorderDbAction::execute()
{
    assertInDatabaseThread();
    if (m_hasCall) {
        m_row.setCampaignId(0);
        // Kept unclassified, the store untouched: the call is completed from
        // the store as it is when the database is back.
        const bool reachable = ensureConnected();
        if (!reachable)
            Log::append(tr("CdrRecorder conection failed %1").arg(m_row.toString()), Log::MainLog);
        CdrWriteBacklog::instance().append(pendingCall());
        if (!reachable)
            return;
    }
    writeKeptCalls();
}

void CdrRecorderDbAction::writeKeptCalls()
{
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    bool reconnected = false;
    for (;;) {
        WriteResult result = WriteResult::Written;
        QList<CdrPendingCall> batch = takeBatch();
        if (batch.size() > 1) {
            // On failure the batch is back in the backlog already.
            result = writeBatch(batch);
        } else {
            std::optional<CdrPendingCall> call;
            if (batch.isEmpty())
                call = backlog.takeFirst();
            else
                call = batch.takeFirst();
            if (!call)
                return;
            result = writeCall(*call);
            if (result == WriteResult::Cancelled || result == WriteResult::ConnectionLost)
                backlog.putBack(*call);
        }
        if (result == WriteResult::Written || result == WriteResult::Refused)
            continue;
        const DbWorker* worker = DbWorker::current();
        if (!worker || worker->isAbandoned())
            return;
        if (result == WriteResult::Cancelled) {
            // The run reopens its connection after this action; the backlog
            // is written again right after that.
            writeBacklog(DbThread::current());
            return;
        }
        // The library still holds the lost session as open: only a reopening
        // reaches the server again. On failure the run ends and the next
        // run's connected() brings the backlog back.
        if (reconnected || !forceReconnect())
            return;
        reconnected = true;
    }
}

QList<CdrPendingCall> CdrRecorderDbAction::takeBatch()
{
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    DbThread* database = DbThread::current();
    // The writers queued right behind this action would run next: their
    // calls join the backlog now, as each of them would append its own, so
    // that a burst of calls is written together. Only on an open
    // connection: a writer that meets none logs so itself.
    if (database && backlog.frontIsFresh()
        && QSqlDatabase::database(DbThread::connectionName(), false).isOpen()) {
        const QList<DbAction*> writers = database->takeLeadingActions(
            [](const DbAction* action) {
                const auto* writer = qobject_cast<const CdrRecorderDbAction*>(action);
                return writer && writer->m_hasCall;
            },
            batchCapacity);
        for (DbAction* action : writers) {
            auto* writer = static_cast<CdrRecorderDbAction*>(action);
            writer->m_row.setCampaignId(0);
            backlog.append(writer->pendingCall());
            delete writer;
        }
    }
    return backlog.takeFresh(batchCapacity);
}

CdrRecorderDbAction::WriteResult CdrRecorderDbAction::writeBatch(QList<CdrPendingCall>& batch)
{
    CdrWriteBacklog& backlog = CdrWriteBacklog::instance();
    if (!ensureConnected()) {
        backlog.putBack(batch);
        return WriteResult::ConnectionLost;
    }
    // Every call is completed and classified before the rows are sent; the
    // lines each classification tells wait with its call, so that the log
    // reads as if each call had been written alone.
    for (qsizetype i = 0; i < batch.size(); ++i) {
        CdrPendingCall& call = batch[i];
        CdrRecorderDbAction writer(call);
        writer.m_heldLines = &call.lines;
        writer.classify();
        call.row = writer.m_row;
        call.classified = true;
        call.snapshots = writer.m_heldSnapshots;
        if (writer.m_snapshotFailure != WriteResult::Written) {
            for (qsizetype j = 0; j <= i; ++j)
                logHeldLines(batch[j]);
            Log::append(tr("CdrRecorder: The call with uniqueid '%1' is kept until the database can be reached.")
                            .arg(call.row.uniqueId()),
                        Log::MainLog);
            backlog.putBack(batch);
            return writer.m_snapshotFailure;
        }
    }

    DbHotStatement query(database(), insertCallStatement);
    for (const CdrPendingCall& call : std::as_const(batch)) {
        bindCallRow(query, call.row);
        query.queueRun();
    }
    if (query.runQueued()) {
        for (CdrPendingCall& call : batch) {
            logHeldLines(call);
            logWritten(call.row);
        }
        return WriteResult::Written;
    }

    const WriteResult result = failureOf(query);
    if (result == WriteResult::Refused) {
        // None of the rows is stored. Written one by one, they are told
        // apart: the refused one is logged and dropped, the others stored.
        backlog.putBack(batch);
        return result;
    }
    // The connection failed or the watchdog cancelled the rows: as each
    // call would have failed alone. A commit that the broken connection did
    // not confirm may have stored them: each is looked for before it is
    // written again.
    for (CdrPendingCall& call : batch) {
        call.attempted = true;
        logHeldLines(call);
        Log::append(tr("CdrRecorder: Insert failed %1").arg(call.row.toString()), Log::MainLog);
        Log::append(tr("CdrRecorder: %1").arg(query.lastError().text()), Log::MainLog);
        Log::append(tr("CdrRecorder: The call with uniqueid '%1' is kept until the database can be reached.")
                        .arg(call.row.uniqueId()),
                    Log::MainLog);
    }
    backlog.putBack(batch);
    return result;
}

void CdrRecorderDbAction::logHeldLines(CdrPendingCall& call)
{
    for (const QString& line : std::as_const(call.lines))
        Log::append(line, Log::MainLog);
    call.lines.clear();
}

void CdrRecorderDbAction::logWritten(const CdrRecorderRow& row)
{
    Log::append(tr("CdrRecorder: Call from xepId '%1', sourceChannel '%2', destinationChannel '%3' inserted successfully!")
                    .arg(row.xepId(), row.channel(), row.destinationChannel()),
                Log::MainLog);
}

void CdrRecorderDbAction::note(const QString& line)
{
    if (m_heldLines)
        m_heldLines->append(line);
    else
        Log::append(line, Log::MainLog);
}

CdrRecorderDbAction::WriteResult CdrRecorderDbAction::writeCall(CdrPendingCall& call)
{
    logHeldLines(call);
    CdrRecorderDbAction writer(call);
    if (!call.classified) {
        if (!ensureConnected())
            return WriteResult::ConnectionLost;
        writer.classify();
        call.row = writer.m_row;
        call.classified = true;
        call.snapshots = writer.m_heldSnapshots;
        if (writer.m_snapshotFailure != WriteResult::Written) {
            Log::append(tr("CdrRecorder: The call with uniqueid '%1' is kept until the database can be reached.")
                            .arg(call.row.uniqueId()),
                        Log::MainLog);
            return writer.m_snapshotFailure;
        }
    }
    while (!call.snapshots.isEmpty()) {
        const WriteResult result = writer.insertSnapshot(call.snapshots.first(), true);
        if (result == WriteResult::Cancelled || result == WriteResult::ConnectionLost)
            return result;
        call.snapshots.removeFirst();
    }
    const WriteResult result = writer.insertRow(call.attempted);
    if (result == WriteResult::Cancelled || result == WriteResult::ConnectionLost) {
        call.attempted = true;
        Log::append(tr("CdrRecorder: The call with uniqueid '%1' is kept until the database can be reached.")
                        .arg(call.row.uniqueId()),
                    Log::MainLog);
        return result;
    }
    if (result == WriteResult::Written)
        logWritten(call.row);
    return result;
}

void CdrRecorderDbAction::classify()
{
    m_row.setCampaignId(0);
    const QString userField = m_row.userField();
    if (!userField.isEmpty()) {
        const QStringList parts = userField.split(QLatin1Char('_'));
        if (parts.size() >= 3 && !parts.at(2).isEmpty())
            m_row.setCampaignId(parts.at(2).toInt());
    }
    m_row.setXepId(userField);

    if (m_row.accountCode().isEmpty())
        m_row.setAccountCode(QString());

    const ChannelInstance source = m_status->channelInstance(m_row.channel(), m_serverId);
    const ChannelInstance destination = m_status->channelInstance(m_row.destinationChannel(), m_serverId);
    m_row.setDialedNumber(source.initialExtension());
    m_row.setDestinationContextReal(destination.context());
    m_row.setDestinationUniqueId(destination.uniqueId());

    checkTypeCall(source, destination);

    m_row.setDisposition(QString::number(int(source.hangUpCause())));

    if (m_row.type() == QLatin1String("Transferred") && m_row.xepId().isEmpty()
        && !source.xepIdForTransferred().isEmpty()) {
        m_row.setXepId(source.xepIdForTransferred());
        note(tr("CdrRecorder: In call with uniqueid '%1' fill xepId of the channel '%2' because it was empty.")
                 .arg(m_row.uniqueId(), m_row.xepId()));
    }

    if (m_row.lastApplication() == QLatin1String("Transferred Call")) {
        m_row.setDestinationChannel(m_row.lastData());
        const QStringList parts = m_row.lastData().split(QLatin1String("SIP/"));
        if (parts.size() >= 2)
            m_row.setDestination(parts.at(1).section(QLatin1Char('-'), 0, 0));
    }

    if (m_row.source().isEmpty())
        m_row.setSource(source.callerIdNumber());

    if (cdrIsFillerDestination(m_row.destination()) && !destination.callerIdNumber().isNull())
        m_row.setDestination(destination.callerIdNumber());

    m_status->updateChannelInstanceReceivedCdrEvent(source, true);
    m_status->updateChannelInstanceReceivedCdrEvent(destination, true);
    m_status->tryRemoveChannel(source);
    m_status->tryRemoveChannel(destination);

    if (cdrIsFillerDestination(m_row.dialedNumber()))
        m_row.setDialedNumber(QString());

    const QString finalDestination = m_row.destination();
    if (cdrIsFillerDestination(finalDestination) || finalDestination == QLatin1String("busy")
        || finalDestination == QLatin1String("congestion") || finalDestination == QLatin1String("hangup")
        || finalDestination == QLatin1String("hang"))
        m_row.setDestination(QString());

    if (m_row.xepId().isEmpty() && m_row.campaignId() != 0 && !m_row.queue().isNull()
        && m_row.type() == QLatin1String("Incoming") && m_row.destination().size() >= 1
        && m_row.destination().size() <= 4) {
        m_row.setXepId(m_row.uniqueId() + QLatin1Char('_') + m_row.destination() + QLatin1Char('_')
                       + QString::number(m_row.campaignId()));
        note(tr("CdrRecorder: In call with uniqueid '%1' generate xepId '%2'.").arg(m_row.uniqueId(), m_row.xepId()));
    }
}

template <typename Statement>
CdrRecorderDbAction::WriteResult CdrRecorderDbAction::failureOf(const Statement& statement) const
{
    if (!statement.failedOnConnection())
        return WriteResult::Refused;
    return statement.lastError().nativeErrorCode() == QLatin1String("57014") ? WriteResult::Cancelled
                                                                             : WriteResult::ConnectionLost;
}

std::optional<bool> CdrRecorderDbAction::rowExists(DbQuery& query, WriteResult* failure)
{
    if (!query.run()) {
        *failure = failureOf(query);
        return std::nullopt;
    }
    return query.next();
}

CdrRecorderDbAction::WriteResult CdrRecorderDbAction::insertRow(bool lookFirst)
{
    if (lookFirst) {
        DbQuery look(database());
        look.prepare(findCallStatement);
        look.bindValue(QStringLiteral(":sourceuniqueid"), cdrTextValue(m_row.uniqueId()));
        look.bindValue(QStringLiteral(":destinationchannel"), cdrTextValue(m_row.destinationChannel()));
        look.bindValue(QStringLiteral(":jointime"), cdrTimeValue(m_row.joinTime()));
        look.bindValue(QStringLiteral(":ringtime"), cdrTimeValue(m_row.startTime()));
        look.bindValue(QStringLiteral(":answertime"), cdrTimeValue(m_row.answerTime()));
        look.bindValue(QStringLiteral(":hanguptime"), cdrTimeValue(m_row.endTime()));
        WriteResult failure = WriteResult::Refused;
        const std::optional<bool> found = rowExists(look, &failure);
        if (!found && failure != WriteResult::Refused)
            return failure;
        if (found.value_or(false)) {
            Log::append(tr("CdrRecorder: The call with uniqueid '%1' was stored before the connection failed.")
                            .arg(m_row.uniqueId()),
                        Log::MainLog);
            return WriteResult::Written;
        }
    }

    DbHotStatement query(database(), insertCallStatement);
    bindCallRow(query, m_row);
    if (query.run())
        return WriteResult::Written;
    Log::append(tr("CdrRecorder: Insert failed %1").arg(m_row.toString()), Log::MainLog);
    Log::append(tr("CdrRecorder: %1").arg(query.lastError().text()), Log::MainLog);
    return failureOf(query);
}

CdrRecorderDbAction::WriteResult CdrRecorderDbAction::insertSnapshot(CdrAbandonedAgentRow& snapshot, bool late)
{
    if (snapshot.attempted) {
        DbQuery look(database());
        look.prepare(findAbandonedStatement);
        look.bindValue(QStringLiteral(":uniqueid"), cdrTextValue(snapshot.uniqueId));
        look.bindValue(QStringLiteral(":campaignid"), snapshot.campaignId);
        look.bindValue(QStringLiteral(":username"), snapshot.userName);
        WriteResult failure = WriteResult::Refused;
        const std::optional<bool> found = rowExists(look, &failure);
        if (!found && failure != WriteResult::Refused)
            return failure;
        if (found.value_or(false))
            return WriteResult::Written;
    }

    // A snapshot written late keeps the moment it was taken.
    DbHotStatement query(database(), late ? insertLateAbandonedStatement : insertAbandonedStatement);
    query.bindValue(QStringLiteral(":uniqueid"), cdrTextValue(snapshot.uniqueId));
    query.bindValue(QStringLiteral(":campaignid"), snapshot.campaignId);
    query.bindValue(QStringLiteral(":username"), snapshot.userName);
    query.bindValue(QStringLiteral(":loginstatus"), snapshot.loginStatus);
    query.bindValue(QStringLiteral(":userstatus"), snapshot.userStatus);
    query.bindValue(QStringLiteral(":speaking"), snapshot.speaking);
    if (late)
        query.bindValue(QStringLiteral(":insertdate"), snapshot.moment);
    if (query.run())
        return WriteResult::Written;
    note(tr("CdrRecorder ERROR: Insertion in abandoned userstatus failed. Uniqueid: %1. Username: %2. "
            "LoginStatus: %3. UserStatus:%4. %5.")
             .arg(snapshot.uniqueId, snapshot.userName, snapshot.loginStatus, snapshot.userStatus,
                  query.lastError().text()));
    const WriteResult result = failureOf(query);
    if (result != WriteResult::Refused)
        snapshot.attempted = true;
    return result;
}

void CdrRecorderDbAction::bindCallRow(DbHotStatement& query, const CdrRecorderRow& row)
{
    query.bindValue(QStringLiteral(":sourcechannel"), cdrTextValue(row.channel()));
    query.bindValue(QStringLiteral(":sourcecontext"), cdrTextValue(row.destinationContext()));
    query.bindValue(QStringLiteral(":sourcecallerid"), cdrTextValue(row.source()));
    query.bindValue(QStringLiteral(":sourceuniqueid"), cdrTextValue(row.uniqueId()));
    query.bindValue(QStringLiteral(":dialednumber"), cdrTextValue(row.dialedNumber()));
    query.bindValue(QStringLiteral(":destinationchannel"), cdrTextValue(row.destinationChannel()));
    query.bindValue(QStringLiteral(":destinationcontext"), cdrTextValue(row.destinationContextReal()));
    query.bindValue(QStringLiteral(":destinationcallerid"), cdrTextValue(row.destination()));
    query.bindValue(QStringLiteral(":destinationuniqueid"), cdrTextValue(row.destinationUniqueId()));
    query.bindValue(QStringLiteral(":queue"), cdrTextValue(row.queue()));
    query.bindValue(QStringLiteral(":username"), cdrTextValue(row.accountCode()));
    query.bindValue(QStringLiteral(":campaignid"), row.campaignId());
    query.bindValue(QStringLiteral(":jointime"), cdrTimeValue(row.joinTime()));
    query.bindValue(QStringLiteral(":ringtime"), cdrTimeValue(row.startTime()));
    query.bindValue(QStringLiteral(":answertime"), cdrTimeValue(row.answerTime()));
    query.bindValue(QStringLiteral(":hanguptime"), cdrTimeValue(row.endTime()));
    query.bindValue(QStringLiteral(":type"), cdrTextValue(row.type()));
    query.bindValue(QStringLiteral(":callerid"), cdrTextValue(row.callerId()));
    query.bindValue(QStringLiteral(":lastapplication"), cdrTextValue(row.lastApplication()));
    query.bindValue(QStringLiteral(":lastdata"), cdrTextValue(row.lastData()));
    query.bindValue(QStringLiteral(":lengthseconds"), row.duration());
    query.bindValue(QStringLiteral(":talkseconds"), row.billableSeconds());
    query.bindValue(QStringLiteral(":disposition"), cdrTextValue(row.disposition()));
    query.bindValue(QStringLiteral(":xepid"), cdrTextValue(row.xepId()));
}

bool CdrRecorderDbAction::answered() const
{
    return m_row.answerTime().isValid();
}

std::optional<ChannelInstance> CdrRecorderDbAction::knownInstance(const QString& channel) const
{
    if (!m_status->containsChannelInstanceFromId(Channel::idFromChannel(m_serverId, channel)))
        return std::nullopt;
    return m_status->channelInstance(channel, m_serverId);
}

CdrRecorderDbAction::LocalHalves CdrRecorderDbAction::localHalves() const
{
    LocalHalves halves;
    QStringList parts = m_row.channel().split(QLatin1Char(','));
    halves.separator = QStringLiteral(",");
    if (parts.size() < 2) {
        parts = m_row.channel().split(QLatin1Char(';'));
        halves.separator = QStringLiteral(";");
    }
    halves.base = parts.constFirst();
    halves.half = parts.size() >= 2 ? parts.at(1).toInt() : 0;
    return halves;
}

int CdrRecorderDbAction::campaignIdForQueue(const QString& queueName) const
{
    CampaignList* list = CampaignList::instance();
    if (!list)
        return 0;
    const QMap<int, Campaign> campaigns = list->campaigns();
    for (auto it = campaigns.cbegin(); it != campaigns.cend(); ++it) {
        if (it->queue() == queueName)
            return it.key();
    }
    return 0;
}

bool CdrRecorderDbAction::checkTypeCall(const ChannelInstance& source, const ChannelInstance& destination)
{
    if (checkNightOverFlowCall(source.joinQueue()))
        return true;
    if (checkQueueCall(source, destination))
        return true;
    if (checkInternalTransferredCall(source, destination))
        return true;
    checkDirectCall(source, destination);
    return true;
}

bool CdrRecorderDbAction::checkNightOverFlowCall(const QString& queueName)
{
    const QString destination = m_row.destination();
    if (destination.isEmpty())
        return false;
    QString stripped = destination;
    if (!m_externalPrefix.isEmpty() && destination.startsWith(m_externalPrefix))
        stripped = destination.mid(m_externalPrefix.size());

    CampaignList* list = CampaignList::instance();
    if (!list)
        return false;
    const QMap<int, Campaign> campaigns = list->campaigns();
    int matches = 0;
    int rememberedId = 0;
    QString rememberedQueue;
    for (auto it = campaigns.cbegin(); it != campaigns.cend(); ++it) {
        const Campaign& campaign = *it;
        const QString night = campaign.nightNumber();
        if (!night.isEmpty() && (night == destination || night == stripped)) {
            ++matches;
            m_row.setType(QStringLiteral("Night"));
            m_row.setCampaignId(it.key());
            m_row.setQueue(campaign.queue());
        }
        const QString overflow = campaign.overFlowNumber();
        if (!overflow.isEmpty() && (overflow == destination || overflow == stripped)) {
            ++matches;
            m_row.setType(QStringLiteral("Overflowed"));
            m_row.setCampaignId(it.key());
            m_row.setQueue(campaign.queue());
        }
        if (!campaign.queue().isEmpty() && campaign.queue() == queueName) {
            rememberedId = it.key();
            rememberedQueue = campaign.queue();
        }
    }
    if (matches > 1 && rememberedId != 0) {
        m_row.setCampaignId(rememberedId);
        m_row.setQueue(rememberedQueue);
    }
    if (matches == 0)
        return false;
    m_row.setAccountCode(QString());
    return true;
}

bool CdrRecorderDbAction::checkQueueCall(const ChannelInstance& source, const ChannelInstance& destination)
{
    const QString accountCode = m_row.accountCode();
    const bool abandonedMark = accountCode.contains(QLatin1String("MVBAN-"));
    if ((abandonedMark || accountCode.contains(QLatin1String("MVOVER-"))) && !destination.isInternal()) {
        const QString marker = abandonedMark ? QStringLiteral("MVBAN-") : QStringLiteral("MVOVER-");
        const QStringList parts = accountCode.split(marker);
        const QString queueName = parts.size() >= 2 ? parts.at(1) : QString();
        m_row.setType(abandonedMark ? QStringLiteral("Abandoned") : QStringLiteral("Overflowed"));
        m_row.setQueue(queueName);
        if (const int campaignId = campaignIdForQueue(queueName))
            m_row.setCampaignId(campaignId);
        m_row.setJoinTime(m_row.startTime());
        m_row.setStartTime(QDateTime());
        m_row.setAnswerTime(QDateTime());
        m_row.setAccountCode(QString());
        return true;
    }

    QSettings* settings = AppConstants::settings();
    CampaignList* list = CampaignList::instance();
    QString campaignQueue;
    if (m_row.campaignId() != 0 && list)
        campaignQueue = list->campaign(m_row.campaignId()).queue();
    const QString joinedQueue = source.joinQueue();
    const QString queueContext = settings->value(QStringLiteral("AsteriskServer/QueueContext"),
                                                 QStringLiteral("ext-queues")).toString();
    const QString lastApplication = m_row.lastApplication();
    if (!(lastApplication == QLatin1String("Queue")
          || (lastApplication == QLatin1String("ResetCDR") && m_row.destinationContext() == queueContext)
          || !campaignQueue.isEmpty() || !joinedQueue.isEmpty()))
        return false;

    const ChannelInstance queueCall = m_status->channelInstanceQueue(m_row.uniqueId());
    QDateTime joined = queueCall.joinDateTime();
    const int waited = qMax(0, queueCall.secondsInQueue());
    const int ringing = qMax(waited, queueCall.secondsRinging());
    if (!joined.isValid())
        joined = m_row.startTime();
    m_row.setJoinTime(joined);
    m_row.setStartTime(joined.isValid() ? joined.addSecs(waited) : QDateTime());
    if (answered()) {
        m_row.setAnswerTime(joined.isValid() ? joined.addSecs(ringing) : QDateTime());
        if (m_row.endTime() < m_row.answerTime())
            m_row.setEndTime(m_row.answerTime());
    }

    QString queueName;
    if (lastApplication == QLatin1String("Queue")) {
        const int end = m_row.lastData().indexOf(m_row.separator());
        queueName = end < 0 ? m_row.lastData() : m_row.lastData().left(end);
    } else if (!campaignQueue.isEmpty()) {
        queueName = campaignQueue;
    } else if (!joinedQueue.isEmpty()) {
        queueName = joinedQueue;
    } else {
        queueName = m_row.destination();
    }
    m_row.setQueue(queueName);

    bool userChanged = false;
    if (!m_row.destinationChannel().isEmpty()) {
        if (destination.isInternal()) {
            m_row.setDestination(destination.channelName());
            const User user = UserList::instance() ? UserList::instance()->userAtPeer(m_status->ownerPeer(destination))
                                                   : User();
            const QString name = user.loginStatus() == User::LoggedOut ? QString() : user.userName();
            if (name.isEmpty() != m_row.accountCode().isEmpty()
                || (!name.isEmpty() && name != m_row.accountCode())) {
                note(tr("CdrRecorder: In call with uniqueid '%1' change username '%2' to '%3'.")
                         .arg(m_row.uniqueId(), m_row.accountCode(), name));
                m_row.setAccountCode(name);
                userChanged = true;
            }
        }
        if (!answered()) {
            m_row.setType(QStringLiteral("Missed"));
        } else if (m_row.destinationContext() == QLatin1String("from-internal-xfer") || source.transferredChannel()) {
            m_row.setType(QStringLiteral("Transferred"));
            m_row.setDestinationContext(source.context());
            m_row.setSource(source.callerIdNumber());
        } else {
            m_row.setType(QStringLiteral("Incoming"));
        }
    } else {
        const int pickUpSeconds = settings->value(QStringLiteral("General/AutoPickUpSeconds"), 0).toInt();
        if (!m_row.userField().isEmpty() && (pickUpSeconds == 0 || m_row.duration() <= pickUpSeconds)) {
            m_row.setType(QStringLiteral("Missed"));
            m_row.setXepId(m_row.userField() + QLatin1String("_cleaned"));
        } else {
            m_row.setType(QStringLiteral("Abandoned"));
            m_row.setAccountCode(QString());
            m_row.setStartTime(QDateTime());
        }
        m_row.setAnswerTime(QDateTime());
    }

    if (m_row.campaignId() == 0)
        m_row.setCampaignId(campaignIdForQueue(queueName));

    if (userChanged) {
        const QString extension = destination.callerIdNumber();
        const QString callId = m_row.uniqueId() + QLatin1Char('_') + extension + QLatin1Char('_')
                               + QString::number(m_row.campaignId());
        if (callId != m_row.xepId() && extension.size() <= 4) {
            note(tr("CdrRecorder: Change xepId '%1' to '%2'.").arg(m_row.xepId(), callId));
            m_row.setXepId(callId);
        }
    }

    if (m_row.type() == QLatin1String("Abandoned"))
        saveUsersStatus();
    m_status->removeQueueChannel(m_row.uniqueId());
    return true;
}

bool CdrRecorderDbAction::checkInternalTransferredCall(const ChannelInstance& source,
                                                       const ChannelInstance& destination)
{
    if (source.isInternal() && destination.isInternal()) {
        m_row.setType(QStringLiteral("Internal"));
        return true;
    }
    if (source.transferredChannel() || destination.transferredChannel()) {
        m_row.setType(QStringLiteral("Transferred"));
        return true;
    }
    return false;
}

void CdrRecorderDbAction::checkDirectCall(const ChannelInstance& source, const ChannelInstance& destination)
{
    if (source.ringDateTime().isValid()) {
        const int ringing = source.secondsRinging();
        if (ringing != 0) {
            m_row.setAnswerTime(m_row.startTime().addSecs(ringing));
            if (m_row.endTime() < m_row.answerTime())
                m_row.setEndTime(m_row.answerTime());
        } else {
            m_row.setAnswerTime(QDateTime());
        }
    }

    if (m_row.callerId().contains(QLatin1String("Merovantis"))) {
        const QStringList parts = m_row.callerId().split(QLatin1Char('_'));
        if (!parts.isEmpty())
            m_row.setSource(parts.constFirst());
        m_row.setType(answered() ? QStringLiteral("Outgoing") : QStringLiteral("Unanswered"));
        return;
    }

    const bool local = source.channelType() == Channel::TypeLocal;
    if (local && m_row.destinationContext() == QLatin1String("parkedcalls")) {
        m_row.setType(QStringLiteral("Parked"));
        return;
    }
    if (local) {
        checkLocalCall(source);
        return;
    }

    UserList* users = UserList::instance();
    if (!source.isInternal() && destination.isInternal()) {
        if (!m_row.accountCode().isEmpty()) {
            const User user = users ? users->userAtPeer(m_status->ownerPeer(destination)) : User();
            if (!user.isValid() || user.loginStatus() == User::LoggedOut) {
                note(tr("CdrRecorder: Clean username '%1' at extension '%2', nobody loggued in.")
                         .arg(m_row.accountCode(), m_status->ownerPeer(destination).peerName()));
                m_row.setAccountCode(QString());
            }
        }
        m_row.setType(answered() ? QStringLiteral("Incoming") : QStringLiteral("Missed"));
        return;
    }
    if (source.isInternal() && !destination.isInternal()) {
        if (m_row.accountCode().isEmpty() && source.isValid()) {
            const User user = users ? users->userAtPeer(m_status->ownerPeer(source)) : User();
            if (user.loginStatus() == User::LoggedIn) {
                note(tr("CdrRecorder: In call with uniqueid '%1' change username %2 to %3")
                         .arg(m_row.uniqueId(), m_row.accountCode(), user.userName()));
                m_row.setAccountCode(user.userName());
            }
        }
        m_row.setType(answered() ? QStringLiteral("Outgoing") : QStringLiteral("Unanswered"));
        return;
    }
    m_row.setType(QStringLiteral("Unknown"));
    m_row.setAccountCode(QString());
}

void CdrRecorderDbAction::checkLocalCall(const ChannelInstance& source)
{
    const LocalHalves halves = localHalves();
    const QString accountCode = m_row.accountCode();
    const QString context = m_row.destinationContext();
    const bool candidateContext = context.contains(QLatin1String("kestrovane-candidate-call"));

    if (accountCode.contains(QLatin1String("Brenvoctil_"))) {
        if (halves.half <= 1) {
            m_row.setCampaignId(0);
            m_row.setType(QStringLiteral("Duplicated"));
        } else {
            if (const std::optional<int> campaignId = cdrAccountCampaignId(accountCode))
                m_row.setCampaignId(*campaignId);
            m_row.setType(answered() ? QStringLiteral("Outgoing") : QStringLiteral("Failed"));
        }
        return;
    }

    if (m_row.callerId().contains(QLatin1String("Kestrovane"))) {
        const QStringList parts = m_row.callerId().split(QLatin1Char('_'));
        if (!parts.isEmpty()) {
            m_row.setDestination(parts.constFirst());
            m_row.setDialedNumber(parts.constFirst());
        }
        const QString disposition = m_row.disposition();
        if (m_row.xepId().isEmpty()
            && (disposition == QLatin1String("FAILED") || disposition == QLatin1String("BUSY"))) {
            m_row.setAccountCode(QString());
            m_row.setType(QStringLiteral("Failed"));
        } else if (accountCode.contains(QLatin1String("Kestrovane")) && m_row.xepId().isEmpty()) {
            if (const std::optional<int> campaignId = cdrAccountCampaignId(accountCode))
                m_row.setCampaignId(*campaignId);
            m_row.setType(QStringLiteral("Failed"));
        } else {
            m_row.setType(QStringLiteral("Outgoing"));
        }
        if (!m_row.accountCode().isEmpty()) {
            const QString extension = cdrUserNamed(m_row.accountCode()).extension();
            if (!extension.isEmpty())
                m_row.setSource(extension);
        }
        if (halves.half <= 1) {
            const std::optional<ChannelInstance> other = knownInstance(halves.other(2));
            if (other && !other->initialExtension().isEmpty()) {
                m_row.setDestination(other->initialExtension());
                m_row.setDialedNumber(other->initialExtension());
            }
        }
        return;
    }

    if (accountCode.contains(QLatin1String("Kestrovane")) && m_minorVersion >= 6) {
        changeChannelsData(source);
        return;
    }

    if (accountCode.contains(QLatin1String("Kestrovane"))) {
        if (const std::optional<int> campaignId = cdrAccountCampaignId(accountCode))
            m_row.setCampaignId(*campaignId);
        if (!answered()) {
            if (candidateContext) {
                m_row.setCampaignId(0);
                m_row.setType(QStringLiteral("Duplicated"));
            } else {
                m_row.setType(QStringLiteral("Failed"));
            }
        } else if (context == QLatin1String("automatic-attendant")) {
            m_row.setType(QStringLiteral("AutoAttended"));
        } else if (candidateContext) {
            m_row.setType(QStringLiteral("Machine"));
        } else if (m_row.lastApplication() == QLatin1String("AMD")) {
            m_row.setType(QStringLiteral("Failed"));
        } else {
            m_row.setCampaignId(0);
            m_row.setType(QStringLiteral("Duplicated"));
        }
        const QString type = m_row.type();
        if ((type == QLatin1String("AutoAttended") || type == QLatin1String("Machine")) && halves.half <= 1) {
            if (const std::optional<ChannelInstance> other = knownInstance(halves.other(2))) {
                m_row.setDestination(other->initialExtension());
                m_row.setDialedNumber(other->initialExtension());
            }
        }
        return;
    }

    m_row.setType(QStringLiteral("Unknown"));
}

void CdrRecorderDbAction::changeChannelsData(const ChannelInstance& source)
{
    const LocalHalves halves = localHalves();
    const int campaignId = cdrAccountCampaignId(m_row.accountCode()).value_or(0);
    const QString context = m_row.destinationContext();

    if (halves.half <= 1) {
        m_row.setCampaignId(campaignId);
        m_row.setAccountCode(QString());
        if (context == QLatin1String("automatic-attendant"))
            m_row.setType(QStringLiteral("AutoAttended"));
        else if (context.contains(QLatin1String("kestrovane-candidate-call")))
            m_row.setType(QStringLiteral("Machine"));
        else
            m_row.setType(QStringLiteral("Failed"));
        if (const std::optional<ChannelInstance> other = knownInstance(halves.other(2))) {
            m_row.setDestination(other->initialExtension());
            m_row.setDialedNumber(other->initialExtension());
        }
        return;
    }

    const QString otherChannel = halves.other(1);
    const std::optional<ChannelInstance> other = knownInstance(otherChannel);
    if (!other || other->receivedCdrEvent()) {
        m_row.setType(QStringLiteral("Duplicated"));
        m_row.setCampaignId(0);
        return;
    }

    QString accountCode = other->accountCode();
    QString extension = QStringLiteral("Unknown");
    QString callId;
    if (!accountCode.isEmpty()) {
        const QString agentExtension = cdrUserNamed(accountCode).extension();
        if (!agentExtension.isEmpty()) {
            extension = agentExtension;
            callId = other->uniqueId() + QLatin1Char('_') + extension + QLatin1Char('_')
                     + QString::number(campaignId);
        }
    }
    if (accountCode.contains(QLatin1String("Kestrovane")))
        accountCode = QString();
    m_row.setDestinationChannel(otherChannel);
    m_row.setDestinationContextReal(other->context());
    m_row.setDestinationUniqueId(other->uniqueId());
    m_row.setXepId(callId);
    m_row.setAccountCode(accountCode);
    m_row.setCampaignId(campaignId);
    m_row.setDestination(source.initialExtension());
    m_row.setChannel(extension);
    m_row.setSource(extension);
    if (answered()) {
        m_row.setType(QStringLiteral("Outgoing"));
    } else {
        const QString disposition = m_row.disposition();
        m_row.setType(disposition == QLatin1String("FAILED") || disposition == QLatin1String("BUSY")
                          ? QStringLiteral("Failed")
                          : QStringLiteral("Unanswered"));
    }
    m_status->updateChannelInstanceReceivedCdrEvent(*other, true);
    m_status->tryRemoveChannel(*other);
}

void CdrRecorderDbAction::saveUsersStatus()
{
    CampaignList* list = CampaignList::instance();
    UserList* users = UserList::instance();
    if (!list || !users)
        return;
    const QStringList agents = list->campaign(m_row.campaignId()).assignedAgents();
    const QHash<QString, ChannelInstance> channels = m_status->channelInstances();
    for (const QString& name : agents) {
        if (name.isEmpty())
            continue;
        const User user = users->user(name);
        if (user.loginStatusString() == QLatin1String("LoggedOut"))
            continue;
        const QString userStatus = user.userStatus().toString();
        bool speaking = false;
        for (const ChannelInstance& channel : channels) {
            if (channel.isTalking() && users->userAtPeer(m_status->peerFromId(channel.peerId())).userName() == name) {
                speaking = true;
                break;
            }
        }
        CdrAbandonedAgentRow snapshot;
        snapshot.uniqueId = m_row.uniqueId();
        snapshot.campaignId = m_row.campaignId();
        snapshot.userName = name;
        snapshot.loginStatus = user.loginStatusString();
        snapshot.userStatus = userStatus;
        snapshot.speaking = speaking;
        snapshot.moment = Clock::currentDateTime();
        // Once the database failed, the agents left are kept unwritten and
        // go with the call into the backlog.
        if (m_snapshotFailure == WriteResult::Written) {
            const WriteResult result = insertSnapshot(snapshot, false);
            if (result == WriteResult::Written || result == WriteResult::Refused)
                continue;
            m_snapshotFailure = result;
        }
        m_heldSnapshots.append(snapshot);
    }
}
