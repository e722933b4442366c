#include "addcampaigncontact.h"

#include "db/dbquery.h"
#include "db/dbtablecolumns.h"
#include "db/dbtransaction.h"
#include "log/log.h"
#include "web/services/intake/addedphoneresult.h"
#include "web/services/intake/contactnumbers.h"

#include <QSet>
#include <QSqlDriver>
#include <QSqlRecord>

// The number found by the duplicate check: the phone row of the highest
// contact id and its latest attempt.
struct AddCampaignContact::Duplicate
{
    int contactId = 0;
    int phoneId = 0;
    int sequenceId = 0;
};

// The contact whose numbers are stored: a new one, or the one that the
// duplicate check found (`existing`).
struct AddCampaignContact::Contact
{
    bool existing = false;
    int id = 0;
    QString phone;
    QString mobile;
    QString name;
    QString company;
    int mobilePhoneId = 0;
};

namespace {

const QString contactRefusedText = QStringLiteral("Contact will not be inserted");

// A text bound as a value: an absent request element is the empty text.
QString presentText(const QString& text)
{
    return text.isNull() ? QString(QLatin1String("")) : text;
}

// The column an attribute names, as the server reads an unquoted name
// (ASCII letters folded to lower case); empty when mv_contacts has none.
QString contactColumnNamed(const QSqlRecord& columns, const QString& attribute)
{
    QString folded = attribute;
    for (QChar& c : folded) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return columns.contains(folded) ? folded : QString();
}

} // namespace

AddCampaignContact::AddCampaignContact(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("addCampaignContact"), Lock::None)
{
}

QByteArray AddCampaignContact::reply(const QDomElement& operation)
{
    const QString campaignIdText = getArgumentByTagName(operation, QStringLiteral("campaignId"));
    const QString phone = getArgumentByTagName(operation, QStringLiteral("phone"));
    if (!connectDB()) {
        log(translate("ERROR: Connecting DB"));
        return errorResponse(QStringLiteral("Error connecting DB"));
    }

    const Attributes attributes = getCampaignArguments(campaignIdText);
    QStringList columns{QStringLiteral("campaignid")};
    if (!contactColumns(attributes, campaignIdText, columns))
        return errorResponse(contactRefusedText);
    QStringList values{presentText(campaignIdText)};
    for (const auto& attribute : attributes)
        values << presentText(getArgumentByTagName(operation, attribute.first));

    // Not a number: campaign 0, where the duplicate check finds nothing and
    // the contact row then fails on its campaignid.
    const int campaignId = campaignIdText.toInt(nullptr, 10);
    if (!insertCampaignContact(campaignId, columns, values, phone))
        return errorResponse(contactRefusedText);
    log(translate("Contact inserted successfully in campaign %1").arg(Log::requestValue(campaignIdText)));
    return okResponse();
}

AddCampaignContact::Attributes AddCampaignContact::getCampaignArguments(const QString& campaignIdText)
{
    DbQuery query(currentDatabase());
    query.prepare(QStringLiteral("SELECT atribute, name FROM merovantis_predictivedialer_decisionconfigurecontact "
                                 "WHERE campaignid = :campaignId"));
    query.bindValue(QStringLiteral(":campaignId"), DbQuery::nullableText(campaignIdText));
    Attributes attributes;
    if (!query.run()) {
        logRaw(QStringLiteral(" Error getting contact fields for campaign %1: %2")
                   .arg(Log::requestValue(campaignIdText), Log::databaseText(query.lastError().databaseText())));
        return attributes;
    }
    while (query.next())
        attributes.append({query.value(0).toString(), query.value(1).toString()});
    return attributes;
}

