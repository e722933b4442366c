#include "callbackcontact.h"

#include "campaigns/campaignlist.h"
#include "db/dbquery.h"
#include "db/dbtransaction.h"
#include "log/log.h"

#include <QPair>
#include <QWriteLocker>

#include <utility>

namespace {

const QString callBackStatus = QStringLiteral("callback");
const QString unassignedStatus = QStringLiteral("unassigned");
const QString assignedStatus = QStringLiteral("assigned");

bool isWaitingAttempt(const QString& status)
{
    return status == unassignedStatus || status == assignedStatus;
}

// The server's own words when it gave any, else the driver's; on one line.
QString callBackErrorText(const QSqlError& error)
{
    return Log::databaseText(error.databaseText().isEmpty() ? error.driverText() : error.databaseText());
}

// The columns of a contact copied by position: the text columns stay as they
// are (NULL stays NULL), the integer columns read NULL as 0, and the status
// is not copied (the copy's is "callback").
enum class CopiedColumn { Text, Integer, Status };

struct ContactColumn
{
    const char* name;
    CopiedColumn kind;
};

QList<ContactColumn> copiedContactColumns()
{
    QList<ContactColumn> columns{{"name", CopiedColumn::Text}};
    static const char* const aux[] = {"aux1",  "aux2",  "aux3",  "aux4",  "aux5",  "aux6",  "aux7",  "aux8",
                                      "aux9",  "aux10", "aux11", "aux12", "aux13", "aux14", "aux15", "aux16",
                                      "aux17", "aux18", "aux19", "aux20", "aux21", "aux22", "aux23"};
    for (const char* name : aux)
        columns.append({name, CopiedColumn::Text});
    columns.append({"leadid", CopiedColumn::Integer});
    columns.append({"status", CopiedColumn::Status});
    columns.append({"groupid", CopiedColumn::Integer});
    for (const char* name : {"phone", "mobile", "email", "company", "direction", "postalcode", "city", "country", "type"})
        columns.append({name, CopiedColumn::Text});
    columns.append({"referenceid", CopiedColumn::Integer});
    columns.append({"address", CopiedColumn::Text});
    columns.append({"datagroupid", CopiedColumn::Integer});
    columns.append({"contactgroup", CopiedColumn::Integer});
    return columns;
}

} // namespace

// One request's writes: its connection, its arguments and the lines that
// report writes as done, held back until the transaction has committed.
class CallBackContact::Work
{
public:
    Work(const QSqlDatabase& db, int contactId, const QString& user, const QDateTime& callBackDate)
        : db(db)
        , contactId(contactId)
        , user(user)
        , callBackDate(callBackDate)
    {
    }

    void logWhenCommitted(const QString& text, Log::LogType type) { m_doneLines.append({text, type}); }
    void flushDoneLines() const
    {
        for (const auto& line : m_doneLines)
            Log::append(line.first, line.second);
    }

    const QSqlDatabase db;
    const int contactId;
    const QString user;
    const QDateTime callBackDate;

private:
    QList<QPair<QString, Log::LogType>> m_doneLines;
};

CallBackContact::CallBackContact(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::Partial)
{
}

void CallBackContact::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    if (!checkOperation(operation, QStringLiteral("callBackContact"), context, tr("Wrong Service")))
        return;
    const auto argument = [&](const char* tag) { return getArgumentByTagName(operation, QLatin1String(tag)); };
    const int contactId = argument("contactid").toInt(nullptr, 10);
    const int campaignId = argument("campaignid").toInt(nullptr, 10);
    const QString user = argument("user");
    QDateTime callBackDate;
    const QTime time = QTime::fromString(argument("time"), QStringLiteral("hh:mm:ss"));
    if (time.isValid())
        callBackDate = QDateTime(QDate::fromString(argument("date"), QStringLiteral("yyyy-MM-dd")), time);

    sendResponse(context, buildResponse(contactId, campaignId, user, callBackDate));
    log(tr("Request for ContactId '%1', campaignId '%2' complete.").arg(contactId).arg(campaignId));
}

