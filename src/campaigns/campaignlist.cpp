#include "campaignlist.h"

#include "base/appconstants.h"
#include "campaigns/campaignsdbaction.h"
#include "db/dbthread.h"
#include "log/log.h"

#include <QFile>
#include <QReadLocker>
#include <QWriteLocker>

std::atomic<CampaignList*> CampaignList::m_instance{nullptr};

CampaignList::CampaignList(DbThread* databaseThread, QObject* parent)
    : QObject(parent)
    , m_databaseThread(databaseThread)
{
    connect(databaseThread, &DbThread::connected, this, &CampaignList::databaseConnected);
    connect(databaseThread, &DbThread::error, this, &CampaignList::databaseFailed);
    connect(databaseThread, &DbThread::disconnected, this, &CampaignList::clear);
    connect(&readCampaignsTimer, &QTimer::timeout, this, &CampaignList::readCampaigns);
    connect(&dumpStatusTimer, &QTimer::timeout, this, &CampaignList::dumpStatus);
    readCampaignsTimer.start(defaultReloadIntervalMSecs);
    dumpStatusTimer.start(defaultDumpIntervalMSecs);
}

CampaignList::~CampaignList()
{
    CampaignList* self = this;
    m_instance.compare_exchange_strong(self, nullptr);
}

CampaignList* CampaignList::instance()
{
    return m_instance.load();
}

void CampaignList::setInstance(CampaignList* list)
{
    m_instance.store(list);
}

Campaign CampaignList::campaign(int campaignId) const
{
    {
        // The invalid campaign allocates its statistics: built outside the
        // lock, which is held only to share the stored one.
        QReadLocker locker(&listLock);
        const auto found = campaignsById.constFind(campaignId);
        if (found != campaignsById.cend())
            return *found;
    }
    return Campaign(-1);
}

QMap<int, Campaign> CampaignList::campaigns() const
{
    QReadLocker locker(&listLock);
    return campaignsById;
}

QStringList CampaignList::campaignAgents(int campaignId) const
{
    QReadLocker locker(&listLock);
    const auto found = campaignsById.constFind(campaignId);
    return found == campaignsById.cend() ? QStringList() : found->assignedAgents();
}

CampaignPhoneQueue CampaignList::campaignPhoneQueue(int campaignId) const
{
    QReadLocker locker(&listLock);
    return campaignPhoneQueues.value(campaignId);
}

QString CampaignList::campaignPhoneListText(int campaignId) const
{
    QReadLocker locker(&listLock);
    const auto found = campaignPhoneQueues.constFind(campaignId);
    return found == campaignPhoneQueues.cend() ? QString() : found->phoneListText();
}

bool CampaignList::campaignHasPendingPhones(int campaignId) const
{
    QReadLocker locker(&listLock);
    const auto found = campaignPhoneQueues.constFind(campaignId);
    return found != campaignPhoneQueues.cend() && !found->isEmpty();
}

int CampaignList::phonesLeftOfRunningOutList(int campaignId) const
{
    QReadLocker locker(&listLock);
    const auto found = campaignPhoneQueues.constFind(campaignId);
    return found != campaignPhoneQueues.cend() && found->isListRunningOut() ? found->size() : -1;
}

int CampaignList::getCampaignId(const QString& queue) const
{
    return campaignIdOnQueue(queue).value_or(-1);
}

std::optional<int> CampaignList::campaignIdOnQueue(const QString& queue) const
{
    QReadLocker locker(&listLock);
    const auto found = campaignsByQueue.constFind(queue);
    if (found == campaignsByQueue.cend())
        return std::nullopt;
    return found->firstId;
}

CampaignList::NumberMatch CampaignList::numberMatch(const QString& number, const QString& strippedNumber,
                                                    const QString& queueName) const
{
    NumberMatch match;
    QReadLocker locker(&listLock);
    const auto meet = [this, &match](const QString& text) {
        const auto found = campaignsByNumber.constFind(text);
        if (found == campaignsByNumber.cend())
            return;
        for (const NumberEntry& entry : *found) {
            if (match.matches == 0 || entry.campaignId > match.campaignId) {
                match.campaignId = entry.campaignId;
                match.overflow = entry.overflow;
            } else if (entry.campaignId == match.campaignId) {
                match.overflow = match.overflow || entry.overflow;
            }
            ++match.matches;
        }
    };
    // A campaign's number equals one of the two at most: each is met once.
    meet(number);
    if (strippedNumber != number)
        meet(strippedNumber);
    if (match.matches > 0)
        match.queue = campaignsById.constFind(match.campaignId)->queue();
    if (!queueName.isEmpty()) {
        const auto found = campaignsByQueue.constFind(queueName);
        if (found != campaignsByQueue.cend()) {
            match.queueCampaignId = found->lastId;
            match.queueCampaignQueue = campaignsById.constFind(found->lastId)->queue();
        }
    }
    return match;
}

QSet<QString> CampaignList::allAssignedAgents() const
{
    QReadLocker locker(&listLock);
    return assignedAgents;
}