bool AddCampaignContact::contactColumns(const Attributes& attributes, const QString& campaignIdText,
                                        QStringList& columns)
{
    if (attributes.isEmpty())
        return true;
    // The configuration is written outside the program: only the name of a
    // real column reaches the statement, quoted by the driver.
    const QSqlDatabase db = currentDatabase();
    const QString table = QStringLiteral("mv_contacts");
    QSqlRecord contactTable = DbTableColumns::record(db, table);
    // The kept column list may predate a column added since: a name it lacks
    // is looked up in a fresh one.
    for (const auto& attribute : attributes) {
        if (contactColumnNamed(contactTable, attribute.first).isEmpty()) {
            contactTable = DbTableColumns::record(db, table, true);
            break;
        }
    }
    QSet<QString> named;
    for (const auto& attribute : attributes) {
        const QString column = contactColumnNamed(contactTable, attribute.first);
        if (column.isEmpty() || column == QLatin1String("id") || column == QLatin1String("campaignid")
            || named.contains(column)) {
            logRaw(translate(" ERROR: contact field '%1' of campaign %2 is not a column of mv_contacts")
                       .arg(Log::requestValue(attribute.first), Log::requestValue(campaignIdText)));
            return false;
        }
        named.insert(column);
        columns << db.driver()->escapeIdentifier(column, QSqlDriver::FieldName);
    }
    return true;
}

bool AddCampaignContact::insertCampaignContact(int campaignId, const QStringList& columns,
                                               const QStringList& values, const QString& phone)
{
    DbTransaction transaction(currentDatabase(), QStringLiteral("campaign contact"));
    if (!transaction.isActive()) {
        logRaw(translate(" ERROR: Couldn't begin the transaction for campaign '%1': %2")
                   .arg(QString::number(campaignId), Log::databaseText(transaction.lastError().databaseText())));
        return false;
    }

    // Intakes run in parallel; two of the same number in the same campaign
    // take turns here, so that the second one finds the first one's rows.
    DbQuery turn(currentDatabase());
    turn.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(:campaignId, hashtext(:phoneNumber))"));
    turn.bindValue(QStringLiteral(":campaignId"), campaignId);
    turn.bindValue(QStringLiteral(":phoneNumber"), DbQuery::nullableText(phone));
    if (!turn.run()) {
        logRaw(translate(" ERROR: Couldn't check duplicated phone %1. %2")
                   .arg(Log::requestValue(phone), Log::databaseText(turn.lastError().databaseText())));
        return false;
    }

    Duplicate duplicate;
    Contact contact;
    switch (checkDuplicatedContact(campaignId, phone, duplicate)) {
    case 0:
        break;
    case 1:
        contact.existing = true;
        break;
    case 2:
        // The refusal is recorded: its control row is committed.
        if (!transaction.commit())
            logRaw(translate(" ERROR: Couldn't commit the contact in campaign '%1': %2")
                       .arg(QString::number(campaignId), Log::databaseText(transaction.lastError().databaseText())));
        return false;
    default:
        return false;
    }

    if (!insertMvContacts(campaignId, columns, values, duplicate, contact))
        return false;
    if (!contact.mobile.isEmpty() && !insertMobile(campaignId, duplicate, contact))
        return false;
    if (!contact.phone.isEmpty() && !insertLandline(campaignId, duplicate, phone, contact))
        return false;
    if (!transaction.commit()) {
        logRaw(translate(" ERROR: Couldn't commit the contact in campaign '%1': %2")
                   .arg(QString::number(campaignId), Log::databaseText(transaction.lastError().databaseText())));
        return false;
    }
    return true;
}

int AddCampaignContact::checkDuplicatedContact(int campaignId, const QString& phone, Duplicate& duplicate)
{
    DbQuery query(currentDatabase());
    query.prepare(QStringLiteral(
        "SELECT n.contactid, n.phoneid, s.sequenceid, s.status FROM merovantis_predictivedialer_phonenumbers n "
        "LEFT JOIN\tmerovantis_predictivedialer_phonestatus s ON s.phoneid = n.phoneid WHERE n.campaignid = "
        ":campaignId\tAND n.phonenumber = :phoneNumber AND\ts.sequenceid = (SELECT MAX(sequenceid) FROM "
        "merovantis_predictivedialer_phonestatus s2 WHERE s.phoneid = s2.phoneid)\tORDER BY n.contactid DESC"));
    query.bindValue(QStringLiteral(":campaignId"), campaignId);
    query.bindValue(QStringLiteral(":phoneNumber"), DbQuery::nullableText(phone));
    if (!query.run()) {
        logRaw(translate(" ERROR: Couldn't check duplicated phone %1. %2")
                   .arg(Log::requestValue(phone), Log::databaseText(query.lastError().databaseText())));
        return -1;
    }
    if (!query.next())
        return 0;

    log(translate("Phone %1 filled with one or more contacts ").arg(Log::requestValue(phone)));
    duplicate.contactId = query.value(0).toInt();
    duplicate.phoneId = query.value(1).toInt();
    duplicate.sequenceId = query.value(2).toInt();
    const QString status = query.value(3).toString();
    if (status == QLatin1String("assigned") || status == QLatin1String("unassigned")) {
        log(translate("Contact with pending calls. Don't insert"));
        return writeDuplicateControl(duplicate.contactId, duplicate.phoneId,
                                     int(AddedPhoneResult::ContactAttemptPending), campaignId, phone)
                   ? 2
                   : -1;
    }
    log(translate("New calls will be inserted."));
    return writeDuplicateControl(duplicate.contactId, duplicate.phoneId, int(AddedPhoneResult::ContactNewAttempts),
                                 campaignId, phone)
               ? 1
               : -1;
}