QByteArray CallBackContact::buildResponse(int contactId, int campaignId, const QString& user,
                                          const QDateTime& callBackDate)
{
    if (campaignId <= 0 || contactId <= 0 || !callBackDate.isValid()) {
        log(tr("ERROR: Invalid data: ContactId: '%2'. CampaignId: '%1'. CallBackDate: '%3'.")
                .arg(campaignId)
                .arg(contactId)
                .arg(callBackDate.toString()));
        return errorResponse(tr("Invalid data."));
    }

    QWriteLocker locker(&serviceLock);
    const WebService::DbConnection connection(this);
    if (!connection.isConnected()) {
        Log::append(tr("ERROR: Connecting DB"), Log::WebServiceLog);
        return errorResponse(tr("Wrong DataBase."));
    }
    const CampaignList* campaigns = CampaignList::instance();
    const Campaign campaign = campaigns ? campaigns->campaign(campaignId) : Campaign();

    Work work(connection.database(), contactId, user, callBackDate);
    const QByteArray queryFailed = errorResponse(tr("Query Failed."));
    DbTransaction transaction(work.db, QStringLiteral("call-back"));
    QByteArray reply;
    if (transaction.isActive()) {
        if (campaign.campaignCallBack() > 0)
            reply = changeCampaign(work, campaignId, campaign.campaignCallBack());
        else
            reply = callBackInCampaign(work, campaignId, campaign.maxAgentCallBack());
        if (reply != okResponse())
            return reply;
    }
    if (!transaction.commit()) {
        log(tr("ERROR: Unable to commit the call-back of the contact '%1'. %2.")
                .arg(contactId)
                .arg(callBackErrorText(transaction.lastError())));
        return queryFailed;
    }
    work.flushDoneLines();
    return okResponse();
}

QByteArray CallBackContact::callBackInCampaign(Work& work, int campaignId, int maximum)
{
    const QByteArray queryFailed = errorResponse(tr("Query Failed."));
    DbQuery latest(work.db);
    latest.prepare(QStringLiteral("SELECT MAX(S.sequenceid) FROM merovantis_predictivedialer_phonestatus S, "
                                  "merovantis_predictivedialer_phonenumbers P WHERE S.campaignid = :campaignid "
                                  "AND P.contactid = :contactid AND S.phoneid = P.phoneid"));
    latest.bindValue(QStringLiteral(":campaignid"), campaignId);
    latest.bindValue(QStringLiteral(":contactid"), work.contactId);
    if (!latest.run()) {
        log(tr("ERROR: Unable to select the max sequenceid for the contact with id %1 and campaignid %2. %3.")
                .arg(work.contactId)
                .arg(campaignId)
                .arg(callBackErrorText(latest.lastError())));
        return queryFailed;
    }
    const int sequenceId = latest.next() ? latest.value(0).toInt() : 0;

    DbQuery phones(work.db);
    phones.prepare(QStringLiteral(
        "SELECT S.phoneid, S.status, S.firstincontact, S.nextphonetocall "
        "FROM merovantis_predictivedialer_phonestatus S, merovantis_predictivedialer_phonenumbers P "
        "WHERE S.sequenceid = :sequenceid AND S.campaignid = :campaignid AND P.contactid = :contactid "
        "AND S.phoneid = P.phoneid ORDER BY S.firstincontact DESC, S.phoneid"));
    phones.bindValue(QStringLiteral(":sequenceid"), sequenceId);
    phones.bindValue(QStringLiteral(":campaignid"), campaignId);
    phones.bindValue(QStringLiteral(":contactid"), work.contactId);
    if (!phones.run()) {
        log(tr("ERROR: Unable to select the phones of the contact with id %1 and sequenceid %2. %3.")
                .arg(work.contactId)
                .arg(sequenceId)
                .arg(callBackErrorText(phones.lastError())));
        return queryFailed;
    }

    // Every mode is chosen and every maximum checked before the first write,
    // so that a refused phone leaves nothing of the request behind.
    struct PlannedWrite
    {
        int phoneId;
        QString status;
        QString assignee;
        int firstInContact;
        int nextPhoneToCall;
        bool insertMode;
    };
    QList<PlannedWrite> writes;
    bool newSequence = true;
    while (phones.next()) {
        PlannedWrite write;
        write.phoneId = phones.value(0).toInt();
        const QString oldStatus = phones.value(1).toString();
        write.firstInContact = phones.value(2).toInt();
        write.nextPhoneToCall = phones.value(3).toInt();
        const bool first = write.firstInContact == 1;
        write.status = first && !work.user.isEmpty() ? assignedStatus : unassignedStatus;
        if (first && !work.user.isEmpty())
            write.assignee = work.user;
        if (first && isWaitingAttempt(oldStatus)) {
            newSequence = false;
            write.insertMode = false;
        } else {
            write.insertMode = newSequence;
        }
        writes.append(write);
    }
    phones.finish();
    if (writes.isEmpty())
        return nothingToCallBack(work.contactId, campaignId);
    int lastPhoneId = 0;
    for (const PlannedWrite& write : std::as_const(writes)) {
        lastPhoneId = write.phoneId;
        if (!write.insertMode)
            continue;
        switch (canCallBack(work, write.phoneId, maximum)) {
        case Allowance::Allowed:
            break;
        case Allowance::Refused:
            log(tr("Maximum callback reached. Contact '%1'.").arg(work.contactId));
            return errorResponse(tr("ERROR: Maximum callback reached."));
        case Allowance::Failed:
            return queryFailed;
        }
    }

    for (const PlannedWrite& write : std::as_const(writes)) {
        if (!insertOrUpdatePhone(work, campaignId, write.phoneId, sequenceId, write.status, write.assignee,
                                 write.firstInContact, write.nextPhoneToCall, write.insertMode))
            return queryFailed;
    }
    if (!changeContactStatus(work, work.contactId, callBackStatus, campaignId, lastPhoneId,
                             newSequence ? sequenceId + 1 : sequenceId))
        return queryFailed;
    return okResponse();
}

