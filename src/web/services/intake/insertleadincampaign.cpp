#include "insertleadincampaign.h"

#include "db/dbquery.h"
#include "db/dbtransaction.h"
#include "log/log.h"
#include "web/services/intake/contactnumbers.h"

struct InsertLeadInCampaign::Request
{
    QString leadId;
    QString leadType;
    QString leadSource;
    QString campaignId;
    QString phone;
    QString mobile;
    QString name;
};

// The lead's data, read from merovantis_lead_data; null when the lead is
// unknown (the contact is still made).
struct InsertLeadInCampaign::Contact
{
    QString surname;
    QString address;
    QString city;
    QString province;
    QString cp;
    QString email;
    QString source;
    QString product;
};

InsertLeadInCampaign::InsertLeadInCampaign(const QString& path, QObject* parent)
    : BaseWebService(path, parent)
{
}

void InsertLeadInCampaign::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    if (!checkOperation(operation, QStringLiteral("insertLeadInCampaign"), context))
        return;
    const auto argument = [&](const char* tag) { return getArgumentByTagName(operation, QLatin1String(tag)); };
    Request request;
    request.leadId = argument("leadid");
    request.leadType = argument("leadtype");
    request.leadSource = argument("leadsource");
    request.campaignId = argument("campaignid");
    request.phone = argument("telefono");
    request.mobile = argument("mobile");
    request.name = argument("name");
    const QByteArray reply = buildResponse(request);
    disconnectDB();
    sendResponse(context, reply);
}

QByteArray InsertLeadInCampaign::failure(const QString& logText, const QString& answerText) const
{
    Log::append(path() + logText, Log::WebServiceLog);
    return errorResponse(tr("InsertLeadInCampaign") + answerText);
}

QByteArray InsertLeadInCampaign::buildResponse(const Request& request)
{
    if (!connectDB())
        return failure(tr(" ERROR: Error connecting database"), QStringLiteral(" ERROR: Internal error"));
    Contact contact;
    DbQuery lead(currentDatabase());
    lead.prepare(QStringLiteral("SELECT surname,address,city,province,cp,email,source,product FROM "
                                "merovantis_lead_data WHERE id=:leadid;"));
    lead.bindValue(QStringLiteral(":leadid"), request.leadId);
    // A lead id that is not a number, or no lead: the contact gets no lead data.
    if (lead.run() && lead.next()) {
        contact.surname = lead.value(0).toString();
        contact.address = lead.value(1).toString();
        contact.city = lead.value(2).toString();
        contact.province = lead.value(3).toString();
        contact.cp = lead.value(4).toString();
        contact.email = lead.value(5).toString();
        contact.source = lead.value(6).toString();
        contact.product = lead.value(7).toString();
    }
    return insertLead(request, contact);
}

