#include "processpendinglead.h"

#include "db/dbhotstatement.h"
#include "log/log.h"

ProcessPendingLead::ProcessPendingLead(const QString& path, QObject* parent)
    : BaseWebService(path, parent)
{
}

void ProcessPendingLead::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    if (!checkOperation(operation, QStringLiteral("processPendingLead"), context, tr("Wrong Service")))
        return;
    // Not a number reads as lead 0, which no lead has: answered as unknown.
    const int leadId = getArgumentByTagName(operation, QStringLiteral("leadId")).toInt(nullptr, 10);
    const QString state = getArgumentByTagName(operation, QStringLiteral("state"));
    const QByteArray reply = markLead(leadId, state);
    disconnectDB();
    sendResponse(context, reply);
}

QByteArray ProcessPendingLead::markLead(int leadId, const QString& state)
{
    if (!connectDB())
        return errorResponse(QStringLiteral("Error connecting database"));
    // Both statements are prepared once per worker session, their values
    // sent beside them: a lead is marked in one round trip each.
    DbHotStatement lookup(currentDatabase(), QStringLiteral("SELECT id FROM merovantis_lead_data WHERE id=:id"));
    lookup.bindValue(QStringLiteral(":id"), leadId);
    if (!lookup.run()) {
        Log::append(path()
                        + tr("ERROR: Error getting Lead %1 data: %2")
                              .arg(QString::number(leadId), Log::databaseText(lookup.lastError().databaseText())),
                    Log::WebServiceLog);
        return errorResponse(QStringLiteral("Error executing query."));
    }
    if (!lookup.next()) {
        Log::append(path() + tr("ERROR: This lead %1 does not exist").arg(leadId), Log::WebServiceLog);
        return errorResponse(QStringLiteral("This lead does not exist"));
    }
    return insertLeadStatus(leadId, state) ? buildResponse()
                                           : errorResponse(QStringLiteral("Error inserting in Lead Status"));
}

bool ProcessPendingLead::insertLeadStatus(int leadId, const QString& state)
{
    // 'now()' quoted: the column reads the literal as the current time.
    DbHotStatement update(currentDatabase(), QStringLiteral("UPDATE merovantis_lead_data SET processed='t', "
                                                            "extracted='now()', extracted_source = :state "
                                                            "WHERE id = :leadid"));
    update.bindValue(QStringLiteral(":state"), state.isEmpty() ? QStringLiteral("PROCESSED") : state);
    update.bindValue(QStringLiteral(":leadid"), leadId);
    if (update.run())
        return true;
    Log::append(path()
                    + tr(" ERROR: Couldn't update Lead %1 Data to processed: %2")
                          .arg(QString::number(leadId), Log::databaseText(update.lastError().databaseText())),
                Log::WebServiceLog);
    return false;
}

QByteArray ProcessPendingLead::buildResponse()
{
    return simpleResponse(QStringLiteral("Response"), QStringLiteral("Success"));
}
