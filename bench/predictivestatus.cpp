// The predictive dialer status service (web-service thread, worker pool, the
// service as the registry creates it) polled by 16 clients, each on its own
// keep-alive loopback connection, for one campaign whose buffer holds 1,000
// phones (every other one assigned), while the campaign list's writer takes
// the head phone and puts a phone back, as the dialer and the refill do.
//
// The writer works at a dialer's pace, not in a tight loop: a real dialer
// takes and refills phones at call rate (tens to a few hundred a second), so
// a timer in the main thread makes one change every 5 ms (200 a second),
// alternately a take and a put-back, and times each change with its
// write-lock wait included. A writer spinning on the lock beside 16 clients
// would measure the machine's scheduler, not what a poll costs the dialer.
//
// Prints the requests per second and the p50 and p99 of the answer time,
// against the target p99 under 10 ms; and the writer's time per change with
// the 16 clients polling, against the same paced writer alone in the same
// run: the readers may not measurably delay the writers.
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
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int campaignId = 5;
constexpr int bufferSize = 1000;
constexpr int clients = 16;
constexpr int pollSeconds = 3;
// 200 changes a second.
constexpr int changeIntervalMSecs = 5;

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

    // Change `change`: an even one takes the head as the dialer does, an odd
    // one puts a phone back under the write lock as the refill does. The
    // nanoseconds of the change, its lock wait included.
    static qint64 change(CampaignList& list, int change)
    {
        QElapsedTimer timer;
        timer.start();
        if (change % 2 == 0) {
            list.nextPhoneToCall(campaignId);
        } else {
            QWriteLocker locker(&list.listLock);
            list.campaignPhoneQueues[campaignId].enqueue(phoneAt(change % bufferSize));
        }
        return timer.nsecsElapsed();
    }
};

namespace {

// Runs the writer from a timer in this thread until `done` says stop; the
// time of each change.
std::vector<qint64> pacedWriter(CampaignList& list, const std::function<bool(int changes)>& done)
{
    std::vector<qint64> times;
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        if (done(int(times.size()))) {
            loop.quit();
            return;
        }
        times.push_back(PredictiveStatusBench::change(list, int(times.size())));
    });
    timer.start(changeIntervalMSecs);
    loop.exec();
    return times;
}

void printWriter(const char* label, std::vector<qint64>& times)
{
    std::printf("  %s: p50 %.4f ms, p99 %.4f ms, max %.4f ms over %zu changes\n", label, percentile(times, 0.50),
                percentile(times, 0.99), percentile(times, 1.0), times.size());
}

} // namespace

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

    // The writer alone, as long as it then runs polled: the peer of its time
    // under the readers.
    std::vector<qint64> alone =
        pacedWriter(list, [](int changes) { return changes >= pollSeconds * 1000 / changeIntervalMSecs; });

    StepResult polls;
    std::unique_ptr<QThread> load(QThread::create([&] {
        polls = closedLoop(thread.port(), clients, pollSeconds, [&](int, int) { return request; }, "<phones>6");
    }));
    load->start();
    std::vector<qint64> polled = pacedWriter(list, [&](int) { return load->isFinished(); });
    load->wait();
    if (polls.failures > 0) {
        std::fprintf(stderr, "%d clients failed\n", polls.failures);
        return 1;
    }
    std::printf("predictive dialer status, %d phones buffered, %d clients for %d s: %.0f requests/s, "
                "p50 %.2f ms, p99 %.2f ms (target p99 under 10 ms): %s\n",
                bufferSize, clients, pollSeconds, polls.perSecond, polls.p50, polls.p99,
                polls.p99 < 10 ? "yes" : "NO");
    std::printf("campaign list writer, one change (take the head or put one back) every %d ms, "
                "write-lock wait included:\n",
                changeIntervalMSecs);
    printWriter("alone", alone);
    printWriter("while polled", polled);
    thread.stop();
    thread.wait();
    CampaignList::setInstance(nullptr);
    return polls.p99 < 10 ? 0 : 1;
}
