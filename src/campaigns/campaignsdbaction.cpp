#include "campaignsdbaction.h"

#include "base/appconstants.h"
#include "base/clock.h"
#include "campaigns/availablecampaignphonesdbaction.h"
#include "campaigns/campaignlist.h"
#include "db/dbquery.h"
#include "db/dbthread.h"
#include "log/log.h"

#include <QReadLocker>
#include <QScopeGuard>
#include <QSet>
#include <QSqlRecord>
#include <QWriteLocker>

namespace {

// Columns of the campaign query, in its order.
enum CampaignColumn {
    ColumnCampaignId, ColumnPriority, ColumnPeriodBegin, ColumnPeriodEnd, ColumnEnabled, ColumnMaxIdleSeconds,
    ColumnContext, ColumnTimeout, ColumnCallerId, ColumnAutoAttendantFile, ColumnAutoAttendantContext,
    ColumnAgentPickupTimeout, ColumnMaxAutoAttendRate, ColumnDialingMode, ColumnQueue, ColumnQueueSize,
    ColumnMaximumControl, ColumnMaxSimultaneousCalls, ColumnWorkFlow, ColumnMaxLaunchSecond, ColumnContactBased,
    ColumnMaximumWhenContacted, ColumnOverFlowNumber, ColumnNightCallNumber, ColumnGlobalMaximum,
    ColumnLeadCampaign, ColumnMaximumType, ColumnAutoPingPeriod, ColumnMaxAgentCallBack, ColumnCampaignCallBack,
    CampaignColumnCount
};

// Every loaded campaign counts its agents idle 4 seconds after a call,
// whatever its row says.
const int loadedMaxIdleSeconds = 4;
const double defaultMaxAutoAttendRate = 0.13;

const Campaign::DialingModes dialingModes = Campaign::DialingModes(Campaign::Predictive) | Campaign::Auto
                                            | Campaign::AutoPing;

bool isDialing(const Campaign& campaign)
{
    return dialingModes.testAnyFlag(campaign.dialingMode());
}

} // namespace

void CampaignsDbAction::trigger()
{
    if (DbThread* database = DbThread::instance())
        database->postAction(new CampaignsDbAction);
}

void CampaignsDbAction::execute()
{
    assertInDatabaseThread();
    if (!CampaignList::instance())
        return;
    if (!ensureConnected()) {
        Log::append(QStringLiteral("%1: can't ensure that we are connected before execute action")
                        .arg(QLatin1String("CampaignsDbAction")),
                    Log::MainLog);
        return;
    }
    DbQuery query(database());
    const bool listed = query.run(QStringLiteral(
        "SELECT campaignid, priority, periodbegin, periodend, enabled, maxidleseconds, context, timeout, callerid, "
        "autoattendantfile, autoattendantcontext, agentpickuptimeout, maxautoattendrate, dialingmode, queue, "
        "queuesize, maximumcontrol, maxsimultaneouscalls, workflow, maxlaunchsecond, contactbased, "
        "maximumwhencontacted, overflownumber, nightcallnumber, globalmaximum, leadcampaign, maximumtype, "
        "autopingperiod, maxagentcallback, campaigncallback FROM merovantis_predictivedialer_campaigns "
        "WHERE enabled = true;"));
    if (!listed) {
        Log::append(tr("CRITICAL: Unable to retrieve the list of campaigns from the database!!! %1")
                        .arg(query.lastError().text()),
                    Log::MainLog);
        return;
    }
    QList<CampaignRow> rows;
    while (query.next()) {
        CampaignRow row;
        for (int column = 0; column < CampaignColumnCount; ++column)
            row.columns << query.value(column);
        rows << row;
    }
    query.finish();
    Log::append(tr("Start to reload Campaign list"), Log::MainLog);

    // The queries of every row run before the list is locked; a failing
    // count ends the walk at its row.
    bool complete = true;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!queryRow(&rows[i])) {
            rows.resize(i + 1);
            complete = false;
            break;
        }
    }
    int campaignCount = 0;
    if (!applyRows(rows, complete, &campaignCount) || campaignCount == 0)
        return;

    retrieveCampaignMaximums();
    retrieveCampaignTimetables();
    retrieveProgramedNotices();
    AssignedAgentsDbAction agents;
    agents.execute();
    postRefills();
}

