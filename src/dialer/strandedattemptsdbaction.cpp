#include "dialer/strandedattemptsdbaction.h"

#include "base/clock.h"
#include "campaigns/unwrittenattempts.h"
#include "db/dbquery.h"
#include "db/dbtransaction.h"
#include "dialer/dialeroutcomes.h"
#include "log/log.h"

#include <QList>
#include <QSet>

namespace {

// The row's status column back to the status it stores.
CampaignPhone::Status storedStatus(const QString& text)
{
    for (int status = CampaignPhone::UNASSIGNED; status <= CampaignPhone::DIALERROR; ++status) {
        if (CampaignDbAction::statusText(status) == text)
            return CampaignPhone::Status(status);
    }
    return CampaignPhone::UNASSIGNED;
}

} // namespace

StrandedAttemptsDbAction::StrandedAttemptsDbAction(const QHash<QString, ChannelInstance>& live,
                                                   const QSet<AttemptKey>& tracked, bool afterLoss)
    : m_live(live)
    , m_tracked(tracked)
    , m_afterLoss(afterLoss)
{
    for (const ChannelInstance& channel : live) {
        if (!channel.uniqueId().isEmpty())
            m_liveCalls.insert(channel.uniqueId(), channel.channelWithInstanceId());
    }
}

void StrandedAttemptsDbAction::addKeys(QSet<AttemptKey>& keys, const QHash<int, CampaignPhone>& attempts)
{
    for (const CampaignPhone& attempt : attempts)
        keys.insert({attempt.phoneId(), attempt.sequenceId()});
}

void StrandedAttemptsDbAction::execute()
{
    assertInDatabaseThread();
    emit settled(settle());
}

bool StrandedAttemptsDbAction::update(const QString& statement, const QList<Row>& rows, const QDateTime& hangup)
{
    DbQuery query(database());
    query.prepare(statement);
    for (const Row& row : rows) {
        if (hangup.isValid())
            query.bindValue(QStringLiteral(":hangupdate"), hangup);
        query.bindValue(QStringLiteral(":phoneid"), row.attempt.phoneId());
        query.bindValue(QStringLiteral(":sequenceid"), row.attempt.sequenceId());
        if (!query.run()) {
            UnwrittenAttempts::instance().noteFailure(query.lastError());
            Log::append(tr("ERROR: Unable to close the attempt phoneid %1 sequenceid %2 left by an earlier run. %3")
                            .arg(row.attempt.phoneId())
                            .arg(row.attempt.sequenceId())
                            .arg(query.lastError().text()),
                        Log::MainLog);
            return false;
        }
    }
    return true;
}

void StrandedAttemptsDbAction::readMoments(CampaignPhone& attempt)
{
    DbQuery moments(database());
    moments.prepare(QStringLiteral("SELECT answerdate, assignationdate, agentpickupdate FROM "
                                   "merovantis_predictivedialer_phonestatus WHERE phoneid = :phoneid AND "
                                   "sequenceid = :sequenceid"));
    moments.bindValue(QStringLiteral(":phoneid"), attempt.phoneId());
    moments.bindValue(QStringLiteral(":sequenceid"), attempt.sequenceId());
    // Without them the take-up dates what it finds by the clock.
    if (!moments.run() || !moments.next())
        return;
    // Written again as they are: the row keeps them.
    if (const QDateTime answer = moments.value(0).toDateTime(); answer.isValid())
        attempt.setAnswerDateTime(answer);
    if (const QDateTime assignation = moments.value(1).toDateTime(); assignation.isValid())
        attempt.setAssignationDateTime(assignation);
    if (const QDateTime pickup = moments.value(2).toDateTime(); pickup.isValid())
        attempt.setAgentPickupDateTime(pickup);
}

