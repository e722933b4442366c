// The pacing of a predictive campaign, measured through the built daemon on
// the simulated Asterisk, the agents at devices SIP/200 on, the campaign's
// maxautoattendrate 0.05 (or --rate R).
//
// Size: --agents N --phones N; by default 10 agents and 200 phones (steady),
// 5 agents and 240 phones (--bursty), and without --phones 20 phones per agent
// (steady) or 48 (bursty). The campaign's maxsimultaneouscalls and
// maxlaunchsecond, 40 and 5 at the default agents, are scaled to the agents.
//
// Steady (the default): the callees' behaviour is drawn per run from a fixed
// seed: 70 % persons, 30 % answering machines; the answer comes 2 to 15 s
// after the launch, the detection 1.5 to 4 s after the answer, a person talks
// 20 to 120 s; the agents pick up after 1 s. With --second-phones S, the
// first S x phones have a second phone of their contact, dialled when the
// first ends without a talk (a machine, the automatic attendant): launches
// that come from outside the dialer's cycle.
//
// --bursty runs the campaign through what bursts of abandoned calls came
// from: 30 % of the phones persons who answer after 5 to 25 s, 30 % ringing
// 20 to 25 s with nobody (an answering machine for the pacing: no person),
// 10 % busy, 30 % machines; in every block of 40 phones a stretch of 10
// answering numbers (9 in 10 persons, answering after 5 to 10 s). Every 90 s
// all agents hang up within a second; at a third of the run the AMI
// connection drops, at two thirds the daemon is stopped and started again
// (a new process: its day's count of persons starts again).
//
// All times are scaled by --time-scale F (0.15 steady, 0.40 bursty by
// default); the daemon's one-second cycle, its five-minute span and the
// campaign's time-outs are not. --old-cap runs the daemon without the pacing
// (its environment KESTROVANE_PACING_WITHOUT_BURST_CAP=1: the forecast of
// free agents alone, capped by the campaign's rate, which dials up to
// 2 x free agents + 2 calls at a maximum under 0.2); --daemon PATH runs another build of the daemon (a file named
// kestrovane: the program's name names its files) on the same callees;
// KESTROVANE_BENCH_KEEP_LOG=FILE keeps the daemon's main log of the last run.
//
// Each run prints, with the targets:
// - the abandoned share (persons left to the automatic attendant among the
//   persons: complete, in process or auto-attended) of the run beside the
//   limit: at or under it;
// - the same by 5-minute window of the campaign's time, by launch: no window
//   of 20 persons or more above twice the limit;
// - the agents' idle share (time not talking with a person, from the first
//   launch until the last launch): no more than with --old-cap;
// - the list time (first to last launch);
// - the numbers the simulated Asterisk was asked to dial more often than
//   they have attempts with a launch: 0.
// Bursty runs also print the abandoned share of the calls launched before
// the restart and of those launched after it: each process counts the
// day's persons from its own start.
//
// Measured on the 8-core machine with others' work beside it (each run
// prints the load; here 8 to 39 over the round), times x 0.40, limit 0.05,
// each seed's pacing and old cap side by side, eight runs at once (four
// seeds of one kind), the build of the bound on what the calls in flight
// may bring (69f46f9). Commands, the cluster given as below, for each
// row's arguments and seed:
//   build/bench/bench_pacing ARGS --time-scale 0.4 --runs 1 --first-seed SEED [--old-cap]
// Per seed: abandoned of persons over the run (its worst 5-minute window
// of 20 persons or more), agents idle; the pacing, then the old cap.
//   bursty, 20 agents (--bursty --agents 20):
//     8100: pacing 10/416 = 0.024 (4/86), idle 0.396; old cap 12/420 = 0.029 (5/86), idle 0.379
//     8101: pacing 15/424 = 0.035 (5/80), idle 0.412; old cap 20/424 = 0.047 (6/82), idle 0.428
//     8102: pacing 15/422 = 0.036 (5/77), idle 0.423; old cap 16/427 = 0.037 (5/73), idle 0.438
//     8103: pacing 15/444 = 0.034 (3/39), idle 0.386; old cap 16/444 = 0.036 (6/80), idle 0.404
//     8104: pacing 13/423 = 0.031 (6/67), idle 0.421; old cap 13/421 = 0.031 (5/78), idle 0.414
//     8105: pacing 9/407 = 0.022 (5/67), idle 0.418; old cap 10/404 = 0.025 (6/97), idle 0.411
//     8106: pacing 9/430 = 0.021 (5/72), idle 0.379; old cap 12/430 = 0.028 (4/77), idle 0.350
//     8107: pacing 9/382 = 0.024 (3/57), idle 0.408; old cap 15/379 = 0.040 (6/71), idle 0.458
//   bursty, 5 agents (--bursty --agents 5):
//     8100: pacing 4/101 = 0.040 (none of 20), idle 0.459; old cap 7/101 = 0.069 (2/22), idle 0.422
//     8101: pacing 5/104 = 0.048 (2/21), idle 0.470; old cap 5/104 = 0.048 (1/20), idle 0.434
//     8102: pacing 6/125 = 0.048 (2/21), idle 0.411; old cap 8/125 = 0.064 (3/24), idle 0.397
//     8103: pacing 7/109 = 0.064 (2/22), idle 0.472; old cap 8/109 = 0.073 (2/21), idle 0.443
//     8104: pacing 5/106 = 0.047 (1/23), idle 0.490; old cap 9/107 = 0.084 (4/22), idle 0.391
//     8105: pacing 5/108 = 0.046 (0/23), idle 0.471; old cap 8/109 = 0.073 (3/21), idle 0.463
//     8106: pacing 5/115 = 0.043 (1/20), idle 0.414; old cap 8/116 = 0.069 (3/20), idle 0.412
//     8107: pacing 3/88 = 0.034 (2/22), idle 0.522; old cap 6/88 = 0.068 (2/21), idle 0.493
//   steady, 20 agents (--agents 20):
//     8100: pacing 9/279 = 0.032 (4/81), idle 0.181; old cap 7/279 = 0.025 (4/75), idle 0.186
//     8101: pacing 8/273 = 0.029 (4/71), idle 0.184; old cap 10/273 = 0.037 (4/68), idle 0.208
//     8102: pacing 8/287 = 0.028 (4/58), idle 0.170; old cap 11/287 = 0.038 (8/80), idle 0.201
//     8103: pacing 6/274 = 0.022 (5/72), idle 0.170; old cap 9/274 = 0.033 (7/74), idle 0.193
//     8104: pacing 5/267 = 0.019 (4/77), idle 0.180; old cap 12/267 = 0.045 (5/74), idle 0.193
//     8105: pacing 7/283 = 0.025 (4/76), idle 0.186; old cap 8/283 = 0.028 (5/70), idle 0.200
//     8106: pacing 9/284 = 0.032 (5/46), idle 0.161; old cap 12/284 = 0.042 (6/52), idle 0.186
//     8107: pacing 5/284 = 0.018 (4/84), idle 0.189; old cap 6/284 = 0.021 (6/83), idle 0.198
//   steady, 5 agents (--agents 5):
//     8100: pacing 3/67 = 0.045 (0/20), idle 0.226; old cap 4/67 = 0.060 (3/21), idle 0.218
//     8101: pacing 3/68 = 0.044 (0/20), idle 0.220; old cap 4/68 = 0.059 (1/20), idle 0.232
//     8102: pacing 3/73 = 0.041 (1/20), idle 0.192; old cap 5/73 = 0.068 (3/21), idle 0.203
//     8103: pacing 3/68 = 0.044 (0/21), idle 0.208; old cap 4/68 = 0.059 (4/20), idle 0.212
//     8104: pacing 3/67 = 0.045 (none of 20), idle 0.216; old cap 4/67 = 0.060 (3/22), idle 0.208
//     8105: pacing 3/79 = 0.038 (1/22), idle 0.193; old cap 4/79 = 0.051 (2/21), idle 0.180
//     8106: pacing 3/70 = 0.043 (0/21), idle 0.235; old cap 4/70 = 0.057 (1/20), idle 0.230
//     8107: pacing 3/79 = 0.038 (none of 20), idle 0.204; old cap 4/79 = 0.051 (0/20), idle 0.192
// Against the targets, 32 runs of the pacing:
// - the run at or under the limit in 31 (0.018 to 0.048); over it in one,
//   5 agents bursty, seed 8103: 7/109 = 0.064 (4/52 before the restart, two
//   of them persons who answered while the AMI connection was lost and were
//   at the attendant when it came back; 3/57 after it). The old cap over the
//   limit in 15 (every 5-agent run but one, to 0.084).
// - no window of 20 persons or more above twice the limit in 31; one at 20
//   agents steady, seed 8106: 5/46 = 0.109 (the old cap's 6/52 = 0.115 on
//   the same callees). The old cap above it in 9.
// - agents idle no higher than with the old cap in 11 of the 16 runs whose
//   old cap kept both limits: all seven at 20 agents steady (by 0.005 to
//   0.031); four of eight at 20 agents bursty (lower by 0.015 to 0.050,
//   higher by 0.007 to 0.029: seeds 8100, 8104, 8105, 8106); higher in the
//   one 5-agent bursty run whose old cap kept them (seed 8101, 0.470
//   against 0.434). The 5-agent steady runs of the old cap are all over the
//   limit. No number dialled more often than its attempts.
//
// Weighing each call still ringing in that bound by its chance of a person
// (as the part of a new call it is, where the bound counts it whole) was
// tried and left out. On other seeds, 8200 to 8207, bursty, beside the old
// cap (eight runs at once, load 13 to 36): 20 agents 0.022 to 0.034, idle
// no higher than the old cap in 5 of the 7 runs whose old cap kept both
// limits (above it by 0.045 and 0.007), but the last window of seed 8205
// over twice the limit (4/31 = 0.129, the list's last calls); 5 agents
// 0.040 to 0.049, worst window 2/21. Run beside the build above at one
// load, on two more seeds, its 20-agent bursty idle was no lower (0.402
// and 0.413 against 0.397 and 0.389).
//
// Needs the test cluster given as for the tests:
//   KESTROVANE_TEST_PGHOST=$d KESTROVANE_TEST_PGPORT=5433 build/bench/bench_pacing [--bursty] [--agents N]
//       [--phones N] [--runs N] [--rate R] [--time-scale F] [--first-seed S] [--second-phones S] [--old-cap]
//       [--daemon PATH]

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

