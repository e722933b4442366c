#include "phonemaximumsdbaction.h"

#include "campaigns/campaignlist.h"
#include "campaigns/unwrittenattempts.h"
#include "db/dbquery.h"
#include "db/dbtransaction.h"
#include "log/log.h"

#include <QSet>

#include <algorithm>

namespace {

// Maximum types whose retries are dated by the campaign's delays, and whose
// contact check always looks for completed calls.
bool datedByDelay(const Campaign& campaign)
{
    const int type = int(campaign.maximumControl());
    return type == 2 || type == 7 || type == 8;
}

// Maximum types whose contact re-queue is dated by the next calling slot.
bool contactDatedBySlot(const Campaign& campaign)
{
    const int type = int(campaign.maximumControl());
    return type == 1 || type == 5 || type == 6;
}

// Rows with these statuses were closed by a person or a service: they are
// never dialled again.
bool mustNotRedial(const QString& status)
{
    return status.startsWith(QLatin1String("R_")) || status.startsWith(QLatin1String("D_"))
           || status == QLatin1String("canceled");
}

// The delay key of a stored status text: the failures of the network and of
// the number share one.
QString delayKey(const QString& status)
{
    if (status == QLatin1String("congestion") || status == QLatin1String("rejected")
        || status == QLatin1String("invalid") || status == QLatin1String("error"))
        return QStringLiteral("notattended");
    return status;
}

} // namespace

PhoneMaximumsDbAction::PhoneMaximumsDbAction(int campaignId, int phoneId, int sequenceId,
                                             CampaignPhone::Status status, const QString& assignedAgent,
                                             bool resultUnknown)
    : m_campaignId(campaignId)
    , m_phoneId(phoneId)
    , m_sequenceId(sequenceId)
    , m_status(status)
    , m_assignedAgent(assignedAgent)
    , m_resultUnknown(resultUnknown)
{
}

void PhoneMaximumsDbAction::triggerResultUnknown(int campaignId, int phoneId, int sequenceId,
                                                 CampaignPhone::Status status, const QString& assignedAgent)
{
    post(new PhoneMaximumsDbAction(campaignId, phoneId, sequenceId, status, assignedAgent, true));
}

bool PhoneMaximumsDbAction::retriesSoFar(int* retries)
{
    DbQuery query(database());
    query.prepare(QStringLiteral("SELECT COALESCE(SUM(attempts), 0) FROM merovantis_phone_maximums WHERE "
                                 "phoneid=:phoneid;"));
    query.bindValue(QStringLiteral(":phoneid"), m_phoneId);
    if (!query.run() || !query.next()) {
        Log::append(tr("Predictive Dialer: Unable to retrieve the attempts of the phone with id %1 for checking "
                       "the maximum controls.  %2.")
                        .arg(QString::number(m_phoneId), query.lastError().text()),
                    Log::MainLog);
        return false;
    }
    *retries = query.value(0).toInt();
    return true;
}

bool PhoneMaximumsDbAction::maximumReached(const Campaign& campaign, QString* reached)
{
    DbQuery query(database());
    query.prepare(QStringLiteral("SELECT status, attempts FROM merovantis_phone_maximums WHERE phoneid=:phoneid "
                                 "ORDER BY status;"));
    query.bindValue(QStringLiteral(":phoneid"), m_phoneId);
    if (!query.run()) {
        Log::append(tr("Predictive Dialer: Unable to retrieve the attempts of the phone with id %1 for checking "
                       "the maximum controls.  %2.")
                        .arg(QString::number(m_phoneId), query.lastError().text()),
                    Log::MainLog);
        return false;
    }
    while (query.next()) {
        const QString key = query.value(0).toString();
        const int maximum = campaign.maximum(key);
        if (maximum > 0 && query.value(1).toInt() >= maximum) {
            *reached = key;
            return true;
        }
    }
    return true;
}

