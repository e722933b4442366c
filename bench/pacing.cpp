// The pacing of a predictive campaign, measured through the built daemon on
// the simulated Asterisk: 200 phones and 10 agents (devices SIP/200 to 209),
// the campaign's maxautoattendrate 0.05 (or --rate R). With --second-phones
// S, the first S x 200 phones have a second phone of their contact, dialled
// when the first ends without a talk (a machine, the automatic attendant):
// launches that come from outside the dialer's cycle. The callees' behaviour
// is drawn per run from a fixed seed: 70 % persons, 30 % answering machines;
// the answer comes 2 to 15 s after the launch, the detection 1.5 to 4 s after
// the answer, a person talks 20 to 120 s; the agents pick up after 1 s. All
// times are scaled by --time-scale F (0.15 by default, so that a run takes a
// few minutes). Each run prints:
// - the abandoned share (persons left to the automatic attendant among the
//   persons who waited for an agent) beside maxautoattendrate; target: at or
//   under it in every run;
// - the agents' idle share (time not talking with a person, from the first
//   launch until the last launch); target: no worse than before the pacing
//   changes at that abandoned share.
//
// Measured on a loaded 8-core machine, times x 0.15 (run, then the daemon of
// the code before the pacing changes against this one):
//   seed 1000: abandoned 3/141 = 0.021, idle 0.324 | 2/141 = 0.014, idle 0.291
//   seed 1001: abandoned 5/132 = 0.038, idle 0.306 | 4/132 = 0.030, idle 0.329
// Before | after every launch (next phones, call-backs) kept the cap, rate
// 0.05, loaded machine, two runs each:
//   no second phone, seed 1000: 3/141 = 0.021, idle 0.324 | 2/141 = 0.014, idle 0.320
//                    seed 1001: 2/132 = 0.015, idle 0.334 | 3/132 = 0.023, idle 0.346
//   --second-phones 0.5, seed 1000: 5/166 = 0.030, idle 0.300 | 5/166 = 0.030, idle 0.317
//                        seed 1001: 5/160 = 0.031, idle 0.337 | 6/159 = 0.038, idle 0.320
//
// --bursty runs the campaign through what bursts of abandoned calls came
// from: 5 agents (SIP/200 to 204) and 240 phones, 30 % of them persons who
// answer after 5 to 25 s, 30 % ringing 20 to 25 s with nobody (an answering
// machine for the pacing: no person), 10 % busy, 30 % machines; in every
// block of 40 phones a stretch of 10 answering numbers (9 in 10 persons,
// answering after 5 to 10 s). Every 90 s all agents hang up within a second;
// at a third of the run the AMI connection drops, at two thirds the daemon
// is stopped and started again. It prints the abandoned share of every
// 5-minute window and of the run beside the limit (maxautoattendrate, 0.05
// by default) and the agents' idle share. --old-cap runs the daemon without
// the cap for bursts of answers (the caps before it, through the daemon's
// KESTROVANE_PACING_WITHOUT_BURST_CAP); --daemon PATH runs another build of
// the daemon on the same callees.
//
// Measured on a loaded 8-core machine (two runs side by side), seed 1000,
// --old-cap | the burst cap:
//   times x 0.40: abandoned 5/110 = 0.045, windows 1/23 0/7 0/16 2/22 0/12
//                 2/20 0/10 (worst 0.100), idle 0.471
//               | 2/109 = 0.018, windows 1/22 0/14 0/24 0/16 0/16 1/17
//                 (worst 0.059), idle 0.471
//   seed 1001, times x 0.40: abandoned 6/105 = 0.057, windows 1/20 2/13 0/17
//                 0/20 3/20 0/14 0/1 (worst 0.154), idle 0.527
//               | 3/103 = 0.029, windows 1/20 0/10 0/16 0/10 0/16 1/17 1/14
//                 (worst 0.071), idle 0.605
//   seed 1000, times x 0.15: abandoned 1/108, idle not kept | 1/110 = 0.009, windows
//                 0/18 0/5 0/5 1/18 0/16 0/16 0/17 0/15 (worst 0.056), idle
//                 0.648 (the daemon's one-second cycle is not scaled: at
//                 x 0.15 it dials too slowly for the agents to be busy)
// A window of under 20 persons is over 0.05 with one person abandoned.
//
// Then the rule for the last five minutes (no abandoned person may put them
// over the limit), measured in real time (times x 1.00: 20 minutes of
// campaign, the AMI loss and the restart in it), a loaded 8-core machine,
// runs side by side:
//   --old-cap, seed 1000: 7/109 = 0.064, windows 3/24 0/18 0/18 2/19 0/19
//                 2/11 (worst 0.182), idle 0.444
//              seed 1001: 8/106 = 0.075, windows 2/20 0/16 3/18 2/24 0/14
//                 1/14 (worst 0.167), idle 0.520
//   the burst cap alone (the daemon before the rule), seed 1001: 6/103 =
//                 0.058, windows 2/20 0/19 1/18 1/21 1/15 1/10 (worst
//                 0.100), idle 0.535
//   the rule counting the whole five minutes and the agents about to be
//   free: seed 1001: 7/105, windows 0/20 0/15 3/24 0/21 0/14 4/11
//   counting the whole five minutes, only agents certain to be free:
//              seed 1000: 2/110 = 0.018, windows 0/20 0/6 0/12 0/17 1/19
//                 0/20 1/16 (worst 0.062), idle 0.530
//              seed 1001: 1/105 = 0.010, worst 1/16 = 0.062, idle 0.580
//   as built (only the persons still in the span when a call launched now
//   may bring one):
//              seed 1000: 0/110, windows 0/20 0/6 0/14 0/15 0/18 0/19 0/17
//                 0/1, idle 0.518 over 2140 s
//              seed 1001: 0/104, windows 0/20 0/10 0/13 0/12 0/18 0/16 0/12
//                 0/3, idle 0.581 over 2142 s
// With five agents and about 20 persons in five minutes, a 5 % limit on
// every five minutes leaves no room for an abandoned person: the campaign
// is dialled for the agents certain to be free, and the list takes longer
// (2140 s against about 1620 s).
//
// Needs the test cluster given as for the tests:
//   KESTROVANE_TEST_PGHOST=$d KESTROVANE_TEST_PGPORT=5433 build/bench/bench_pacing [--runs N]
//       [--rate R] [--time-scale F] [--first-seed S] [--second-phones S] [--bursty] [--daemon PATH]

