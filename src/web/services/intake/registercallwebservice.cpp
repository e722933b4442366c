#include "registercallwebservice.h"

#include "base/clock.h"
#include "db/dbquery.h"
#include "db/dbtransaction.h"
#include "log/log.h"
#include "phone/phonetools.h"
#include "web/asteriskargumentcheck.h"
#include "web/webtelephony.h"

struct RegisterCallWebService::Lead
{
    QString type;
    QString creation;
    QString source;
    QString subsource;
    QString tsource;
    QString name;
    QString surname;
    QString eMail;
    QString phone;
    QString mobilePhone;
    QString address;
    QString city;
    QString province;
    QString cp;
    QString product;
    QString ip;
    QString family;
    QString callid;
    QString context;
    QString incomingContext;
};

struct RegisterCallWebService::Insertion
{
    QString text;
    // The lead and all its rows are committed.
    bool stored = false;
    bool duplicated = false;
    bool robinson = false;
    QString leadId;
    // The numbers as stored: a listed number left out is null.
    QString phone;
    QString mobilePhone;
};

namespace {

// Absent and "0" both mean no number, throughout the service.
bool isUsableNumber(const QString& number)
{
    return !number.isNull() && number != QLatin1String("0");
}

const QString callMeType = QStringLiteral("M");

// The four lead statements differ in their leading columns; the rest is
// common. 'now()' is quoted: the timestamp column reads the literal as the
// current time. Null texts become empty texts, except the type.
const QString registeredLeadColumns = QStringLiteral(
    "type, source, subsource, tsource, name, surname, email, insertiontime, creation, address, city, province, cp, "
    "product, ip, family, callid");
const QString registeredLeadValues = QStringLiteral(
    ":type, coalesce(:source, ''), coalesce(:subSource, ''), coalesce(:tSource, ''), coalesce(:name, ''), "
    "coalesce(:surname, ''), coalesce(:email, ''), 'now()', coalesce(:creation, ''), coalesce(:address, ''), "
    "coalesce(:city, ''), coalesce(:province, ''), coalesce(:cp, ''), coalesce(:product, ''), coalesce(:ip, ''), "
    "coalesce(:family, ''), :callid");

QString plainLeadInsert()
{
    return QStringLiteral("INSERT INTO merovantis_lead_data (") + registeredLeadColumns + QStringLiteral(") VALUES (")
           + registeredLeadValues + QStringLiteral(") RETURNING id");
}

QString processedLeadInsert()
{
    return QStringLiteral("INSERT INTO merovantis_lead_data (") + registeredLeadColumns
           + QStringLiteral(", processed) VALUES (")
           + registeredLeadValues + QStringLiteral(", 't') RETURNING id");
}

// The DUPLICATED and ROBINSON leads, with the reason bound.
QString setAsideLeadInsert()
{
    return QStringLiteral("INSERT INTO merovantis_lead_data(extracted_source, extracted, ") + registeredLeadColumns
           + QStringLiteral(") VALUES (:extracted_source, 'now()', ") + registeredLeadValues
           + QStringLiteral(") RETURNING id");
}

// Session-level PostgreSQL advisory locks on (source, number), one per
// number a registration checks for duplicates, held from before the check to
// after the commit: two registrations with a number in common run their
// check and write one after the other, while leads without one run in
// parallel. Taken in key order, so that two requests never wait on each
// other; released on every way out (a lost session releases them too).
class LeadNumberLocks
{
public:
    LeadNumberLocks(const QSqlDatabase& db, const QString& source, const QStringList& numbers)
        : m_db(db)
    {
        for (const QString& number : numbers)
            m_keys << source + QChar(0x1f) + number;
        m_keys.sort();
        m_keys.removeDuplicates();
        for (const QString& key : std::as_const(m_keys)) {
            if (!run(QStringLiteral("SELECT pg_advisory_lock(%1, hashtext(:key))"), key))
                return;
            ++m_held;
        }
    }
    ~LeadNumberLocks()
    {
        while (m_held > 0)
            run(QStringLiteral("SELECT pg_advisory_unlock(%1, hashtext(:key))"), m_keys.at(--m_held));
    }
    LeadNumberLocks(const LeadNumberLocks&) = delete;
    LeadNumberLocks& operator=(const LeadNumberLocks&) = delete;

