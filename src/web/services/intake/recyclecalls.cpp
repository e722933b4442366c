#include "recyclecalls.h"

#include "db/dbquery.h"
#include "db/dbtransaction.h"
#include "log/log.h"

#include <QList>

// One call-back as the agent's query reads it.
struct RecycleCalls::CallBack
{
    int campaignId = 0;
    int contactId = 0;
    int sequenceId = 0;
    int phoneId = 0;
    int recsequence = 0;
};

RecycleCalls::RecycleCalls(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("recycleCalls"), Lock::WholeRequest)
{
}

QByteArray RecycleCalls::reply(const QDomElement&)
{
    if (!connectDB()) {
        logRaw(translate(" ERROR: Error connecting database"));
        return classError(QStringLiteral(" ERROR: Internal Error"));
    }
    const QSqlDatabase db = currentDatabase();
    DbQuery agents(db);
    agents.prepare(QStringLiteral("SELECT username FROM merovantis_users WHERE isagent = 't'"));
    if (!agents.run()) {
        logClass(translate("%1 ERROR: Error getting agents: %2")
                     .arg(path(), Log::databaseText(agents.lastError().databaseText())));
        return classError(QStringLiteral(" ERROR: Error getting agents"));
    }
    QStringList userNames;
    while (agents.next())
        userNames << agents.value(0).toString();

    for (const QString& userName : std::as_const(userNames)) {
        DbQuery session(db);
        session.prepare(QStringLiteral("SELECT username, action, MAX(id) FROM merovantis_sessions WHERE "
                                       "username=:username\t\tGROUP BY username, action ORDER BY max(id) DESC"));
        session.bindValue(QStringLiteral(":username"), userName);
        if (!session.run()) {
            logClass(translate("%1 ERROR: Error getting session information for agent %2: %3")
                         .arg(path(), Log::requestValue(userName), Log::databaseText(session.lastError().databaseText())));
            return classError(QStringLiteral(" ERROR: Error getting agents"));
        }
        if (!session.next() || session.value(1).toString() != QLatin1String("logout"))
            continue;
        if (!moveMaximumControlsToRecycledCampaign(userName))
            return classError(QStringLiteral(" ERROR: Internal Error"));
    }
    return okResponse();
}

bool RecycleCalls::moveMaximumControlsToRecycledCampaign(const QString& userName)
{
    const QSqlDatabase db = currentDatabase();
    DbQuery calls(db);
    calls.prepare(QStringLiteral(
        "SELECT S.campaignid, P.contactid, S.sequenceid, S.phoneid, S.recsequence FROM "
        "merovantis_predictivedialer_phonestatus S, merovantis_predictivedialer_phonenumbers P WHERE P.phoneid = "
        "S.phoneid AND S.assignedto = :username AND\t\tS.callbackdate IS NOT NULL AND status = 'assigned' AND "
        "maximumcontrol = 1"));
    calls.bindValue(QStringLiteral(":username"), userName);
    if (!calls.run()) {
        logRaw(translate(" ERROR: Unable to get calls to copy in Recycled queue"));
        return false;
    }
    QList<CallBack> callBacks;
    while (calls.next()) {
        callBacks.append({calls.value(0).toInt(), calls.value(1).toInt(), calls.value(2).toInt(),
                          calls.value(3).toInt(), calls.value(4).toInt()});
    }
    calls.finish();

    for (const CallBack& callBack : std::as_const(callBacks)) {
        DbQuery sale(db);
        sale.prepare(QStringLiteral("SELECT id FROM mv_contacts_contracting WHERE contactid=:contactid;"));
        sale.bindValue(QStringLiteral(":contactid"), callBack.contactId);
        if (!sale.run()) {
            logRaw(translate("ERROR: Error selecting if exist any sale for this contactId '%1'")
                       .arg(callBack.contactId));
            return false;
        }
        if (sale.next())
            continue;

        DbQuery campaign(db);
        campaign.prepare(QStringLiteral("SELECT recycled, recycledcampaignid FROM "
                                        "merovantis_predictivedialer_campaigns WHERE campaignid=:campaignid;"));
        campaign.bindValue(QStringLiteral(":campaignid"), callBack.campaignId);
        if (!campaign.run()) {
            logRaw(translate("ERROR: Error updating phonenumbers with a recycled campaign"));
            return false;
        }
        int target = 0;
        if (campaign.next())
            target = campaign.value(0).toBool() ? callBack.campaignId : campaign.value(1).toInt();
        if (target < 1) {
            logClass(translate("Contact %1 not recycled: campaign %2 has no recycled campaign")
                         .arg(callBack.contactId)
                         .arg(callBack.campaignId));
            continue;
        }
        // A failed move is logged by the move and rolled back; the next
        // call-back follows.
        if (updateCampaignId(callBack, target, userName))
            writeHistoryLine(callBack, target);
    }
    return true;
}

