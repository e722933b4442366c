// One decision cycle of the predictive dialer at full load: 100 active
// predictive campaigns, 1,000 agents (each assigned to three campaigns, every
// other one available), 10,000 buffered phones and 480 attempts in flight,
// with the originations going to a recorder instead of Asterisk. The real
// dialer, agent model, user list, campaign list and live status store are
// used; nothing is written to a database. Each cycle ends with its status
// logs as in the daemon (verbose logging off): the dialer line and one line
// per campaign, handed to the real logger thread.
//
// Prints the median and the 99th percentile of the cycle's duration, and the
// limit they are held to: 1 % of the cycle interval the dialer runs with.
#include "ami/managerthread.h"
#include "base/appconstants.h"
#include "base/clock.h"
#include "campaigns/campaignlist.h"
#include "campaigns/campaignphonequeue.h"
#include "campaigns/timetable.h"
#include "campaigns/timetablecondition.h"
#include "dialer/agentstatus.h"
#include "dialer/predictivedialer.h"
#include "log/log.h"
#include "shell/metatypes.h"
#include "users/userlist.h"

#include "support/ami/recordingtelephony.h"
#include "support/ami/storefixture.h"
#include "support/db/databasethreads.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

constexpr int campaignCount = 100;
constexpr int agentCount = 1000;
constexpr int agentsPerCampaign = 30;
constexpr int phonesPerCampaign = 100;
constexpr int inFlight = 480;
constexpr int cycles = 300;

QString agentName(int index)
{
    return QStringLiteral("agent%1").arg(index);
}

} // namespace

// Fills the campaign list as its reload and refills would.
class PredictiveCycleBench
{
public:
    static void fill(CampaignList& list)
    {
        Timetable always;
        always.addCondition(1, TimetableCondition());
        for (int id = 1; id <= campaignCount; ++id) {
            Campaign campaign(id);
            campaign.setPriority(id % 7);
            campaign.setDialingMode(Campaign::Predictive);
            campaign.setEnabled(true);
            campaign.setTimetable(always);
            campaign.setContext(QStringLiteral("from-campaign"));
            campaign.setTimeout(25);
            campaign.setMaxLaunchSecond(10);
            campaign.setMaxSimultaneousCalls(50);
            // Half of them are capped by their auto-attend rate, which counts the agents.
            campaign.setMaxAutoAttendRate(id % 2 == 0 ? 0.0 : 1.0);
            QStringList agents;
            for (int i = 0; i < agentsPerCampaign; ++i)
                agents << agentName(((id - 1) * 10 + i) % agentCount);
            campaign.setAssignedAgents(agents);
            QWriteLocker locker(&list.listLock);
            list.campaignsById.insert(id, campaign);
            CampaignPhoneQueue& queue = list.campaignPhoneQueues[id];
            queue.bind(id, phonesPerCampaign + 1);
            for (int phone = 0; phone < phonesPerCampaign; ++phone)
                queue.enqueue(CampaignPhone(id * 1000 + phone, 1, id, QStringLiteral("6%1").arg(id * 1000 + phone)));
        }
        QWriteLocker locker(&list.listLock);
        list.rebuildAssignedAgentsLocked();
    }
};

int main(int argc, char* argv[])
{
    // As the daemon does at start-up: local time without a look at the zone
    // file at every conversion.
    Clock::readLocalZoneOnce();
    QCoreApplication app(argc, argv);
    TestEnvironment environment;
    environment.writeConfig(QStringLiteral("[%General]\nUseVerboseLog=false\n"));
    registerMetaTypes();
    AppConstants::settings();
    CampaignPhoneQueue::setRefillPoster([](int, int) {});

    DatabaseThreads threads;
    UserListFixture users(threads.database());
    CampaignList list(threads.database());
    CampaignList::setInstance(&list);
    ManagerThread manager;
    StoreFixture store(manager.asteriskStatus());
    QList<User> people;
    for (int i = 0; i < agentCount; ++i) {
        const QString extension = QString::number(10000 + i);
        store.peer(QStringLiteral("SIP/") + extension);
        people << User(agentName(i), extension, QString(), i % 2 == 0 ? User::LoggedIn : User::BreakMode);
    }
    QMetaObject::invokeMethod(users.list(), "updateUserList", Q_ARG(QList<User>, people));
    PredictiveCycleBench::fill(list);

    PredictiveDialer dialer(&manager, users.list(), &list, nullptr);
    RecordingTelephony recorder;
    dialer.setTelephony(&recorder);
    for (int i = 0; i < inFlight; ++i) {
        const int campaignId = 1 + i % campaignCount;
        QMetaObject::invokeMethod(&dialer, "launchNewPhone",
                                  Q_ARG(CampaignPhone, CampaignPhone(900000 + i, 1, campaignId,
                                                                     QStringLiteral("7%1").arg(i))));
    }

    std::vector<qint64> durations;
    durations.reserve(cycles);
    QElapsedTimer timer;
    for (int i = 0; i < cycles; ++i) {
        timer.start();
        QMetaObject::invokeMethod(&dialer, "checkAgentStatus");
        durations.push_back(timer.nsecsElapsed());
    }
    // The status logs alone, as the cycle runs them: on its snapshot of the
    // users and devices.
    std::vector<qint64> logDurations;
    logDurations.reserve(cycles);
    for (int i = 0; i < cycles; ++i) {
        dialer.agentStatus()->takeSnapshot();
        timer.start();
        dialer.logStatus(0.0);
        dialer.logVerboseStatus();
        dialer.logStatusCampaigns();
        logDurations.push_back(timer.nsecsElapsed());
        dialer.agentStatus()->dropSnapshot();
    }
    std::sort(logDurations.begin(), logDurations.end());
    // Every line accepted is in its file before they are counted.
    Log::closeLog();
    std::sort(durations.begin(), durations.end());
    const double median = durations[durations.size() / 2] / 1e6;
    const double p99 = durations[durations.size() * 99 / 100] / 1e6;
    const double limit = dialer.cycleInterval() / 100.0;

    QTextStream out(stdout);
    out << "predictive cycle: " << campaignCount << " campaigns, " << agentCount << " agents, "
        << campaignCount * phonesPerCampaign << " buffered phones, " << dialer.launchedPhones().size()
        << " attempts in flight, " << recorder.calls().size() << " originations recorded" << Qt::endl;
    qsizetype campaignLines = 0;
    for (const QString& file : QDir(environment.logDirectory()).entryList({QStringLiteral("stats-Campaign*.log")}))
        campaignLines += environment.readLogFile(file).count('\n');
    out << "status lines: " << campaignLines << " campaign lines over " << 2 * cycles << " cycles and log runs (expected "
        << qsizetype(2 * cycles) * campaignCount << " plus headers)" << Qt::endl;
    out << "cycle median " << median << " ms, 99th percentile " << p99 << " ms over " << cycles << " cycles"
        << Qt::endl;
    out << "of which the status logs: median " << logDurations[logDurations.size() / 2] / 1e6 << " ms, 99th percentile "
        << logDurations[logDurations.size() * 99 / 100] / 1e6 << " ms" << Qt::endl;
    out << "limit " << limit << " ms (1 % of the " << dialer.cycleInterval() << " ms cycle interval): "
        << (p99 < limit ? "within" : "OVER") << Qt::endl;
    CampaignList::setInstance(nullptr);
    return 0;
}