bool CampaignsDbAction::queryRow(CampaignRow* row)
{
    const int campaignId = row->columns.at(ColumnCampaignId).toInt();
    Campaign mode;
    mode.setDialingMode(row->columns.at(ColumnDialingMode).toString());
    if (mode.dialingMode() == Campaign::Predictive) {
        row->autoAttendedRate = autoAttendedRate(campaignId);
        row->autoAttendedAverage = autoAttendedAverage(campaignId);
    }
    if (isDialing(mode)) {
        DbQuery count(database());
        count.prepare(QStringLiteral(
            "SELECT count(*) FROM merovantis_predictivedialer_phonestatus S WHERE S.campaignid=:campaignid "
            "AND S.sequenceid=( SELECT MAX(S2.sequenceid) FROM merovantis_predictivedialer_phonestatus S2 "
            "WHERE S2.phoneid=S.phoneid) AND ((S.status='unassigned' AND S.firstincontact = 1) "
            "OR (S.status='assigned' AND S.assignedto IS NOT NULL AND S.launchdate IS NULL)) "
            "AND (S.callbackdate <= :now OR S.callbackdate IS NULL)"));
        count.bindValue(QStringLiteral(":campaignid"), campaignId);
        count.bindValue(QStringLiteral(":now"), Clock::currentDateTime());
        if (!count.run()) {
            Log::append(tr("CRITICAL: Couldn't get the count of telephone numbers for the campaign %1. "
                           "Query failed: %2")
                            .arg(campaignId)
                            .arg(count.lastError().text()),
                        Log::MainLog);
            return false;
        }
        row->countKnown = true;
        row->availablePhones = count.next() ? count.value(0).toInt() : 0;
    }
    if (row->columns.at(ColumnMaximumControl).toBool()) {
        row->workFlowAgentKnown = true;
        row->workFlowAgent = retrieveCampaignAgentArgumentary(campaignId, row->columns.at(ColumnWorkFlow).toInt());
    }
    return true;
}

bool CampaignsDbAction::applyRows(const QList<CampaignRow>& rows, bool complete, int* campaignCount)
{
    CampaignList* list = CampaignList::instance();
    QWriteLocker locker(&list->listLock);
    // On every way out, the partial application included, under the lock.
    const auto reindex = qScopeGuard([list] { list->rebuildCampaignIndexLocked(); });
    QSet<int> stale;
    for (auto it = list->campaignsById.cbegin(); it != list->campaignsById.cend(); ++it)
        stale.insert(it.key());
    for (const CampaignRow& row : rows) {
        const int campaignId = row.columns.at(ColumnCampaignId).toInt();
        stale.remove(campaignId);
        auto stored = list->campaignsById.find(campaignId);
        if (stored == list->campaignsById.end()) {
            stored = list->campaignsById.insert(campaignId, Campaign(-1));
            // Back after the list was emptied: what was learnt of it goes on.
            const auto cleared = list->clearedCampaigns.constFind(campaignId);
            if (cleared != list->clearedCampaigns.constEnd())
                stored->takeStatisticsFrom(*cleared);
        }
        Campaign& campaign = *stored;
        campaign.setCampaignId(campaignId);

        // Leaving a dialing mode drops the phones fetched for it.
        const QString modeText = row.columns.at(ColumnDialingMode).toString();
        const Campaign::DialingMode previous = campaign.dialingMode();
        if ((previous == Campaign::Predictive && modeText != QLatin1String("predictive"))
            || (previous == Campaign::Auto && modeText != QLatin1String("auto"))
            || (previous == Campaign::AutoPing && modeText != QLatin1String("auto-ping")))
            list->campaignPhoneQueues.remove(campaignId);
        applyColumns(campaign, row);
        if (!complete && &row == &rows.constLast())
            return false;
        if (row.countKnown)
            campaign.setAvailablePhones(row.availablePhones);
        if (row.workFlowAgentKnown)
            campaign.setWorkFlowAgent(row.workFlowAgent);
    }
    for (const int campaignId : std::as_const(stale)) {
        list->campaignsById.remove(campaignId);
        list->campaignPhoneQueues.remove(campaignId);
    }
    // Whatever was not read again is gone from the database.
    list->clearedCampaigns.clear();
    *campaignCount = int(list->campaignsById.size());
    if (*campaignCount == 1)
        Log::append(tr("1 campaign read from the database."), Log::MainLog);
    else
        Log::append(tr("%1 campaigns read from the database.").arg(*campaignCount), Log::MainLog);
    return true;
}