CallBackContact::Allowance CallBackContact::canCallBack(Work& work, int phoneId, int maximum)
{
    if (maximum <= 0)
        return Allowance::Refused;
    DbQuery count(work.db);
    count.prepare(QStringLiteral("SELECT COUNT(*) FROM merovantis_predictivedialer_phonestatus "
                                 "WHERE phoneid = :phoneid AND maximumcontrol = 0"));
    count.bindValue(QStringLiteral(":phoneid"), phoneId);
    if (!count.run() || !count.next()) {
        log(tr("ERROR: Unable to select the count of attempts for the phoneid %1. %2.")
                .arg(phoneId)
                .arg(callBackErrorText(count.lastError())));
        return Allowance::Failed;
    }
    return maximum >= count.value(0).toLongLong() ? Allowance::Allowed : Allowance::Refused;
}

QByteArray CallBackContact::nothingToCallBack(int contactId, int campaignId) const
{
    log(tr("ERROR: Nothing to call back: the contact '%1' has no phone attempt in the campaign '%2'.")
            .arg(contactId)
            .arg(campaignId));
    return errorResponse(tr("Nothing to call back."));
}

QByteArray CallBackContact::changeCampaign(Work& work, int campaignId, int callBackCampaignId)
{
    const QByteArray queryFailed = errorResponse(tr("Query Failed."));
    DbQuery duplicates(work.db);
    duplicates.prepare(QStringLiteral(
        "SELECT phoneid, contactid FROM merovantis_predictivedialer_phonenumbers "
        "WHERE campaignid = :campaignallback AND phonenumber IN (SELECT phonenumber "
        "FROM merovantis_predictivedialer_phonenumbers WHERE campaignid = :campaignid AND contactid = :contactid)"));
    duplicates.bindValue(QStringLiteral(":campaignallback"), callBackCampaignId);
    duplicates.bindValue(QStringLiteral(":campaignid"), campaignId);
    duplicates.bindValue(QStringLiteral(":contactid"), work.contactId);
    if (!duplicates.run()) {
        log(tr("ERROR: ChangeContactCampaign query. ContactId %1. %2.")
                .arg(work.contactId)
                .arg(callBackErrorText(duplicates.lastError())));
        return queryFailed;
    }
    if (duplicates.next()) {
        log(tr("WARNING: Cannot change campaign contact '%1'. Already exists in campaign '%2'.")
                .arg(work.contactId)
                .arg(callBackCampaignId));
        return queryFailed;
    }
    duplicates.finish();

    DbQuery phones(work.db);
    phones.prepare(QStringLiteral(
        "SELECT P.phonenumber, P.name, P.company, P.notes, P.type, S.status, S.firstincontact, "
        "S.nextphonetocall, S.phoneid, S.sequenceid "
        "FROM merovantis_predictivedialer_phonestatus S, merovantis_predictivedialer_phonenumbers P "
        "WHERE P.contactid = :contactid AND S.phoneid = P.phoneid AND S.sequenceid = (SELECT MAX(L.sequenceid) "
        "FROM merovantis_predictivedialer_phonestatus L WHERE L.phoneid = S.phoneid) ORDER BY S.phoneid"));
    phones.bindValue(QStringLiteral(":contactid"), work.contactId);
    if (!phones.run()) {
        log(tr("ERROR: Unable to select phones for contactId. ContactId %1. %2.")
                .arg(work.contactId)
                .arg(callBackErrorText(phones.lastError())));
        return queryFailed;
    }
    struct OldAttempt
    {
        PhoneCopy copy;
        QString status;
        int phoneId;
        int sequenceId;
    };
    QList<OldAttempt> attempts;
    while (phones.next()) {
        OldAttempt attempt;
        attempt.copy.phoneNumber = phones.value(0).toString();
        attempt.copy.name = phones.value(1).toString();
        attempt.copy.company = phones.value(2).toString();
        attempt.copy.notes = phones.value(3).toString();
        attempt.copy.type = phones.value(4).toString();
        attempt.status = phones.value(5).toString();
        attempt.copy.firstInContact = phones.value(6).toInt();
        attempt.copy.nextPhoneToCall = phones.value(7).toInt();
        attempt.phoneId = phones.value(8).toInt();
        attempt.sequenceId = phones.value(9).toInt();
        attempts.append(attempt);
    }
    phones.finish();
    if (attempts.isEmpty())
        return nothingToCallBack(work.contactId, campaignId);

    const int newContactId = insertNewContact(work, callBackCampaignId);
    if (newContactId == 0)
        return queryFailed;

    const bool chained = attempts.size() > 1;
    QHash<int, int> newPhoneIds;
    int newPhoneId = 0;
    for (const OldAttempt& attempt : std::as_const(attempts)) {
        if (attempt.copy.firstInContact == 1 && isWaitingAttempt(attempt.status)
            && !cancelPhoneId(work, attempt.phoneId, attempt.sequenceId))
            return queryFailed;
        newPhoneId = insertFullPhone(work, newContactId, attempt.copy, callBackCampaignId);
        if (newPhoneId == 0)
            return queryFailed;
        if (chained && attempt.copy.firstInContact != 1)
            newPhoneIds.insert(attempt.phoneId, newPhoneId);
    }
    if (chained && !fixNextPhonesToCall(work, newPhoneIds, callBackCampaignId))
        return queryFailed;
    if (!changeContactStatus(work, newContactId, callBackStatus, callBackCampaignId, newPhoneId, 1))
        return queryFailed;
    return okResponse();
}