void PhoneMaximumsDbAction::trigger(int campaignId, int phoneId, int sequenceId, CampaignPhone::Status status,
                                    const QString& assignedAgent)
{
    post(new PhoneMaximumsDbAction(campaignId, phoneId, sequenceId, status, assignedAgent));
}

QString PhoneMaximumsDbAction::getStatusString(CampaignPhone::Status status)
{
    switch (status) {
    case CampaignPhone::CONGESTION:
    case CampaignPhone::REJECTED:
    case CampaignPhone::INVALID:
    case CampaignPhone::DIALERROR:
        return QStringLiteral("notattended");
    default:
        return statusText(status);
    }
}

bool PhoneMaximumsDbAction::hasCompletedCalls(bool* completed)
{
    DbQuery query(database());
    query.prepare(QStringLiteral("SELECT phoneid FROM merovantis_predictivedialer_phonestatus WHERE "
                                 "phoneid=:phoneid AND status='complete';"));
    query.bindValue(QStringLiteral(":phoneid"), m_phoneId);
    if (!query.run()) {
        Log::append(tr("Predictive Dialer: Unable to retrieve if the phoneid %1 has completed any call.")
                        .arg(m_phoneId),
                    Log::MainLog);
        return false;
    }
    *completed = query.next();
    return true;
}

void PhoneMaximumsDbAction::execute()
{
    assertInDatabaseThread();
    if (!ensureConnectedOrKeep())
        return;
    const QString resultKey = getStatusString(m_status);
    if (resultKey.isEmpty()) {
        Log::append(tr("BUG: unknown phone status in PhoneMaximumsDbAction: %1!!!").arg(int(m_status)),
                    Log::MainLog);
        return;
    }
    if (resultKey == QLatin1String("complete"))
        return;
    const Campaign campaign = campaignCopy(m_campaignId);
    const QString key = campaign.globalMaximum() ? QStringLiteral("globalmaximum") : resultKey;
    const int maximum = campaign.maximum(key);
    if (maximum <= 0)
        return;
    if (!campaign.maximumWhenContacted()) {
        bool completed = false;
        if (!hasCompletedCalls(&completed))
            return;
        if (completed) {
            Log::append(tr("Predictive Dialer: We don't check the maximum control. PhoneId %1 has completed calls.")
                            .arg(m_phoneId),
                        Log::MainLog);
            return;
        }
    }

    if (m_resultUnknown) {
        // The call may have ended by any result: a retry it would not have
        // had under the others' counters is one beyond them.
        int retries = 0;
        if (!retriesSoFar(&retries))
            return;
        if (retries >= maximum) {
            Log::append(tr("Predictive Dialer: Phoneid %1 sequenceid %2 ended without a known result and is not "
                           "retried: it has had %3 retries, its maximum is %4.")
                            .arg(m_phoneId)
                            .arg(m_sequenceId)
                            .arg(retries)
                            .arg(maximum),
                        Log::MainLog);
            return;
        }
        // Nor beyond the maximum of any result it may have had.
        QString reached;
        if (!campaign.globalMaximum() && !maximumReached(campaign, &reached))
            return;
        if (!reached.isEmpty()) {
            Log::append(tr("Predictive Dialer: Phoneid %1 sequenceid %2 ended without a known result and is not "
                           "retried: it is at its maximum for the result '%3'.")
                            .arg(m_phoneId)
                            .arg(m_sequenceId)
                            .arg(reached),
                        Log::MainLog);
            return;
        }
    }

    DbTransaction transaction(database(), QStringLiteral("phone retry"));
    DbQuery counter(database());
    counter.prepare(QStringLiteral("SELECT attempts FROM merovantis_phone_maximums WHERE phoneid=:phoneid AND "
                                   "status=:status;"));
    counter.bindValue(QStringLiteral(":phoneid"), m_phoneId);
    counter.bindValue(QStringLiteral(":status"), key);
    if (!counter.run()) {
        Log::append(tr("Predictive Dialer: Unable to retrieve the %1 attempts of the phone with id %2 for checking "
                       "the maximum controls.  %3.")
                        .arg(key, QString::number(m_phoneId), counter.lastError().text()),
                    Log::MainLog);
        return;
    }
    if (counter.next()) {
        const int attempts = counter.value(0).toInt();
        if (attempts >= maximum)
            return;
        DbQuery update(database());
        update.prepare(QStringLiteral("UPDATE merovantis_phone_maximums SET attempts=:attempts WHERE "
                                      "phoneid=:phoneid AND status=:status;"));
        update.bindValue(QStringLiteral(":attempts"), attempts + 1);
        update.bindValue(QStringLiteral(":phoneid"), m_phoneId);
        update.bindValue(QStringLiteral(":status"), key);
        if (!update.run()) {
            keepForLater(update.lastError());
            Log::append(tr("Predictive Dialer: Unable to update the attempts of the phone with id %1 and the state "
                           "%2 for the maximum controls. %3")
                            .arg(QString::number(m_phoneId), key, update.lastError().text()),
                        Log::MainLog);
            return;
        }
    } else {
        DbQuery insert(database());
        insert.prepare(QStringLiteral("INSERT INTO merovantis_phone_maximums (phoneid, status, attempts) VALUES "
                                      "(:phoneid, :status, :attempts);"));
        insert.bindValue(QStringLiteral(":phoneid"), m_phoneId);
        insert.bindValue(QStringLiteral(":status"), key);
        insert.bindValue(QStringLiteral(":attempts"), 1);
        if (!insert.run()) {
            keepForLater(insert.lastError());
            Log::append(tr("Predictive Dialer: Unable to insert the first attempt of the phone with id %1 and "
                           "status %2 for the maximum controls. %3.")
                            .arg(QString::number(m_phoneId), key, insert.lastError().text()),
                        Log::MainLog);
            return;
        }
    }
    CampaignPhoneStatus retry;
    if (!insertCampaignPhone(campaign, m_phoneId, m_sequenceId + 1, m_campaignId, m_assignedAgent, &retry))
        return;
    insertCallBackSequence(m_phoneId, m_sequenceId, m_phoneId, m_sequenceId + 1);
    // A failed link has been logged and makes the commit fail: the counter
    // and the attempt go with it.
    if (transaction.commit())
        logRegisteredPhone(retry);
    else
        keepForLater(transaction.lastError());
}

