#include "campaign.h"

#include "base/appconstants.h"
#include "base/clock.h"
#include "campaigns/campaignlist.h"
#include "log/log.h"
#include "model/campaignphone.h"

#include <QSharedData>

#include <algorithm>

class CampaignData : public QSharedData
{
public:
    int agentPickupTimeout = 5;
    QHash<QString, CumuledProbabilityTable> agentStats;
    QStringList assignedAgents;
    bool assignedAgentsRead = false;
    RatioCalculator assignationRatioCalculator;
    double autoAttendedAverage = 0;
    QString autoAttendantFile;
    QString autoAttendantContext;
    double autoAttendedRate = 0;
    QString callerId;
    int campaignId = -1;
    int campaignCallBack = 0;
    QString context;
    Campaign::DialingMode dialingMode = Campaign::Predictive;
    bool enabled = false;
    bool globalMaximum = false;
    int maxAgentCallBack = 0;
    double maxAutoAttendRate = 0.13;
    int maxIdleSeconds = 2;
    QDate periodBegin;
    QDate periodEnd;
    int priority = 0;
    QString queue;
    CumuledProbabilityTable launchStats;
    Timetable timetable;
    int timeout = 30;
    int availablePhones = 0;
    int queueSize = 64;
    QHash<QString, int> maximums;
    QHash<QString, int> maximumDelays;
    QHash<QString, int> maximumDelaysContacted;
    QMap<QTime, QTime> campaignTimeSlots;
    QTime currentTimeSlot;
    bool maximumControlEnabled = false;
    int maxSimultaneousCalls = 5;
    int maxLaunchSecond = 5;
    bool maximumWhenContacted = true;
    int workFlow = 0;
    int contactBased = 0;
    bool workFlowAgent = false;
    QString overFlowNumber;
    QString nightNumber;
    bool leadCampaign = false;
    Campaign::MaximumType maximumControl = Campaign::DefaultMaximumType;
    QList<ProgramedNotice> programedNotices;
    int pingPeriod = 0;
};

namespace {

// Dialing-mode texts in the order they are compared.
const std::pair<const char*, Campaign::DialingMode> dialingModeTexts[] = {
    {"predictive", Campaign::Predictive},
    {"auto", Campaign::Auto},
    {"auto-ping", Campaign::AutoPing},
    {"progressive-auto", Campaign::ProgressiveAuto},
    {"progressive-manual", Campaign::ProgressiveManual},
};

// Outcomes below this many give no forecast of attended calls.
const int minimumAttendedCases = 16;
// Each assigned agent's share of outcomes before the ratio counts.
const int casesPerAssignedAgent = 4;
const double lowestAssignationRatio = 0.05;

int delayFrom(const QHash<QString, int>& delays, const QString& result)
{
    const int own = delays.value(result, 0);
    return own > 0 ? own : delays.value(QStringLiteral("default"), 0);
}

} // namespace

Campaign::Campaign(int campaignId)
    : d(new CampaignData)
{
    d->campaignId = campaignId;
    d->launchStats.setLambda(0.85);
    d->launchStats.setXOffset(0.2);
    d->assignationRatioCalculator.setMaxCases(256);
}

Campaign::Campaign(const Campaign& other) = default;
Campaign& Campaign::operator=(const Campaign& other) = default;
Campaign::~Campaign() = default;

bool Campaign::isValid() const
{
    return d->campaignId > 0;
}

int Campaign::agentPickupTimeout() const
{
    return d->agentPickupTimeout;
}

void Campaign::setAgentPickupTimeout(int seconds)
{
    d->agentPickupTimeout = seconds;
}

QHash<QString, CumuledProbabilityTable> Campaign::agentStats() const
{
    return d->agentStats;
}

QStringList Campaign::assignedAgents() const
{
    return d->assignedAgents;
}

bool Campaign::hasAssignedAgentsRead() const
{
    return d->assignedAgentsRead;
}

void Campaign::setAssignedAgents(const QStringList& agents)
{
    d->assignedAgents = agents;
    d->assignedAgentsRead = true;
    const int maximumValues = AppConstants::settingsValue(QStringLiteral("General/MaxPhonesForStats"), 128).toInt();
    const int minimumValues = AppConstants::settingsValue(QStringLiteral("General/MinTablePhones"), 32).toInt();
    for (const QString& agent : agents) {
        CumuledProbabilityTable& table = d->agentStats[agent];
        table.setLambda(1.2);
        table.setMaximumValueCount(maximumValues);
        table.setMinimumValueCount(minimumValues);
    }
}