#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"

#include "daemonbench.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <random>

namespace {

constexpr int firstDevice = 200;
constexpr int windowSeconds = 300;

double argumentValue(const QStringList& arguments, const QString& name, double fallback)
{
    const qsizetype at = arguments.indexOf(name);
    return at > 0 ? arguments.value(at + 1).toDouble() : fallback;
}

// The size of a run: its agents (devices SIP/200 on), its phones, and the
// campaign's call limits, scaled to the agents from those of `baseAgents`
// (maxsimultaneouscalls 40, maxlaunchsecond 5).
struct Size {
    int agents = 10;
    int phones = 200;
    int simultaneous = 40;
    int perSecond = 5;

    Size(int agentCount, int phoneCount, int baseAgents)
        : agents(agentCount)
        , phones(phoneCount)
        , simultaneous(std::max(1, qRound(40.0 * agentCount / baseAgents)))
        , perSecond(std::max(1, qRound(5.0 * agentCount / baseAgents)))
    {
    }
};

struct Window {
    int persons = 0;
    int abandoned = 0;
};

struct Figures {
    QList<Window> windows;
    int persons = 0;
    int abandoned = 0;
    int machines = 0;
    double idleShare = 0;
    double seconds = 0;
    // Numbers the simulated Asterisk was asked to dial more often than they
    // have attempts with a launch.
    int redialled = 0;
};

// The campaign, its agents and their devices; the phones are the caller's.
QString campaignFixture(double rate, const Size& size)
{
    QString sql = QStringLiteral(
                      "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, "
                      "context, timeout, callerid, autoattendantfile, autoattendantcontext, agentpickuptimeout, "
                      "maxautoattendrate, queuesize, maxsimultaneouscalls, maxlaunchsecond, maxidleseconds) VALUES "
                      "(5, 1, 'Sales', 'predictive', 'from-campaign', 30, 'Sales <900>', 'welcome', 'aa-sales', 10, "
                      "%1, 64, %2, %3, 0)")
                      .arg(rate)
                      .arg(size.simultaneous)
                      .arg(size.perSecond);
    for (int day = 0; day <= 7; ++day) {
        sql += QStringLiteral(";\nINSERT INTO merovantis_predictivedialer_timetables_slots (campaignid, day, slot, "
                              "fromtime, totime) VALUES (5, %1, 1, '00:00:00', '23:59:59')")
                   .arg(day);
    }
    for (int i = 0; i < size.agents; ++i) {
        sql += QStringLiteral(";\nINSERT INTO merovantis_users (username, password, isagent) VALUES "
                              "('agent%1', 'x', true);\n"
                              "INSERT INTO merovantis_predictivedialer_members (campaignid, username) VALUES "
                              "(5, 'agent%1');\n"
                              "INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus) "
                              "VALUES ('agent%1', 'from-internal', '%2', 'available', 'login')")
                   .arg(i)
                   .arg(firstDevice + i);
    }
    return sql;
}

QByteArray registrations(int agents)
{
    QByteArray messages;
    for (int i = 0; i < agents; ++i) {
        messages += QStringLiteral("Event: PeerStatus\nPrivilege: system,all\nChannelType: SIP\nPeer: SIP/%1\n"
                                   "PeerStatus: Registered\nAddress: 127.0.0.1:%2\n\n")
                        .arg(firstDevice + i)
                        .arg(25000 + firstDevice + i)
                        .toUtf8();
    }
    return messages;
}

// The simulated Asterisk with its devices, the callees' "dial" commands and
// the agents picking up after 1 s (scaled); then the daemon, run without the
// cap of the pacing rule when `oldCap` (the caps before it) or as the
// program at `daemonPath`, and its agents' devices registered.
bool startRun(DaemonRun& run, const QStringList& dials, int agents, double timeScale, bool oldCap,
              const QString& daemonPath, const QString& registered)
{
    if (!daemonPath.isEmpty())
        run.daemon().process().setProgram(daemonPath);
    // The pacing rule's span of five minutes of the campaign's time.
    QProcessEnvironment environment = run.daemon().process().processEnvironment();
    environment.insert(QStringLiteral("KESTROVANE_PACING_SPAN_SECS"),
                       QString::number(std::max(1, qRound(windowSeconds * timeScale))));
    if (oldCap)
        environment.insert(QStringLiteral("KESTROVANE_PACING_WITHOUT_BURST_CAP"), QStringLiteral("1"));
    run.daemon().process().setProcessEnvironment(environment);
    if (!run.startAsterisk())
        return false;
    for (const QString& command : dials) {
        if (!run.asterisk().command(command).startsWith(QLatin1String("dial "))) {
            std::fprintf(stderr, "the simulated Asterisk refused: %s\n", qPrintable(command));
            return false;
        }
    }
    const int pickup = qRound(1000 * timeScale);
    for (int i = 0; i < agents; ++i)
        run.asterisk().command(QStringLiteral("agent auto %1 %2").arg(firstDevice + i).arg(pickup));
    const QString config = QStringLiteral("\n[Paths]\nAsteriskConfigDirectory=") + run.env().root() + QLatin1Char('\n');
    if (!run.startDaemon(config)
        || !run.daemon().waitForLog({QStringLiteral("Entered the state ConnectedState"),
                                     QStringLiteral("User list retrieved. %1 user(s) in the list.").arg(agents)},
                                    E2e::startTimeout)
        || !run.asterisk().play(registered, registrations(agents))) {
        std::fprintf(stderr, "the daemon did not come up\n");
        return false;
    }
    return true;
}

QStringList asteriskArguments(int agents)
{
    // The bytes of every action, to count the Originates of each number.
    return {QStringLiteral("--pbx"), QStringLiteral("--raw"), QStringLiteral("--agent-devices"),
            QString::number(agents)};
}

// The figures of a finished run: the persons (complete, in process or left
// to the automatic attendant) and the abandoned ones by the window of the
// campaign's time their call was launched in, the agents' idle share from
// the first to the last launch, and the numbers dialled more often than
// their attempts.
void collect(const TestDatabase& db, DaemonRun& run, int agents, double timeScale, Figures* figures)
{
    // The daemon's main log of the run, kept for a look at its decisions
    // when the environment names a file (KESTROVANE_BENCH_KEEP_LOG).
    const QString keep = qEnvironmentVariable("KESTROVANE_BENCH_KEEP_LOG");
    if (!keep.isEmpty()) {
        QFile file(keep);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(run.env().readLogFile(QStringLiteral("mainlog")));
    }
    const double window = windowSeconds * timeScale;
    const QString byWindow = QStringLiteral(
        "WITH t AS (SELECT min(launchdate) AS b FROM merovantis_predictivedialer_phonestatus) "
        "SELECT floor(extract(epoch FROM launchdate - t.b) / %1)::int AS w, "
        "count(*) FILTER (WHERE status = 'autoattended'), "
        "count(*) FILTER (WHERE status IN ('autoattended', 'complete', 'inprocess')), "
        "count(*) FILTER (WHERE status = 'answeringmachine') "
        "FROM merovantis_predictivedialer_phonestatus, t WHERE launchdate IS NOT NULL GROUP BY 1 ORDER BY 1")
                                   .arg(window);
    for (const QVariantList& row : selectRows(db, byWindow)) {
        const int at = row.value(0).toInt();
        while (figures->windows.size() <= at)
            figures->windows.append(Window());
        figures->windows[at].abandoned = row.value(1).toInt();
        figures->windows[at].persons = row.value(2).toInt();
        figures->abandoned += row.value(1).toInt();
        figures->persons += row.value(2).toInt();
        figures->machines += row.value(3).toInt();
    }
    const QVariant span = selectValue(
        db, QStringLiteral("SELECT extract(epoch FROM max(launchdate) - min(launchdate)) FROM "
                           "merovantis_predictivedialer_phonestatus"));
    const QVariant talk = selectValue(
        db, QStringLiteral("WITH w AS (SELECT min(launchdate) AS b, max(launchdate) AS e FROM "
                           "merovantis_predictivedialer_phonestatus) "
                           "SELECT coalesce(sum(greatest(extract(epoch FROM least(hangupdate, w.e) - "
                           "greatest(agentpickupdate, w.b)), 0)), 0) FROM merovantis_predictivedialer_phonestatus, "
                           "w WHERE agentpickupdate IS NOT NULL AND hangupdate IS NOT NULL"));
    figures->seconds = span.toDouble();
    figures->idleShare = figures->seconds > 0 ? 1 - talk.toDouble() / (agents * figures->seconds) : 1;

    QHash<QString, int> attempts;
    for (const QVariantList& row :
         selectRows(db, QStringLiteral("SELECT n.phonenumber, count(*) FROM merovantis_predictivedialer_phonestatus s "
                                       "JOIN merovantis_predictivedialer_phonenumbers n USING (campaignid, phoneid) "
                                       "WHERE s.launchdate IS NOT NULL GROUP BY 1")))
        attempts.insert(row.value(0).toString(), row.value(1).toInt());
    static const QRegularExpression exten(QStringLiteral("Exten: (\\d+)"));
    QHash<QString, int> dials;
    for (const QString& line : run.asterisk().lines()) {
        if (!line.contains(QLatin1String(": raw ")) || !line.contains(QLatin1String("Action: Originate")))
            continue;
        const QRegularExpressionMatch match = exten.match(line);
        if (match.hasMatch())
            ++dials[match.captured(1)];
    }
    for (auto it = dials.cbegin(); it != dials.cend(); ++it)
        figures->redialled += it.value() > attempts.value(it.key()) ? 1 : 0;
}

// One line of figures; true when the run and every window of 20 persons or
// more are within the targets (at or under the limit, at or under twice
// the limit).
bool printRun(int index, unsigned seed, double rate, const Figures& figures)
{
    QStringList shares;
    double worst = 0;
    double worstFull = 0;
    for (const Window& window : std::as_const(figures.windows)) {
        const double share = window.persons > 0 ? double(window.abandoned) / window.persons : 0;
        worst = std::max(worst, share);
        if (window.persons >= 20)
            worstFull = std::max(worstFull, share);
        shares << QStringLiteral("%1/%2").arg(window.abandoned).arg(window.persons);
    }
    const double share = figures.persons > 0 ? double(figures.abandoned) / figures.persons : 0;
    const bool within = share <= rate + 1e-9 && worstFull <= 2 * rate + 1e-9 && figures.redialled == 0;
    std::printf("run %d (seed %u): abandoned %d of %d persons = %.3f (limit %.3f, ratio %.2f); 5-minute windows %s, "
                "worst %.3f, worst of 20 persons or more %.3f (ratio to the limit %.2f); machines %d; agents idle "
                "%.3f; list time %.0f s; numbers dialled more often than their attempts %d; %s\n",
                index, seed, figures.abandoned, figures.persons, share, rate, rate > 0 ? share / rate : 0.0,
                qPrintable(shares.join(QLatin1Char(' '))), worst, worstFull, rate > 0 ? worstFull / rate : 0.0,
                figures.machines, figures.idleShare, figures.seconds, figures.redialled,
                within ? "within the targets" : "OUTSIDE the targets");
    std::fflush(stdout);
    return within;
}

// Waits for `ms` while the simulated Asterisk's reports are read.
void pause(int ms)
{
    QTest::qWait(ms);
}

namespace Steady {

// The first S phones have a second phone of their contact (phone ids after
// the last first phone).
QString fixture(double rate, const Size& size, int secondPhones)
{
    return campaignFixture(rate, size)
           + QStringLiteral(
                 ";\nINSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, "
                 "contactid) SELECT 5, n, (600000000 + n)::text, 0 FROM generate_series(1, %1) n;\n"
                 "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, "
                 "status, firstincontact, nextphonetocall) SELECT 5, n, 1, 'unassigned', 1, "
                 "CASE WHEN n <= %2 THEN n + %1 ELSE 0 END FROM generate_series(1, %1) n;\n"
                 "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, "
                 "contactid) SELECT 5, n, (600000000 + n)::text, 0 FROM generate_series(%1 + 1, %1 + %2) n;\n"
                 "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, "
                 "status, firstincontact, nextphonetocall) SELECT 5, n, 1, 'unassigned', 0, 0 FROM "
                 "generate_series(%1 + 1, %1 + %2) n")
                 .arg(size.phones)
                 .arg(secondPhones);
}

// The callees' behaviour of one run, as "dial" commands of the simulated
// Asterisk; the second phones are drawn after the first ones, which are
// thus the same whatever their count.
QStringList outcomes(unsigned seed, double timeScale, int phones, int secondPhones)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> share(0, 1);
    std::uniform_real_distribution<double> answer(2, 15);
    std::uniform_real_distribution<double> detection(1.5, 4);
    std::uniform_real_distribution<double> talk(20, 120);
    QStringList commands;
    for (int n = 1; n <= phones + secondPhones; ++n) {
        const bool person = share(random) < 0.7;
        const auto msecs = [timeScale](double seconds) { return qRound(seconds * 1000 * timeScale); };
        commands << QStringLiteral("dial %1 %2 after %3 %4 %5")
                        .arg(600000000 + n)
                        .arg(person ? QStringLiteral("human") : QStringLiteral("machine"))
                        .arg(msecs(answer(random)))
                        .arg(msecs(detection(random)))
                        .arg(msecs(talk(random)));
    }
    return commands;
}

bool oneRun(unsigned seed, double rate, double timeScale, const Size& size, int secondPhones, bool oldCap,
            const QString& daemonPath, Figures* figures)
{
    TestDatabase db;
    if (!db.create() || !E2e::createSchema(db) || !db.exec(fixture(rate, size, secondPhones))) {
        std::fprintf(stderr, "cannot fill the database: %s\n", qPrintable(db.lastError()));
        return false;
    }
    DaemonRun run(db, asteriskArguments(size.agents));
    QTemporaryDir scripts;
    if (!startRun(run, outcomes(seed, timeScale, size.phones, secondPhones), size.agents, timeScale, oldCap,
                  daemonPath, scripts.filePath(QStringLiteral("registered.txt"))))
        return false;

    // Until every phone's call has ended, and the second phone's of every
    // first one that ended without a talk.
    const auto count = [&db](const QString& where) {
        return selectValue(db, QStringLiteral("SELECT count(*) FROM merovantis_predictivedialer_phonestatus WHERE "
                                              "sequenceid=1 AND ") +
                                   where)
            .toInt();
    };
    const int phones = size.phones;
    const auto ended = [&count, phones, secondPhones] {
        const QString first = QStringLiteral("phoneid <= %1").arg(phones);
        const QString second = QStringLiteral("phoneid > %1").arg(phones);
        return count(first + QStringLiteral(" AND hangupdate IS NOT NULL")) == phones
               && count(second + QStringLiteral(" AND hangupdate IS NOT NULL"))
                      >= count(first + QStringLiteral(" AND nextphonetocall <> 0 AND status <> 'complete'"))
               && (secondPhones == 0 || count(QStringLiteral("status IN ('launched', 'answered', 'assigned', "
                                                             "'inprocess')")) == 0);
    };
    QDeadlineTimer deadline(qRound64(9000.0 * size.phones * timeScale) + 120000);
    while (!ended() && !deadline.hasExpired())
        pause(500);
    if (deadline.hasExpired())
        std::fprintf(stderr, "not every call ended in time; figures of the calls that did\n");
    collect(db, run, size.agents, timeScale, figures);
    return true;
}

int main(const QStringList& arguments, const Size& size, double rate, double timeScale, unsigned firstSeed, int runs,
         bool oldCap, const QString& daemonPath)
{
    const int secondPhones = qBound(
        0, qRound(argumentValue(arguments, QStringLiteral("--second-phones"), 0) * size.phones), size.phones);
    std::printf("pacing, steady: %d phones (%d with a second phone), %d agents, maxsimultaneouscalls %d, "
                "maxlaunchsecond %d, maxautoattendrate %.2f, times x %.2f, daemon %s%s\n",
                size.phones, secondPhones, size.agents, size.simultaneous, size.perSecond, rate, timeScale,
                daemonPath.isEmpty() ? "as built" : qPrintable(daemonPath),
                oldCap ? ", without the pacing rule's cap (the caps before it)" : "");
    bool allWithin = true;
    double idleSum = 0;
    for (int i = 0; i < runs; ++i) {
        Figures figures;
        if (!oneRun(firstSeed + unsigned(i), rate, timeScale, size, secondPhones, oldCap, daemonPath, &figures))
            return 1;
        allWithin = printRun(i + 1, firstSeed + unsigned(i), rate, figures) && allWithin;
        idleSum += figures.idleShare;
    }
    std::printf("every run within the targets: %s; mean agents idle %.3f\n", allWithin ? "yes" : "no",
                idleSum / runs);
    return allWithin ? 0 : 2;
}

} // namespace Steady