bool CallBackContact::insertOrUpdatePhone(Work& work, int campaignId, int phoneId, int sequenceId,
                                          const QString& status, const QString& assignee, int firstInContact,
                                          int nextPhoneToCall, bool insertMode)
{
    const int writtenSequenceId = insertMode ? sequenceId + 1 : sequenceId;
    DbQuery attempt(work.db);
    if (insertMode) {
        attempt.prepare(QStringLiteral(
            "INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, campaignid, status, "
            "assignedto, callbackdate, insertdate, firstincontact, nextphonetocall) VALUES (:phoneid, :sequenceid, "
            ":campaignid, :status, :assigned, :callbackdate, NOW(), :firstincontact, :nextphonetocall)"));
    } else {
        attempt.prepare(QStringLiteral(
            "UPDATE merovantis_predictivedialer_phonestatus SET campaignid = :campaignid, status = :status, "
            "assignedto = :assigned, callbackdate = :callbackdate, firstincontact = :firstincontact, "
            "nextphonetocall = :nextphonetocall, maximumcontrol = 0 "
            "WHERE phoneid = :phoneid AND sequenceid = :sequenceid"));
    }
    attempt.bindValue(QStringLiteral(":phoneid"), phoneId);
    attempt.bindValue(QStringLiteral(":sequenceid"), writtenSequenceId);
    attempt.bindValue(QStringLiteral(":campaignid"), campaignId);
    attempt.bindValue(QStringLiteral(":status"), status);
    attempt.bindValue(QStringLiteral(":assigned"), DbQuery::nullableText(assignee));
    attempt.bindValue(QStringLiteral(":callbackdate"), work.callBackDate);
    attempt.bindValue(QStringLiteral(":firstincontact"), firstInContact);
    attempt.bindValue(QStringLiteral(":nextphonetocall"), nextPhoneToCall);
    if (!attempt.run()) {
        log(tr("ERROR: Unable to reinsert the phone with id %1 and sequence id %2 from the contact with id %3. "
               "Insert mode %4. %5")
                .arg(phoneId)
                .arg(writtenSequenceId)
                .arg(work.contactId)
                .arg(insertMode ? 1 : 0)
                .arg(callBackErrorText(attempt.lastError())));
        return false;
    }
    work.logWhenCommitted(path() + QStringLiteral(": ")
                              + tr("Registered a new callback phone with id %1 and sequence id %2 from the "
                                   "contactid %3. ")
                                    .arg(phoneId)
                                    .arg(writtenSequenceId)
                                    .arg(work.contactId),
                          Log::WebServiceLog);
    if (!insertMode || firstInContact != 1)
        return true;

    DbQuery link(work.db);
    link.prepare(QStringLiteral("INSERT INTO merovantis_callback_sequence (sourcephoneid, sourcesequenceid, "
                                "destinationphoneid, destinationsequenceid) VALUES (:sourcephoneid, "
                                ":sourcesequenceid, :destinationphoneid, :destinationsequenceid)"));
    link.bindValue(QStringLiteral(":sourcephoneid"), phoneId);
    link.bindValue(QStringLiteral(":sourcesequenceid"), writtenSequenceId - 1);
    link.bindValue(QStringLiteral(":destinationphoneid"), phoneId);
    link.bindValue(QStringLiteral(":destinationsequenceid"), writtenSequenceId);
    if (!link.run()) {
        log(tr("Unable to insert the callback sequence with phoneid %1 and sequenceid %2. Error: %3.")
                .arg(phoneId)
                .arg(writtenSequenceId - 1)
                .arg(callBackErrorText(link.lastError())));
        return false;
    }
    return true;
}