    bool isHeld() const { return m_held == m_keys.size(); }
    QSqlError lastError() const { return m_error; }

    // The first key of the locks: the lead numbers' own space.
    static constexpr int space = 0x4c454144;

private:
    bool run(const QString& statement, const QString& key)
    {
        DbQuery query(m_db);
        query.prepare(statement.arg(space));
        query.bindValue(QStringLiteral(":key"), key);
        if (query.run())
            return true;
        m_error = query.lastError();
        return false;
    }

    QSqlDatabase m_db;
    QStringList m_keys;
    qsizetype m_held = 0;
    QSqlError m_error;
};

} // namespace

RegisterCallWebService::RegisterCallWebService(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::None)
{
}

void RegisterCallWebService::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    if (!checkOperation(operation, QStringLiteral("registerCall"), context, tr("Wrong Service")))
        return;
    const auto argument = [&](const char* tag) { return getArgumentByTagName(operation, QLatin1String(tag)); };
    Lead lead;
    lead.type = argument("type");
    lead.creation = argument("creation");
    lead.source = argument("source");
    lead.subsource = argument("subsource");
    lead.tsource = argument("tsource");
    lead.name = argument("name");
    lead.surname = argument("surname");
    lead.eMail = argument("eMail");
    lead.phone = argument("phone");
    lead.mobilePhone = argument("mobilePhone");
    lead.address = argument("address");
    lead.city = argument("city");
    lead.province = argument("province");
    lead.cp = argument("cp");
    lead.product = argument("product");
    lead.ip = argument("ip");
    lead.family = argument("family");
    lead.callid = argument("callid");
    lead.context = argument("context");
    lead.incomingContext = argument("incomingContext");

    Log::append(tr("RegisterCall: A lead arrives with this values: type=%1,source=%2,name=%3,phone=%4,mobile=%5")
                    .arg(Log::requestValue(lead.type), Log::requestValue(lead.source), Log::requestValue(lead.name),
                         Log::requestValue(lead.phone), Log::requestValue(lead.mobilePhone)),
                Log::WebServiceLog);

    const bool callMe = lead.type == callMeType;
    if (callMe)
        lead.callid.clear();   // a call-me lead's call id is never stored
    const Insertion insertion = dbInsertLead(lead, callMe);
    const QByteArray reply = buildResponse(insertion.text);
    if (callMe && insertion.stored && !insertion.duplicated && !insertion.robinson)
        callCustomer(lead, insertion);
    disconnectDB();
    sendResponse(context, reply);
}