// The bursty scenario (see the top of this file).
namespace Bursty {

QString fixture(double rate, const Size& size)
{
    return campaignFixture(rate, size)
           + QStringLiteral(";\nINSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, "
                            "phonenumber, contactid) SELECT 5, n, (600000000 + n)::text, 0 FROM "
                            "generate_series(1, %1) n;\n"
                            "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, "
                            "status, firstincontact, nextphonetocall) SELECT 5, n, 1, 'unassigned', 1, 0 FROM "
                            "generate_series(1, %1) n")
                 .arg(size.phones);
}

QStringList outcomes(unsigned seed, double timeScale, int phones)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> share(0, 1);
    std::uniform_real_distribution<double> answer(5, 25);
    std::uniform_real_distribution<double> quickAnswer(5, 10);
    std::uniform_real_distribution<double> ringing(20, 25);
    std::uniform_real_distribution<double> detection(1.5, 4);
    std::uniform_real_distribution<double> talk(20, 120);
    const auto msecs = [timeScale](double seconds) { return qRound(seconds * 1000 * timeScale); };
    QStringList commands;
    for (int n = 1; n <= phones; ++n) {
        const bool stretch = (n - 1) % 40 >= 30;
        const double draw = share(random);
        const double answerAfter = stretch ? quickAnswer(random) : answer(random);
        const double ringFor = ringing(random);
        const double detectAfter = detection(random);
        const double talkFor = talk(random);
        QString outcome;
        if (stretch ? draw < 0.9 : draw < 0.3)
            outcome = QStringLiteral("human after %1 %2 %3").arg(msecs(answerAfter)).arg(msecs(detectAfter)).arg(msecs(talkFor));
        else if (!stretch && draw < 0.6)
            outcome = QStringLiteral("machine after %1 %2").arg(msecs(ringFor)).arg(msecs(0.2));
        else if (!stretch && draw < 0.7)
            outcome = QStringLiteral("failure 4 17");
        else
            outcome = QStringLiteral("machine after %1 %2").arg(msecs(answerAfter)).arg(msecs(detectAfter));
        commands << QStringLiteral("dial %1 %2").arg(600000000 + n).arg(outcome);
    }
    return commands;
}

