#include "campaigndbaction.h"

#include "campaigns/campaignlist.h"
#include "campaigns/unwrittenattempts.h"
#include "db/dbhotstatement.h"
#include "db/dbthread.h"
#include "log/log.h"

namespace {

// A null text or an invalid moment bound as SQL NULL of its type.
QVariant nullableText(const QString& text)
{
    return text.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
}

QVariant nullableDateTime(const QDateTime& moment)
{
    return moment.isValid() ? QVariant(moment) : QVariant(QMetaType::fromType<QDateTime>());
}

} // namespace

void CampaignDbAction::post(DbAction* action)
{
    if (DbThread* database = DbThread::instance())
        database->postAction(action);
    else
        delete action;
}

QString CampaignDbAction::statusText(int status)
{
    // Chosen by value: readers of the table (loaders, web services, reports)
    // rely on these texts, which are not all the enumerators' names.
    static const char* const texts[] = {"unassigned", "launchpending", "launched",   "answered", "assigned",
                                        "inprocess",  "complete",      "congestion", "fax",      "answeringmachine",
                                        "unanswered", "rejected",      "autoattended", "invalid", "error"};
    if (status < 0 || status >= int(std::size(texts)))
        return QString();
    return QString::fromLatin1(texts[status]);
}

Campaign CampaignDbAction::campaignCopy(int campaignId)
{
    CampaignList* list = CampaignList::instance();
    return list ? list->campaign(campaignId) : Campaign(-1);
}

QDateTime CampaignDbAction::retrieveDelayCallbackDate(const Campaign& campaign, const QString& key,
                                                      bool contacted) const
{
    return retrieveDelayCallbackDate(contacted ? campaign.maximumDelayContacted(key) : campaign.maximumDelay(key));
}

QDateTime CampaignDbAction::retrieveTimeSlotCallbackDate(const Campaign& campaign, const QString& key,
                                                         bool contacted) const
{
    const QMap<QTime, QTime> timeSlots = campaign.campaignTimeSlots();
    if (timeSlots.isEmpty())
        return retrieveDelayCallbackDate(campaign, key, contacted);
    return retrieveTimeSlotCallbackDate(timeSlots);
}

bool CampaignDbAction::insertPhone(const CampaignPhoneStatus& record)
{
    if (!ensureConnected())
        return false;
    DbHotStatement query(
        database(),
        QStringLiteral(
            "INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, campaignid, status, assignedto, "
            "callbackdate, insertdate, maximumcontrol, firstincontact, nextphonetocall) VALUES (:phoneid, :sequenceid, "
            ":campaignid, :status, :assigned, :callbackdate, NOW(), 1, :firstincontact, :nextphonetocall);"));
    query.bindValue(QStringLiteral(":phoneid"), record.phoneId);
    query.bindValue(QStringLiteral(":sequenceid"), record.sequenceId);
    query.bindValue(QStringLiteral(":campaignid"), record.campaignId);
    query.bindValue(QStringLiteral(":status"), nullableText(record.status));
    query.bindValue(QStringLiteral(":assigned"), nullableText(record.assignedTo));
    query.bindValue(QStringLiteral(":callbackdate"), nullableDateTime(record.callbackDate));
    query.bindValue(QStringLiteral(":firstincontact"), record.firstInContact);
    query.bindValue(QStringLiteral(":nextphonetocall"), record.nextPhoneToCall);
    if (!query.run()) {
        Log::append(tr("ERROR: Unable to reinsert the phone with id %1 and sequence id %2 from the campaign with id "
                       "%3. %4")
                        .arg(record.phoneId)
                        .arg(record.sequenceId)
                        .arg(record.campaignId)
                        .arg(query.lastError().text()),
                    Log::MainLog);
        return false;
    }
    return true;
}

void CampaignDbAction::logRegisteredPhone(const CampaignPhoneStatus& record)
{
    Log::append(tr("Predictive Dialer: Registered a new callback phone with id %1 and sequence id %2 from the "
                   "campaign %3. ")
                    .arg(record.phoneId)
                    .arg(record.sequenceId)
                    .arg(record.campaignId),
                Log::MainLog);
}

PhoneStatusDbAction::PhoneStatusDbAction(int campaignId, int phoneId, int sequenceId, CampaignPhone::Status status)
    : m_campaignId(campaignId)
    , m_phoneId(phoneId)
    , m_sequenceId(sequenceId)
    , m_status(status)
{
}