bool RecycleCalls::updateCampaignId(const CallBack& callBack, int target, const QString& userName)
{
    const QSqlDatabase db = currentDatabase();
    const auto failed = [this]() {
        logRaw(translate("ERROR: Error updating phonenumbers with a recycled campaign"));
        return false;
    };
    DbTransaction transaction(db, QStringLiteral("recycle call-back"));
    if (!transaction.isActive())
        return failed();

    DbQuery contact(db);
    contact.prepare(QStringLiteral("UPDATE mv_contacts SET campaignid=:rcampaignid WHERE id=:contactid;"));
    contact.bindValue(QStringLiteral(":rcampaignid"), target);
    contact.bindValue(QStringLiteral(":contactid"), callBack.contactId);
    if (!contact.run())
        return failed();

    DbQuery numbers(db);
    numbers.prepare(QStringLiteral(
        "UPDATE merovantis_predictivedialer_phonenumbers SET campaignid=:rcampaignid WHERE contactid=:contactid;"));
    numbers.bindValue(QStringLiteral(":rcampaignid"), target);
    numbers.bindValue(QStringLiteral(":contactid"), callBack.contactId);
    if (!numbers.run())
        return failed();

    DbQuery phoneIds(db);
    phoneIds.prepare(
        QStringLiteral("SELECT phoneid FROM merovantis_predictivedialer_phonenumbers WHERE contactid=:contactid;"));
    phoneIds.bindValue(QStringLiteral(":contactid"), callBack.contactId);
    if (!phoneIds.run())
        return failed();
    QList<int> phones;
    while (phoneIds.next())
        phones << phoneIds.value(0).toInt();
    for (const int phoneId : std::as_const(phones)) {
        DbQuery latest(db);
        latest.prepare(QStringLiteral(
            "UPDATE merovantis_predictivedialer_phonestatus SET campaignid=:rcampaignid WHERE phoneid=:phoneid AND "
            "sequenceid = (SELECT MAX(sequenceid) FROM merovantis_predictivedialer_phonestatus WHERE phoneid = "
            ":phoneid2);"));
        latest.bindValue(QStringLiteral(":rcampaignid"), target);
        latest.bindValue(QStringLiteral(":phoneid"), phoneId);
        latest.bindValue(QStringLiteral(":phoneid2"), phoneId);
        if (!latest.run())
            return failed();
    }

    // Only a call-back still held by the agent is released: the dialer may
    // have taken the row since it was read.
    DbQuery release(db);
    release.prepare(QStringLiteral(
        "UPDATE merovantis_predictivedialer_phonestatus SET status = 'unassigned', assignedto = NULL, "
        "callbackdate = NULL, recsequence = :recsequence WHERE phoneid=:phoneid AND sequenceid=:sequenceid AND "
        "status = 'assigned' AND assignedto = :username;"));
    release.bindValue(QStringLiteral(":recsequence"), callBack.recsequence + 1);
    release.bindValue(QStringLiteral(":phoneid"), callBack.phoneId);
    release.bindValue(QStringLiteral(":sequenceid"), callBack.sequenceId);
    release.bindValue(QStringLiteral(":username"), userName);
    if (!release.run() || release.numRowsAffected() != 1)
        return failed();
    if (!transaction.commit())
        return failed();
    return true;
}

void RecycleCalls::writeHistoryLine(const CallBack& callBack, int target)
{
    const QSqlDatabase db = currentDatabase();
    int leadId = -1;
    QString leadType(QLatin1String(""));
    QString leadSource(QLatin1String(""));
    DbQuery lead(db);
    lead.prepare(QStringLiteral("SELECT l.id, l.type, l.source FROM merovantis_lead_data l, mv_contacts c WHERE "
                                "l.id = c.leadid AND c.id = :contactId"));
    lead.bindValue(QStringLiteral(":contactId"), callBack.contactId);
    if (!lead.run()) {
        logRaw(translate(" ERROR: Couldn't insert log: %1").arg(Log::databaseText(lead.lastError().databaseText())));
    } else if (lead.next()) {
        leadId = lead.value(0).toInt();
        leadType = lead.value(1).toString();
        leadSource = lead.value(2).toString();
    }

    DbQuery history(db);
    history.prepare(QStringLiteral("INSERT INTO merovantis_lead_log (leadid, leadtype, leadsource, contactid, "
                                   "recycled, action, date) VALUES (:leadId, :leadType, :leadSource, :contactid, "
                                   "TRUE, :action, now())"));
    history.bindValue(QStringLiteral(":leadId"), leadId);
    history.bindValue(QStringLiteral(":leadType"), leadType);
    history.bindValue(QStringLiteral(":leadSource"), leadSource);
    history.bindValue(QStringLiteral(":contactid"), callBack.contactId);
    history.bindValue(QStringLiteral(":action"), translate("Lead recycled from campaign ")
                                                     + QString::number(callBack.campaignId)
                                                     + translate(" to campaign ") + QString::number(target));
    if (!history.run())
        logRaw(translate(" ERROR: Couldn't insert log: %1").arg(Log::databaseText(history.lastError().databaseText())));

    logClass(translate("Contact %1 phones moved from campaing %2 to campaign %3")
                 .arg(callBack.contactId)
                 .arg(callBack.campaignId)
                 .arg(target));
}