int connections(DaemonRun& run)
{
    return int(run.daemon().log().filter(QStringLiteral("Entered the state ConnectedState")).size());
}

bool oneRun(unsigned seed, double rate, double timeScale, const Size& size, const QString& daemonPath, bool oldCap,
            Figures* figures)
{
    TestDatabase db;
    if (!db.create() || !E2e::createSchema(db) || !db.exec(fixture(rate, size))) {
        std::fprintf(stderr, "cannot fill the database: %s\n", qPrintable(db.lastError()));
        return false;
    }
    DaemonRun run(db, asteriskArguments(size.agents));
    QTemporaryDir scripts;
    const QString registered = scripts.filePath(QStringLiteral("registered.txt"));
    if (!startRun(run, outcomes(seed, timeScale, size.phones), size.agents, timeScale, oldCap, daemonPath,
                  registered))
        return false;

    const auto count = [&db](const QString& where) {
        return selectValue(db, QStringLiteral("SELECT count(*) FROM merovantis_predictivedialer_phonestatus WHERE ") +
                                   where)
            .toInt();
    };
    // The whole run is about 20 minutes of the campaign's time per 240
    // phones and 5 agents.
    const qint64 runMsecs = qRound64(1200000 * timeScale * (double(size.phones) / size.agents) / 48);
    const qint64 burstEvery = qRound64(90000 * timeScale);
    QElapsedTimer clock;
    clock.start();
    qint64 nextBurst = burstEvery;
    bool dropped = false;
    bool restarted = false;
    int logins = connections(run);
    int lastInFlight = -1;
    QElapsedTimer settledSince;
    settledSince.start();
    QDeadlineTimer deadline(runMsecs * 3 + 180000);
    while (!deadline.hasExpired()) {
        const qint64 now = clock.elapsed();
        if (now >= nextBurst) {
            // Every agent's call ends within the same second.
            for (int i = 0; i < size.agents; ++i)
                run.asterisk().command(QStringLiteral("agent hangup %1 16").arg(firstDevice + i));
            nextBurst += burstEvery;
        }
        if (!dropped && now >= runMsecs / 3) {
            dropped = true;
            run.asterisk().command(QStringLiteral("drop"));
        }
        if (!restarted && now >= 2 * runMsecs / 3) {
            restarted = true;
            run.daemon().signal(SIGTERM);
            if (!run.daemon().process().waitForFinished(60000)) {
                std::fprintf(stderr, "the daemon did not stop\n");
                return false;
            }
            run.daemon().setSeen(run.daemon().log().size());
            if (!run.daemon().start()) {
                std::fprintf(stderr, "the daemon did not start again\n");
                return false;
            }
        }
        // Each new login finds the idle PBX's devices unmonitored.
        const int seen = connections(run);
        if (seen != logins) {
            logins = seen;
            run.asterisk().play(registered, registrations(size.agents));
        }
        // Done once every phone was dialled and no call has ended for a
        // while (an attempt the daemon never finishes does not hold it up).
        if (restarted && count(QStringLiteral("status IN ('unassigned', 'launchpending')")) == 0) {
            const int inFlight = count(QStringLiteral("status IN ('launched', 'answered', 'assigned', 'inprocess')"));
            if (inFlight != lastInFlight) {
                lastInFlight = inFlight;
                settledSince.restart();
            }
            if (inFlight == 0 || settledSince.elapsed() > qRound64(120000 * timeScale))
                break;
        }
        pause(200);
    }
    if (deadline.hasExpired())
        std::fprintf(stderr, "not every call ended in time; figures of the calls that did\n");
    collect(db, run, size.agents, timeScale, figures);
    return true;
}

