// Finished-call rows per second through the call-detail recorder
// (completion from the live store and classification as each Cdr arrives, in
// the posting thread as in the manager thread; then the bound 24-column
// insert in the database thread, with its log line), with a store of live
// channels and 100 campaigns. The rows are posted at once, as calls that end faster than
// they are stored queue up: the writer stores the queued ones together (at
// most CdrRecorderDbAction::batchCapacity per transaction), each with its
// own log lines. The peer is PostgreSQL storing the same rows the way the
// writer does: pgbench -n -c 1 -j 1 -M prepared with a script that sends the
// writer's 24-column insert 64 times in one pipeline (one implicit
// transaction per 64 rows, one wait for the server), its values bound as
// the writer binds them (the columns the writer leaves NULL are NULL in the
// statement: pgbench cannot bind a NULL), on the same database in the same
// run. Rounds alternate between the two so that a loaded machine weighs on
// both alike; each side's figure is the median of its rounds, and the ratio
// the median of the rounds' ratios, so that a burst of load in one round
// does not decide it. Target: at least 80% of pgbench's rows per second. Also
// printed: the posting thread's time per row (completion, classification
// and the hand-over to the writer), which the daemon spends in its manager
// thread.
//
// Needs a PostgreSQL server, given as for the tests (see bench/dbactions.cpp):
//   KESTROVANE_TEST_PGHOST=$d KESTROVANE_TEST_PGPORT=5433 build/bench/bench_cdrwriter [rows per round]

#include "pgbench.h"

#include "base/appconstants.h"
#include "base/clock.h"
#include "campaigns/campaignlist.h"
#include "cdr/cdrrecorderdbaction.h"
#include "db/dbthread.h"
#include "model/asteriskstatus.h"
#include "model/cdrrecorderrow.h"

#include "support/ami/storefixture.h"
#include "support/db/campaignreload.h"
#include "support/db/databasethreads.h"
#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>

namespace {

// Odd: the median is one round's figure.
constexpr int rounds = 5;
// Live calls in the store: a busy call centre's worth of channels.
constexpr int liveCalls = 1000;

const char* const campaigns = R"(
INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, queue, nightcallnumber,
    overflownumber)
    SELECT c, 1, 'Campaign ' || c, 'predictive', 'queue' || c, '9001' || lpad(c::text, 3, '0'),
        '9002' || lpad(c::text, 3, '0') FROM generate_series(1, 100) c;
ANALYZE
)";

// The writer's insert of an answered call from a trunk to an agent's
// device, with pgbench's variables for the values the writer binds.
const char* const insertStatement =
    "INSERT INTO mv_calls (sourcechannel, sourcecontext, sourcecallerid, sourceuniqueid, dialednumber, "
    "destinationchannel, destinationcontext, destinationcallerid, destinationuniqueid, queue, username, campaignid, "
    "jointime, ringtime, answertime, hanguptime, type, callerid, lastapplication, lastdata, lengthseconds, "
    "talkseconds, disposition, xepid) VALUES (:sourcechannel, :sourcecontext, :sourcecallerid, :sourceuniqueid, "
    "NULL, :destinationchannel, :destinationcontext, :destinationcallerid, :destinationuniqueid, NULL, NULL, "
    ":campaignid, NULL, :ringtime, :answertime, :hanguptime, :type, :callerid, :lastapplication, :lastdata, "
    ":lengthseconds, :talkseconds, :disposition, NULL);\n";

// The values of insertStatement, as pgbench's -D name=value.
QStringList insertValues()
{
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-60);
    const auto moment = [](const QDateTime& time) { return time.toString(Qt::ISODate); };
    QStringList values{QStringLiteral("sourcechannel=SIP/trunk-00000001"), QStringLiteral("sourcecontext=from-trunk"),
                       QStringLiteral("sourcecallerid=600100200"), QStringLiteral("sourceuniqueid=1700000000.1"),
                       QStringLiteral("destinationchannel=SIP/201-00000002"),
                       QStringLiteral("destinationcontext=default"), QStringLiteral("destinationcallerid=201"),
                       QStringLiteral("destinationuniqueid=1700000000.2"), QStringLiteral("campaignid=0"),
                       QStringLiteral("ringtime=") + moment(start),
                       QStringLiteral("answertime=") + moment(start.addSecs(5)),
                       QStringLiteral("hanguptime=") + moment(start.addSecs(60)), QStringLiteral("type=Incoming"),
                       QStringLiteral("callerid=\"Caller\" <600100200>"), QStringLiteral("lastapplication=Dial"),
                       QStringLiteral("lastdata=SIP/201,30,tT"), QStringLiteral("lengthseconds=60"),
                       QStringLiteral("talkseconds=55"), QStringLiteral("disposition=16")};
    return values;
}

// One pgbench transaction: a pipeline of as many inserts as the writer
// stores together.
QByteArray pipelinedInsertScript()
{
    QByteArray script = "\\startpipeline\n";
    for (int row = 0; row < CdrRecorderDbAction::batchCapacity; ++row)
        script += insertStatement;
    script += "\\endpipeline\n";
    return script;
}

} // namespace