void PhoneMaximumsDbAction::keepForLater(const QSqlError& error)
{
    UnwrittenAttempts::Retry retry;
    retry.campaignId = m_campaignId;
    retry.phoneId = m_phoneId;
    retry.sequenceId = m_sequenceId;
    retry.status = m_status;
    retry.assignedAgent = m_assignedAgent;
    retry.resultUnknown = m_resultUnknown;
    UnwrittenAttempts::instance().retryFailed(retry, error);
    if (UnwrittenAttempts::isReadOnly(error))
        Log::append(tr("Predictive Dialer: The retry check of phoneid %1 sequenceid %2 waits until the database "
                       "takes writes again.")
                        .arg(m_phoneId)
                        .arg(m_sequenceId),
                    Log::MainLog);
}

bool PhoneMaximumsDbAction::insertCampaignPhone(const Campaign& campaign, int phoneId, int sequenceId,
                                                int campaignId, const QString& assignedAgent,
                                                CampaignPhoneStatus* inserted)
{
    CampaignPhoneStatus record;
    record.phoneId = phoneId;
    record.sequenceId = sequenceId;
    record.campaignId = campaignId;
    record.previousStatus = statusText(m_status);
    record.status = QStringLiteral("unassigned");
    // The attempt stays reserved for the agent who had it.
    if (campaign.workFlowAgent() && !assignedAgent.isEmpty()) {
        record.status = QStringLiteral("assigned");
        record.assignedTo = assignedAgent;
    }
    // Dated by the result of the ended attempt, never by "globalmaximum".
    const QString resultKey = getStatusString(m_status);
    record.callbackDate = datedByDelay(campaign) ? retrieveDelayCallbackDate(campaign, resultKey, false)
                                                 : retrieveTimeSlotCallbackDate(campaign, resultKey, false);

    // The retry keeps the ended attempt's place in its contact, so that the
    // refill, which takes only first-in-contact phones, finds it.
    DbQuery ended(database());
    ended.prepare(QStringLiteral("SELECT firstincontact, nextphonetocall, launchdate FROM "
                                 "merovantis_predictivedialer_phonestatus WHERE phoneid=:phoneid AND "
                                 "sequenceid=:sequenceid;"));
    ended.bindValue(QStringLiteral(":phoneid"), phoneId);
    ended.bindValue(QStringLiteral(":sequenceid"), sequenceId - 1);
    if (!ended.run()) {
        Log::append(tr("ERROR: Unable to reinsert the phone with id %1 and sequence id %2 from the campaign with id "
                       "%3. %4")
                        .arg(phoneId)
                        .arg(sequenceId)
                        .arg(campaignId)
                        .arg(ended.lastError().text()),
                    Log::MainLog);
        return false;
    }
    record.firstInContact = 1;
    record.nextPhoneToCall = 0;
    if (ended.next()) {
        if (!ended.isNull(0))
            record.firstInContact = ended.value(0).toInt();
        record.nextPhoneToCall = ended.value(1).toInt();
        // Settled without its result, its call may still ring (on another
        // PBX after a takeover): the retry is not due before it has rung
        // out.
        const QDateTime rungOut = ended.value(2).toDateTime().addSecs(std::max(0, campaign.timeout()));
        if (m_resultUnknown && !ended.isNull(2)
            && (!record.callbackDate.isValid() || record.callbackDate < rungOut))
            record.callbackDate = rungOut;
    }
    *inserted = record;
    return insertPhone(record);
}