RatioCalculator Campaign::assignationRatioCalculator() const
{
    return d->assignationRatioCalculator;
}

double Campaign::autoAttendedAverage() const
{
    return d->autoAttendedAverage;
}

void Campaign::setAutoAttendedAverage(double average)
{
    d->autoAttendedAverage = average;
}

QString Campaign::autoAttendantFile() const
{
    return d->autoAttendantFile;
}

void Campaign::setAutoAttendantFile(const QString& file)
{
    d->autoAttendantFile = file;
}

QString Campaign::autoAttendantContext() const
{
    return d->autoAttendantContext;
}

void Campaign::setAutoAttendantContext(const QString& context)
{
    d->autoAttendantContext = context;
}

double Campaign::autoAttendedRate() const
{
    return d->autoAttendedRate;
}

void Campaign::setAutoAttendedRate(double rate)
{
    d->autoAttendedRate = rate;
}

QString Campaign::callerId() const
{
    return d->callerId;
}

void Campaign::setCallerId(const QString& callerId)
{
    d->callerId = callerId;
}

int Campaign::campaignId() const
{
    return d->campaignId;
}

void Campaign::setCampaignId(int campaignId)
{
    d->campaignId = campaignId;
}

int Campaign::campaignCallBack() const
{
    return d->campaignCallBack;
}

void Campaign::setCampaignCallBack(int campaignCallBack)
{
    d->campaignCallBack = campaignCallBack;
}

QString Campaign::context() const
{
    return d->context;
}

void Campaign::setContext(const QString& context)
{
    d->context = context;
}

Campaign::DialingMode Campaign::dialingMode() const
{
    return d->dialingMode;
}

void Campaign::setDialingMode(DialingMode mode)
{
    d->dialingMode = mode;
}

void Campaign::setDialingMode(const QString& text)
{
    for (const auto& [modeText, mode] : dialingModeTexts) {
        if (text == QLatin1String(modeText)) {
            d->dialingMode = mode;
            return;
        }
    }
    d->dialingMode = DialingMode(0);
}

bool Campaign::isEnabled() const
{
    return d->enabled;
}

void Campaign::setEnabled(bool enabled)
{
    d->enabled = enabled;
}

bool Campaign::globalMaximum() const
{
    return d->globalMaximum;
}

void Campaign::setGlobalMaximum(bool globalMaximum)
{
    d->globalMaximum = globalMaximum;
}

int Campaign::maxAgentCallBack() const
{
    return d->maxAgentCallBack;
}

void Campaign::setMaxAgentCallback(int maxAgentCallBack)
{
    d->maxAgentCallBack = maxAgentCallBack;
}

double Campaign::maxAutoAttendRate() const
{
    return d->maxAutoAttendRate;
}

void Campaign::setMaxAutoAttendRate(double rate)
{
    d->maxAutoAttendRate = rate < 0 ? 0 : (rate > 1 ? 1.0 : rate);
}

int Campaign::maxIdleSeconds() const
{
    return d->maxIdleSeconds;
}

void Campaign::setMaxIdleSeconds(int seconds)
{
    d->maxIdleSeconds = seconds;
}

QDate Campaign::periodBegin() const
{
    return d->periodBegin;
}

void Campaign::setPeriodBegin(const QDate& date)
{
    d->periodBegin = date;
}

QDate Campaign::periodEnd() const
{
    return d->periodEnd;
}

void Campaign::setPeriodEnd(const QDate& date)
{
    d->periodEnd = date;
}

int Campaign::priority() const
{
    return d->priority;
}

void Campaign::setPriority(int priority)
{
    d->priority = priority;
}

QString Campaign::queue() const
{
    return d->queue;
}

void Campaign::setQueue(const QString& queue)
{
    d->queue = queue;
}

CumuledProbabilityTable Campaign::launchStats() const
{
    return d->launchStats;
}

Timetable Campaign::timetable() const
{
    return d->timetable;
}

void Campaign::setTimetable(const Timetable& timetable)
{
    d->timetable = timetable;
}

int Campaign::timeout() const
{
    return d->timeout;
}

void Campaign::setTimeout(int seconds)
{
    d->timeout = seconds;
}

int Campaign::availablePhones() const
{
    return d->availablePhones;
}

void Campaign::setAvailablePhones(int count)
{
    d->availablePhones = count;
}

