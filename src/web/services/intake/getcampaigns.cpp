#include "getcampaigns.h"

#include "db/dbquery.h"
#include "log/log.h"
#include "web/soapreplywriter.h"
#include "web/weblisting.h"
#include "web/webvalue.h"

#include <QSet>

GetCampaigns::GetCampaigns(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("getCampaigns"), Lock::None, WrongService::Translated)
{
}

QByteArray GetCampaigns::reply(const QDomElement& operation)
{
    const QString source = getArgumentByTagName(operation, QStringLiteral("source"));
    // toInt() gives 0 for anything that is not a decimal number.
    const int agent = getArgumentByTagName(operation, QStringLiteral("agent")).toInt();
    return buildResponse(source, agent);
}

QByteArray GetCampaigns::buildResponse(const QString& source, int agent)
{
    if (!connectDB()) {
        logClass(translate("GetCampaigns ERROR: Error connecting database"));
        return errorResponse(translate("GetCampaigns ERROR: Internal error"));
    }

    const bool bySource = !source.isNull();
    // The agents' clients ask with a source for the campaigns alone.
    const bool withRecycled = bySource && agent != 1;
    QString statement;
    if (bySource) {
        statement = QStringLiteral("SELECT c.campaignid, c.name, c.priority, rc.source, c.recycledcampaignid"
                                   " FROM merovantis_predictivedialer_campaigns c, merovantis_lead_rel_campaign rc"
                                   " WHERE c.campaignid = rc.campaignid AND rc.source = :source"
                                   " ORDER BY c.priority DESC");
    } else if (agent == 1) {
        statement = QStringLiteral("SELECT c.campaignid, c.name, c.priority FROM merovantis_predictivedialer_campaigns c"
                                   " WHERE c.leadcampaign = false AND c.enabled = true"
                                   " AND (c.dialingmode = 'progressive-manual' OR c.dialingmode = 'progressive-auto')"
                                   " AND c.contactbased = 1 ORDER BY c.name");
    } else {
        statement = QStringLiteral(
            "SELECT campaignid, name, priority FROM merovantis_predictivedialer_campaigns ORDER BY priority DESC");
    }
    WebListing listing(currentDatabase(), statement, DbRowStream::Reading::WholeResult);
    if (bySource)
        listing.bindValue(QStringLiteral(":source"), source);

    // Without recycled campaigns each row goes into the reply as it is read.
    // The recycled lookups run on the same connection, which a streamed
    // listing occupies until its end: then the rows (one per campaign link,
    // a few dozen) are kept first.
    SoapReplyWriter writer = SoapReplyWriter::envelope();
    QList<ListedRow> rows;
    const WebListing::Outcome outcome = listing.run(
        [&](const QSqlError& error) {
            logClass(translate("GetCampaigns ERROR: Error getting Campaigns. Source %1. Agent: %2: %3")
                         .arg(Log::requestValue(source), QString::number(agent), Log::databaseText(error.databaseText())));
        },
        [&](const DbRowStream& row) {
            if (!withRecycled) {
                writeCampaignRow(writer, row);
                return;
            }
            ListedRow listed;
            listed.campaign = {WebValue::text(row.value(0)), WebValue::text(row.value(1)),
                               WebValue::text(row.value(2))};
            listed.source = WebValue::text(row.value(3));
            listed.recycledCampaignId = row.value(4).toInt();
            rows.append(listed);
        });
    if (outcome == WebListing::Outcome::Failed)
        return errorResponse(translate("GetCampaigns ERROR: Error getting Campaigns"));
    if (outcome == WebListing::Outcome::Empty) {
        logClass(translate("GetCampaigns: No Campaigns could be retrieved. Source %1. Agent: %2")
                     .arg(Log::requestValue(source), QString::number(agent)));
        return errorResponse(translate("GetCampaigns WARNING: No Campaigns could be retrieved"));
    }

    // Every recycled id met so far, found or not: each is looked up once and
    // listed after the first row that names it only.
    QSet<int> recycledSeen;
    for (const ListedRow& listed : std::as_const(rows)) {
        writeCampaign(writer, listed.campaign, &listed.source);
        if (listed.recycledCampaignId == 0 || recycledSeen.contains(listed.recycledCampaignId))
            continue;
        recycledSeen.insert(listed.recycledCampaignId);
        CampaignFields recycled;
        if (recycledCampaign(listed.recycledCampaignId, recycled))
            writeCampaign(writer, recycled, &listed.source);
    }
    return writer.finish();
}

bool GetCampaigns::recycledCampaign(int campaignId, CampaignFields& found)
{
    DbQuery query(currentDatabase());
    query.prepare(QStringLiteral(
        "SELECT campaignid, name, priority FROM merovantis_predictivedialer_campaigns WHERE campaignid = :campId"));
    query.bindValue(QStringLiteral(":campId"), campaignId);
    if (!query.run()) {
        // The listing goes on without it: the client gets the rows found.
        logClass(translate("GetCampaigns ERROR: Error getting recycled Campaign %2: %1")
                     .arg(Log::databaseText(query.lastError().databaseText()), QString::number(campaignId)));
        return false;
    }
    if (!query.next())
        return false;
    found = {WebValue::text(query.value(0)), WebValue::text(query.value(1)), WebValue::text(query.value(2))};
    return true;
}

void GetCampaigns::writeCampaignRow(SoapReplyWriter& writer, const DbRowStream& row)
{
    QByteArray converted;
    writer.startElement(QStringLiteral("getCampaigns"));
    writer.textElementUtf8(QStringLiteral("campaignId"), {WebValue::utf8(row, 0, converted)});
    writer.textElementUtf8(QStringLiteral("campaignName"), {WebValue::utf8(row, 1, converted)});
    writer.textElementUtf8(QStringLiteral("campaignPriority"), {WebValue::utf8(row, 2, converted)});
    writer.endElement();
}

void GetCampaigns::writeCampaign(SoapReplyWriter& writer, const CampaignFields& campaign, const QString* source)
{
    writer.startElement(QStringLiteral("getCampaigns"));
    writer.textElement(QStringLiteral("campaignId"), campaign.id);
    writer.textElement(QStringLiteral("campaignName"), campaign.name);
    writer.textElement(QStringLiteral("campaignPriority"), campaign.priority);
    if (source)
        writer.textElement(QStringLiteral("campaignSource"), *source);
    writer.endElement();
}