void CampaignsDbAction::applyColumns(Campaign& campaign, const CampaignRow& row)
{
    const QVariantList& c = row.columns;
    campaign.setPriority(c.at(ColumnPriority).toInt());
    campaign.setPeriodBegin(c.at(ColumnPeriodBegin).toDate());
    campaign.setPeriodEnd(c.at(ColumnPeriodEnd).toDate());
    campaign.setEnabled(c.at(ColumnEnabled).toBool());
    campaign.setMaxIdleSeconds(loadedMaxIdleSeconds);
    campaign.setContext(c.at(ColumnContext).toString());
    campaign.setTimeout(c.at(ColumnTimeout).toInt());
    campaign.setCallerId(c.at(ColumnCallerId).toString());
    campaign.setAutoAttendantFile(c.at(ColumnAutoAttendantFile).toString());
    campaign.setAutoAttendantContext(c.at(ColumnAutoAttendantContext).toString());
    campaign.setAgentPickupTimeout(c.at(ColumnAgentPickupTimeout).toInt());
    campaign.setDialingMode(c.at(ColumnDialingMode).toString());
    if (campaign.dialingMode() == Campaign::Predictive) {
        const QVariant limit = c.at(ColumnMaxAutoAttendRate);
        if (limit.isNull())
            campaign.setMaxAutoAttendRate(defaultMaxAutoAttendRate);
        else if (row.autoAttendedRate > limit.toDouble())
            campaign.setMaxAutoAttendRate(0);
        else
            campaign.setMaxAutoAttendRate(limit.toDouble());
        campaign.setAutoAttendedAverage(row.autoAttendedAverage);
        campaign.setAutoAttendedRate(row.autoAttendedRate);
    }
    campaign.setQueue(c.at(ColumnQueue).toString());
    const QVariant queueSize = c.at(ColumnQueueSize);
    campaign.setQueueSize(queueSize.isNull() ? Campaign().queueSize() : queueSize.toInt());
    campaign.setMaximumControlEnabled(c.at(ColumnMaximumControl).toBool());
    campaign.setMaxSimultaneousCalls(c.at(ColumnMaxSimultaneousCalls).toInt());
    campaign.setWorkFlow(c.at(ColumnWorkFlow).toInt());
    campaign.setMaxLaunchSecond(c.at(ColumnMaxLaunchSecond).toInt());
    campaign.setContactBased(c.at(ColumnContactBased).toInt());
    campaign.setMaximumWhenContacted(c.at(ColumnMaximumWhenContacted).toBool());
    campaign.setOverFlowNumber(c.at(ColumnOverFlowNumber).toString());
    campaign.setNightCallNumber(c.at(ColumnNightCallNumber).toString());
    campaign.setGlobalMaximum(c.at(ColumnGlobalMaximum).toBool());
    campaign.setLeadCampaign(c.at(ColumnLeadCampaign).toBool());
    campaign.setMaximumControl(Campaign::MaximumType(c.at(ColumnMaximumType).toInt()));
    campaign.setPingPeriod(c.at(ColumnAutoPingPeriod).toInt());
    campaign.setMaxAgentCallback(c.at(ColumnMaxAgentCallBack).toInt());
    campaign.setCampaignCallBack(c.at(ColumnCampaignCallBack).toInt());
}