void PhoneStatusDbAction::trigger(int campaignId, int phoneId, int sequenceId, CampaignPhone::Status status)
{
    post(new PhoneStatusDbAction(campaignId, phoneId, sequenceId, status));
}

void PhoneStatusDbAction::execute()
{
    assertInDatabaseThread();
    const QString text = statusText(m_status);
    if (text.isNull()) {
        Log::append(tr("BUG: unknown phone status in PhoneStatusDbAction: %1!!!").arg(int(m_status)), Log::MainLog);
        return;
    }
    // A session that ends under the write is met like one that ended
    // before it: the write waits for the database (or goes again at once on
    // a new session), as the writes issued after the loss do.
    for (int tries = 0; tries < 2; ++tries) {
        if (!ensureConnectedOrKeep())
            return;
        if (write(text))
            return;
        Log::append(tr("Predictive Dialer: The session ended under the status write of the telephone id %1 ('%2'); "
                       "it is written on the next one.")
                        .arg(m_phoneId)
                        .arg(text),
                    Log::MainLog);
    }
}

bool PhoneStatusDbAction::write(const QString& text)
{
    if (text == QLatin1String("complete")) {
        DbHotStatement previous(database(),
                                QStringLiteral("SELECT status FROM merovantis_predictivedialer_phonestatus WHERE "
                                               "phoneid=:phoneid AND sequenceid=:sequenceid;"));
        previous.bindValue(QStringLiteral(":phoneid"), m_phoneId);
        previous.bindValue(QStringLiteral(":sequenceid"), m_sequenceId);
        if (!previous.run()) {
            if (!UnwrittenAttempts::isRefusal(previous.lastError()))
                return false;
            Log::append(tr("ERROR to select status for phoneid '%1' and sequenceid '%2'. %3.")
                            .arg(m_phoneId)
                            .arg(m_sequenceId)
                            .arg(previous.lastError().text()),
                        Log::MainLog);
            return true;
        }
        if (previous.next() && previous.value(0).toString() == QLatin1String("answeringmachine")) {
            Log::append(tr("PredictiveDialer: Not update status to 'complete'. Previous status is: "
                           "'answeringmachine'. Phoneid: '%1'.")
                            .arg(m_phoneId),
                        Log::MainLog);
            return true;
        }
    }

    // Once an agent picked the call up, only its end is written: a status
    // of the way there, written late, would make the row a call-back again.
    const bool backward = m_status == CampaignPhone::UNASSIGNED || m_status == CampaignPhone::LAUNCHPENDING
                          || m_status == CampaignPhone::LAUNCHED || m_status == CampaignPhone::ANSWERED
                          || m_status == CampaignPhone::ASSIGNED;
    DbHotStatement update(database(),
                          backward ? QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET status=:status "
                                                    "WHERE phoneid=:phoneid AND sequenceid=:sequenceid AND status IS "
                                                    "DISTINCT FROM 'inprocess';")
                                   : QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET status=:status "
                                                    "WHERE phoneid=:phoneid AND sequenceid=:sequenceid;"));
    update.bindValue(QStringLiteral(":status"), text);
    update.bindValue(QStringLiteral(":phoneid"), m_phoneId);
    update.bindValue(QStringLiteral(":sequenceid"), m_sequenceId);
    if (!update.run()) {
        if (!UnwrittenAttempts::isRefusal(update.lastError()))
            return false;
        // Kept, and the phone held out of the buffers, until it lands: its
        // row may still read as due.
        UnwrittenAttempts::instance().statusFailed(m_campaignId, m_phoneId, m_sequenceId, m_status,
                                                   update.lastError());
        Log::append(tr("Unable to change the status of the telephone id %1 to '%2' in the database.")
                        .arg(m_phoneId)
                        .arg(text),
                    Log::MainLog);
        return true;
    }
    UnwrittenAttempts::instance().statusWritten(m_phoneId, m_sequenceId);
    if (update.numRowsAffected() == 0 && backward && isInProcess()) {
        Log::append(tr("Predictive Dialer: The status of the telephone id %1 stays 'inprocess': an agent picked its "
                       "call up, '%2' is not written over it.")
                        .arg(m_phoneId)
                        .arg(text),
                    Log::MainLog);
        return true;
    }
    if (update.numRowsAffected() == 0) {
        if (CampaignList* list = CampaignList::instance())
            list->invalidateCampaignPhoneQueue(m_campaignId);
        Log::append(tr("Unable to change the status of the telephone id %1 to '%2' in the database because the "
                       "telephone doesn't exist.")
                        .arg(m_phoneId)
                        .arg(text),
                    Log::MainLog);
        return true;
    }
    Log::append(tr("Predictive Dialer: Changed the status of the phone with id %1 successfully!. New state: %2")
                    .arg(m_phoneId)
                    .arg(text),
                Log::MainLog);
    return true;
}