int Campaign::queueSize() const
{
    return d->queueSize;
}

void Campaign::setQueueSize(int size)
{
    d->queueSize = size;
}

QHash<QString, int> Campaign::maximums() const
{
    return d->maximums;
}

void Campaign::setMaximums(const QHash<QString, int>& maximums)
{
    d->maximums = maximums;
}

void Campaign::setMaximum(const QString& key, int value)
{
    d->maximums.insert(key, value);
}

int Campaign::maximum(const QString& key) const
{
    return d->maximums.value(key, 0);
}

QHash<QString, int> Campaign::maximumDelays() const
{
    return d->maximumDelays;
}

void Campaign::setMaximumDelays(const QHash<QString, int>& delays)
{
    d->maximumDelays = delays;
}

QHash<QString, int> Campaign::maximumDelaysContacted() const
{
    return d->maximumDelaysContacted;
}

void Campaign::setMaximumDelaysContacted(const QHash<QString, int>& delays)
{
    d->maximumDelaysContacted = delays;
}

int Campaign::maximumDelay(const QString& result) const
{
    return delayFrom(d->maximumDelays, result);
}

int Campaign::maximumDelayContacted(const QString& result) const
{
    return delayFrom(d->maximumDelaysContacted, result);
}

QMap<QTime, QTime> Campaign::campaignTimeSlots() const
{
    return d->campaignTimeSlots;
}

void Campaign::setTimeSlot(const QTime& start, const QTime& end)
{
    d->campaignTimeSlots.insert(start, end);
}

void Campaign::clearTimeSlots()
{
    d->campaignTimeSlots.clear();
}

QTime Campaign::currentTimeSlot() const
{
    return d->currentTimeSlot;
}

void Campaign::setCurrentTimeSlot(const QTime& start)
{
    d->currentTimeSlot = start;
}

bool Campaign::isMaximumControlEnabled() const
{
    return d->maximumControlEnabled;
}

void Campaign::setMaximumControlEnabled(bool enabled)
{
    d->maximumControlEnabled = enabled;
}

int Campaign::maxSimultaneousCalls() const
{
    return d->maxSimultaneousCalls;
}

void Campaign::setMaxSimultaneousCalls(int calls)
{
    d->maxSimultaneousCalls = calls;
}

int Campaign::maxLaunchSecond() const
{
    return d->maxLaunchSecond;
}

void Campaign::setMaxLaunchSecond(int launches)
{
    d->maxLaunchSecond = launches;
}

bool Campaign::maximumWhenContacted() const
{
    return d->maximumWhenContacted;
}

void Campaign::setMaximumWhenContacted(bool maximumWhenContacted)
{
    d->maximumWhenContacted = maximumWhenContacted;
}

int Campaign::workFlow() const
{
    return d->workFlow;
}

void Campaign::setWorkFlow(int workFlow)
{
    d->workFlow = workFlow;
}

int Campaign::contactBased() const
{
    return d->contactBased;
}

void Campaign::setContactBased(int contactBased)
{
    d->contactBased = contactBased;
}

bool Campaign::workFlowAgent() const
{
    return d->workFlowAgent;
}

void Campaign::setWorkFlowAgent(bool workFlowAgent)
{
    d->workFlowAgent = workFlowAgent;
}

QString Campaign::overFlowNumber() const
{
    return d->overFlowNumber;
}

void Campaign::setOverFlowNumber(const QString& number)
{
    d->overFlowNumber = number;
}

QString Campaign::nightNumber() const
{
    return d->nightNumber;
}

void Campaign::setNightCallNumber(const QString& number)
{
    d->nightNumber = number;
}

bool Campaign::isLeadCampaign() const
{
    return d->leadCampaign;
}

void Campaign::setLeadCampaign(bool leadCampaign)
{
    d->leadCampaign = leadCampaign;
}

Campaign::MaximumType Campaign::maximumControl() const
{
    return d->maximumControl;
}

void Campaign::setMaximumControl(MaximumType type)
{
    d->maximumControl = type;
}

QList<ProgramedNotice> Campaign::programedNotices() const
{
    return d->programedNotices;
}

void Campaign::setProgramedNotices(const QList<ProgramedNotice>& notices)
{
    d->programedNotices = notices;
}

void Campaign::addProgramedNotice(const ProgramedNotice& notice)
{
    d->programedNotices.append(notice);
}

int Campaign::pingPeriod() const
{
    return d->pingPeriod;
}