PhoneDataDbAction::PhoneDataDbAction(int phoneId, int sourcePhoneId, int sourceSequenceId)
    : m_phoneId(phoneId)
    , m_sourcePhoneId(sourcePhoneId)
    , m_sourceSequenceId(sourceSequenceId)
{
}

void PhoneDataDbAction::trigger(QObject* receiver, const CampaignPhone::NextPhoneHandler& launch, int phoneId,
                                int sourcePhoneId, int sourceSequenceId)
{
    qRegisterMetaType<CampaignPhone>("CampaignPhone");
    auto* action = new PhoneDataDbAction(phoneId, sourcePhoneId, sourceSequenceId);
    if (receiver && launch)
        connect(action, &PhoneDataDbAction::newPhoneToCall, receiver, launch, Qt::QueuedConnection);
    post(action);
}

void PhoneDataDbAction::execute()
{
    assertInDatabaseThread();
    int phoneId = m_phoneId;
    int sourcePhoneId = m_sourcePhoneId;
    int sourceSequenceId = m_sourceSequenceId;
    // The ended attempt's phone counts as visited: a chain that leads back
    // to it is over.
    QSet<int> visited{sourcePhoneId};
    int contactId = -1;
    int campaignId = -1;
    bool walked = false;
    if (phoneId != -1 && !ensureConnectedOrKeep())
        return;

    while (true) {
        if (phoneId == -1 || !ensureConnected())
            return;
        if (walked && (visited.contains(phoneId) || visited.size() > maxChainLength)) {
            Log::append(tr("PhoneDataDbAction: The chain of phones of the contact %1 returns to the phone id %2.")
                            .arg(contactId)
                            .arg(phoneId),
                        Log::MainLog);
            UpdateContactStatusDbAction::trigger(QStringLiteral("complete"), contactId, campaignId, sourcePhoneId,
                                                 sourceSequenceId);
            ContactPhoneMaximumsDbAction::trigger(campaignId, sourcePhoneId, sourceSequenceId, contactId);
            return;
        }
        visited.insert(phoneId);

        DbQuery query(database());
        query.prepare(QStringLiteral(
            "SELECT S.sequenceid, S.campaignid, S.assignedto, S.nextphonetocall, P.phonenumber, S.status, P.contactid "
            "FROM merovantis_predictivedialer_phonestatus S, merovantis_predictivedialer_phonenumbers P WHERE "
            "S.phoneid=:phoneid AND S.phoneid=P.phoneid AND S.sequenceid = (SELECT MAX(S2.sequenceid) FROM "
            "merovantis_predictivedialer_phonestatus S2 WHERE S2.phoneid=S.phoneid)"));
        query.bindValue(QStringLiteral(":phoneid"), phoneId);
        if (!query.run()) {
            Log::append(tr("CRITICAL: Couldn't get the data for the phone number %1 in CampaignPhoneDbAction. Query "
                           "failed:  %2")
                            .arg(QString::number(phoneId), query.lastError().text()),
                        Log::MainLog);
            return;
        }
        if (!query.next())
            return;
        const int sequenceId = query.value(0).toInt();
        campaignId = query.value(1).toInt();
        const QString assignedTo = query.value(2).toString();
        const int nextPhone = query.value(3).toInt();
        const QString phoneNumber = query.value(4).toString();
        const QString status = query.value(5).toString();
        contactId = query.value(6).toInt();

        insertCallBackSequence(sourcePhoneId, sourceSequenceId, phoneId, sequenceId);
        if (status == QLatin1String("unassigned") || status == QLatin1String("assigned")) {
            const CampaignPhone phone(phoneId, sequenceId, campaignId, phoneNumber, CampaignPhone::UNASSIGNED,
                                      assignedTo, QString(), nextPhone, contactId);
            Log::append(tr("PhoneDataDbAction: New phone to call phoneid %1 sequenceid %2. ")
                            .arg(phoneId)
                            .arg(sequenceId),
                        Log::MainLog);
            emit newPhoneToCall(phone);
            return;
        }
        if (nextPhone != 0) {
            Log::append(tr("PhoneDataDbAction: Status phoneId %1 is: %2. Try to call next %3.")
                            .arg(QString::number(phoneId), status, QString::number(nextPhone)),
                        Log::MainLog);
            sourcePhoneId = phoneId;
            sourceSequenceId = sequenceId;
            phoneId = nextPhone;
            walked = true;
            continue;
        }
        UpdateContactStatusDbAction::trigger(QStringLiteral("complete"), contactId, campaignId, phoneId, sequenceId);
        Log::append(tr("PhoneDataDbAction: No more phones to call. Last phoneId %1.").arg(phoneId), Log::MainLog);
        ContactPhoneMaximumsDbAction::trigger(campaignId, phoneId, sequenceId, contactId);
        return;
    }
}