bool AddCampaignContact::writeDuplicateControl(int contactId, int phoneId, int code, int campaignId,
                                               const QString& phone)
{
    DbQuery query(currentDatabase());
    query.prepare(QStringLiteral(
        "INSERT INTO mv_result_added_phone (contactid, phoneid, insertdate, status, method, campaignid, "
        "phonenumber)\t\tVALUES (:contactId, :phoneId, NOW(), :status, 'webservice', :campaignid, :phonenumber)"));
    query.bindValue(QStringLiteral(":contactId"), contactId);
    query.bindValue(QStringLiteral(":phoneId"), phoneId);
    query.bindValue(QStringLiteral(":status"), code);
    query.bindValue(QStringLiteral(":campaignid"), campaignId);
    query.bindValue(QStringLiteral(":phonenumber"), DbQuery::nullableText(phone));
    if (query.run())
        return true;
    logRaw(translate(" ERROR: Couldn't insert the duplicated control for contactId %1: %2")
               .arg(QString::number(contactId), Log::databaseText(query.lastError().databaseText())));
    return false;
}

bool AddCampaignContact::insertMvContacts(int campaignId, const QStringList& columns, const QStringList& values,
                                          const Duplicate& duplicate, Contact& contact)
{
    const QSqlDatabase db = currentDatabase();
    if (contact.existing) {
        DbQuery query(db);
        query.prepare(QStringLiteral("SELECT id, phone, mobile, name, company FROM mv_contacts WHERE id = :contactId"));
        query.bindValue(QStringLiteral(":contactId"), duplicate.contactId);
        if (!query.run() || !query.next()) {
            const QString error = query.isActive() ? translate("no such contact") : query.lastError().databaseText();
            logRaw(translate(" ERROR: Couldn't get contactId %1. %2")
                       .arg(QString::number(duplicate.contactId), Log::databaseText(error)));
            return false;
        }
        contact.id = query.value(0).toInt();
        contact.phone = query.value(1).toString();
        contact.mobile = query.value(2).toString();
        contact.name = query.value(3).toString();
        contact.company = query.value(4).toString();
        return true;
    }

    QStringList placeholders;
    for (qsizetype i = 0; i < values.size(); ++i)
        placeholders << QStringLiteral(":value%1").arg(i);
    DbQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO mv_contacts (") + columns.join(QStringLiteral(", "))
                   + QStringLiteral(") VALUES (") + placeholders.join(QStringLiteral(", "))
                   + QStringLiteral(") RETURNING id, phone, mobile, name, company"));
    for (qsizetype i = 0; i < values.size(); ++i)
        insert.bindValue(placeholders.at(i), values.at(i));
    if (!insert.run() || !insert.next()) {
        logRaw(translate(" ERROR: Couldn't insert the contact in campaign '%1': %2")
                   .arg(QString::number(campaignId), Log::databaseText(insert.lastError().databaseText())));
        return false;
    }
    contact.id = insert.value(0).toInt();
    contact.phone = insert.value(1).toString();
    contact.mobile = insert.value(2).toString();
    contact.name = insert.value(3).toString();
    contact.company = insert.value(4).toString();

    DbQuery lastStatus(db);
    lastStatus.prepare(QStringLiteral("INSERT INTO mv_contacts_laststatus (contactid, campaignid, lastphoneid, "
                                      "lastsequenceid, lastupdate, status)\t\tVALUES(:contactid, :campaignid, "
                                      ":phoneid, 1, NOW(), 'pending')"));
    lastStatus.bindValue(QStringLiteral(":contactid"), contact.id);
    lastStatus.bindValue(QStringLiteral(":campaignid"), campaignId);
    lastStatus.bindValue(QStringLiteral(":phoneid"), 0);
    if (!lastStatus.run()) {
        // Operators grep this line as it stands: not translated.
        logRaw(QStringLiteral(" ERROR: Cannot insert in mv_contacts_laststatus for contact %1: %2")
                   .arg(QString::number(contact.id), Log::databaseText(lastStatus.lastError().databaseText())));
        return false;
    }
    return true;
}