RegisterCallWebService::Insertion RegisterCallWebService::dbInsertLead(Lead lead, bool processed)
{
    Insertion result;
    if (!connectDB()) {
        result.text = QStringLiteral("RegisterCall ERROR: Couldn't connect to the database");
        return result;
    }

    // The checks run before the transaction: they only read.
    switch (checkRobinsonList(lead.phone, lead.mobilePhone)) {
    case PhoneListed:
        if (isUsableNumber(lead.mobilePhone))
            lead.phone = QString();
        else
            result.robinson = true;
        break;
    case MobileListed:
        if (isUsableNumber(lead.phone))
            lead.mobilePhone = QString();
        else
            result.robinson = true;
        break;
    case BothListed:
    case LookupFailed:
        result.robinson = true;
        break;
    case NoneListed:
        break;
    }
    result.phone = lead.phone;
    result.mobilePhone = lead.mobilePhone;

    QSqlDatabase db = currentDatabase();
    QStringList checked;
    for (const QString& number : {lead.phone, lead.mobilePhone}) {
        if (isUsableNumber(number))
            checked << number;
    }
    const LeadNumberLocks locks(db, lead.source, checked);
    if (locks.isHeld()) {
        result.duplicated = duplicateControl(lead.source, lead.phone, lead.mobilePhone, lead.type);
    } else {
        // Without the locks the check could miss a lead stored meanwhile:
        // it counts as failed, like any failed check.
        Log::append(tr("RegisterCall ERROR: Couldn't verify Duplicated number in system: %1")
                        .arg(Log::databaseText(locks.lastError().databaseText())),
                    Log::WebServiceLog);
        result.duplicated = true;
    }

    DbQuery insert(db);
    if (result.duplicated) {
        Log::append(tr("RegisterCall WARNING: Couldn't insert Lead with phones %1,%2 because is duplicate")
                        .arg(Log::requestValue(lead.phone), Log::requestValue(lead.mobilePhone)),
                    Log::WebServiceLog);
        result.robinson = false;   // stored as duplicated, which wins
        insert.prepare(setAsideLeadInsert());
        insert.bindValue(QStringLiteral(":extracted_source"), QStringLiteral("DUPLICATED"));
    } else if (result.robinson) {
        Log::append(tr("RegisterCall WARNING: Couldn't insert Lead with phones %1,%2 because both phones are in "
                       "Robinson List")
                        .arg(Log::requestValue(lead.phone), Log::requestValue(lead.mobilePhone)),
                    Log::WebServiceLog);
        insert.prepare(setAsideLeadInsert());
        insert.bindValue(QStringLiteral(":extracted_source"), QStringLiteral("ROBINSON"));
    } else {
        insert.prepare(processed ? processedLeadInsert() : plainLeadInsert());
    }
    insert.bindValue(QStringLiteral(":type"), lead.type);
    insert.bindValue(QStringLiteral(":source"), lead.source);
    insert.bindValue(QStringLiteral(":subSource"), lead.subsource);
    insert.bindValue(QStringLiteral(":tSource"), lead.tsource);
    insert.bindValue(QStringLiteral(":name"), lead.name);
    insert.bindValue(QStringLiteral(":surname"), lead.surname);
    insert.bindValue(QStringLiteral(":email"), lead.eMail);
    insert.bindValue(QStringLiteral(":creation"), lead.creation);
    insert.bindValue(QStringLiteral(":address"), lead.address);
    insert.bindValue(QStringLiteral(":city"), lead.city);
    insert.bindValue(QStringLiteral(":province"), lead.province);
    insert.bindValue(QStringLiteral(":cp"), lead.cp);
    insert.bindValue(QStringLiteral(":product"), lead.product);
    insert.bindValue(QStringLiteral(":ip"), lead.ip);
    insert.bindValue(QStringLiteral(":family"), lead.family);
    insert.bindValue(QStringLiteral(":callid"), lead.callid.toInt(nullptr, 10));

    // Nothing of the lead stays after a failure: the transaction rolls back.
    const auto failed = [&](const QString& text, const QString& logText, const QSqlError& error) {
        Log::append(logText.arg(Log::databaseText(error.databaseText())), Log::WebServiceLog);
        result.text = text;
        result.duplicated = false;
        result.robinson = false;
        return result;
    };
    const QString leadFailed = tr("RegisterCall ERROR: Couldn't insert Lead data for register call");
    const QString leadFailedLog = tr("RegisterCall ERROR: Couldn't insert Lead data for register call: %1");

    DbTransaction transaction(db, QStringLiteral("register call"));
    if (!transaction.isActive())
        return failed(leadFailed, leadFailedLog, transaction.lastError());
    if (!insert.run())
        return failed(leadFailed, leadFailedLog, insert.lastError());
    if (!insert.next())
        return failed(tr("RegisterCall ERROR: Error getting Lead data id for register call"),
                      tr("RegisterCall ERROR: Error getting Lead data id for register call: %1"), insert.lastError());
    result.leadId = QString::number(insert.value(0).toInt());

    {
        // The history row is no reason to lose the lead: a failure is only
        // logged, and the savepoint keeps the transaction usable.
        DbTransaction::Savepoint savepoint(transaction, QStringLiteral("lead_log"));
        DbQuery history(db);
        history.prepare(QStringLiteral("INSERT INTO merovantis_lead_log (leadid, leadtype, leadsource, contactid, "
                                       "phoneid, username, action, date) \t\tVALUES (:leadId, :leadType, :leadSource, "
                                       "'0', '0', '', :action, now())"));
        history.bindValue(QStringLiteral(":leadId"), result.leadId);
        history.bindValue(QStringLiteral(":leadType"), lead.type);
        history.bindValue(QStringLiteral(":leadSource"), lead.source);
        history.bindValue(QStringLiteral(":action"), tr("Lead inserted with phone ") + lead.phone + tr(" and ")
                                                         + lead.mobilePhone);
        if (savepoint.isActive() && history.run())
            savepoint.release();
        else
            Log::append(path()
                            + QStringLiteral(" ERROR: Couldn't insert log: %1")
                                  .arg(Log::databaseText(history.lastError().databaseText())),
                        Log::WebServiceLog);
    }

    struct PhoneRow
    {
        QString number;
        QString placeholder;
        QString statement;
    };
    const PhoneRow phoneRows[] = {
        {lead.phone, QStringLiteral(":phone"),
         QStringLiteral("INSERT INTO merovantis_lead_phones (leadid, phone, mobile) VALUES (:leadid, "
                        "coalesce(:phone, ''),'f')")},
        {lead.mobilePhone, QStringLiteral(":mobilePhone"),
         QStringLiteral("INSERT INTO merovantis_lead_phones (leadid, phone, mobile) VALUES (:leadid , "
                        "coalesce(:mobilePhone, ''),'t')")},
    };
    for (const PhoneRow& row : phoneRows) {
        if (!isUsableNumber(row.number))
            continue;
        DbQuery phone(db);
        phone.prepare(row.statement);
        phone.bindValue(QStringLiteral(":leadid"), result.leadId);
        phone.bindValue(row.placeholder, row.number);
        if (!phone.run())
            return failed(tr("RegisterCall ERROR: Couldn't insert Lead phones for register call"),
                          tr("RegisterCall ERROR: Couldn't insert Lead phones for register call: %1"),
                          phone.lastError());
    }

    if (!transaction.commit())
        return failed(leadFailed, leadFailedLog, transaction.lastError());
    result.stored = true;
    result.text = tr("RegisterCall: Lead insertion successfully.");
    return result;
}

