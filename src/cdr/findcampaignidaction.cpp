#include "findcampaignidaction.h"

#include "cdr/callsmonitor.h"
#include "db/dbquery.h"
#include "db/dbthread.h"
#include "log/log.h"

FindCampaignIdAction::FindCampaignIdAction(const QString& key, int phoneId)
    : m_key(key)
    , m_phoneId(phoneId)
{
}

void FindCampaignIdAction::trigger(DbThread* databaseThread, const QString& key, int phoneId)
{
    if (databaseThread)
        databaseThread->postAction(new FindCampaignIdAction(key, phoneId));
}

void FindCampaignIdAction::execute()
{
    assertInDatabaseThread();
    if (!ensureConnected())
        return;

    DbQuery query(database());
    query.prepare(QStringLiteral(
        "SELECT campaignid FROM merovantis_predictivedialer_phonenumbers WHERE phoneid=:phoneid AND enabled=true;"));
    query.bindValue(QStringLiteral(":phoneid"), m_phoneId);
    if (!query.run()) {
        Log::append(tr("Error can't get the id of the campaign for the phoneId %1. %2")
                        .arg(m_phoneId)
                        .arg(Log::databaseText(query.lastError().text().simplified())),
                    Log::MainLog);
        return;
    }
    if (!query.next()) {
        Log::append(tr("ERROR: unable to find a campaign for the phoneId %1").arg(m_phoneId), Log::MainLog);
        return;
    }
    const int campaignId = query.value(0).toInt();
    // The monitor may be gone at shutdown: the row is of no use then.
    CallsMonitor::withInstance([&](CallsMonitor& monitor) { monitor.setCampaignId(m_key, campaignId); });
}