bool PhoneStatusDbAction::isInProcess()
{
    DbHotStatement current(database(), QStringLiteral("SELECT status FROM merovantis_predictivedialer_phonestatus "
                                                      "WHERE phoneid=:phoneid AND sequenceid=:sequenceid;"));
    current.bindValue(QStringLiteral(":phoneid"), m_phoneId);
    current.bindValue(QStringLiteral(":sequenceid"), m_sequenceId);
    return current.run() && current.next() && current.value(0).toString() == QLatin1String("inprocess");
}

PhoneDateTimeDbAction::PhoneDateTimeDbAction(int campaignId, int phoneId, int sequenceId, DateTimeType type,
                                             const QDateTime& moment)
    : m_campaignId(campaignId)
    , m_phoneId(phoneId)
    , m_sequenceId(sequenceId)
    , m_type(type)
    , m_moment(moment)
{
    qRegisterMetaType<PhoneDateTimeDbAction::DateTimeType>("PhoneDateTimeDbAction::DateTimeType");
}

void PhoneDateTimeDbAction::trigger(int campaignId, int phoneId, int sequenceId, DateTimeType type,
                                    const QDateTime& moment)
{
    post(new PhoneDateTimeDbAction(campaignId, phoneId, sequenceId, type, moment));
}

QString PhoneDateTimeDbAction::columnName(int type)
{
    switch (type) {
    case LaunchDateTime:
        return QStringLiteral("launchdate");
    case AnswerDateTime:
        return QStringLiteral("answerdate");
    case AssignationDateTime:
        return QStringLiteral("assignationdate");
    case AgentPickupDateTime:
        return QStringLiteral("agentpickupdate");
    case HangupDateTime:
        return QStringLiteral("hangupdate");
    }
    return QString();
}

QString PhoneDateTimeDbAction::statement(int type)
{
    // One fixed statement per column; the moment is bound, never pasted, and
    // the seconds are computed by the database from the stored stamps.
    static const char* const statements[] = {
        "UPDATE merovantis_predictivedialer_phonestatus SET launchdate=:dt WHERE phoneid=:phoneid AND "
        "sequenceid=:sequenceid;",
        "UPDATE merovantis_predictivedialer_phonestatus SET answerdate=:dt WHERE phoneid=:phoneid AND "
        "sequenceid=:sequenceid;",
        "UPDATE merovantis_predictivedialer_phonestatus SET assignationdate=:dt WHERE phoneid=:phoneid AND "
        "sequenceid=:sequenceid;",
        "UPDATE merovantis_predictivedialer_phonestatus SET agentpickupdate=:dt, "
        "responseseconds=EXTRACT(EPOCH FROM :dt - assignationdate) WHERE phoneid=:phoneid AND "
        "sequenceid=:sequenceid;",
        "UPDATE merovantis_predictivedialer_phonestatus SET hangupdate=:dt, "
        "talkseconds=EXTRACT(EPOCH FROM :dt - agentpickupdate) WHERE phoneid=:phoneid AND "
        "sequenceid=:sequenceid;"};
    if (type < 0 || type >= int(std::size(statements)))
        return QString();
    return QString::fromLatin1(statements[type]);
}