bool StrandedAttemptsDbAction::settle()
{
    if (!ensureConnected())
        return false;

    DbQuery select(database());
    select.prepare(QStringLiteral(
        "SELECT s.campaignid, s.phoneid, s.sequenceid, s.status, s.uniqueid, s.assignedto, s.nextphonetocall, "
        "n.phonenumber, n.contactid, c.dialingmode, c.context, s.launchdate, s.agentpickupdate IS NOT NULL "
        "FROM merovantis_predictivedialer_phonestatus s "
        "JOIN merovantis_predictivedialer_campaigns c ON c.campaignid = s.campaignid "
        "LEFT JOIN merovantis_predictivedialer_phonenumbers n ON n.phoneid = s.phoneid "
        "WHERE c.dialingmode IN ('predictive', 'auto', 'auto-ping') AND (s.status IN ('launched', 'answered', "
        "'inprocess', 'launchpending') OR (s.status = 'assigned' AND s.launchdate IS NOT NULL)) "
        "ORDER BY s.phoneid, s.sequenceid"));
    if (!select.run()) {
        Log::append(tr("ERROR: Unable to read the attempts an earlier run left in flight. %1")
                        .arg(select.lastError().text()),
                    Log::MainLog);
        return false;
    }

    // Read first: a Local call may only be matched once the calls that
    // belong to rows by their unique ids are known.
    struct Stored {
        Row row;
        QString uniqueId;
        QString number;
        QString context;
        QDateTime launch;
        // An agent picked it up: the conversation took place.
        bool talked = false;
        int nextPhone = 0;
        int contactId = -1;
    };
    QList<Stored> stored;
    QSet<QString> claimed;
    while (select.next()) {
        Stored entry;
        entry.row.storedStatus = select.value(3).toString();
        entry.uniqueId = select.value(4).toString();
        entry.row.channel = entry.uniqueId.isEmpty() ? QString() : m_liveCalls.value(entry.uniqueId);
        if (!entry.row.channel.isNull())
            claimed.insert(entry.row.channel);
        // Followed by a dialer, which finishes it: its live call stays
        // claimed all the same.
        if (m_tracked.contains({select.value(1).toInt(), select.value(2).toInt()}))
            continue;
        entry.number = select.value(7).toString();
        entry.context = select.value(10).toString();
        entry.launch = select.value(11).toDateTime();
        entry.talked = select.value(12).toBool();
        // NULL: no next phone, as the refill reads it.
        entry.nextPhone = select.value(6).toInt();
        entry.contactId = select.isNull(8) ? -1 : select.value(8).toInt();
        Campaign mode;
        mode.setDialingMode(select.value(9).toString());
        entry.row.dialingMode = int(mode.dialingMode());
        entry.row.attempt = CampaignPhone(select.value(1).toInt(), select.value(2).toInt(), select.value(0).toInt(),
                                          entry.number, CampaignPhone::UNASSIGNED, select.value(5).toString());
        stored << entry;
    }

    QList<Row> adopted;
    QList<Row> abandoned;
    QList<Row> completed;
    QList<Row> pending;
    for (Stored& entry : stored) {
        Row& row = entry.row;
        // A call not answered yet has no unique id in its row: its Local
        // call, ringing now, tells it.
        if (row.channel.isNull() && row.storedStatus == QLatin1String("launched")) {
            QHash<QString, ChannelInstance> candidates = m_live;
            for (const QString& taken : std::as_const(claimed))
                candidates.remove(Channel::idFromChannel(0, taken));
            const ChannelInstance local = DialerOutcomes::liveLocalCall(candidates, entry.number, entry.context);
            if (local.isValid()) {
                row.channel = local.channelWithInstanceId();
                claimed.insert(row.channel);
            }
        }
        const bool live = !row.channel.isNull();
        // The constructor only stores: nothing here writes through to the
        // database but the launch moment of an adopted launched attempt,
        // which its row already holds. An abandoned attempt ends as a dial
        // error, or complete when an agent picked it up (its hang-up unknown).
        const CampaignPhone::Status status = live         ? storedStatus(row.storedStatus)
                                             : entry.talked ? CampaignPhone::COMPLETE
                                                            : CampaignPhone::DIALERROR;
        const CampaignPhone read = row.attempt;
        row.attempt = CampaignPhone(read.phoneId(), read.sequenceId(), read.campaignId(), read.phoneNumber(), status,
                                    read.assignedAgent(), QString(), entry.nextPhone, entry.contactId);
        if (row.storedStatus == QLatin1String("launchpending")) {
            pending << row;
        } else if (live) {
            // The dialer's time-outs count from the launch; its take-up of
            // the call reads the answer, the hand-over and the pick-up.
            if (status == CampaignPhone::LAUNCHED)
                row.attempt.setLaunchDateTime(entry.launch);
            readMoments(row.attempt);
            adopted << row;
        } else if (status == CampaignPhone::COMPLETE) {
            completed << row;
        } else {
            abandoned << row;
        }
    }

    DbTransaction transaction(database(), QStringLiteral("stranded attempts"));
    const QDateTime now = Clock::currentDateTime();
    if (!update(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET status = 'error', "
                               "hangupdate = :hangupdate WHERE phoneid = :phoneid AND sequenceid = :sequenceid"),
                abandoned, now)
        || !update(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET status = 'complete', "
                                  "hangupdate = COALESCE(hangupdate, :hangupdate), talkseconds = EXTRACT(EPOCH FROM "
                                  "COALESCE(hangupdate, :hangupdate) - agentpickupdate) WHERE phoneid = :phoneid "
                                  "AND sequenceid = :sequenceid"),
                   completed, now)
        || !update(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET status = 'assigned' "
                                  "WHERE phoneid = :phoneid AND sequenceid = :sequenceid"),
                   pending, QDateTime()))
        return false;
    if (!transaction.commit()) {
        UnwrittenAttempts::instance().noteFailure(transaction.lastError());
        Log::append(tr("ERROR: Unable to settle the attempts an earlier run left in flight. %1")
                        .arg(transaction.lastError().text()),
                    Log::MainLog);
        return false;
    }

    for (const Row& row : std::as_const(adopted))
        emit attemptAdopted(row.attempt, row.channel);
    for (const Row& row : std::as_const(completed)) {
        const QString line = m_afterLoss ? tr("Predictive Dialer: Attempt phoneid %1 sequenceid %2 left '%3' while "
                                              "the database was away had been picked up by an agent, set to "
                                              "'complete'.")
                                         : tr("Predictive Dialer: Attempt phoneid %1 sequenceid %2 left '%3' by an "
                                              "earlier run had been picked up by an agent, set to 'complete'.");
        Log::append(line.arg(row.attempt.phoneId()).arg(row.attempt.sequenceId()).arg(row.storedStatus),
                    Log::MainLog);
        emit attemptAbandoned(row.attempt, row.dialingMode);
    }
    for (const Row& row : std::as_const(abandoned)) {
        const QString line = m_afterLoss ? tr("Predictive Dialer: Attempt phoneid %1 sequenceid %2 left '%3' while "
                                              "the database was away, set to 'error'.")
                                         : tr("Predictive Dialer: Attempt phoneid %1 sequenceid %2 left '%3' by an "
                                              "earlier run, set to 'error'.");
        Log::append(line.arg(row.attempt.phoneId()).arg(row.attempt.sequenceId()).arg(row.storedStatus),
                    Log::MainLog);
        emit attemptAbandoned(row.attempt, row.dialingMode);
    }
    return true;
}