int main(int argc, char** argv)
{
    Clock::readLocalZoneOnce(); // as the daemon does
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::max(100, QByteArray(argv[1]).toInt()) : 5000;
    const QString program = benchPrerequisites();
    if (program.isEmpty())
        return 2;
    TestEnvironment environment;
    TestDatabase database;
    if (!database.create()) {
        std::fprintf(stderr, "cannot create the database: %s\n", qPrintable(database.lastError()));
        return 2;
    }
    AppConstants::settings();
    DatabaseThreads threads;
    const std::unique_ptr<CampaignList> list = createQuietCampaignList();
    TestDbThread runner(database);
    if (!runner.start() || !createSideTables(database) || !database.exec(QString::fromLatin1(campaigns))
        || !reloadCampaigns(runner) || list->campaigns().size() != 100) {
        std::fprintf(stderr, "cannot fill the database: %s\n", qPrintable(database.lastError()));
        return 2;
    }

    AsteriskStatus status;
    StoreFixture store(&status);
    QList<CdrRecorderRow> calls;
    for (int device = 0; device < 100; ++device)
        store.peer(QStringLiteral("SIP/%1").arg(200 + device));
    for (int call = 0; call < liveCalls; ++call) {
        const QString trunk = QStringLiteral("SIP/trunk-%1").arg(2 * call, 8, 16, QLatin1Char('0'));
        const QString agent = QStringLiteral("SIP/%1-%2").arg(200 + call % 100).arg(2 * call + 1, 8, 16, QLatin1Char('0'));
        const ChannelInstance source = store.channel(trunk, QStringLiteral("1700000000.%1").arg(2 * call));
        const ChannelInstance destination = store.channel(agent, QStringLiteral("1700000000.%1").arg(2 * call + 1));
        CdrRecorderRow row;
        row.setUniqueId(source.uniqueId());
        row.setChannel(source.channelWithInstanceId());
        row.setDestinationChannel(destination.channelWithInstanceId());
        row.setDestination(QString::number(200 + call % 100));
        row.setDestinationContext(QStringLiteral("from-trunk"));
        row.setCallerId(QStringLiteral("\"Caller\" <600100200>"));
        row.setLastApplication(QStringLiteral("Dial"));
        row.setLastData(QStringLiteral("SIP/%1,30,tT").arg(200 + call % 100));
        const QDateTime start = QDateTime::currentDateTime().addSecs(-60);
        row.setStartTime(start);
        row.setAnswerTime(start.addSecs(5));
        row.setEndTime(start.addSecs(60));
        row.setDuration(60);
        row.setBillableSeconds(55);
        row.setDisposition(QStringLiteral("ANSWERED"));
        row.setSeparator(QLatin1Char(','));
        calls << row;
    }

    QTemporaryFile script;
    if (!script.open() || script.write(pipelinedInsertScript()) < 0 || !script.flush()) {
        std::fprintf(stderr, "cannot write the pgbench script\n");
        return 1;
    }
    // Whole pipelines of 64 rows, as many as make up the round's rows.
    const int batch = CdrRecorderDbAction::batchCapacity;
    const int pipelines = (rows + batch - 1) / batch;
    const QStringList values = insertValues();

    QList<double> writerRates;
    QList<double> pgbenchRates;
    QList<double> ratios;
    double postingSeconds = 0;
    QElapsedTimer timer;
    for (int round = 0; round < rounds; ++round) {
        timer.start();
        for (int row = 0; row < rows; ++row) {
            CdrRecorderDbAction::record(&status, calls.at(row % liveCalls), 0, 8, QString(), 0);
            CdrRecorderDbAction::writeBacklog(threads.database());
        }
        postingSeconds += double(timer.nsecsElapsed()) / 1e9;
        if (!drainDatabaseThread(runner)) {
            std::fprintf(stderr, "the writes did not finish\n");
            return 1;
        }
        writerRates << rows / (double(timer.nsecsElapsed()) / 1e9);
        const double tps = pgbenchPreparedTps(program, database, script.fileName(), pipelines, values);
        if (tps <= 0)
            return 1;
        pgbenchRates << tps * batch;
        ratios << writerRates.constLast() / pgbenchRates.constLast();
        std::printf("round %d: writer %.0f rows/s, pgbench %.0f rows/s, ratio %.3f\n", round + 1,
                    writerRates.constLast(), pgbenchRates.constLast(), ratios.constLast());
    }
    const qlonglong stored = selectValue(database, QStringLiteral("SELECT count(*) FROM mv_calls WHERE type = 'Incoming' "
                                                                  "AND destinationchannel LIKE 'SIP/2%'"))
                                 .toLongLong();
    // The pgbench rows are Incoming too.
    const qlonglong expected = qlonglong(rows + pipelines * batch) * rounds;
    if (stored != expected) {
        std::fprintf(stderr, "%lld Incoming rows stored, %lld expected\n", stored, expected);
        return 1;
    }

    const auto median = [](QList<double> values) {
        std::sort(values.begin(), values.end());
        return values.at(values.size() / 2);
    };
    const double ratio = median(ratios);
    std::printf("%d rows in %d alternating rounds, %d live calls in the store, 100 campaigns, one client each side\n",
                rows, rounds, liveCalls);
    std::printf("call-detail writer: %.0f rows/s, pgbench inserting the same rows in pipelined %d-row transactions "
                "%.0f rows/s (medians): ratio %.3f (median of the rounds, target 0.8)\n",
                median(writerRates), batch, median(pgbenchRates), ratio);
    // The share of the posting thread (the manager thread in the daemon),
    // while the database thread already writes.
    std::printf("completion and classification in the posting thread: %.2f us per row\n",
                postingSeconds * 1e6 / (double(rows) * rounds));
    const bool within = ratio >= 0.8;
    std::printf("%s\n", within ? "within the target" : "BELOW THE TARGET");
    return within ? 0 : 1;
}
