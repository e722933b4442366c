// The predictive dialer status service (web-service thread, worker pool, the
// service as the registry creates it) polled by 16 clients, each on its own
// keep-alive loopback connection, for one campaign whose buffer holds 1,000
// phones (every other one assigned), while the campaign list's writer takes
// the head phone and puts a phone back, as the dialer and the refill do.
//
// Prints the requests per second and the p50 and p99 of the answer time,
// against the target p99 under 10 ms; and the writer's time for one take
// and one put-back (its write-lock wait included) with the 16 clients
// polling, against the same writer alone in the same run: the readers may
// not measurably delay the writers.
//
// Needs a PostgreSQL server given as for the tests (see bench/dbactions.cpp)
// only for the web service's configuration; no connection is opened:
//   KESTROVANE_TEST_PGHOST=$d KESTROVANE_TEST_PGPORT=5433 build/bench/bench_predictivestatus

#include "daemonbench.h"
#include "httpload.h"

#include "base/appconstants.h"
#include "base/clock.h"
#include "campaigns/campaignlist.h"
#include "campaigns/timetable.h"
#include "campaigns/timetablecondition.h"
#include "shell/metatypes.h"
#include "web/webservicethread.h"

#include "support/db/databasethreads.h"
#include "support/db/testdatabase.h"
#include "support/testenvironment.h"
#include "support/web/soapclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <vector>

namespace {

constexpr int campaignId = 5;
constexpr int bufferSize = 1000;
constexpr int clients = 16;
constexpr int requestsPerClient = 300;
constexpr int writerRounds = 20000;

} // namespace

// Fills and works the campaign list as its reload, refills and the dialer do.
class PredictiveStatusBench
{
public:
    static void fill(CampaignList& list)
    {
        Timetable always;
        always.addCondition(1, TimetableCondition());
        Campaign campaign(campaignId);
        campaign.setDialingMode(Campaign::Predictive);
        campaign.setEnabled(true);
        campaign.setTimetable(always);
        QWriteLocker locker(&list.listLock);
        list.campaignsById.insert(campaignId, campaign);
        CampaignPhoneQueue& queue = list.campaignPhoneQueues[campaignId];
        queue.bind(campaignId, bufferSize + 1);
        for (int phone = 0; phone < bufferSize; ++phone)
            queue.enqueue(phoneAt(phone));
    }

    static CampaignPhone phoneAt(int index)
    {
        CampaignPhone phone(index + 1, 1, campaignId, QStringLiteral("6%1").arg(600000000 + index));
        if (index % 2 == 0)
            phone.setAssignedAgent(QStringLiteral("agent%1").arg(index % 100));
        return phone;
    }

    // One take and one put-back, each under the list's write lock; the
    // nanoseconds of both.
    static qint64 writerRound(CampaignList& list, int round)
    {
        QElapsedTimer timer;
        timer.start();
        list.nextPhoneToCall(campaignId);
        {
            QWriteLocker locker(&list.listLock);
            list.campaignPhoneQueues[campaignId].enqueue(phoneAt(round % bufferSize));
        }
        return timer.nsecsElapsed();
    }
};

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (!DaemonBench::clusterGiven())
        return 1;
    TestEnvironment env;
    TestDatabase db;
    registerMetaTypes();
    AppConstants::settings();
    CampaignPhoneQueue::setRefillPoster([](int, int) {});
    DatabaseThreads threads;
    CampaignList list(threads.database());
    CampaignList::setInstance(&list);
    PredictiveStatusBench::fill(list);

    configureWebServices(env, db);
    WebServiceThread thread;
    thread.start();
    if (!waitUntilListening(thread))
        return 1;
    const QByteArray request = SoapClient::postRequest(
        QStringLiteral("/services/predictiveDialerStatus"),
        SoapClient::envelope(QStringLiteral("<getCampaignPhoneQueue><campaignId>5</campaignId>"
                                            "</getCampaignPhoneQueue>")));

    // The writer alone: the peer of its time under the readers.
    std::vector<qint64> alone;
    for (int round = 0; round < writerRounds; ++round)
        alone.push_back(PredictiveStatusBench::writerRound(list, round));

    std::vector<std::vector<qint64>> answers(clients);
    std::atomic<int> running{clients};
    std::atomic<int> failures{0};
    QList<QThread*> pollers;
    QElapsedTimer wall;
    wall.start();
    for (int client = 0; client < clients; ++client) {
        pollers << QThread::create([&, client] {
            SoapClient soap(thread.port());
            if (!soap.connectToServer()) {
                ++failures;
            } else {
                for (int i = 0; i < requestsPerClient; ++i) {
                    QElapsedTimer one;
                    one.start();
                    const HttpReply reply = soap.exchange(request);
                    answers[size_t(client)].push_back(one.nsecsElapsed());
                    if (!reply.body.contains("<phones>6"))
                        ++failures;
                }
            }
            --running;
        });
        pollers.last()->start();
    }
    std::vector<qint64> polled;
    int round = 0;
    while (running.load() > 0)
        polled.push_back(PredictiveStatusBench::writerRound(list, round++));
    const qint64 elapsed = wall.nsecsElapsed();
    for (QThread* poller : pollers) {
        poller->wait();
        delete poller;
    }
    if (failures.load() > 0) {
        std::fprintf(stderr, "%d requests failed\n", failures.load());
        return 1;
    }
    std::vector<qint64> all;
    for (const auto& own : answers)
        all.insert(all.end(), own.begin(), own.end());
    const double seconds = double(elapsed) / 1e9;
    const double p50 = percentile(all, 0.50);
    const double p99 = percentile(all, 0.99);
    std::printf("predictive dialer status, %d phones buffered, %d clients x %d requests: %.0f requests/s, "
                "p50 %.2f ms, p99 %.2f ms (target p99 under 10 ms): %s\n",
                bufferSize, clients, requestsPerClient, double(all.size()) / seconds, p50, p99,
                p99 < 10 ? "yes" : "NO");
    std::printf("campaign list writer (take the head, put one back): alone p50 %.4f ms, p99 %.4f ms over %d rounds; "
                "while polled p50 %.4f ms, p99 %.4f ms over %zu rounds\n",
                percentile(alone, 0.50), percentile(alone, 0.99), writerRounds, percentile(polled, 0.50),
                percentile(polled, 0.99), polled.size());
    thread.stop();
    thread.wait();
    CampaignList::setInstance(nullptr);
    return p99 < 10 ? 0 : 1;
}