void Campaign::setPingPeriod(int seconds)
{
    d->pingPeriod = seconds;
}

bool Campaign::isActiveNow() const
{
    const QDateTime now = Clock::currentDateTime();
    const QDate today = now.date();
    if (d->periodBegin.isValid() && d->periodBegin > today)
        return false;
    if (d->periodEnd.isValid() && d->periodEnd < today)
        return false;
    return d->timetable.inTimetable(now);
}

bool Campaign::hasPendingPhones() const
{
    const CampaignList* list = CampaignList::instance();
    return list && list->campaignHasPendingPhones(d->campaignId);
}

double Campaign::averageLaunchTime() const
{
    return d->launchStats.average();
}

double Campaign::assignationRatio() const
{
    const RatioCalculator& ratio = d->assignationRatioCalculator;
    const qsizetype threshold = std::min<qsizetype>(ratio.maxCases(), casesPerAssignedAgent * d->assignedAgents.size());
    if (ratio.caseCount() < threshold)
        return 1.0;
    return std::max(ratio.successRatio(), lowestAssignationRatio);
}

double Campaign::probabilityCallAttendedAfterLaunch(double seconds) const
{
    if (d->assignationRatioCalculator.caseCount() < minimumAttendedCases)
        return 0;
    const int launchDelay = d->launchStats.findValueWithProbability(d->maxAutoAttendRate);
    return d->assignationRatioCalculator.successRatio() * d->launchStats.cumuledProbability(seconds + launchDelay);
}

double Campaign::probabilityOfAgentAvailable(const QString& agent, double seconds) const
{
    const auto table = d->agentStats.constFind(agent);
    if (table == d->agentStats.cend())
        return 0;
    return table->cumuledProbability(seconds - d->maxIdleSeconds);
}

double Campaign::probabilityAgentAvailableAfterLaunch(const QString& agent, double seconds) const
{
    if (d->maxAutoAttendRate <= 0)
        return 0;
    return probabilityOfAgentAvailable(agent,
                                       seconds + d->launchStats.findValueWithProbability(d->maxAutoAttendRate));
}

void Campaign::takeStatisticsFrom(const Campaign& other)
{
    d->agentStats = other.d->agentStats;
    d->launchStats = other.d->launchStats;
    d->assignationRatioCalculator = other.d->assignationRatioCalculator;
}

void Campaign::updateStatsWithPhone(const CampaignPhone& phone)
{
    const QString agent = phone.assignedAgent();
    const double talkSeconds = phone.talkSeconds();
    if (!agent.isEmpty() && talkSeconds != 0) {
        d->agentStats[agent].addValue(talkSeconds);
        d->launchStats.addValue(phone.launchSeconds());
    }
    QString outcome;
    switch (phone.status()) {
    case CampaignPhone::COMPLETE:
    case CampaignPhone::AUTOATTENDED:
        d->assignationRatioCalculator.addCase(true);
        outcome = QStringLiteral("true");
        break;
    case CampaignPhone::CONGESTION:
        outcome = QStringLiteral("ignored");
        break;
    default:
        d->assignationRatioCalculator.addCase(false);
        outcome = QStringLiteral("false");
        break;
    }
    const RatioCalculator& ratio = d->assignationRatioCalculator;
    Log::append(tr("Phone id '%1' statistics added. Sucess: %2. Assignation ratio: %3 (%4 cases)")
                    .arg(phone.phoneId())
                    .arg(outcome)
                    .arg(ratio.successRatio() * 100, 0, 'f', 2)
                    .arg(ratio.caseCount()),
                Log::MainLog);
}

void Campaign::dumpAgentStatistics(const QString& agent) const
{
    const auto table = d->agentStats.constFind(agent);
    if (table == d->agentStats.cend())
        return;
    table->writeTable(QStringLiteral("campaign-%1-%2").arg(d->campaignId).arg(tableFileAgentName(agent)));
}

QString Campaign::tableFileAgentName(const QString& agent)
{
    QString name = agent;
    for (QChar& character : name) {
        const bool kept = character.isLetter() || character.isDigit() || character == QLatin1Char('.')
                          || character == QLatin1Char('_') || character == QLatin1Char('-')
                          || character == QLatin1Char('@');
        if (!kept)
            character = QLatin1Char('_');
    }
    if (name.startsWith(QLatin1Char('.')))
        name[0] = QLatin1Char('_');
    return name;
}
