#include "getdealershowflows.h"

#include "log/log.h"
#include "web/soapreplywriter.h"
#include "web/sqlwhere.h"
#include "web/weblisting.h"
#include "web/webvalue.h"

namespace {

const QString showFlowsStatement = QStringLiteral(
    "SELECT p.name AS workflowname, a.username, a.phone, a.phoneid, a.answerid, a.hour, a.day, a.contractingid,"
    " c.category, u.description, cat.client, c.saleobservation, co.name, co.aux1"
    " FROM merovantis_predictivedialer_argumentarios p, merovantis_users u, mv_contacts_contracting c,"
    " merovantis_lead_categories cat, mv_contacts co,"
    " merovantis_flow_answers a LEFT JOIN merovantis_predictivedialer_phonenumbers n ON a.phoneid = n.phoneid");

// The ordering a client may ask for, by reply element name.
const QList<QPair<QString, QString>>& orderColumns()
{
    static const QList<QPair<QString, QString>> columns{
        {QStringLiteral("client"), QStringLiteral("co.name")},
        {QStringLiteral("userName"), QStringLiteral("a.username")},
        {QStringLiteral("phone"), QStringLiteral("a.phone")},
        {QStringLiteral("contractingId"), QStringLiteral("a.contractingid")},
        {QStringLiteral("observations"), QStringLiteral("c.saleobservation")},
        {QStringLiteral("day"), QStringLiteral("a.day")},
        {QStringLiteral("hour"), QStringLiteral("a.hour")},
        {QStringLiteral("status"), QStringLiteral("c.category")}};
    return columns;
}

// The four accepted words pass unchanged, compared case-sensitively;
// anything else (an absent order too) is ascending.
QString orderDirection(const QString& order)
{
    for (const char* accepted : {"asc", "ASC", "desc", "DESC"}) {
        if (order == QLatin1String(accepted))
            return order;
    }
    return QStringLiteral("ASC");
}

} // namespace

GetDealerShowFlows::GetDealerShowFlows(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("getDealerShowFlows"), Lock::None)
{
}

QByteArray GetDealerShowFlows::reply(const QDomElement& operation)
{
    const auto argument = [&](const char* tag) { return getArgumentByTagName(operation, QLatin1String(tag)); };
    Arguments arguments;
    arguments.status = argument("status");
    arguments.agent = argument("agent");
    arguments.dateStart = argument("date_s");
    arguments.dateEnd = argument("date_e");
    arguments.contactId = argument("contactid");
    arguments.contractingId = argument("contractingid");
    arguments.document = argument("document");
    arguments.phone = argument("phone");
    arguments.name = argument("name");
    arguments.surname = argument("surname");
    arguments.orderBy = argument("orderBy");
    arguments.order = argument("order");
    return buildResponse(arguments);
}

QByteArray GetDealerShowFlows::buildResponse(const Arguments& arguments)
{
    static const QString failureLine = QStringLiteral(" ERROR: Error getting Show Flows: ");
    static const QString failureMessage = QStringLiteral(" ERROR: Error getting ShowFlows");
    static const QString emptyLine = QStringLiteral(" : No Show Flows could be retrieved");
    static const QString emptyMessage = QStringLiteral(" WARNING: No Show Flows could be retrieved");

    // A period the client did not write as dates runs no statement.
    const WebDate::DayRange range = WebDate::readDayRange(QStringLiteral("date_s"), arguments.dateStart,
                                                          QStringLiteral("date_e"), arguments.dateEnd);
    if (!range.refusal.isNull()) {
        logRaw(failureLine + range.refusal);
        return classError(failureMessage);
    }
    QStringList categories;
    if (!arguments.status.isNull()) {
        categories = arguments.status.split(QLatin1Char('$'), Qt::SkipEmptyParts);
        // Only separators name no category: nothing can match.
        if (categories.isEmpty()) {
            logRaw(emptyLine);
            return classError(emptyMessage);
        }
    }

    QByteArray failureReply;
    if (!openDatabase(failureReply, QStringLiteral(" ERROR: Internal error")))
        return failureReply;

    SqlWhere where;
    where.add(QStringLiteral("p.id = a.workflow AND a.username = u.username AND c.id = a.contractingid"
                             " AND a.grosssaledate IS NOT NULL AND cat.category = c.category AND c.contactid = co.id"));
    where.addDayRange(QStringLiteral("a.grosssaledate"), QStringLiteral("grossSale"), range);
    if (!arguments.agent.isNull())
        where.add(QStringLiteral("a.username = :agent"), QStringLiteral(":agent"), arguments.agent);
    if (!arguments.contactId.isNull())
        where.add(QStringLiteral("co.id = :contactId"), QStringLiteral(":contactId"), arguments.contactId);
    if (!arguments.contractingId.isNull())
        where.add(QStringLiteral("c.id = :contractingId"), QStringLiteral(":contractingId"), arguments.contractingId);
    const QList<std::pair<const char*, const QString*>> contains{{"co.aux11", &arguments.document},
                                                                 {"n.phonenumber", &arguments.phone},
                                                                 {"co.name", &arguments.name},
                                                                 {"co.aux1", &arguments.surname}};
    for (qsizetype index = 0; index < contains.size(); ++index) {
        const auto& [column, value] = contains.at(index);
        if (value->isNull())
            continue;
        const QString placeholder = QStringLiteral(":contains%1").arg(index);
        where.add(QLatin1String(column) + QStringLiteral(" LIKE ") + placeholder, placeholder,
                  QLatin1Char('%') + *value + QLatin1Char('%'));
    }
    if (arguments.status.isNull()) {
        where.add(QStringLiteral("a.status IS NOT NULL"));
    } else {
        where.addAnyOf(QStringLiteral("c.category"), QStringLiteral("category"), categories);
    }
    if (!arguments.orderBy.isNull())
        where.addOrder(arguments.orderBy, orderColumns(), orderDirection(arguments.order));

    WebListing listing(currentDatabase(), showFlowsStatement + where.clause() + where.orderClause());
    listing.bindValues(where);

    static const QStringList columnTags{
        QStringLiteral("workflowName"), QStringLiteral("userName"),      QStringLiteral("phone"),
        QStringLiteral("phoneId"),      QStringLiteral("answerId"),      QStringLiteral("hour"),
        QStringLiteral("day"),          QStringLiteral("contractingId"), QStringLiteral("status"),
        QStringLiteral("userDescription"), QStringLiteral("source"),     QStringLiteral("observations")};
    static const QString rowTag = QStringLiteral("getDealerShowFlows");
    SoapReplyWriter writer = SoapReplyWriter::envelope();
    const WebListing::Outcome outcome = listing.run(
        [&](const QSqlError& error) { logRaw(failureLine + Log::databaseText(error.databaseText())); },
        [&](const DbRowStream& row) {
            QByteArray converted;
            writer.startElement(rowTag);
            for (qsizetype column = 0; column < columnTags.size(); ++column)
                writer.textElementUtf8(columnTags.at(column), {WebValue::utf8(row, int(column), converted)});
            // Name and surname with the blank between them always there.
            QByteArray convertedSurname;
            writer.textElementUtf8(QStringLiteral("client"), {WebValue::utf8(row, 12, converted), " ",
                                                              WebValue::utf8(row, 13, convertedSurname)});
            writer.endElement();
        });
    if (outcome == WebListing::Outcome::Empty)
        logRaw(emptyLine);
    return listingReply(outcome, writer, emptyMessage, failureMessage);
}