bool CallBackContact::changeContactStatus(Work& work, int contactId, const QString& status, int campaignId,
                                          int phoneId, int sequenceId)
{
    DbQuery contact(work.db);
    contact.prepare(QStringLiteral("UPDATE mv_contacts set status = :status WHERE id = :contactid"));
    contact.bindValue(QStringLiteral(":status"), status);
    contact.bindValue(QStringLiteral(":contactid"), contactId);
    if (!contact.run()) {
        Log::append(tr("ERROR: Unable update the status '%1' for the contact '%2'. %3.")
                        .arg(status)
                        .arg(contactId)
                        .arg(callBackErrorText(contact.lastError())),
                    Log::MainLog);
        return false;
    }

    DbQuery lastStatus(work.db);
    lastStatus.prepare(QStringLiteral(
        "UPDATE mv_contacts_laststatus SET lastphoneid = :phoneid, lastsequenceid = :sequenceid, "
        "lastupdate = NOW(), status = :status WHERE contactid = :contactid AND campaignid = :campaignid"));
    lastStatus.bindValue(QStringLiteral(":phoneid"), phoneId);
    lastStatus.bindValue(QStringLiteral(":sequenceid"), sequenceId);
    lastStatus.bindValue(QStringLiteral(":status"), status);
    lastStatus.bindValue(QStringLiteral(":contactid"), contactId);
    lastStatus.bindValue(QStringLiteral(":campaignid"), campaignId);
    if (!lastStatus.run()) {
        Log::append(tr("ERROR: Unable update the status '%1', phoneId '%2', sequenceId '%3' for the contact '%4', "
                       "campaignId '%5'. %6.")
                        .arg(status)
                        .arg(phoneId)
                        .arg(sequenceId)
                        .arg(contactId)
                        .arg(campaignId)
                        .arg(callBackErrorText(lastStatus.lastError())),
                    Log::MainLog);
        return false;
    }
    // A contact without a last-status row in the campaign changes no row here;
    // that is not a failure.
    work.logWhenCommitted(tr("Status: '%1' - PhoneId: '%2' - SequenceId '%3' updated for the contact '%4' and "
                             "campaignid '%5'.")
                              .arg(status)
                              .arg(phoneId)
                              .arg(sequenceId)
                              .arg(contactId)
                              .arg(campaignId),
                          Log::MainLog);
    return true;
}