void PhoneDateTimeDbAction::execute()
{
    assertInDatabaseThread();
    const QString column = columnName(m_type);
    if (column.isNull()) {
        Log::append(tr("BUG: unknown date/time type in PhoneDateTimeDbAction: %1!!!").arg(int(m_type)),
                    Log::MainLog);
        return;
    }
    const QString failure = tr("ERROR: Unable to register the %1 of the telephone id %2 in the database.")
                                .arg(column)
                                .arg(m_phoneId);
    if (!m_moment.isValid()) {
        Log::append(failure, Log::MainLog);
        return;
    }
    if (!ensureConnectedOrKeep())
        return;

    DbHotStatement update(database(), statement(m_type));
    update.bindValue(QStringLiteral(":dt"), m_moment);
    update.bindValue(QStringLiteral(":phoneid"), m_phoneId);
    update.bindValue(QStringLiteral(":sequenceid"), m_sequenceId);
    if (!update.run()) {
        UnwrittenAttempts::instance().momentFailed(m_campaignId, m_phoneId, m_sequenceId, m_type, m_moment,
                                                   update.lastError());
        Log::append(failure, Log::MainLog);
        return;
    }
    UnwrittenAttempts::instance().momentWritten(m_phoneId, m_sequenceId, m_type);
    if (update.numRowsAffected() == 0) {
        if (CampaignList* list = CampaignList::instance())
            list->invalidateCampaignPhoneQueue(m_campaignId);
        Log::append(tr("ERROR: Unable to register the %1 of the telephone id %2 in the database because the "
                       "telephone doesn't exist.")
                        .arg(column)
                        .arg(m_phoneId),
                    Log::MainLog);
    }
}

namespace {

// Runs one single-column update of an attempt row and logs its outcome; the
// rows touched are not examined.
void updateAttemptColumn(DbAction* action, const QString& statement, const QString& placeholder,
                         const QVariant& value, int phoneId, int sequenceId, const QString& success,
                         const QString& failure)
{
    if (!action->ensureConnectedOrKeep())
        return;
    DbHotStatement update(action->database(), statement);
    update.bindValue(placeholder, value);
    update.bindValue(QStringLiteral(":phoneid"), phoneId);
    update.bindValue(QStringLiteral(":sequenceid"), sequenceId);
    Log::append(update.run() ? success : failure, Log::MainLog);
}

} // namespace

PhoneAssignedAgentDbAction::PhoneAssignedAgentDbAction(int phoneId, int sequenceId, const QString& agent)
    : m_phoneId(phoneId)
    , m_sequenceId(sequenceId)
    , m_agent(agent)
{
}

void PhoneAssignedAgentDbAction::trigger(int phoneId, int sequenceId, const QString& agent)
{
    post(new PhoneAssignedAgentDbAction(phoneId, sequenceId, agent));
}

void PhoneAssignedAgentDbAction::execute()
{
    assertInDatabaseThread();
    updateAttemptColumn(this,
                        QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET assignedto=:assignedto "
                                       "WHERE phoneid=:phoneid AND sequenceid=:sequenceid;"),
                        QStringLiteral(":assignedto"), nullableText(m_agent), m_phoneId, m_sequenceId,
                        tr("Predictive Dialer: Registered the agent %1 with the phone with id %2")
                            .arg(m_agent, QString::number(m_phoneId)),
                        tr("ERROR: Unable to register the agent that the telephone id %1 was assigned to in the "
                           "database (%2).")
                            .arg(QString::number(m_phoneId), m_agent));
}

PhoneUniqueIdDbAction::PhoneUniqueIdDbAction(int phoneId, int sequenceId, const QString& uniqueId)
    : m_phoneId(phoneId)
    , m_sequenceId(sequenceId)
    , m_uniqueId(uniqueId)
{
}

void PhoneUniqueIdDbAction::trigger(int phoneId, int sequenceId, const QString& uniqueId)
{
    post(new PhoneUniqueIdDbAction(phoneId, sequenceId, uniqueId));
}

void PhoneUniqueIdDbAction::execute()
{
    assertInDatabaseThread();
    updateAttemptColumn(this,
                        QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET uniqueid=:uniqueid "
                                       "WHERE phoneid=:phoneid AND sequenceid=:sequenceid;"),
                        QStringLiteral(":uniqueid"), nullableText(m_uniqueId), m_phoneId, m_sequenceId,
                        tr("Predictive Dialer: Registered the unique %1 to the phone with id %2")
                            .arg(m_uniqueId, QString::number(m_phoneId)),
                        tr("ERROR: Unable to register the uniqueid of the telephone id %1 in the database (%2).")
                            .arg(QString::number(m_phoneId), m_uniqueId));
}

