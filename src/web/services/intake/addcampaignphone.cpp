#include "addcampaignphone.h"

#include "ami/protocol/amiinputcheck.h"
#include "base/clock.h"
#include "campaigns/campaignlist.h"
#include "cdr/callmonitoring.h"
#include "db/dbhotstatement.h"
#include "db/dbpipeline.h"
#include "db/dbquery.h"
#include "db/dbtransaction.h"
#include "log/log.h"
#include "web/services/agents/agentavailability.h"
#include "web/services/intake/addedphoneresult.h"
#include "web/webcallmonitoring.h"
#include "web/webtelephony.h"

#include <utility>


struct AddCampaignPhone::Request
{
    QString campaignId;
    QString phoneNumber;
    QString grabar;
    QString nombre;
    QString ca;
    QString checkAlreadExists;
    QString ttsfile;
};

namespace {

// The agent's last hang-up as the calls monitor saw it; null when it saw
// none or when no monitor is registered.
QDateTime intakeLastAgentsHangup(const QString& userName)
{
    QDateTime hangup;
    WebCallMonitoring::withInstance([&](CallMonitoring& monitor) { hangup = monitor.lastAgentsHangup(userName); });
    return hangup;
}

bool isAutomaticDialing(Campaign::DialingMode mode)
{
    return mode == Campaign::Auto || mode == Campaign::AutoPing;
}

const QString intakeRefusedText = QStringLiteral("Error al insertar el registro en la plataforma.");

const QString addedPhoneReportStatement =
    QStringLiteral("INSERT INTO mv_result_added_phone(insertdate, status, phonenumber, campaignid, grabar, name, ca, "
                   "agent) VALUES (NOW(), :message, :phonenumber, :campaignid, :grabar, :name, :ca, :agent)");

// The first key of the transaction-level advisory locks that keep intakes of
// one number in one campaign apart; the second is hashtext() of the campaign
// id, a unit separator and the number.
constexpr int intakeNumberLockSpace = 0x50484f4e;

} // namespace

AddCampaignPhone::AddCampaignPhone(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::None)
{
}

void AddCampaignPhone::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    if (!checkOperation(operation, QStringLiteral("addCampaignPhone"), context))
        return;
    const auto argument = [&](const char* tag) { return getArgumentByTagName(operation, QLatin1String(tag)); };
    Request request;
    request.campaignId = argument("campaignId");
    request.phoneNumber = argument("phoneNumber");
    request.grabar = argument("grabar");
    request.nombre = argument("nombre");
    request.ca = argument("ca");
    request.checkAlreadExists = argument("checkAlreadExists");
    request.ttsfile = argument("ttsfile");
    sendResponse(context, buildResponse(request));
    log(tr("Request for CampaignId '%1', phoneNumber '%2' Grabar '%3' complete.")
            .arg(Log::requestValue(request.campaignId), Log::requestValue(request.phoneNumber), Log::requestValue(request.grabar)));
}