int main(const Size& size, double rate, double timeScale, unsigned firstSeed, int runs, bool oldCap,
         const QString& daemonPath)
{
    std::printf("pacing, bursty: %d phones (a stretch of answering numbers in every 40), %d agents freeing together "
                "every 90 s, an AMI loss and a restart; maxsimultaneouscalls %d, maxlaunchsecond %d; limit %.2f; "
                "times x %.2f; daemon %s%s\n",
                size.phones, size.agents, size.simultaneous, size.perSecond, rate, timeScale,
                daemonPath.isEmpty() ? "as built" : qPrintable(daemonPath),
                oldCap ? ", without the pacing rule's cap (the caps before it)" : "");
    bool allWithin = true;
    for (int i = 0; i < runs; ++i) {
        Figures figures;
        if (!oneRun(firstSeed + unsigned(i), rate, timeScale, size, daemonPath, oldCap, &figures))
            return 1;
        allWithin = printRun(i + 1, firstSeed + unsigned(i), rate, figures) && allWithin;
    }
    std::printf("every run within the targets: %s\n", allWithin ? "yes" : "no");
    return allWithin ? 0 : 2;
}

} // namespace Bursty

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (!DaemonBench::clusterGiven())
        return 1;
    const QStringList arguments = app.arguments();
    const bool bursty = arguments.contains(QStringLiteral("--bursty"));
    const int baseAgents = bursty ? 5 : 10;
    const int agents = qBound(1, int(argumentValue(arguments, QStringLiteral("--agents"), baseAgents)), 100);
    const int phones = std::max(
        1, int(argumentValue(arguments, QStringLiteral("--phones"), bursty ? 48 * agents : 20 * agents)));
    const Size size(agents, phones, baseAgents);
    const int runs = qMax(1, int(argumentValue(arguments, QStringLiteral("--runs"), bursty ? 2 : 3)));
    const double rate = argumentValue(arguments, QStringLiteral("--rate"), 0.05);
    const double timeScale = argumentValue(arguments, QStringLiteral("--time-scale"), bursty ? 0.4 : 0.15);
    // Run i draws its callees from seed first + i.
    const unsigned firstSeed = unsigned(argumentValue(arguments, QStringLiteral("--first-seed"), 1000));
    const qsizetype daemonAt = arguments.indexOf(QStringLiteral("--daemon"));
    const QString daemonPath = daemonAt > 0 ? arguments.value(daemonAt + 1) : QString();
    const bool oldCap = arguments.contains(QStringLiteral("--old-cap"));
    if (bursty)
        return Bursty::main(size, rate, timeScale, firstSeed, runs, oldCap, daemonPath);
    return Steady::main(arguments, size, rate, timeScale, firstSeed, runs, oldCap, daemonPath);
}