void CampaignsDbAction::postRefills()
{
    CampaignList* list = CampaignList::instance();
    const QMap<int, Campaign> campaigns = list->campaigns();
    for (const Campaign& campaign : campaigns) {
        if (!isDialing(campaign))
            continue;
        const int campaignId = campaign.campaignId();
        {
            QWriteLocker locker(&list->listLock);
            CampaignPhoneQueue& buffer = list->campaignPhoneQueues[campaignId];
            if (!buffer.isEmpty() || buffer.isRetrievingMore())
                continue;
            buffer.setRetrievingMore(true);
        }
        AvailableCampaignPhonesDbAction::trigger(campaignId, list->campaign(campaignId).queueSize());
    }
}

double CampaignsDbAction::autoAttendedRate(int campaignId)
{
    // Today's window: from the process start, or from midnight when the
    // process started on an earlier day.
    const QDateTime started = AppConstants::startDateTime();
    const QDate today = Clock::currentDate();
    const QDateTime start = started.date() < today ? QDateTime(today, QTime(0, 0)) : started;
    return autoAttendedShare(QStringLiteral("SELECT status, count(*) FROM merovantis_predictivedialer_phonestatus "
                                            "WHERE campaignid=:campaignid AND (status='complete' OR "
                                            "status='inprocess' OR status='autoattended') AND launchdate >= "
                                            ":sqlStartDate GROUP BY status;"),
                             campaignId, start,
                             tr("CRITICAL: Couldn't get auto attended rate. Campaign: %1. Query failed: %2"));
}

double CampaignsDbAction::autoAttendedAverage(int campaignId)
{
    return autoAttendedShare(QStringLiteral("SELECT status, count(*) FROM merovantis_predictivedialer_phonestatus "
                                            "WHERE campaignid=:campaignid AND (status='complete' OR "
                                            "status='inprocess' OR status='autoattended') GROUP BY status;"),
                             campaignId, QDateTime(),
                             tr("CRITICAL: Couldn't get auto attended average. Campaign: %1. Query failed: %2"));
}

double CampaignsDbAction::autoAttendedShare(const QString& statement, int campaignId, const QDateTime& start,
                                            const QString& failure)
{
    DbQuery query(database());
    query.prepare(statement);
    query.bindValue(QStringLiteral(":campaignid"), campaignId);
    if (start.isValid())
        query.bindValue(QStringLiteral(":sqlStartDate"), start);
    if (!query.run()) {
        Log::append(failure.arg(campaignId).arg(query.lastError().text()), Log::MainLog);
        return 0;
    }
    qint64 attended = 0;
    qint64 automatic = 0;
    while (query.next()) {
        const QString status = query.value(0).toString();
        if (status == QLatin1String("complete") || status == QLatin1String("inprocess"))
            attended += query.value(1).toLongLong();
        else
            automatic += query.value(1).toLongLong();
    }
    const qint64 total = attended + automatic;
    return total == 0 ? 0 : double(automatic) / double(total);
}

bool CampaignsDbAction::retrieveCampaignAgentArgumentary(int campaignId, int workflow)
{
    if (workflow == 0 || !ensureConnected())
        return false;
    DbQuery query(database());
    query.prepare(QStringLiteral("SELECT agent FROM merovantis_predictivedialer_argumentarios where id=:workflow"));
    query.bindValue(QStringLiteral(":workflow"), workflow);
    if (!query.run()) {
        Log::append(tr("Unable to select the agent from argumentarios workflow:%1. CampaignId:%2.")
                        .arg(workflow)
                        .arg(campaignId),
                    Log::MainLog);
        return false;
    }
    if (!query.next())
        return false;
    const QString agent = query.value(0).toString();
    return agent == QLatin1String("user") || agent == QLatin1String("both");
}