ContactPhoneMaximumsDbAction::ContactPhoneMaximumsDbAction(int campaignId, int phoneId, int sequenceId,
                                                           int contactId)
    : m_campaignId(campaignId)
    , m_phoneId(phoneId)
    , m_sequenceId(sequenceId)
    , m_contactId(contactId)
{
}

void ContactPhoneMaximumsDbAction::trigger(int campaignId, int phoneId, int sequenceId, int contactId)
{
    post(new ContactPhoneMaximumsDbAction(campaignId, phoneId, sequenceId, contactId));
}

ContactPhoneMaximumsDbAction::Check ContactPhoneMaximumsDbAction::contactedCheck(const Campaign& campaign,
                                                                                 int* maximum, bool* contacted)
{
    *contacted = false;
    if (campaign.maximumWhenContacted() && !datedByDelay(campaign))
        return Check::Go;
    DbQuery query(database());
    query.prepare(QStringLiteral("SELECT P.phoneid FROM merovantis_predictivedialer_phonestatus S, "
                                 "merovantis_predictivedialer_phonenumbers P WHERE P.phoneid=S.phoneid AND "
                                 "S.status='complete' AND P.contactid=:contactid;"));
    query.bindValue(QStringLiteral(":contactid"), m_contactId);
    if (!query.run()) {
        Log::append(tr("Predictive Dialer: Unable to retrieve if the contactid %1 has completed any call. %2")
                        .arg(QString::number(m_contactId), query.lastError().text()),
                    Log::MainLog);
        return Check::Stop;
    }
    if (!query.next())
        return Check::Go;
    if (!campaign.maximumWhenContacted()) {
        Log::append(tr("Predictive Dialer: We don't check the maximum control. ContactId %1 has completed calls.")
                        .arg(m_contactId),
                    Log::MainLog);
        return Check::Stop;
    }
    *maximum = campaign.maximum(QStringLiteral("notcontactedafter"));
    *contacted = true;
    if (*maximum <= 0) {
        Log::append(tr("Predictive Dialer: We don't check the maximum control. ContactId %1 has completed calls and "
                       "the attempts after contacted are %2.")
                        .arg(m_contactId)
                        .arg(*maximum),
                    Log::MainLog);
        return Check::Stop;
    }
    return Check::Go;
}

