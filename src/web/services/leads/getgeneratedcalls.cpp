#include "getgeneratedcalls.h"

#include "log/log.h"
#include "web/soapreplywriter.h"
#include "web/sqlwhere.h"
#include "web/weblisting.h"

#include <QDomElement>

namespace {

const QString generatedStartTag = QStringLiteral("iDateRange");
const QString generatedEndTag = QStringLiteral("fDateRange");

} // namespace

GetGeneratedCalls::GetGeneratedCalls(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("getGeneratedCalls"), Lock::None)
{
}

bool GetGeneratedCalls::validate(const QDomElement& operation, WebRequestContext& context)
{
    return checkDates(operation, {generatedStartTag, generatedEndTag}, WebDate::Form::Date, DatePresence::Optional,
                      context, operationName());
}

QByteArray GetGeneratedCalls::reply(const QDomElement& operation)
{
    const QString source = getArgumentByTagName(operation, QStringLiteral("source"));
    const QString tSource = getArgumentByTagName(operation, QStringLiteral("tSource"));
    const QString startText = getArgumentByTagName(operation, generatedStartTag);
    const QString endText = getArgumentByTagName(operation, generatedEndTag);
    if (!connectDB()) {
        logClass(translate("GetGeneratedCalls ERROR: Error connecting database"));
        return simpleResponse(operationName(), QStringLiteral("GetGeneratedCalls ERROR: Internal error"));
    }

    SqlWhere where;
    where.add(QStringLiteral("((l.extracted_source != 'DUPLICATED' AND l.extracted_source != 'ROBINSON') "
                             "OR l.extracted_source IS NULL)"));
    if (!startText.isEmpty() && !endText.isEmpty()) {
        // Whole days (checked in validate()): up to the midnight after the last one.
        const WebDate::DayRange period = WebDate::readDayRange(generatedStartTag, startText, generatedEndTag, endText);
        where.add(QStringLiteral("l.insertiontime >= :startDate"), QStringLiteral(":startDate"), period.from);
        where.add(QStringLiteral("l.insertiontime < :endDate"), QStringLiteral(":endDate"), period.until);
    }
    if (!source.isEmpty())
        where.add(QStringLiteral("l.source = :source"), QStringLiteral(":source"), source);
    where.add(QStringLiteral("l.tsource = :tSource"), QStringLiteral(":tSource"),
              tSource.isNull() ? QStringLiteral("") : tSource);

    WebListing listing(currentDatabase(), QStringLiteral("SELECT l.type, COUNT(*) FROM merovantis_lead_data l")
                                              + where.clause() + QStringLiteral(" GROUP BY l.type ORDER BY l.type"), DbRowStream::Reading::WholeResult);
    listing.bindValues(where);
    SoapReplyWriter writer = SoapReplyWriter::envelope();
    const WebListing::Outcome outcome = listing.run(
        [&](const QSqlError& error) {
            logClass(translate("GetGeneratedCalls ERROR: Error getting generatedCalls: %1")
                         .arg(Log::databaseText(error.databaseText())));
        },
        WebListing::elementPerRow(writer, operationName(), {QStringLiteral("type"), QStringLiteral("count")}));
    if (outcome == WebListing::Outcome::Failed)
        return simpleResponse(operationName(), QStringLiteral("GetGeneratedCalls ERROR: Error getting generatedCalls."));
    return writer.finish();
}