void CampaignsDbAction::retrieveCampaignMaximumsDelayTimes()
{
    DbQuery query(database());
    if (!query.run(QStringLiteral(
            "SELECT campaignid, callresult, time, contacted FROM mv_maximum_delay_times ORDER BY campaignid"))) {
        Log::append(tr("Unable to retrieve the campaign delay times. %1").arg(query.lastError().text()),
                    Log::MainLog);
        return;
    }
    // Seconds by call result, per campaign: never reached, then reached.
    QMap<int, std::pair<QHash<QString, int>, QHash<QString, int>>> delays;
    while (query.next()) {
        auto& tables = delays[query.value(0).toInt()];
        QHash<QString, int>& table = query.value(3).toBool() ? tables.second : tables.first;
        table.insert(query.value(1).toString(), query.value(2).toInt() * 60);
    }
    if (delays.isEmpty())
        return;
    CampaignList* list = CampaignList::instance();
    QWriteLocker locker(&list->listLock);
    for (auto it = delays.cbegin(); it != delays.cend(); ++it) {
        const auto campaign = list->campaignsById.find(it.key());
        if (campaign == list->campaignsById.end())
            continue;
        campaign->setMaximumDelays(it->first);
        campaign->setMaximumDelaysContacted(it->second);
    }
}

void CampaignsDbAction::retrieveCampaignMaximums()
{
    if (!ensureConnected())
        return;
    retrieveCampaignMaximumsDelayTimes();

    DbQuery query(database());
    if (!query.run(QStringLiteral("SELECT * FROM merovantis_campaign_maximums ORDER BY campaignid;"))) {
        Log::append(QStringLiteral("CampaignList: Unable to retrieve the campaign maximums"), Log::MainLog);
        return;
    }
    QList<std::pair<int, QHash<QString, int>>> maximums;
    const QSqlRecord record = query.record();
    while (query.next()) {
        QHash<QString, int> values;
        for (int column = 1; column < record.count(); ++column)
            values.insert(record.fieldName(column), query.value(column).toInt());
        maximums.append({query.value(0).toInt(), values});
    }

    DbQuery slotRows(database());
    const bool slotsRead = slotRows.run(QStringLiteral(
        "SELECT C.campaignid, T.starthour, T.endhour FROM merovantis_time_slots T, merovantis_campaign_time_slots C "
        "WHERE T.id=C.timeslot ORDER BY T.starthour;"));

    CampaignList* list = CampaignList::instance();
    QWriteLocker locker(&list->listLock);
    for (const auto& [campaignId, values] : std::as_const(maximums)) {
        const auto campaign = list->campaignsById.find(campaignId);
        if (campaign != list->campaignsById.end())
            campaign->setMaximums(values);
    }
    if (!slotsRead)
        return;
    // The current slot is the one holding the time of this reload, or none.
    for (Campaign& campaign : list->campaignsById) {
        campaign.clearTimeSlots();
        campaign.setCurrentTimeSlot(QTime());
    }
    const QTime now = Clock::currentTime();
    while (slotRows.next()) {
        const auto campaign = list->campaignsById.find(slotRows.value(0).toInt());
        if (campaign == list->campaignsById.end())
            continue;
        const QTime start = slotRows.value(1).toTime();
        const QTime end = slotRows.value(2).toTime();
        campaign->setTimeSlot(start, end);
        // Rows come by start: of overlapping slots the latest start wins.
        if (now >= start && now < end)
            campaign->setCurrentTimeSlot(start);
    }
}