QByteArray AddCampaignPhone::buildResponse(const Request& request)
{
    const WebService::DbConnection connection(this);
    if (!connection.isConnected()) {
        log(tr("ERROR: Connecting DB"));
        return errorResponse(QStringLiteral("Error connecting DB"));
    }

    bool isDecimal = false;
    const int campaignId = request.campaignId.toInt(&isDecimal, 10);
    const CampaignList* campaigns = CampaignList::instance();
    Campaign campaign = campaigns && isDecimal ? campaigns->campaign(campaignId) : Campaign();
    const auto report = [&](AddedPhoneResult code, const QString& agent) {
        if (!isAutomaticDialing(campaign.dialingMode()))
            insertReport(int(code), campaignId, request, agent);
    };

    if (request.phoneNumber.trimmed().isEmpty()) {
        report(AddedPhoneResult::PhoneRefusedEmptyNumber, QString());
        return errorResponse(intakeRefusedText);
    }
    if (!isDecimal) {
        report(AddedPhoneResult::PhoneRefusedEmptyCampaign, QString());
        return errorResponse(intakeRefusedText);
    }
    // The automatic dialer plays the file to the person called: a folder or
    // ".." would play any file the PBX can read, another mailbox's messages
    // among them. The rule of the playback service; nothing is stored.
    if (!request.ttsfile.isEmpty() && !AmiInputCheck::isPlainBaseName(request.ttsfile)) {
        log(tr("Invalid audio file %1.").arg(Log::requestValue(request.ttsfile)));
        return errorResponse(QStringLiteral("Invalid audio file"));
    }
    if (!campaign.isValid()) {
        // The list reloads every half minute: a campaign created a moment ago
        // is only in the table yet.
        DbQuery lookup(connection.database());
        lookup.prepare(QStringLiteral(
            "SELECT dialingmode FROM merovantis_predictivedialer_campaigns WHERE campaignid=:campaignid"));
        lookup.bindValue(QStringLiteral(":campaignid"), campaignId);
        if (!lookup.run()) {
            Log::append(tr("ERROR: Phone '%1' haven't inserted.").arg(Log::requestValue(request.phoneNumber)), Log::WebServiceLog);
            report(AddedPhoneResult::PhoneInsertFailed, QString());
            return errorResponse(intakeRefusedText);
        }
        if (!lookup.next()) {
            report(AddedPhoneResult::PhoneRefusedEmptyCampaign, QString());
            return errorResponse(intakeRefusedText);
        }
        campaign = Campaign(campaignId);
        campaign.setDialingMode(lookup.value(0).toString());
    }

    AgentChoice choice;
    if (request.grabar == QLatin1String("N") || request.grabar == QLatin1String("S")) {
        const QStringList agents = campaigns ? campaigns->campaign(campaignId).assignedAgents() : QStringList();
        choice = chooseAgent(
            agents, [](const QString& agent) { return AgentAvailability::isAgentAvailable(agent); },
            intakeLastAgentsHangup, Clock::currentDateTime());
    } else {
        choice.anyAvailable = true;
    }

    if (request.grabar == QLatin1String("N") && !choice.anyAvailable) {
        log(tr("NODISPONIBLE: Grabar='%1'', availableAgents='false'").arg(Log::requestValue(request.grabar)));
        report(AddedPhoneResult::PhoneRefusedNoAgent, QString());
        return errorResponse(QStringLiteral("NODISPONIBLE"));
    }

    // The report of a stored phone leaves with the commit, in its round
    // trip, and is written only when the commit succeeded; a failure of it
    // is logged where that line has always stood, after the outcome's.
    const bool automatic = isAutomaticDialing(campaign.dialingMode());
    const AddedPhoneResult stored =
        choice.anyAvailable ? AddedPhoneResult::PhoneInserted : AddedPhoneResult::PhoneInsertedNoAgent;
    DbHotStatement storedReport(connection.database(), addedPhoneReportStatement);
    bindReport(storedReport, int(stored), campaignId, request, choice.agent);
    if (!insertCampaignPhone(campaignId, automatic, request, automatic ? nullptr : &storedReport)) {
        Log::append(tr("ERROR: Phone '%1' haven't inserted.").arg(Log::requestValue(request.phoneNumber)), Log::WebServiceLog);
        report(AddedPhoneResult::PhoneInsertFailed, QString());
        return errorResponse(intakeRefusedText);
    }
    const auto reportStored = [&] {
        if (!automatic)
            reportWritten(storedReport, int(stored), campaignId, request);
    };

    if (!choice.anyAvailable) {
        log(tr("OK-NODISPONIBLE: Phone '%1' in campaignId '%2' inserted but there aren't available agents.")
                .arg(Log::requestValue(request.phoneNumber), QString::number(campaignId)));
        reportStored();
        return errorResponse(QStringLiteral("OK-NODISPONIBLE"));
    }
    if (!choice.agent.isEmpty()) {
        WebTelephony::instance()->sendUserEvent(0, QStringLiteral("KestrovaneChanged"),
                                                {{QStringLiteral("ReceiverUserName"), choice.agent}});
    }
    log(tr("OK: Phone '%1' in campaignId '%2' inserted successfully. Event for '%3'.")
            .arg(Log::requestValue(request.phoneNumber), QString::number(campaignId), Log::requestValue(choice.agent)));
    reportStored();
    return okResponse();
}