RegisterCallWebService::RobinsonResult RegisterCallWebService::checkRobinsonList(const QString& phone,
                                                                                 const QString& mobilePhone)
{
    // A null number binds as NULL and is never listed; "0" is looked up.
    const auto listed = [&](const QString& placeholder, const QString& number, bool* found) {
        DbQuery query(currentDatabase());
        query.prepare(QStringLiteral("SELECT * FROM merovantis_robinson_list WHERE phone = ") + placeholder);
        query.bindValue(placeholder, number);
        if (!query.run()) {
            Log::append(
                tr("RegisterCall ERROR: Couldn't verify Robinson List: %1").arg(Log::databaseText(query.lastError().databaseText())),
                        Log::WebServiceLog);
            return false;
        }
        *found = query.next();
        if (*found)
            Log::append(
                tr("RegisterCall WARNING: Phone %1 not will be inserted due to is in Robinson List").arg(Log::requestValue(number)),
                        Log::WebServiceLog);
        return true;
    };
    bool phoneListed = false;
    bool mobileListed = false;
    if (!listed(QStringLiteral(":phone"), phone, &phoneListed)
        || !listed(QStringLiteral(":mobilePhone"), mobilePhone, &mobileListed))
        return LookupFailed;
    if (phoneListed)
        return mobileListed ? BothListed : PhoneListed;
    return mobileListed ? MobileListed : NoneListed;
}

bool RegisterCallWebService::duplicateControl(const QString& source, const QString& phone,
                                              const QString& mobilePhone, const QString& type)
{
    return (isUsableNumber(phone) && isDuplicated(source, phone, type))
           || (isUsableNumber(mobilePhone) && isDuplicated(source, mobilePhone, type));
}