void CampaignsDbAction::retrieveCampaignTimetables()
{
    if (!ensureConnected()) {
        Log::append(QStringLiteral("%1: can't ensure that we are connected.\n We can't get the Campaign time table.")
                        .arg(QLatin1String("CampaignsDbAction")),
                    Log::MainLog);
        return;
    }
    DbQuery query(database());
    if (!query.run(QStringLiteral(
            "SELECT campaignid, timetableid, day, fromtime, totime FROM merovantis_predictivedialer_timetables_slots"))) {
        Log::append(tr("CRITICAL: Unable to retrieve the timetables of the campaigns from the database!!! %1")
                        .arg(query.lastError().text()),
                    Log::MainLog);
        return;
    }
    CampaignList* list = CampaignList::instance();
    QWriteLocker locker(&list->listLock);
    QMap<int, Timetable> timetables;
    for (auto it = list->campaignsById.cbegin(); it != list->campaignsById.cend(); ++it)
        timetables.insert(it.key(), Timetable());
    while (query.next()) {
        const auto timetable = timetables.find(query.value(0).toInt());
        if (timetable == timetables.end())
            continue;
        TimetableCondition condition;
        if (query.isNull(2))
            condition.clearDay();
        else
            condition.setDay(query.value(2).toInt());
        condition.setFromTime(query.value(3).toTime());
        condition.setToTime(query.value(4).toTime());
        timetable->addCondition(query.value(1).toInt(), condition);
    }
    for (auto it = timetables.cbegin(); it != timetables.cend(); ++it)
        list->campaignsById[it.key()].setTimetable(*it);
}

void CampaignsDbAction::retrieveProgramedNotices()
{
    if (!ensureConnected())
        return;
    DbQuery query(database());
    query.prepare(QStringLiteral("SELECT id, name, notificationtext, acusticnotice, trigger, period, campaignid, "
                                 "starttime FROM mv_programed_notices WHERE campaignid > 0 ORDER BY campaignid ;"));
    if (!query.run()) {
        Log::append(tr("Unable to get the programed notices for the campaigns. %1").arg(query.lastError().text()),
                    Log::MainLog);
        return;
    }
    CampaignList* list = CampaignList::instance();
    QWriteLocker locker(&list->listLock);
    for (Campaign& campaign : list->campaignsById)
        campaign.setProgramedNotices(QList<ProgramedNotice>());
    while (query.next()) {
        const auto campaign = list->campaignsById.find(query.value(6).toInt());
        if (campaign == list->campaignsById.end())
            continue;
        ProgramedNotice notice;
        notice.setId(query.value(0).toInt());
        notice.setName(query.value(1).toString());
        notice.setNotificationText(query.value(2).toString());
        notice.setAcusticNotice(query.value(3).toBool());
        notice.setStartTimerTrigger(Calls::CallStatus(query.value(4).toInt()));
        notice.setPeriodSeconds(query.value(5).toInt());
        notice.setStartTime(query.value(7).toInt());
        campaign->addProgramedNotice(notice);
    }
}

void AssignedAgentsDbAction::trigger()
{
    if (DbThread* database = DbThread::instance())
        database->postAction(new AssignedAgentsDbAction);
}

void AssignedAgentsDbAction::execute()
{
    assertInDatabaseThread();
    CampaignList* list = CampaignList::instance();
    if (!list || !ensureConnected())
        return;
    DbQuery query(database());
    if (!query.run(QStringLiteral(
            "SELECT campaignid, username FROM merovantis_predictivedialer_members ORDER BY campaignid;")))
        return;
    QMap<int, QStringList> members;
    while (query.next())
        members[query.value(0).toInt()] << query.value(1).toString();
    const QList<int> known = list->campaigns().keys();
    for (auto it = members.cbegin(); it != members.cend(); ++it)
        list->setCampaignAssignedAgents(it.key(), *it);
    for (const int campaignId : known) {
        if (!members.contains(campaignId))
            list->setCampaignAssignedAgents(campaignId, QStringList());
    }
}