bool AddCampaignPhone::insertCampaignPhone(int campaignId, bool automatic, const Request& request,
                                           DbHotStatement* storedReport)
{
    QSqlDatabase db = currentDatabase();
    // Statements that do not wait for one another's results leave together:
    // BEGIN, the lock and the first insert; the last-status row with the
    // phone; the first attempt with COMMIT. The server runs them in order and
    // stops at the first failure, as one after the other would.
    DbPipeline pipeline(db);
    DbTransaction transaction(pipeline, QStringLiteral("campaign phone"));

    // Held to the end of the transaction: an intake that cancels the
    // number's pending attempts sees those of every earlier intake of it.
    static const QString lockStatement =
        QStringLiteral("SELECT pg_advisory_xact_lock(%1, hashtext(:key))").arg(intakeNumberLockSpace);
    DbHotStatement numberLock(db, lockStatement);
    numberLock.bindValue(QStringLiteral(":key"), QString::number(campaignId) + QChar(0x1f) + request.phoneNumber);
    pipeline.append(numberLock);
    bool opened = false;
    // Runs the queued statements; the first run also tells whether the
    // transaction and the lock were had.
    const auto runQueued = [&] {
        pipeline.run();
        if (std::exchange(opened, true))
            return true;
        if (!transaction.isActive())
            return false;
        if (!numberLock.succeeded()) {
            Log::append(path() + tr(" ERROR: Couldn't lock the phonenumber '%1' in campaign '%2': %3")
                                     .arg(Log::requestValue(request.phoneNumber), QString::number(campaignId),
                                          Log::databaseText(numberLock.lastError().databaseText())),
                        Log::WebServiceLog);
            return false;
        }
        return true;
    };

    if (request.checkAlreadExists == QLatin1String("t")) {
        DbHotStatement pending(db, QStringLiteral(
            "SELECT S.phoneid, S.sequenceid FROM merovantis_predictivedialer_phonenumbers P, "
            "merovantis_predictivedialer_phonestatus S WHERE P.phonenumber=:phonenumber AND "
            "P.campaignid=:campaignid AND P.phoneid=S.phoneid AND (S.status='assigned' OR S.status='unassigned')"));
        pending.bindValue(QStringLiteral(":phonenumber"), request.phoneNumber);
        pending.bindValue(QStringLiteral(":campaignid"), campaignId);
        pipeline.append(pending);
        if (!runQueued())
            return false;
        if (!pending.succeeded()) {
            log(tr("ERROR: Couldn't select if already exists the phonenumber '%1' in campaign '%2'.")
                    .arg(Log::requestValue(request.phoneNumber), QString::number(campaignId)));
            return false;
        }
        while (pending.next()) {
            const int phoneId = pending.value(0).toInt();
            const int sequenceId = pending.value(1).toInt();
            DbHotStatement cancel(db, QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus set "
                                                     "status='canceled' WHERE phoneid=:phoneid and "
                                                     "sequenceid=:sequenceid"));
            cancel.bindValue(QStringLiteral(":phoneid"), phoneId);
            cancel.bindValue(QStringLiteral(":sequenceid"), sequenceId);
            if (!cancel.run()) {
                Log::append(tr("ERROR: Couldn't cancel the phoneid '%1' with sequenceid '%2'.")
                                .arg(phoneId)
                                .arg(sequenceId),
                            Log::WebServiceLog);
                return false;
            }
        }
    }

    int contactId = 0;
    DbHotStatement lastStatus(db, QStringLiteral("INSERT INTO mv_contacts_laststatus (contactid, campaignid, "
                                                 "lastphoneid, lastsequenceid, lastupdate, status) "
                                                 "VALUES(:contactid, :campaignid, :phoneid, 1, NOW(), 'pending')"));
    if (!automatic) {
        DbHotStatement contact(db, QStringLiteral("INSERT INTO mv_contacts (campaignid, phone, name, company) "
                                                  "VALUES (:campaignid, :phone, :name, :company) RETURNING id"));
        contact.bindValue(QStringLiteral(":campaignid"), campaignId);
        contact.bindValue(QStringLiteral(":phone"), request.phoneNumber);
        contact.bindValue(QStringLiteral(":name"), request.nombre);
        contact.bindValue(QStringLiteral(":company"), request.ca);
        pipeline.append(contact);
        if (!runQueued())
            return false;
        if (!contact.succeeded() || !contact.next()) {
            Log::append(path()
                            + tr(" ERROR: Couldn't insert the contact in campaign '%1': %2")
                                  .arg(QString::number(campaignId), Log::databaseText(contact.lastError().databaseText())),
                        Log::WebServiceLog);
            return false;
        }
        contactId = contact.value(0).toInt();

        lastStatus.bindValue(QStringLiteral(":contactid"), contactId);
        lastStatus.bindValue(QStringLiteral(":campaignid"), campaignId);
        lastStatus.bindValue(QStringLiteral(":phoneid"), 0);
        pipeline.append(lastStatus);
    }

    DbHotStatement phone(db, QStringLiteral("INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, "
                                            "phonenumber, scheduleddate, name, company, tts_file, contactid) VALUES "
                                            "(:campaignid,:phonenumber, NOW(), :nombre, :ca, :ttsfile, :contactid) "
                                            "RETURNING phoneid"));
    phone.bindValue(QStringLiteral(":campaignid"), campaignId);
    phone.bindValue(QStringLiteral(":phonenumber"), request.phoneNumber);
    phone.bindValue(QStringLiteral(":nombre"), request.nombre);
    phone.bindValue(QStringLiteral(":ca"), request.ca);
    phone.bindValue(QStringLiteral(":ttsfile"), request.ttsfile);
    phone.bindValue(QStringLiteral(":contactid"), contactId);
    pipeline.append(phone);
    if (!runQueued())
        return false;
    if (!automatic && !lastStatus.succeeded()) {
        // Operators grep this line as it stands: not translated.
        Log::append(path()
                        + QStringLiteral(" ERROR: Cannot insert in mv_contacts_laststatus for contact %1: %2.")
                              .arg(QString::number(contactId), Log::databaseText(lastStatus.lastError().databaseText())),
                    Log::WebServiceLog);
        return false;
    }
    if (!phone.succeeded() || !phone.next()) {
        Log::append(tr("ERROR: Couldn't insert the phonenumber '%1' in campaign '%2'. %3.")
                        .arg(Log::requestValue(request.phoneNumber), QString::number(campaignId),
                             Log::databaseText(phone.lastError().databaseText())),
                    Log::WebServiceLog);
        return false;
    }
    const int phoneId = phone.value(0).toInt();

    DbHotStatement attempt(db, QStringLiteral("INSERT INTO merovantis_predictivedialer_phonestatus(phoneid, "
                                              "sequenceid, status, insertdate, campaignid) VALUES (:phoneid, 1, "
                                              "'unassigned', NOW(), :campaignid)"));
    attempt.bindValue(QStringLiteral(":phoneid"), phoneId);
    attempt.bindValue(QStringLiteral(":campaignid"), campaignId);
    pipeline.append(attempt);
    if (transaction.commit(pipeline, storedReport))
        return true;
    if (!attempt.succeeded()) {
        Log::append(tr("ERROR: Couldn't insert phoneid '%1' in phonestatus. %2.")
                        .arg(QString::number(phoneId), Log::databaseText(attempt.lastError().databaseText())),
                    Log::WebServiceLog);
    }
    return false;
}

