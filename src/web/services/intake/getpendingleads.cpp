#include "getpendingleads.h"

#include "log/log.h"
#include "web/soapelement.h"
#include "web/soapreplywriter.h"
#include "web/sqlwhere.h"
#include "web/weblisting.h"
#include "web/webvalue.h"

namespace {

const QString pendingLeadsTag = QStringLiteral("getPendingLeads");

// The state condition and the state label of the log lines, by forceAll
// compared exactly.
struct LeadState
{
    QString condition;
    QString label;
};

LeadState leadState(const QString& forceAll)
{
    static const QString notSetAside = QStringLiteral(
        "((extracted_source != 'DUPLICATED' AND extracted_source != 'ROBINSON') OR extracted_source IS NULL)");
    if (forceAll.isNull())
        return {QStringLiteral("processed = 'f' AND extracted_source IS NULL"), QStringLiteral("all")};
    if (forceAll == QLatin1String("0"))
        return {notSetAside + QStringLiteral(" AND processed = 'f'"), QStringLiteral("not pocessed")};
    if (forceAll == QLatin1String("2"))
        return {notSetAside + QStringLiteral(" AND processed = 't'"), QStringLiteral("pocessed")};
    return {notSetAside, QString()};
}

// The lead's two numbers come from the same statement, so that the rows can
// be streamed: a NULL mobile counts as a phone. With several rows of one
// kind, which one is shown is not defined.
const QString leadColumns = QStringLiteral(
    "SELECT d.id, d.type, d.source, d.subsource, d.tsource, d.name, d.surname, d.email,"
    " (SELECT p.phone FROM merovantis_lead_phones p WHERE p.leadid = d.id AND p.mobile IS NOT TRUE LIMIT 1),"
    " (SELECT p.phone FROM merovantis_lead_phones p WHERE p.leadid = d.id AND p.mobile LIMIT 1),"
    " d.insertiontime, d.address, d.city, d.province, d.cp, d.product"
    " FROM merovantis_lead_data d");

} // namespace

GetPendingLeads::GetPendingLeads(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("getPendingLeads"), Lock::None)
{
}

QByteArray GetPendingLeads::reply(const QDomElement& operation)
{
    const auto argument = [&](const char* tag) { return getArgumentByTagName(operation, QLatin1String(tag)); };
    Arguments arguments;
    arguments.type = argument("type");
    arguments.name = argument("name");
    arguments.surname = argument("surname");
    arguments.eMail = argument("eMail");
    arguments.source = argument("source");
    arguments.subSource = argument("subSource");
    arguments.tSource = argument("tSource");
    arguments.forceAll = argument("forceAll");
    arguments.iDateRange = argument("iDateRange");
    arguments.fDateRange = argument("fDateRange");
    return buildResponse(arguments);
}

QByteArray GetPendingLeads::buildResponse(const Arguments& arguments)
{
    const LeadState state = leadState(arguments.forceAll);
    static const QString failureMessage = QStringLiteral("GetPendingLeads ERROR: Error getting Lead data");
    const auto logFailure = [&](const QString& cause) {
        logClass(translate("GetPendingLeads ERROR: Error getting %1 Leads data: %2").arg(state.label, cause));
    };

    // A period the client did not write as dates runs no statement.
    const WebDate::DayRange range = WebDate::readDayRange(QStringLiteral("iDateRange"), arguments.iDateRange,
                                                          QStringLiteral("fDateRange"), arguments.fDateRange);
    if (!range.refusal.isNull()) {
        logFailure(range.refusal);
        return simpleResponse(pendingLeadsTag, failureMessage);
    }

    if (!connectDB()) {
        logClass(translate("GetPendingLeads ERROR: Error connecting database"));
        return simpleResponse(pendingLeadsTag, QStringLiteral("GetPendingLeads ERROR: Internal error"));
    }

    SqlWhere where;
    where.add(state.condition);
    where.addDayRange(QStringLiteral("d.insertiontime"), QStringLiteral("insertion"), range);
    const QList<std::pair<const char*, const QString*>> filters{
        {"d.type", &arguments.type},         {"d.name", &arguments.name},
        {"d.surname", &arguments.surname},   {"d.email", &arguments.eMail},
        {"d.source", &arguments.source},     {"d.subsource", &arguments.subSource},
        {"d.tsource", &arguments.tSource}};
    for (qsizetype index = 0; index < filters.size(); ++index) {
        const auto& [column, value] = filters.at(index);
        if (value->isNull())
            continue;
        const QString placeholder = QStringLiteral(":filter%1").arg(index);
        where.add(QLatin1String(column) + QStringLiteral(" = ") + placeholder, placeholder, *value);
    }
    WebListing listing(currentDatabase(), leadColumns + where.clause());
    listing.bindValues(where);

    static const QStringList columnTags{
        QStringLiteral("id"),       QStringLiteral("type"),          QStringLiteral("source"),
        QStringLiteral("subsource"), QStringLiteral("tsource"),      QStringLiteral("name"),
        QStringLiteral("surname"),  QStringLiteral("email"),         QStringLiteral("phone"),
        QStringLiteral("mobilephone"), QStringLiteral("insertiontime"), QStringLiteral("address"),
        QStringLiteral("city"),     QStringLiteral("province"),      QStringLiteral("cp"),
        QStringLiteral("product")};
    SoapReplyWriter writer = SoapReplyWriter::envelope();
    const WebListing::Outcome outcome =
        listing.run([&](const QSqlError& error) { logFailure(Log::databaseText(error.databaseText())); },
                    WebListing::elementPerRow(writer, pendingLeadsTag, columnTags));
    switch (outcome) {
    case WebListing::Outcome::Rows:
        return writer.finish();
    case WebListing::Outcome::Empty:
        logClass(translate("GetPendingLeads: No %1 leads could be retrieved.").arg(state.label));
        return simpleResponse(pendingLeadsTag, QStringLiteral("GetPendingLeads WARNING: No leads could be retrieved"));
    case WebListing::Outcome::Failed:
        break;
    }
    return simpleResponse(pendingLeadsTag, failureMessage);
}