bool ContactPhoneMaximumsDbAction::selectContactPhones(QList<CampaignPhoneStatus>* records)
{
    DbQuery query(database());
    query.prepare(QStringLiteral(
        "SELECT S.phoneid, S.status, S.assignedto, S.firstincontact, S.nextphonetocall FROM "
        "merovantis_predictivedialer_phonestatus S, merovantis_predictivedialer_phonenumbers P WHERE "
        "S.sequenceId=:sequenceid AND S.campaignId=:campaignid AND S.phoneid=P.phoneid AND P.contactid=:contactid"));
    query.bindValue(QStringLiteral(":sequenceid"), m_sequenceId);
    query.bindValue(QStringLiteral(":campaignid"), m_campaignId);
    query.bindValue(QStringLiteral(":contactid"), m_contactId);
    if (!query.run()) {
        Log::append(tr("ERROR: Unable to select the phones of the contact with id %1 and sequenceid %2.   %3.")
                        .arg(QString::number(m_contactId), QString::number(m_sequenceId), query.lastError().text()),
                    Log::MainLog);
        return false;
    }
    while (query.next()) {
        CampaignPhoneStatus record;
        record.phoneId = query.value(0).toInt();
        record.sequenceId = m_sequenceId + 1;
        record.campaignId = m_campaignId;
        record.previousStatus = query.value(1).toString();
        record.assignedTo = query.isNull(2) ? QString() : query.value(2).toString();
        record.firstInContact = query.value(3).toInt();
        record.nextPhoneToCall = query.value(4).toInt();
        if (!mustNotRedial(record.previousStatus))
            records->append(record);
    }
    return true;
}

bool ContactPhoneMaximumsDbAction::raiseCounter(const QString& column, int maximum, bool* limitReached)
{
    *limitReached = false;
    // `column` is one of two literals, never a caller's text.
    Q_ASSERT(column == QLatin1String("attempts") || column == QLatin1String("attemptscontacted"));
    DbQuery select(database());
    select.prepare(QStringLiteral("SELECT ") + column
                   + QStringLiteral(" FROM merovantis_phone_maximums WHERE contactid=:contactid;"));
    select.bindValue(QStringLiteral(":contactid"), m_contactId);
    if (!select.run()) {
        Log::append(tr("Contact Maximums: Unable to retrieve the %1 of the contact with id %2. %3")
                        .arg(column, QString::number(m_contactId), select.lastError().text()),
                    Log::MainLog);
        return false;
    }
    if (select.next()) {
        const int passes = select.value(0).toInt();
        if (passes >= maximum) {
            *limitReached = true;
            return true;
        }
        DbQuery update(database());
        update.prepare(QStringLiteral("UPDATE merovantis_phone_maximums SET ") + column
                       + QStringLiteral("=:attempts WHERE contactid=:contactid"));
        update.bindValue(QStringLiteral(":attempts"), passes + 1);
        update.bindValue(QStringLiteral(":contactid"), m_contactId);
        if (!update.run()) {
            Log::append(tr("Contact Maximums: Unable to update the attempts of the contact with id %1. %2.")
                            .arg(QString::number(m_contactId), update.lastError().text()),
                        Log::MainLog);
            return false;
        }
        Log::append(tr("Contact Maximums: Update attempts contactid '%1'. Attempts '%2'. Maximum '%3'.")
                        .arg(m_contactId)
                        .arg(passes + 1)
                        .arg(maximum),
                    Log::MainLog);
        return true;
    }
    DbQuery insert(database());
    insert.prepare(QStringLiteral("INSERT INTO merovantis_phone_maximums (phoneid, status, contactid, ") + column
                   + QStringLiteral(") VALUES ('-1', :status, :contactid, :attempts);"));
    insert.bindValue(QStringLiteral(":status"), QStringLiteral("all-%1").arg(m_contactId));
    insert.bindValue(QStringLiteral(":contactid"), m_contactId);
    insert.bindValue(QStringLiteral(":attempts"), 1);
    if (!insert.run()) {
        Log::append(tr("Contact Maximums: Unable to insert the first attempt of the contact with id %1.  %2")
                        .arg(QString::number(m_contactId), insert.lastError().text()),
                    Log::MainLog);
        return false;
    }
    Log::append(tr("Contact Maximums: Insert attempts contactid '%1'. Attempts '1'.").arg(m_contactId),
                Log::MainLog);
    return true;
}