bool CallBackContact::cancelPhoneId(Work& work, int phoneId, int sequenceId)
{
    DbQuery cancel(work.db);
    cancel.prepare(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET status = 'canceled' "
                                  "WHERE phoneid = :phoneid AND sequenceid = :sequenceid;"));
    cancel.bindValue(QStringLiteral(":phoneid"), phoneId);
    cancel.bindValue(QStringLiteral(":sequenceid"), sequenceId);
    if (!cancel.run()) {
        log(tr("ERROR: Unable to cancel the phoneid '%1' and sequenceid '%2'. %3.")
                .arg(phoneId)
                .arg(sequenceId)
                .arg(callBackErrorText(cancel.lastError())));
        return false;
    }
    work.logWhenCommitted(path() + QStringLiteral(": ")
                              + tr("Callback canceled: PhoneId '%1'. SequenceId '%2'.").arg(phoneId).arg(sequenceId),
                          Log::WebServiceLog);
    return true;
}

int CallBackContact::insertNewContact(Work& work, int campaignId)
{
    static const QList<ContactColumn> columns = copiedContactColumns();
    QStringList names;
    QStringList placeholders;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        names << QLatin1String(columns.at(i).name);
        placeholders << QStringLiteral(":value%1").arg(i);
    }

    DbQuery source(work.db);
    source.prepare(QStringLiteral("SELECT ") + names.join(QStringLiteral(", "))
                   + QStringLiteral(" FROM mv_contacts WHERE id = :contactid"));
    source.bindValue(QStringLiteral(":contactid"), work.contactId);
    if (!source.run() || !source.next()) {
        log(tr("ERROR: Unable to select data from contactid %1. %2.")
                .arg(work.contactId)
                .arg(callBackErrorText(source.lastError())));
        return 0;
    }

    DbQuery contact(work.db);
    contact.prepare(QStringLiteral("INSERT INTO mv_contacts (campaignid, ") + names.join(QStringLiteral(", "))
                    + QStringLiteral(") VALUES (:campaignid, ") + placeholders.join(QStringLiteral(", "))
                    + QStringLiteral(") RETURNING id"));
    contact.bindValue(QStringLiteral(":campaignid"), campaignId);
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const QVariant value = source.value(int(i));
        switch (columns.at(i).kind) {
        case CopiedColumn::Text:
            contact.bindValue(placeholders.at(i), DbQuery::nullableText(value.isNull() ? QString() : value.toString()));
            break;
        case CopiedColumn::Integer:
            contact.bindValue(placeholders.at(i), value.toInt());
            break;
        case CopiedColumn::Status:
            contact.bindValue(placeholders.at(i), callBackStatus);
            break;
        }
    }
    source.finish();
    if (!contact.run() || !contact.next()) {
        log(tr("ERROR: Unable to insert new contact in campaignid %1 from contactid %2. %3.")
                .arg(campaignId)
                .arg(work.contactId)
                .arg(callBackErrorText(contact.lastError())));
        return 0;
    }
    const int newContactId = contact.value(0).toInt();
    contact.finish();

    DbQuery lastStatus(work.db);
    lastStatus.prepare(QStringLiteral(
        "INSERT INTO mv_contacts_laststatus (contactid, campaignid, lastphoneid, lastsequenceid, lastupdate, status) "
        "VALUES (:contactid, :campaignid, :phoneid, 1, NOW(), 'pending')"));
    lastStatus.bindValue(QStringLiteral(":contactid"), newContactId);
    lastStatus.bindValue(QStringLiteral(":campaignid"), campaignId);
    lastStatus.bindValue(QStringLiteral(":phoneid"), 0);
    if (!lastStatus.run()) {
        Log::append(path()
                        + QStringLiteral(" ERROR: Cannot insert in mv_contacts_laststatus for contact %1: %2")
                              .arg(newContactId)
                              .arg(callBackErrorText(lastStatus.lastError())),
                    Log::WebServiceLog);
        return 0;
    }
    return newContactId;
}

