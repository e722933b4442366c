#include "getdistributiongoals.h"

#include "base/clock.h"
#include "log/log.h"
#include "web/soapreplywriter.h"
#include "web/sqlwhere.h"
#include "web/weblisting.h"
#include "web/webvalue.h"

GetDistributionGoals::GetDistributionGoals(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("getDistributionGoals"), Lock::None)
{
}

QByteArray GetDistributionGoals::reply(const QDomElement& operation)
{
    const QString id = getArgumentByTagName(operation, QStringLiteral("id"));
    const QString idRule = getArgumentByTagName(operation, QStringLiteral("idRule"));

    if (!connectDB()) {
        logClass(translate("GetDistributionGoals ERROR: Error connecting database"));
        return simpleResponse(operationName(), QStringLiteral("GetDistributionGoals ERROR: Internal error"));
    }

    // The day is the daemon's local one, as InsertDistributionGoal dates the
    // goals: the database session's zone may differ from the call centre's.
    SqlWhere where;
    where.add(QStringLiteral("date = :today"), QStringLiteral(":today"),
              Clock::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    if (!id.isEmpty())
        where.add(QStringLiteral("id = :id"), QStringLiteral(":id"), id);
    if (!idRule.isEmpty())
        where.add(QStringLiteral("idrule = :idRule"), QStringLiteral(":idRule"), idRule);
    WebListing listing(currentDatabase(),
                       QStringLiteral("SELECT id, idrule, newcallsatt, recycledcallsatt, date "
                                      "FROM merovantis_lead_distribution_goals")
                           + where.clause());
    listing.bindValues(where);

    SoapReplyWriter writer = SoapReplyWriter::envelope();
    const WebListing::Outcome outcome = listing.run(
        [this](const QSqlError& error) {
            logClass(translate("GetDistributionGoals ERROR: Error getting Distribution Goals: %1")
                         .arg(Log::databaseText(error.databaseText())));
        },
        [this, &writer](const DbRowStream& row) {
            writer.startElement(operationName());
            writer.textElement(QStringLiteral("id"), QString::number(row.value(0).toInt()));
            writer.textElement(QStringLiteral("idRule"), QString::number(row.value(1).toInt()));
            writer.textElement(QStringLiteral("newCallsAtt"), QString::number(row.value(2).toInt()));
            writer.textElement(QStringLiteral("recycledCallsAtt"), QString::number(row.value(3).toInt()));
            writer.textElement(QStringLiteral("date"), WebValue::text(row.value(4)));
            writer.endElement();
        });
    switch (outcome) {
    case WebListing::Outcome::Rows:
        return writer.finish();
    case WebListing::Outcome::Empty:
        return simpleResponse(operationName(),
                              QStringLiteral("GetDistributionGoals: No Distribution Goals could be retrieved"));
    case WebListing::Outcome::Failed:
        break;
    }
    return simpleResponse(operationName(),
                          QStringLiteral("GetDistributionGoals ERROR: Error getting Distribution Goals"));
}