void ContactPhoneMaximumsDbAction::execute()
{
    assertInDatabaseThread();
    if (!ensureConnectedOrKeep())
        return;
    const Campaign campaign = campaignCopy(m_campaignId);
    int maximum = campaign.maximum(QStringLiteral("notcontacted"));
    if (maximum <= 0)
        return;
    bool contacted = false;
    if (contactedCheck(campaign, &maximum, &contacted) == Check::Stop)
        return;
    const QString column = contacted ? QStringLiteral("attemptscontacted") : QStringLiteral("attempts");

    DbTransaction transaction(database(), QStringLiteral("contact retry"));
    QList<CampaignPhoneStatus> records;
    if (!selectContactPhones(&records) || records.isEmpty())
        return;
    bool limitReached = false;
    if (!raiseCounter(column, maximum, &limitReached) || limitReached)
        return;
    if (!insertContactPhones(campaign, records, contacted) || !transaction.commit())
        return;
    for (const CampaignPhoneStatus& record : std::as_const(records))
        logRegisteredPhone(record);
    UpdateContactStatusDbAction::trigger(QStringLiteral("maximum"), m_contactId, m_campaignId, m_phoneId,
                                         m_sequenceId + 1);
}

bool ContactPhoneMaximumsDbAction::insertContactPhones(const Campaign& campaign, QList<CampaignPhoneStatus>& records,
                                                       bool contacted)
{
    const bool bySlot = contactDatedBySlot(campaign) && !campaign.campaignTimeSlots().isEmpty();
    QDateTime callbackDate;
    if (bySlot) {
        callbackDate = retrieveTimeSlotCallbackDate(campaign.campaignTimeSlots());
    } else {
        // One date for the whole pass: the earliest of the phones' delays.
        for (const CampaignPhoneStatus& record : std::as_const(records)) {
            const QDateTime date = retrieveDelayCallbackDate(campaign, delayKey(record.previousStatus), contacted);
            if (!callbackDate.isValid() || date < callbackDate)
                callbackDate = date;
        }
        Log::append(tr("Predictive Dialer maximum: using delays, new callback date %1.")
                        .arg(callbackDate.toString(tr("MMM dd hh:mm:ss.zzz"))),
                    Log::MainLog);
    }
    for (CampaignPhoneStatus& record : records) {
        record.callbackDate = callbackDate;
        if (!record.assignedTo.isEmpty() && record.firstInContact == 1 && campaign.workFlowAgent()) {
            record.status = QStringLiteral("assigned");
        } else {
            record.status = QStringLiteral("unassigned");
            record.assignedTo = QString();
        }
        if (!insertPhone(record))
            return false;
        if (record.firstInContact == 1)
            insertCallBackSequence(m_phoneId, m_sequenceId, record.phoneId, record.sequenceId);
    }
    return true;
}