// The programs a run starts, empty for those as built: the daemon (a file
// named kestrovane: the program's name names its files) and the simulated
// Asterisk, copies of which keep a long round apart from later builds.
struct Programs {
    QString daemon;
    QString asterisk;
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
    // Abandoned and persons of each process's count of the day, by launch
    // (bursty: before the restart and after it).
    QList<Window> processes;
    // The machine's load (1-minute average) at the start and at the end.
    QString loadAtStart;
    QString loadAtEnd;
};

// The machine's load averages over 1, 5 and 15 minutes, as uptime prints them.
QString machineLoad()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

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
// programs given, and its agents' devices registered.
bool startRun(DaemonRun& run, const QStringList& dials, int agents, double timeScale, bool oldCap,
              const Programs& programs, const QString& registered)
{
    if (!programs.daemon.isEmpty())
        run.daemon().process().setProgram(programs.daemon);
    if (!programs.asterisk.isEmpty())
        run.asterisk().process().setProgram(programs.asterisk);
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
    figures->loadAtEnd = machineLoad();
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
    QStringList processes;
    for (const Window& process : std::as_const(figures.processes)) {
        processes << QStringLiteral("%1/%2 = %3")
                         .arg(process.abandoned)
                         .arg(process.persons)
                         .arg(process.persons > 0 ? double(process.abandoned) / process.persons : 0.0, 0, 'f', 3);
    }
    const QString byProcess = processes.isEmpty() ? QString()
                                                  : QStringLiteral("; by process (its count of the day, by launch) %1")
                                                        .arg(processes.join(QStringLiteral(", ")));
    std::printf("run %d (seed %u): abandoned %d of %d persons = %.3f (limit %.3f, ratio %.2f); 5-minute windows %s, "
                "worst %.3f, worst of 20 persons or more %.3f (ratio to the limit %.2f); machines %d; agents idle "
                "%.3f; list time %.0f s; numbers dialled more often than their attempts %d%s; machine load %s at the "
                "start, %s at the end; %s\n",
                index, seed, figures.abandoned, figures.persons, share, rate, rate > 0 ? share / rate : 0.0,
                qPrintable(shares.join(QLatin1Char(' '))), worst, worstFull, rate > 0 ? worstFull / rate : 0.0,
                figures.machines, figures.idleShare, figures.seconds, figures.redialled, qPrintable(byProcess),
                qPrintable(figures.loadAtStart), qPrintable(figures.loadAtEnd),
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
            const Programs& programs, Figures* figures)
{
    TestDatabase db;
    if (!db.create() || !E2e::createSchema(db) || !db.exec(fixture(rate, size, secondPhones))) {
        std::fprintf(stderr, "cannot fill the database: %s\n", qPrintable(db.lastError()));
        return false;
    }
    figures->loadAtStart = machineLoad();
    DaemonRun run(db, asteriskArguments(size.agents));
    QTemporaryDir scripts;
    if (!startRun(run, outcomes(seed, timeScale, size.phones, secondPhones), size.agents, timeScale, oldCap,
                  programs, scripts.filePath(QStringLiteral("registered.txt"))))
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
    // The daemon's one-second cycle is not scaled: a list dialled at a small
    // scale takes longer than its calls.
    QDeadlineTimer deadline(qRound64(9000.0 * size.phones * timeScale) + 600000);
    while (!ended() && !deadline.hasExpired())
        pause(500);
    if (deadline.hasExpired())
        std::fprintf(stderr, "not every call ended in time; figures of the calls that did\n");
    collect(db, run, size.agents, timeScale, figures);
    return true;
}

int main(const QStringList& arguments, const Size& size, double rate, double timeScale, unsigned firstSeed, int runs,
         bool oldCap, const Programs& programs)
{
    const int secondPhones = qBound(
        0, qRound(argumentValue(arguments, QStringLiteral("--second-phones"), 0) * size.phones), size.phones);
    std::printf("pacing, steady: %d phones (%d with a second phone), %d agents, maxsimultaneouscalls %d, "
                "maxlaunchsecond %d, maxautoattendrate %.2f, times x %.2f, daemon %s%s\n",
                size.phones, secondPhones, size.agents, size.simultaneous, size.perSecond, rate, timeScale,
                programs.daemon.isEmpty() ? "as built" : qPrintable(programs.daemon),
                oldCap ? ", without the pacing rule's cap (the caps before it)" : "");
    bool allWithin = true;
    double idleSum = 0;
    for (int i = 0; i < runs; ++i) {
        Figures figures;
        if (!oneRun(firstSeed + unsigned(i), rate, timeScale, size, secondPhones, oldCap, programs, &figures))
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

bool oneRun(unsigned seed, double rate, double timeScale, const Size& size, const Programs& programs, bool oldCap,
            Figures* figures)
{
    TestDatabase db;
    if (!db.create() || !E2e::createSchema(db) || !db.exec(fixture(rate, size))) {
        std::fprintf(stderr, "cannot fill the database: %s\n", qPrintable(db.lastError()));
        return false;
    }
    figures->loadAtStart = machineLoad();
    DaemonRun run(db, asteriskArguments(size.agents));
    QTemporaryDir scripts;
    const QString registered = scripts.filePath(QStringLiteral("registered.txt"));
    if (!startRun(run, outcomes(seed, timeScale, size.phones), size.agents, timeScale, oldCap, programs,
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
    // The database's clock at the restart, as text.
    QString restartedAt;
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
            restartedAt = selectValue(db, QStringLiteral("SELECT now()::text")).toString();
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
    if (!restartedAt.isEmpty()) {
        const auto byLaunch = [&db, &restartedAt](const QString& when) {
            const QList<QVariantList> rows = selectRows(
                db, QStringLiteral("SELECT count(*) FILTER (WHERE status = 'autoattended'), count(*) FILTER "
                                   "(WHERE status IN ('autoattended', 'complete', 'inprocess')) FROM "
                                   "merovantis_predictivedialer_phonestatus WHERE launchdate %1 '%2'::timestamptz")
                        .arg(when, restartedAt));
            Window process;
            if (!rows.isEmpty()) {
                process.abandoned = rows.constFirst().value(0).toInt();
                process.persons = rows.constFirst().value(1).toInt();
            }
            return process;
        };
        figures->processes << byLaunch(QStringLiteral("<")) << byLaunch(QStringLiteral(">="));
    }
    return true;
}

int main(const Size& size, double rate, double timeScale, unsigned firstSeed, int runs, bool oldCap,
         const Programs& programs)
{
    std::printf("pacing, bursty: %d phones (a stretch of answering numbers in every 40), %d agents freeing together "
                "every 90 s, an AMI loss and a restart; maxsimultaneouscalls %d, maxlaunchsecond %d; limit %.2f; "
                "times x %.2f; daemon %s%s\n",
                size.phones, size.agents, size.simultaneous, size.perSecond, rate, timeScale,
                programs.daemon.isEmpty() ? "as built" : qPrintable(programs.daemon),
                oldCap ? ", without the pacing rule's cap (the caps before it)" : "");
    bool allWithin = true;
    for (int i = 0; i < runs; ++i) {
        Figures figures;
        if (!oneRun(firstSeed + unsigned(i), rate, timeScale, size, programs, oldCap, &figures))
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
    const qsizetype asteriskAt = arguments.indexOf(QStringLiteral("--asterisk"));
    const Programs programs{daemonAt > 0 ? arguments.value(daemonAt + 1) : QString(),
                            asteriskAt > 0 ? arguments.value(asteriskAt + 1) : QString()};
    const bool oldCap = arguments.contains(QStringLiteral("--old-cap"));
    if (bursty)
        return Bursty::main(size, rate, timeScale, firstSeed, runs, oldCap, programs);
    return Steady::main(arguments, size, rate, timeScale, firstSeed, runs, oldCap, programs);
}