QMultiMap<int, Campaign> CampaignList::activeCampaignsByPriority(Campaign::DialingModes modes) const
{
    QReadLocker locker(&listLock);
    QMultiMap<int, Campaign> active;
    // A value inserted under a priority goes before those already there:
    // walking the ids downwards leaves each priority in ascending id.
    for (auto it = campaignsById.cend(); it != campaignsById.cbegin();) {
        const Campaign& campaign = *--it;
        if (campaign.isEnabled() && modes.testAnyFlag(campaign.dialingMode()) && campaign.isActiveNow())
            active.insert(campaign.priority(), campaign);
    }
    return active;
}

CampaignPhone CampaignList::nextPhoneToCall(int campaignId)
{
    QWriteLocker locker(&listLock);
    const auto found = campaignPhoneQueues.find(campaignId);
    if (found == campaignPhoneQueues.end())
        return CampaignPhone();
    return found->dequeue();
}

void CampaignList::updateStatsWithPhone(int campaignId, const CampaignPhone& phone)
{
    QWriteLocker locker(&listLock);
    const auto found = campaignsById.find(campaignId);
    if (found != campaignsById.end())
        found->updateStatsWithPhone(phone);
}

void CampaignList::setCampaignAssignedAgents(int campaignId, const QStringList& agents)
{
    QWriteLocker locker(&listLock);
    const auto found = campaignsById.find(campaignId);
    if (found == campaignsById.end())
        return;
    found->setAssignedAgents(agents);
    rebuildAssignedAgentsLocked();
}

void CampaignList::invalidateCampaignPhoneQueue(int campaignId)
{
    QWriteLocker locker(&listLock);
    const auto found = campaignPhoneQueues.find(campaignId);
    if (found != campaignPhoneQueues.end())
        found->invalidate();
}

void CampaignList::setReloadInterval(int msecs)
{
    readCampaignsTimer.start(msecs);
}

int CampaignList::reloadInterval() const
{
    return readCampaignsTimer.interval();
}

void CampaignList::setDumpInterval(int msecs)
{
    dumpStatusTimer.start(msecs);
}

int CampaignList::dumpInterval() const
{
    return dumpStatusTimer.interval();
}

void CampaignList::readCampaigns()
{
    if (m_databaseThread->isConnected()) {
        CampaignsDbAction::trigger();
    } else if (m_databaseFailed) {
        // The database is away: the read waits for its return, an expected
        // state the outage's own lines tell, not an error.
        Log::append(tr("Kestrovane can't read the campaigns because isn't connected to database server."),
                    Log::MainLog);
    }
    // Otherwise the daemon is reconnecting: a tick of the reload timer, or a
    // connected() of a run that has already ended, falls between two runs
    // of the database thread, and the next one reads the campaigns.
}

void CampaignList::databaseConnected()
{
    m_databaseFailed = false;
    readCampaigns();
}

void CampaignList::databaseFailed()
{
    m_databaseFailed = true;
}

void CampaignList::clear()
{
    QWriteLocker locker(&listLock);
    for (auto it = campaignsById.cbegin(); it != campaignsById.cend(); ++it)
        clearedCampaigns.insert(it.key(), *it);
    campaignsById.clear();
    campaignPhoneQueues.clear();
    assignedAgents.clear();
    rebuildCampaignIndexLocked();
}

void CampaignList::dumpStatus()
{
    QReadLocker locker(&listLock);
    QStringList lines;
    for (const Campaign& campaign : std::as_const(campaignsById)) {
        lines << tr("Campaign %1. Assignation ratio: %2%")
                     .arg(campaign.campaignId())
                     .arg(campaign.assignationRatio() * 100, 0, 'f', 2);
        const QStringList agents = campaign.assignedAgents();
        for (const QString& agent : agents)
            campaign.dumpAgentStatistics(agent);
    }
    QFile file(AppConstants::logPath() + QStringLiteral("assignation-stats.log"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(lines.join(QLatin1Char('\n')).toLocal8Bit());
}

void CampaignList::rebuildAssignedAgentsLocked()
{
    assignedAgents.clear();
    for (const Campaign& campaign : std::as_const(campaignsById)) {
        if (!campaign.isEnabled() || !campaign.isActiveNow())
            continue;
        const QStringList agents = campaign.assignedAgents();
        for (const QString& agent : agents)
            assignedAgents.insert(agent);
    }
}

void CampaignList::rebuildCampaignIndexLocked()
{
    campaignsByNumber.clear();
    campaignsByQueue.clear();
    for (auto it = campaignsById.cbegin(); it != campaignsById.cend(); ++it) {
        const QString night = it->nightNumber();
        if (!night.isEmpty())
            campaignsByNumber[night].append(NumberEntry{it.key(), false});
        const QString overflow = it->overFlowNumber();
        if (!overflow.isEmpty())
            campaignsByNumber[overflow].append(NumberEntry{it.key(), true});
        const auto queue = campaignsByQueue.find(it->queue());
        if (queue == campaignsByQueue.end())
            campaignsByQueue.insert(it->queue(), QueueEntry{it.key(), it.key()});
        else
            queue->lastId = it.key();
    }
}