PhoneCallIdDbAction::PhoneCallIdDbAction(int campaignId, int phoneId, int sequenceId, int callId)
    : m_campaignId(campaignId)
    , m_phoneId(phoneId)
    , m_sequenceId(sequenceId)
    , m_callId(callId)
{
}

void PhoneCallIdDbAction::trigger(int campaignId, int phoneId, int sequenceId, int callId)
{
    post(new PhoneCallIdDbAction(campaignId, phoneId, sequenceId, callId));
}

void PhoneCallIdDbAction::execute()
{
    assertInDatabaseThread();
    updateAttemptColumn(this,
                        QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET callid=:callid WHERE "
                                       "phoneid=:phoneid AND sequenceid=:sequenceid;"),
                        QStringLiteral(":callid"), m_callId, m_phoneId, m_sequenceId,
                        tr("Predictive Dialer: Registered the callId %1 to the phone with id %2")
                            .arg(m_callId)
                            .arg(m_phoneId),
                        tr("ERROR: Unable to register the callid of the telephone id %1 in the database (%2).")
                            .arg(m_phoneId)
                            .arg(m_callId));
}

InsertPhoneDbAction::InsertPhoneDbAction(const CampaignPhoneStatus& record)
    : m_record(record)
{
}

void InsertPhoneDbAction::trigger(const CampaignPhoneStatus& record)
{
    post(new InsertPhoneDbAction(record));
}

void InsertPhoneDbAction::execute()
{
    assertInDatabaseThread();
    if (!ensureConnectedOrKeep())
        return;
    if (insertPhone(m_record))
        logRegisteredPhone(m_record);
}

UpdateContactStatusDbAction::UpdateContactStatusDbAction(const QString& status, int contactId, int campaignId,
                                                         int phoneId, int sequenceId)
    : m_status(status)
    , m_contactId(contactId)
    , m_campaignId(campaignId)
    , m_phoneId(phoneId)
    , m_sequenceId(sequenceId)
{
}

void UpdateContactStatusDbAction::trigger(const QString& status, int contactId, int campaignId, int phoneId,
                                          int sequenceId)
{
    post(new UpdateContactStatusDbAction(status, contactId, campaignId, phoneId, sequenceId));
}

void UpdateContactStatusDbAction::execute()
{
    assertInDatabaseThread();
    if (!ensureConnectedOrKeep())
        return;
    DbHotStatement contact(database(),
                           QStringLiteral("UPDATE mv_contacts set status = :status WHERE id = :contactid"));
    contact.bindValue(QStringLiteral(":status"), m_status);
    contact.bindValue(QStringLiteral(":contactid"), m_contactId);
    if (!contact.run()) {
        Log::append(tr("ERROR: Unable update the status '%1' for the contact '%2'. %3.")
                        .arg(m_status)
                        .arg(m_contactId)
                        .arg(contact.lastError().text()),
                    Log::MainLog);
        return;
    }
    DbHotStatement last(database(),
                        QStringLiteral("UPDATE mv_contacts_laststatus set lastphoneid = :phoneid, lastsequenceid = "
                                       ":sequenceid, lastupdate = NOW(), status = :status WHERE contactid = :contactid "
                                       "and campaignid = :campaignid"));
    last.bindValue(QStringLiteral(":phoneid"), m_phoneId);
    last.bindValue(QStringLiteral(":sequenceid"), m_sequenceId);
    last.bindValue(QStringLiteral(":status"), m_status);
    last.bindValue(QStringLiteral(":contactid"), m_contactId);
    last.bindValue(QStringLiteral(":campaignid"), m_campaignId);
    if (!last.run()) {
        Log::append(tr("ERROR: Unable update the status '%1', phoneId '%2', sequenceId '%3' for the contact '%4', "
                       "campaignId '%5'. %6.")
                        .arg(m_status)
                        .arg(m_phoneId)
                        .arg(m_sequenceId)
                        .arg(m_contactId)
                        .arg(m_campaignId)
                        .arg(last.lastError().text()),
                    Log::MainLog);
        return;
    }
    Log::append(tr("Predictive Dialer: Status: '%1' - PhoneId: '%2' - SequenceId '%3' updated for the contact '%4' "
                   "and campaignid '%5'.")
                    .arg(m_status)
                    .arg(m_phoneId)
                    .arg(m_sequenceId)
                    .arg(m_contactId)
                    .arg(m_campaignId),
                Log::MainLog);
}
