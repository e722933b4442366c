// Campaign phone intakes per second through the built daemon: the program
// itself runs (web-service thread, worker pool and connections, the intake
// service, its campaign list, user list, live store and calls monitor, the
// manager thread sending "KestrovaneChanged" to Asterisk) beside the simulated
// Asterisk program, and the requests come over loopback HTTP. Next to it,
// pgbench runs the intake's statements on the same cluster and database.
//
// Loaded: 100 agents and 20 predictive campaigns of five members each. In
// every campaign the first three members are logged out, the fourth is logged
// in at an extension without a device and the fifth at a registered device
// (SIP/100 or SIP/102): each intake (grabar "S") walks the whole member list
// before it chooses the fifth, wakes it with the user event, and stores the
// contact, its last-status row, the phone and its first attempt in one
// transaction, then the report row. Every request brings a new number.
//
// Measured: intakes per second and p50/p99 latency at 1 and 16 clients, each
// on one keep-alive loopback connection sending its next request on the reply;
// next to `pgbench -M prepared -c N -j 2 -T <seconds>` with a script of the
// same statements, the four inserts as one transaction and the report row
// after it, as the service runs them. Target: at 16 clients at least 50% of
// pgbench's transactions per second, p99 under 50 ms.
//
// Needs a PostgreSQL server given as for the tests (see bench/dbactions.cpp)
// and the daemon and simasterisk built:
//   KESTROVANE_TEST_PGHOST=$d KESTROVANE_TEST_PGPORT=5433 build/bench/bench_campaignintake [seconds]
// `seconds` per client step and for pgbench (default 10).

#include "daemonbench.h"
#include "httpload.h"
#include "pgbench.h"

#include "web/basewebservice.h"

#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/web/soapclient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>

namespace {

constexpr int campaignCount = 20;
constexpr int membersPerCampaign = 5;

// Agent a of campaign c (both from 0): agentCCA.
QString agentName(int campaign, int member)
{
    return QStringLiteral("agent%1").arg(campaign * membersPerCampaign + member, 3, 10, QLatin1Char('0'));
}

QString loadedAgentsAndCampaigns()
{
    QStringList users;
    QStringList statuses;
    QStringList campaigns;
    QStringList members;
    for (int c = 0; c < campaignCount; ++c) {
        campaigns << QStringLiteral("(%1, 1, 'Campaign %1', 'predictive')").arg(c + 1);
        for (int m = 0; m < membersPerCampaign; ++m) {
            const QString name = agentName(c, m);
            users << QStringLiteral("('%1', 'pw')").arg(name);
            QString extension = QStringLiteral("2%1").arg(c * membersPerCampaign + m, 3, 10, QLatin1Char('0'));
            QString login = QStringLiteral("logout");
            if (m == membersPerCampaign - 2) {
                login = QStringLiteral("login");
            } else if (m == membersPerCampaign - 1) {
                login = QStringLiteral("login");
                extension = c % 2 ? QStringLiteral("102") : QStringLiteral("100");
            }
            statuses << QStringLiteral("('%1', 'from-internal', '%2', 'available', '%3')").arg(name, extension, login);
            members << QStringLiteral("(%1, '%2', %3)").arg(c + 1).arg(name).arg(m + 1);
        }
    }
    return QStringLiteral("INSERT INTO merovantis_users (username, password) VALUES %1;\n"
                          "INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus) "
                          "VALUES %2;\n"
                          "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode) "
                          "VALUES %3;\n"
                          "INSERT INTO merovantis_predictivedialer_members (campaignid, username, priority) VALUES %4")
        .arg(users.join(QLatin1String(", ")), statuses.join(QLatin1String(", ")), campaigns.join(QLatin1String(", ")),
             members.join(QLatin1String(", ")));
}

QByteArray intake(int client, int n)
{
    // Numbers unique per client and request; the campaigns in turn.
    const qint64 number = 600000000LL + qint64(client) * 1000000 + n;
    return SoapClient::postRequest(
        QStringLiteral("/services/addCampaignPhone"),
        SoapClient::envelope(QStringLiteral("<addCampaignPhone><campaignId>%1</campaignId><phoneNumber>%2</phoneNumber>"
                                            "<grabar>S</grabar><nombre>Ana</nombre><ca>Acme</ca>"
                                            "<ttsfile>hola.wav</ttsfile></addCampaignPhone>")
                                 .arg((client + n) % campaignCount + 1)
                                 .arg(number)));
}

// The service's statements: the four inserts as one transaction, the report
// row after the commit.
const char* const pgbenchScript = R"(\set n random(1, 1000000000)
\set c random(1, 20)
BEGIN;
INSERT INTO mv_contacts (campaignid, phone, name, company) VALUES (:c, :n::text, 'Ana', 'Acme') RETURNING id AS contactid \gset
INSERT INTO mv_contacts_laststatus (contactid, campaignid, lastphoneid, lastsequenceid, lastupdate, status) VALUES (:contactid, :c, 0, 1, NOW(), 'pending');
INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phonenumber, scheduleddate, name, company, tts_file, contactid) VALUES (:c, :n::text, NOW(), 'Ana', 'Acme', 'hola.wav', :contactid) RETURNING phoneid \gset
INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, status, insertdate, campaignid) VALUES (:phoneid, 1, 'unassigned', NOW(), :c);
END;
INSERT INTO mv_result_added_phone (insertdate, status, phonenumber, campaignid, grabar, name, ca, agent) VALUES (NOW(), 3, :n::text, :c, 'S', 'Ana', 'Acme', 'agent004');
)";

