#include "showflowanswerdata.h"

#include "log/log.h"
#include "web/soapreplywriter.h"
#include "web/weblisting.h"

namespace {

const QString answerDataColumns = QStringLiteral(
    "SELECT a.workflow, a.phoneid, a.contractingid, c.leadid, cm.recycled, cm.leadtype, r.source, a.netsaledate");

// The campaign of the answer's contact.
const QString directAnswerData =
    answerDataColumns
    + QStringLiteral(" \t\t\t\t\t\t  FROM merovantis_flow_answers a, mv_contacts_contracting cc, "
                     "merovantis_predictivedialer_campaigns cm, \t\t\t\t\t\t  "
                     "mv_contacts c LEFT JOIN merovantis_lead_rel_campaign r ON c.campaignid = r.campaignid"
                     " \t\t\t\t\t\t  WHERE a.answerid=:answerid AND a.contractingid = cc.id AND cc.contactid = c.id "
                     "AND c.campaignid = cm.campaignid ");

// The campaign whose recycling campaign is the contact's, with its own
// lead sources.
const QString recycledAnswerData =
    answerDataColumns
    + QStringLiteral(" \t\t\t\t\t\t\t  FROM merovantis_flow_answers a, mv_contacts c, mv_contacts_contracting cc, "
                     "\t\t\t\t\t\t\t  merovantis_predictivedialer_campaigns cm LEFT JOIN merovantis_lead_rel_campaign r "
                     "ON cm.campaignid = r.campaignid \t\t\t\t\t\t\t  WHERE a.answerid=:answerid AND "
                     "a.contractingid = cc.id AND cc.contactid = c.id AND c.campaignid = cm.recycledcampaignid");

} // namespace

ShowFlowAnswerData::ShowFlowAnswerData(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("showFlowAnswerData"), Lock::None)
{
}

QByteArray ShowFlowAnswerData::reply(const QDomElement& operation)
{
    const QString answerId = getArgumentByTagName(operation, QStringLiteral("answerid"));
    const QString action = getArgumentByTagName(operation, QStringLiteral("action"));
    return buildResponse(answerId, action);
}

QByteArray ShowFlowAnswerData::buildResponse(const QString& answerId, const QString& action)
{
    QByteArray failureReply;
    if (!openDatabase(failureReply, QStringLiteral(" ERROR: Internal error")))
        return failureReply;
    if (action == QLatin1String("update"))
        return errorResponse(QStringLiteral("Action not implemented"));
    if (action != QLatin1String("get")) {
        logRaw(QStringLiteral(" ERROR: Unknow action ") + Log::requestValue(action));
        return classError(QStringLiteral(" ERROR: Unknow action"));
    }

    static const QStringList tags{QStringLiteral("workflow"),  QStringLiteral("phoneid"),
                                  QStringLiteral("contractingid"), QStringLiteral("leadid"),
                                  QStringLiteral("recycled"),  QStringLiteral("leadtype"),
                                  QStringLiteral("leadsource"), QStringLiteral("netsaledate")};
    const QString noDataLine =
        QStringLiteral(" WARNING: No Show Flow Answer data could be retrieved with answer %1.").arg(Log::requestValue(answerId));
    for (const QString& statement : {directAnswerData, recycledAnswerData}) {
        SoapReplyWriter writer = SoapReplyWriter::envelope();
        WebListing listing(currentDatabase(), statement, DbRowStream::Reading::WholeResult);
        listing.bindValue(QStringLiteral(":answerid"), answerId);
        const WebListing::Outcome outcome = listing.run(
            [&](const QSqlError& error) {
                logRaw(QStringLiteral(" ERROR: Error getting Show Flow Answer data with answer %1: ")
                           .arg(Log::requestValue(answerId))
                       + Log::databaseText(error.databaseText()));
            },
            WebListing::elementPerRow(writer, operationName(), tags));
        if (outcome == WebListing::Outcome::Rows)
            return writer.finish();
        if (outcome == WebListing::Outcome::Failed)
            return classError(QStringLiteral(" ERROR: Error getting Show Flow Answer data"));
        logRaw(noDataLine);
    }
    return classError(QStringLiteral(" WARNING: No Show Flow Answer data could be retrieved"));
}