QByteArray InsertLeadInCampaign::insertLead(const Request& request, const Contact& contact)
{
    const QString name = request.name.isNull() ? QStringLiteral("NULL") : request.name;
    const QString phone = request.phone.trimmed();
    const QString mobile = request.mobile.trimmed();
    if (phone.isEmpty() && mobile.isEmpty())
        return failure(tr(" ERROR: No phone or mobile present. Lead %1.").arg(Log::requestValue(request.leadId)),
                       QStringLiteral(" ERROR: No phone or mobile present"));

    QSqlDatabase db = currentDatabase();
    DbTransaction transaction(db, QStringLiteral("lead into campaign"));
    if (!transaction.isActive())
        return failure(tr(" ERROR at the begin of sql transation"),
                       QStringLiteral(" ERROR at the begin of sql transation"));

    DbQuery insertContact(db);
    insertContact.prepare(QStringLiteral(
        "INSERT INTO mv_contacts (campaignid, leadid, name, aux1, aux2, aux3, aux4, aux5, aux6, aux7, aux8, aux9, "
        "aux10) "
        "VALUES (:campaignid, :leadid, :name, :surname, :phone, :mobile, :address, :city, :province, :cp, :email, "
        ":product, :source) RETURNING id"));
    insertContact.bindValue(QStringLiteral(":campaignid"), request.campaignId);
    insertContact.bindValue(QStringLiteral(":leadid"), request.leadId);
    insertContact.bindValue(QStringLiteral(":name"), name);
    insertContact.bindValue(QStringLiteral(":surname"), contact.surname);
    // The numbers as received: a landline of blanks is kept in the contact.
    insertContact.bindValue(QStringLiteral(":phone"), request.phone);
    insertContact.bindValue(QStringLiteral(":mobile"), request.mobile);
    insertContact.bindValue(QStringLiteral(":address"), contact.address);
    insertContact.bindValue(QStringLiteral(":city"), contact.city);
    insertContact.bindValue(QStringLiteral(":province"), contact.province);
    insertContact.bindValue(QStringLiteral(":cp"), contact.cp);
    insertContact.bindValue(QStringLiteral(":email"), contact.email);
    insertContact.bindValue(QStringLiteral(":product"), contact.product);
    insertContact.bindValue(QStringLiteral(":source"), contact.source);
    if (!insertContact.run() || !insertContact.next())
        return failure(tr(" ERROR inserting contact data from lead %1 in campaign %2: %3")
                           .arg(Log::requestValue(request.leadId), Log::requestValue(request.campaignId),
                                Log::databaseText(insertContact.lastError().databaseText())),
                       QStringLiteral(" ERROR inserting contact data"));
    const QString contactId = QString::number(insertContact.value(0).toInt());

    // One number: its phone row, its do-not-call lookup, its first attempt and
    // its history line. The landline names the mobile as the next number.
    struct Number
    {
        QString text;
        bool landline;
        QString phoneId;
        bool clear = false;
    };
    Number mobileNumber{mobile, false, {}};
    Number landlineNumber{phone, true, {}};
    const auto writeNumber = [&](Number& number, const QString& nextPhoneId) -> QByteArray {
        DbQuery insertPhone(db);
        insertPhone.prepare(QStringLiteral("INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, "
                                           "phonenumber, scheduleddate, name, contactid) VALUES (:campaignid, :phone, "
                                           "'now()', :name, :contactid) RETURNING phoneid"));
        insertPhone.bindValue(QStringLiteral(":campaignid"), request.campaignId);
        insertPhone.bindValue(QStringLiteral(":phone"), number.text);
        insertPhone.bindValue(QStringLiteral(":name"), name);
        insertPhone.bindValue(QStringLiteral(":contactid"), contactId);
        if (!insertPhone.run() || !insertPhone.next()) {
            const QString error = Log::databaseText(insertPhone.lastError().databaseText());
            return number.landline
                       ? failure(tr(" ERROR inserting phone number %1 for lead %2 in campaign %3: %4")
                                     .arg(Log::requestValue(number.text), Log::requestValue(request.leadId),
                                          Log::requestValue(request.campaignId), error),
                                 QStringLiteral(" ERROR inserting phone number"))
                       : failure(tr(" ERROR inserting mobile phone number %1 for lead %2 in campaign %3: %4")
                                     .arg(Log::requestValue(number.text), Log::requestValue(request.leadId),
                                          Log::requestValue(request.campaignId), error),
                                 QStringLiteral(" ERROR inserting mobile phone number"));
        }
        number.phoneId = QString::number(insertPhone.value(0).toInt());

        const ContactNumbers::Listing listing = ContactNumbers::doNotCallListing(
            db, QStringLiteral("SELECT * FROM merovantis_robinson_list WHERE phone = :phone;"),
            QStringLiteral(":phone"), number.text);
        if (!listing.checked)
            return failure(tr(" ERROR: Couldn't check phone %1 in Robinson list: %2")
                               .arg(Log::requestValue(number.text), Log::databaseText(listing.error.databaseText())),
                           QStringLiteral(" ERROR checking the do-not-call list"));
        number.clear = !listing.listed;
        const QString status = ContactNumbers::attemptStatus(listing.listed);

        DbQuery attempt(db);
        attempt.prepare(QStringLiteral("INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, "
                                       "status, insertdate, campaignid, firstincontact, nextphonetocall) VALUES "
                                       "(:phoneid,'1',:estado,'now()',:campaignid, :firstincontact, "
                                       ":nextphonetocall)"));
        attempt.bindValue(QStringLiteral(":phoneid"), number.phoneId);
        attempt.bindValue(QStringLiteral(":estado"), status);
        attempt.bindValue(QStringLiteral(":campaignid"), request.campaignId);
        // The landline, or a lone mobile, is dialled first.
        attempt.bindValue(QStringLiteral(":firstincontact"), number.landline || phone.isEmpty() ? 1 : 0);
        attempt.bindValue(QStringLiteral(":nextphonetocall"),
                          nextPhoneId.isEmpty() ? QVariant() : QVariant(nextPhoneId));
        if (!attempt.run()) {
            const QString error = Log::databaseText(attempt.lastError().databaseText());
            return number.landline
                       ? failure(tr(" ERROR phone number status %1 for lead %2 in campaign %3: %4")
                                     .arg(status, Log::requestValue(request.leadId),
                                          Log::requestValue(request.campaignId), error),
                                 QStringLiteral(" ERROR inserting phone number status"))
                       : failure(tr(" ERROR mobile phone number status %1 for lead %2 in campaign %3: %4")
                                     .arg(status, Log::requestValue(request.leadId),
                                          Log::requestValue(request.campaignId), error),
                                 QStringLiteral(" ERROR inserting mobile phone number status"));
        }

        // A history line is no reason to lose the contact: only logged.
        DbTransaction::Savepoint savepoint(transaction, QStringLiteral("lead_log"));
        DbQuery history(db);
        history.prepare(QStringLiteral("INSERT INTO merovantis_lead_log (leadid, leadtype, leadsource, contactid, "
                                       "phoneid, callid, contractingid, username, action, date) VALUES (:leadId, "
                                       ":leadType, :leadSource, :contactId, :phoneId, 0, 0, '', :action, now())"));
        history.bindValue(QStringLiteral(":leadId"), request.leadId);
        history.bindValue(QStringLiteral(":leadType"), request.leadType);
        history.bindValue(QStringLiteral(":leadSource"), request.leadSource);
        history.bindValue(QStringLiteral(":contactId"), contactId);
        history.bindValue(QStringLiteral(":phoneId"), number.phoneId);
        history.bindValue(QStringLiteral(":action"), tr("Lead phone inserted in campaign ") + request.campaignId);
        if (savepoint.isActive() && history.run())
            savepoint.release();
        else
            Log::append(path() + tr(" ERROR: Couldn't insert log: %1").arg(Log::databaseText(history.lastError().databaseText())),
                        Log::WebServiceLog);
        return QByteArray();
    };

    if (!mobile.isEmpty()) {
        const QByteArray error = writeNumber(mobileNumber, QString());
        if (!error.isEmpty())
            return error;
    }
    if (!phone.isEmpty()) {
        const QByteArray error = writeNumber(landlineNumber, mobileNumber.phoneId);
        if (!error.isEmpty())
            return error;
    }
    if (!transaction.commit())
        return failure(tr(" ERROR at commit of sql transation"), QStringLiteral(" ERROR at commit of sql transation"));

    // After the commit, as the dialer's readers expect: the contact and its
    // numbers stand whatever happens to the status rows.
    const bool pending = mobileNumber.clear || landlineNumber.clear;
    const QString lastPhoneId = phone.isEmpty() ? mobileNumber.phoneId : landlineNumber.phoneId;
    DbQuery lastStatus(db);
    lastStatus.prepare(QStringLiteral("INSERT INTO mv_contacts_laststatus (contactid, campaignid, lastphoneid, "
                                      "lastsequenceid, lastupdate, status) VALUES (:contactid, :campaignid, :phoneid, "
                                      "1, NOW(), :status)"));
    lastStatus.bindValue(QStringLiteral(":contactid"), contactId);
    lastStatus.bindValue(QStringLiteral(":campaignid"), request.campaignId);
    lastStatus.bindValue(QStringLiteral(":phoneid"), lastPhoneId);
    lastStatus.bindValue(QStringLiteral(":status"), pending ? QStringLiteral("pending") : QStringLiteral("robinson"));
    if (!lastStatus.run())
        return failure(tr(" ERROR: Cannot insert in mv_contacts_laststatus for contact %1: %2")
                           .arg(contactId, Log::databaseText(lastStatus.lastError().databaseText())),
                       QStringLiteral("ERROR: Cannot insert in mv_contacts_laststatus for contact"));
    if (pending)
        return okResponse();

    DbQuery mark(db);
    mark.prepare(QStringLiteral("UPDATE mv_contacts set status='robinson' WHERE id=:contactid;"));
    mark.bindValue(QStringLiteral(":contactid"), contactId);
    if (!mark.run())
        return failure(tr(" ERROR: Cannot update mv_contacts for contact %1. To robinson.: %2")
                           .arg(contactId, Log::databaseText(mark.lastError().databaseText())),
                       QStringLiteral("ERROR: Cannot update mv_contacts for contact"));
    return okResponse();
}