bool AddCampaignPhone::insertReport(int code, int campaignId, const Request& request, const QString& agent)
{
    DbHotStatement query(currentDatabase(), addedPhoneReportStatement);
    bindReport(query, code, campaignId, request, agent);
    query.run();
    return reportWritten(query, code, campaignId, request);
}

void AddCampaignPhone::bindReport(DbHotStatement& query, int code, int campaignId, const Request& request,
                                  const QString& agent)
{
    query.bindValue(QStringLiteral(":message"), code);
    query.bindValue(QStringLiteral(":phonenumber"), request.phoneNumber);
    query.bindValue(QStringLiteral(":campaignid"), campaignId);
    query.bindValue(QStringLiteral(":grabar"), request.grabar);
    query.bindValue(QStringLiteral(":name"), request.nombre);
    query.bindValue(QStringLiteral(":ca"), request.ca);
    query.bindValue(QStringLiteral(":agent"), agent);
}

bool AddCampaignPhone::reportWritten(const DbHotStatement& query, int code, int campaignId, const Request& request)
{
    if (query.succeeded())
        return true;
    log(tr("ERROR: Couldn't insert report to added_phone phoneNumber: '%1'. CampaignId: '%2' Message: '%3'. %4.")
            .arg(Log::requestValue(request.phoneNumber), QString::number(campaignId), QString::number(code),
                 Log::databaseText(query.lastError().databaseText())));
    return false;
}