int CallBackContact::insertFullPhone(Work& work, int newContactId, const PhoneCopy& phone, int campaignId)
{
    DbQuery number(work.db);
    number.prepare(QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phonenumber, scheduleddate, name, "
        "company, contactid, notes, type) VALUES (:campaignid, :phonenumber, NOW(), :name, :company, :contactid, "
        ":notes, :type) RETURNING phoneid"));
    number.bindValue(QStringLiteral(":campaignid"), campaignId);
    number.bindValue(QStringLiteral(":phonenumber"), phone.phoneNumber);
    number.bindValue(QStringLiteral(":name"), DbQuery::nullableText(phone.name));
    number.bindValue(QStringLiteral(":company"), DbQuery::nullableText(phone.company));
    number.bindValue(QStringLiteral(":contactid"), newContactId);
    number.bindValue(QStringLiteral(":notes"), DbQuery::nullableText(phone.notes));
    number.bindValue(QStringLiteral(":type"), DbQuery::nullableText(phone.type));
    if (!number.run() || !number.next()) {
        log(tr("ERROR: Unable to insert the phonenumber '%1'' for the contact '%2''. %3")
                .arg(Log::requestValue(phone.phoneNumber), QString::number(newContactId),
                     callBackErrorText(number.lastError())));
        return 0;
    }
    const int newPhoneId = number.value(0).toInt();
    number.finish();

    const bool assigned = !work.user.isEmpty() && phone.firstInContact == 1;
    DbQuery attempt(work.db);
    attempt.prepare(QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, campaignid, status, assignedto, "
        "callbackdate, insertdate, firstincontact, nextphonetocall) VALUES (:phoneid, 1, :campaignid, :status, "
        ":assigned, :callbackdate, NOW(), :firstincontact, :nextphonetocall)"));
    attempt.bindValue(QStringLiteral(":phoneid"), newPhoneId);
    attempt.bindValue(QStringLiteral(":campaignid"), campaignId);
    attempt.bindValue(QStringLiteral(":status"), assigned ? assignedStatus : unassignedStatus);
    attempt.bindValue(QStringLiteral(":assigned"), DbQuery::nullableText(assigned ? work.user : QString()));
    attempt.bindValue(QStringLiteral(":callbackdate"), work.callBackDate);
    attempt.bindValue(QStringLiteral(":firstincontact"), phone.firstInContact);
    // Still the old phone's id; fixNextPhonesToCall() re-points it.
    attempt.bindValue(QStringLiteral(":nextphonetocall"), phone.nextPhoneToCall);
    if (!attempt.run()) {
        log(tr("ERROR: Unable to insert the phonestatus with id '%1' from the contact with id %2. %3")
                .arg(newPhoneId)
                .arg(newContactId)
                .arg(callBackErrorText(attempt.lastError())));
        return 0;
    }
    work.logWhenCommitted(path() + QStringLiteral(": ")
                              + tr("Registered a new phone with id '%1' and sequence id '1' from the contactid %3. ")
                                    .arg(newPhoneId)
                                    .arg(newContactId),
                          Log::WebServiceLog);
    return newPhoneId;
}

bool CallBackContact::fixNextPhonesToCall(Work& work, const QHash<int, int>& newPhoneIds, int campaignId)
{
    for (auto it = newPhoneIds.cbegin(); it != newPhoneIds.cend(); ++it) {
        DbQuery repoint(work.db);
        repoint.prepare(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET nextphonetocall = "
                                       ":newphoneid WHERE nextphonetocall = :oldphoneid AND campaignid = :campaignid"));
        repoint.bindValue(QStringLiteral(":newphoneid"), it.value());
        repoint.bindValue(QStringLiteral(":oldphoneid"), it.key());
        repoint.bindValue(QStringLiteral(":campaignid"), campaignId);
        if (!repoint.run()) {
            log(tr("ERROR: Unable to fix nextphonetocall oldPhoneId '%1' - newPhoneId '%2'. %3.")
                    .arg(it.key())
                    .arg(it.value())
                    .arg(callBackErrorText(repoint.lastError())));
            return false;
        }
    }
    return true;
}