// Runs `work` in a thread of its own while this thread keeps serving its
// event loop (the simulated Asterisk's output is read here).
template <typename Work>
void runBesideEventLoop(Work work)
{
    std::unique_ptr<QThread> thread(QThread::create(work));
    thread->start();
    while (!thread->wait(QDeadlineTimer(20)))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The "KestrovaneChanged" events the simulated Asterisk has received so far.
qsizetype userEventsHeard(const SimAsteriskProcess& asterisk)
{
    return asterisk.lines().filter(QStringLiteral("\\r\\nUserEvent: KestrovaneChanged\\r\\n")).size();
}

qint64 count(const TestDatabase& db, const QString& sql)
{
    return selectRows(db, sql).value(0).value(0).toLongLong();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 10;
    const QString pgbench = benchPrerequisites();
    if (pgbench.isEmpty())
        return 1;

    TestDatabase db;
    if (!db.create()) {
        std::fprintf(stderr, "cannot create the database: %s\n", qPrintable(db.lastError()));
        return 1;
    }
    if (!E2e::createSchema(db)) {
        std::fprintf(stderr, "cannot make the tables: %s\n", qPrintable(db.lastError()));
        return 1;
    }

    DaemonBench::Daemon run(db);
    if (!run.start())
        return 1;
    SimAsteriskProcess& asterisk = run.asterisk();
    DaemonProcess& daemon = run.process();
    const quint16 port = run.port();

    // Loaded as the clients do: the rows, then the notices that make the
    // daemon read its user list and campaigns again.
    if (!db.exec(loadedAgentsAndCampaigns())) {
        std::fprintf(stderr, "cannot load the agents and campaigns: %s\n", qPrintable(db.lastError()));
        return 1;
    }
    QTemporaryDir scripts;
    const auto play = [&](const QString& name, const QByteArray& messages) {
        return asterisk.play(scripts.filePath(name), messages);
    };
    if (!play(QStringLiteral("changed.txt"),
              "Event: UserEvent\nPrivilege: user,all\nUserEvent: MerovantisDbChanged\nExtensionName: UserList\n"
              "ChangeName: users\n\n"
              "Event: UserEvent\nPrivilege: user,all\nUserEvent: MerovantisDbChanged\nChangeName: campaigns\n\n")
        || daemon.waitForLogFrom({QStringLiteral("User list retrieved. %1 user(s) in the list.")
                                      .arg(campaignCount * membersPerCampaign)},
                                 daemon.seen(), E2e::stepTimeout)
               < 0
        || daemon.waitForLogFrom({QStringLiteral("%1 campaigns read from the database.").arg(campaignCount)},
                                 daemon.seen(), E2e::stepTimeout)
               < 0) {
        std::fprintf(stderr, "the daemon did not read the agents and campaigns\n");
        return 1;
    }
    // The devices of the idle PBX are unmonitored until they register.
    if (!play(QStringLiteral("registered.txt"),
              "Event: PeerStatus\nPrivilege: system,all\nChannelType: SIP\nPeer: SIP/100\nPeerStatus: Registered\n"
              "Address: 127.0.0.1:25100\n\n"
              "Event: PeerStatus\nPrivilege: system,all\nChannelType: SIP\nPeer: SIP/102\nPeerStatus: Registered\n"
              "Address: 127.0.0.1:25102\n\n")) {
        std::fprintf(stderr, "the simulated Asterisk did not play the registrations\n");
        return 1;
    }
    // Ready once an intake wakes an agent: the web server listens and the
    // registrations have reached the store.
    const qsizetype eventsBefore = userEventsHeard(asterisk);
    const bool ready = QTest::qWaitFor(
        [&] {
            SoapClient client(port);
            return client.connectToServer(1000) && client.exchange(intake(99, 0)).body == BaseWebService::okResponse()
                   && QTest::qWaitFor([&] { return userEventsHeard(asterisk) > eventsBefore; }, 1000);
        },
        E2e::startTimeout);
    if (!ready) {
        std::fprintf(stderr, "no intake woke an agent\n");
        return 1;
    }

    const QString phones = QStringLiteral("SELECT count(*) FROM merovantis_predictivedialer_phonenumbers");
    // Reports that name the fifth member: the whole list was walked.
    const QString walked = QStringLiteral(
        "SELECT count(*) FROM mv_result_added_phone r JOIN merovantis_predictivedialer_members m ON m.campaignid = "
        "r.campaignid AND m.username = r.agent WHERE r.status = 3 AND m.priority = 5");
    const qint64 phonesBefore = count(db, phones);
    const qint64 walkedBefore = count(db, walked);
    const qsizetype eventsBeforeSteps = userEventsHeard(asterisk);

    std::printf("clients  intakes/s  p50 ms  p99 ms  failures\n");
    StepResult at16;
    for (int clients : {1, 16}) {
        StepResult result;
        runBesideEventLoop([&] { result = closedLoop(port, clients, seconds, &intake, BaseWebService::okResponse()); });
        std::printf("%7d  %9.0f  %6.2f  %6.2f  %8d\n", clients, result.perSecond, result.p50, result.p99,
                    result.failures);
        std::fflush(stdout);
        if (clients == 16)
            at16 = result;
    }
    const qint64 stored = count(db, phones) - phonesBefore;
    // The manager thread may still be writing the last events.
    if (!QTest::qWaitFor([&] { return userEventsHeard(asterisk) - eventsBeforeSteps >= stored; }, E2e::stepTimeout))
        std::fprintf(stderr, "fewer events than phones reached the simulated Asterisk\n");
    std::printf("phones stored %lld, reports naming the fifth member %lld, \"KestrovaneChanged\" heard by Asterisk "
                "%lld\n",
                stored, count(db, walked) - walkedBefore, qint64(userEventsHeard(asterisk) - eventsBeforeSteps));

    const double tps = pgbenchPreparedAtOneAndSixteen(pgbench, db, pgbenchScript, seconds, "the intake's statements");
    std::printf("16 clients: %.0f intakes/s = %.0f%% of pgbench (target >= 50%%), p99 %.2f ms (target < 50 ms)\n",
                at16.perSecond, tps > 0 ? 100.0 * at16.perSecond / tps : 0.0, at16.p99);
    return 0;
}