bool AddCampaignContact::insertPhoneNumber(int campaignId, const QString& number, const Contact& contact,
                                           int& phoneId, QSqlError& error)
{
    DbQuery insert(currentDatabase());
    insert.prepare(QStringLiteral("INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phonenumber, "
                                  "scheduleddate, name, company, contactid)\t\tVALUES (:campaignid,:phonenumber, "
                                  "NOW(), :nombre, :company, :contactid) RETURNING phoneid"));
    insert.bindValue(QStringLiteral(":campaignid"), campaignId);
    insert.bindValue(QStringLiteral(":phonenumber"), number);
    insert.bindValue(QStringLiteral(":nombre"), DbQuery::nullableText(contact.name));
    insert.bindValue(QStringLiteral(":company"), DbQuery::nullableText(contact.company));
    insert.bindValue(QStringLiteral(":contactid"), contact.id);
    if (!insert.run() || !insert.next()) {
        error = insert.lastError();
        return false;
    }
    phoneId = insert.value(0).toInt();
    return true;
}

bool AddCampaignContact::insertMobile(int campaignId, const Duplicate& duplicate, Contact& contact)
{
    const QSqlDatabase db = currentDatabase();
    const QString campaign = QString::number(campaignId);
    const QString mobile = Log::requestValue(contact.mobile);
    if (contact.existing) {
        // The found attempt gives way to the new ones.
        DbQuery cancel(db);
        cancel.prepare(QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET status = 'canceled' WHERE"
                                      "\t\tphoneId = :phoneId AND sequenceId = :sequenceId"));
        cancel.bindValue(QStringLiteral(":phoneId"), duplicate.phoneId);
        cancel.bindValue(QStringLiteral(":sequenceId"), duplicate.sequenceId);
        if (!cancel.run()) {
            logRaw(translate(" ERROR: Couldn't cancel the mobile phonenumber '%1' in campaign '%2'")
                       .arg(mobile, campaign));
            return false;
        }
    } else {
        // The line has no place for the database's text; the query's
        // diagnostic carries it.
        QSqlError error;
        if (!insertPhoneNumber(campaignId, contact.mobile, contact, contact.mobilePhoneId, error)) {
            logRaw(translate(" ERROR: Couldn't insert the mobile phonenumber '%1' in campaign '%2'")
                       .arg(mobile, campaign));
            return false;
        }
    }

    const ContactNumbers::Listing listing = ContactNumbers::doNotCallListing(
        db, QStringLiteral("SELECT * FROM merovantis_robinson_list WHERE phone=:mobile"), QStringLiteral(":mobile"),
        contact.mobile);
    if (!listing.checked) {
        logRaw(translate(" ERROR: Couldn't check mobile phone %1 in Robinson list. %2")
                   .arg(mobile, Log::databaseText(listing.error.databaseText())));
        return false;
    }

    int sequenceId = 1;
    if (contact.existing) {
        // The contact's own mobile in this campaign: the same number may be
        // held by other contacts and campaigns.
        DbQuery lookup(db);
        lookup.prepare(QStringLiteral("SELECT phoneid FROM merovantis_predictivedialer_phonenumbers WHERE contactid = "
                                      ":contactId AND campaignid = :campaignId AND phonenumber = :mobile"));
        lookup.bindValue(QStringLiteral(":contactId"), contact.id);
        lookup.bindValue(QStringLiteral(":campaignId"), campaignId);
        lookup.bindValue(QStringLiteral(":mobile"), contact.mobile);
        if (!lookup.run() || !lookup.next()) {
            const QString error = lookup.isActive() ? translate("no such phone") : lookup.lastError().databaseText();
            logRaw(translate(" ERROR: Couldn't select the mobile phoneid. %1").arg(Log::databaseText(error)));
            return false;
        }
        contact.mobilePhoneId = lookup.value(0).toInt();
        sequenceId = duplicate.sequenceId + 1;
    }

    DbQuery attempt(db);
    attempt.prepare(QStringLiteral("INSERT INTO merovantis_predictivedialer_phonestatus(phoneid, sequenceid, status, "
                                   "insertdate, campaignid, firstincontact) VALUES (:phoneid, :sequenceid, :status, "
                                   "NOW(), :campaignid, :firstincontact)"));
    attempt.bindValue(QStringLiteral(":phoneid"), contact.mobilePhoneId);
    attempt.bindValue(QStringLiteral(":sequenceid"), sequenceId);
    attempt.bindValue(QStringLiteral(":status"), ContactNumbers::attemptStatus(listing.listed));
    attempt.bindValue(QStringLiteral(":campaignid"), campaignId);
    // With a landline, the landline is dialled first.
    attempt.bindValue(QStringLiteral(":firstincontact"),
                      contact.phone.isEmpty() ? QStringLiteral("1") : QStringLiteral("0"));
    if (!attempt.run()) {
        logRaw(translate(" ERROR: Couldn't insert mobile phoneid '%1' in phonestatus. %2.")
                   .arg(QString::number(contact.mobilePhoneId), Log::databaseText(attempt.lastError().databaseText())));
        return false;
    }
    return true;
}