// A lead of the same source stored today (the server's local date) holds
// `number` among its phones; for type "LL", call-me leads do not count. A
// failed lookup counts as a duplicate: a lead is never dialled twice a day on
// a guess.
bool RegisterCallWebService::isDuplicated(const QString& source, const QString& number, const QString& type)
{
    const QString extra = type == QLatin1String("LL") ? QStringLiteral("AND d.type !='M'") : QString();
    DbQuery query(currentDatabase());
    query.prepare(QStringLiteral("SELECT * FROM merovantis_lead_data d, merovantis_lead_phones p \t\t"
                                 "WHERE d.id = p.leadid AND d.source = :source AND p.phone = :phone \t\t"
                                 "AND d.insertiontime BETWEEN :startDate AND :endDate ")
                  + extra);
    query.bindValue(QStringLiteral(":source"), source);
    query.bindValue(QStringLiteral(":phone"), number);
    const QString today = Clock::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    query.bindValue(QStringLiteral(":startDate"), today + QStringLiteral(" 00:00:00"));
    query.bindValue(QStringLiteral(":endDate"), today + QStringLiteral(" 23:59:59"));
    if (!query.run()) {
        Log::append(tr("RegisterCall ERROR: Couldn't verify Duplicated number in system: %1")
                        .arg(Log::databaseText(query.lastError().databaseText())),
                    Log::WebServiceLog);
        return true;
    }
    if (!query.next())
        return false;
    Log::append(tr("RegisterCall WARNING: Phone %1 not will be inserted due to is Duplicated").arg(Log::requestValue(number)),
                Log::WebServiceLog);
    return true;
}

// The customer's number rings first; answered, the call goes to the number
// as extension in the incoming context. The caller id tells the agents the
// call-me source.
void RegisterCallWebService::callCustomer(const Lead& lead, const Insertion& insertion)
{
    const QString requested = isUsableNumber(insertion.phone) ? insertion.phone : insertion.mobilePhone;
    // The number as the dialability check reads it: "611222333/,,,s" must
    // ring 611222333, not hand the rest to the extension and the caller id.
    const QString number = PhoneTools::cleanPhoneNumber(requested);
    const QString dialContext = lead.context.isEmpty() ? QStringLiteral("from-internal") : lead.context;
    const QString callerId = number + QStringLiteral("-c2c-") + lead.source;
    // Both contexts come from the caller: only an allowed one may reach the
    // dialplan (an outside trunk is a context too), and no text may break
    // the AMI framing.
    for (const QString& chosen : {lead.context, lead.incomingContext}) {
        if (chosen.isEmpty())
            continue;
        if (!AsteriskArgumentCheck::isFramingSafe(chosen) || !AsteriskArgumentCheck::isAllowedContext(chosen)) {
            Log::append(tr("RegisterCall ERROR: call-me lead %1 not called: context '%2' is not allowed")
                            .arg(insertion.leadId, Log::requestValue(chosen)),
                        Log::WebServiceLog);
            return;
        }
    }
    // The number rings as "Local/<number>@<context>/n" and, answered, is the
    // Exten of the incoming context: "s", "h" or "123@other" would reach
    // another extension or context than the customer's number. An empty one
    // goes on: the call operation refuses it with its own line.
    if (!requested.isEmpty() && !AsteriskArgumentCheck::isDialableNumber(number)) {
        Log::append(tr("RegisterCall ERROR: call-me lead %1 not called: '%2' is not a number that can be dialled")
                        .arg(insertion.leadId, Log::requestValue(requested)),
                    Log::WebServiceLog);
        return;
    }
    if (!AsteriskArgumentCheck::isFramingSafe(callerId)) {
        Log::append(tr("RegisterCall ERROR: call-me lead %1 not called: caller id '%2' is not valid")
                        .arg(insertion.leadId, Log::requestValue(callerId)),
                    Log::WebServiceLog);
        return;
    }
    WebTelephony::instance()->callQueue(number, number, dialContext, callerId, lead.incomingContext, false);
}

QByteArray RegisterCallWebService::buildResponse(const QString& text)
{
    return simpleResponse(QStringLiteral("registerCall"), text);
}