bool AddCampaignContact::insertLandline(int campaignId, const Duplicate& duplicate, const QString& phone,
                                        Contact& contact)
{
    const QSqlDatabase db = currentDatabase();
    const QString number = Log::requestValue(contact.phone);
    int phoneId = duplicate.phoneId;
    int sequenceId = duplicate.sequenceId + 1;
    if (!contact.existing) {
        QSqlError error;
        if (!insertPhoneNumber(campaignId, contact.phone, contact, phoneId, error)) {
            logRaw(translate(" ERROR: Couldn't insert the phonenumber '%1' in campaign '%2'. %3.")
                       .arg(number, QString::number(campaignId), Log::databaseText(error.databaseText())));
            return false;
        }
        sequenceId = 1;
    }

    const ContactNumbers::Listing listing = ContactNumbers::doNotCallListing(
        db, QStringLiteral("SELECT * FROM merovantis_robinson_list WHERE phone= :phone"), QStringLiteral(":phone"),
        contact.phone);
    if (!listing.checked) {
        logRaw(translate(" ERROR: Couldn't check phone %1 in Robinson list. %2")
                   .arg(number, Log::databaseText(listing.error.databaseText())));
        return false;
    }

    if (!contact.existing
        && !writeDuplicateControl(contact.id, phoneId, int(AddedPhoneResult::ContactPhoneInserted), campaignId, phone))
        return false;

    DbQuery attempt(db);
    attempt.prepare(QStringLiteral("INSERT INTO merovantis_predictivedialer_phonestatus(phoneid, sequenceid, status, "
                                   "insertdate, campaignid, firstincontact, nextphonetocall) VALUES (:phoneid, "
                                   ":sequenceid, :status, NOW(), :campaignid, 1, :nextphonetocall)"));
    attempt.bindValue(QStringLiteral(":phoneid"), phoneId);
    attempt.bindValue(QStringLiteral(":sequenceid"), sequenceId);
    attempt.bindValue(QStringLiteral(":status"), ContactNumbers::attemptStatus(listing.listed));
    attempt.bindValue(QStringLiteral(":campaignid"), campaignId);
    attempt.bindValue(QStringLiteral(":nextphonetocall"),
                      contact.mobilePhoneId > 0 ? QVariant(contact.mobilePhoneId) : QVariant());
    if (!attempt.run()) {
        logRaw(translate(" ERROR: Couldn't insert phoneid '%1' in phonestatus. %2.")
                   .arg(QString::number(phoneId), Log::databaseText(attempt.lastError().databaseText())));
        return false;
    }
    return true;
}
