// Call records through database faults: the built daemon beside the
// simulated Asterisk, which sends whole calls with their Cdr event at 50
// calls a second, against a PostgreSQL cluster of the benchmark's own that
// is stopped (fast and immediate) for 5 s and 60 s, restarted in a quiet
// period, and stalled behind LOCK TABLE mv_calls past the query watchdog.
//
// For each fault it reports the calls that ended in its window (from 3 s
// before the fault to 10 s after its end), how many of them are stored, lost
// (not stored) and mis-stored (stored twice, or a row that differs from the
// row the same call gets in quiet times in type, user, disposition,
// destination unique id, context, dialled number, campaign or queue times),
// and the AMI session's uptime through the window. Target: 0 lost and 0
// mis-stored, with the AMI session up throughout.
//
// Then the edges of a bad day, each on a daemon of its own, with the same
// columns and two more (rows stored at disposition 13, and the daemon's main
// thread's CPU in cores): (a) a start with the cluster stopped, calls at
// 50/s, the cluster started 60 s later; (b) a database-only outage of 150
// connection tests (KESTROVANE_CONNECTION_TEST_MSECS=100) with the daemon
// still up; (c) Asterisk 11's order (the Cdr before the Hangups) at 500
// calls/s through a 180-s stop, about 90,000 records waiting (a 4-minute stop
// at 500/s would pass the backlog's bound of 100,000), then SIGTERM while the
// backlog is written out and a start again: the main thread's CPU over the
// last 10 s of the stop, the time from the cluster's return to the
// reconnection and from SIGTERM to the exit; (d) SIGKILL while the inserts
// wait on a lock and their causes come, and a start again; (e, f, g) a start
// with the cluster stopped, calls at 300/s, and 30 s in a SIGKILL, a SIGTERM
// or an AMI reconnection, then the cluster back (and a start): the calls
// held for the users keep their classification (0 at 13, 0 mis-stored);
// (h) Asterisk 11's order at 500/s through a 240-s stop, past the backlog's
// bound, SIGKILL in the stop and a start with the cluster back: the calls
// lost are only those named as dropped at the bound ("named drops"), none
// at 13, and the start's backlog at or under the bound; (i) a start with
// 200,000 call records in the spool and calls at 100/s meanwhile: the AMI
// login's delay after the start (target: 2 s), the read's time and lines a
// second beside last round's (243,424 lines in 29 s; target at least 20,000
// a second) and no call lost or dropped; (j) calls at 100/s while Asterisk
// drops the AMI session and refuses connections for 3 s: lost only the
// calls that ended while it refused, and how soon after it takes connections
// again the daemon is logged in; (k) the start of (i) with the cluster
// stopped: the read's time, the backlog at SIGTERM exactly at the bound of
// 100,000, the rest dropped and named, and after a start with the cluster
// back every call not named as dropped stored once.
//
// Needs PostgreSQL's server programs (/usr/lib/postgresql/*/bin) and root,
// as the test cluster script does; the cluster lives in a temporary folder
// and is removed at the end. Usage: bench_cdrfaults [--short] [--faults |
// --edges] [--rows=abcdefghijk] (--short: the 60-s stops last 20 s, the 180-s
// one 40 s, the 240-s one 60 s, the 30-s waits 10 s, the spool holds 50,000
// records; --faults or --edges: only those; --rows: only those edges).
// KESTROVANE_BENCH_DAEMON=PATH runs the edges on another build of the daemon.

#include "cdr/cdrspoolline.h"
#include "support/db/privatecluster.h"
#include "support/db/tablelock.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/cdrcalls.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QSet>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// When the daemon's main log last says `text`, by that line's own stamp
// ("[Dec 16 14:13:16.391] "; the year is this one); invalid if no line does.
QDateTime lastLoggedAt(const TestEnvironment& env, const QString& text)
{
    const QByteArray log = env.readLogFile(QStringLiteral("mainlog"));
    const QByteArray tail = "] " + text.toUtf8() + '\n';
    const qsizetype end = log.lastIndexOf(tail);
    if (end < 0)
        return QDateTime();
    const qsizetype start = log.lastIndexOf('\n', end) + 1;
    const QString stamp = QString::fromLatin1(log.mid(start + 1, end - start - 1));
    QDateTime moment = QDateTime::fromString(stamp, QStringLiteral("MMM dd HH:mm:ss.zzz"));
    if (!moment.isValid())
        return QDateTime();
    moment.setDate(QDate(QDate::currentDate().year(), moment.date().month(), moment.date().day()));
    return moment;
}

// The main log's lines from where the last look ended: a long log is read
// once, not at every look.
class LogTail
{
public:
    explicit LogTail(const QString& path)
        : m_path(path)
    {
    }
    // The first whole line from here on that holds `text` (with its stamp),
    // or a null text.
    QString find(const QString& text)
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_offset))
            return QString();
        const QByteArray bytes = file.readAll();
        const qsizetype end = bytes.lastIndexOf('\n');
        if (end < 0)
            return QString();
        m_offset += end + 1;
        const QByteArray needle = text.toUtf8();
        for (const QByteArray& line : bytes.left(end).split('\n')) {
            if (line.contains(needle))
                return QString::fromUtf8(line);
        }
        return QString();
    }

private:
    QString m_path;
    qint64 m_offset = 0;
};

constexpr int callsPerTick = 5;
constexpr int tickMSecs = 100;

using namespace CdrCalls;

struct Window
{
    QString name;
    int firstCall = 0;
    int lastCall = 0;
    qint64 startMSecs = 0;
    qint64 endMSecs = 0;
};

// The faults of a running daemon: stops, a restart and a stall.
int faultRows(PrivateCluster& cluster, TestDatabase& db, bool shortRun)
{
    DaemonRun run(db);
    if (!run.start(QStringLiteral("QueryTimeout=5\n"))
        || !run.daemon().waitForLog({QStringLiteral("Entered the state ConnectedState")}, E2e::startTimeout)) {
        std::fprintf(stderr, "the daemon did not connect\n");
        return 1;
    }

    QTemporaryDir scripts;
    QElapsedTimer clock;
    clock.start();
    int nextCall = 0;
    int batch = 0;
    bool playing = false;
    // AMI session changes seen by the simulated Asterisk, with their times.
    QList<QPair<qint64, bool>> sessionChanges{{0, true}};
    qsizetype linesSeen = run.asterisk().lines().size();
    QTimer feed;
    feed.setInterval(tickMSecs);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        const QStringList& lines = run.asterisk().lines();
        for (; linesSeen < lines.size(); ++linesSeen) {
            if (lines.at(linesSeen).endsWith(QLatin1String(": logged in")))
                sessionChanges.append({clock.elapsed(), true});
            else if (lines.at(linesSeen).endsWith(QLatin1String(": closed")))
                sessionChanges.append({clock.elapsed(), false});
        }
        if (playing)
            return;
        playing = true;
        QByteArray events;
        for (int call = nextCall; call < nextCall + callsPerTick; ++call)
            events += callEvents(call);
        const QString path = scripts.filePath(QStringLiteral("calls-%1.txt").arg(batch++ % 4));
        // Calls sent while no session is logged in reach nobody: they did
        // not end for the daemon, as for a real Asterisk without a session.
        if (run.asterisk().play(path, events))
            nextCall += callsPerTick;
        playing = false;
    });
    feed.start();

    const auto quiet = [](int msecs) { QTest::qWait(msecs); };
    QList<Window> windows;
    const auto fault = [&](const QString& name, const std::function<void()>& body) {
        Window window;
        window.name = name;
        window.firstCall = nextCall;
        window.startMSecs = clock.elapsed();
        quiet(3000);
        body();
        quiet(10000);
        window.lastCall = nextCall;
        window.endMSecs = clock.elapsed();
        windows.append(window);
        std::printf("%s: done\n", qPrintable(name));
        std::fflush(stdout);
    };

    quiet(3000);
    fault(QStringLiteral("stopped fast for 5 s"), [&] {
        cluster.stop(PrivateCluster::Fast);
        quiet(5000);
        cluster.start();
    });
    fault(QStringLiteral("stopped immediate for 5 s"), [&] {
        cluster.stop(PrivateCluster::Immediate);
        quiet(5000);
        cluster.start();
    });
    const int longStop = shortRun ? 20000 : 60000;
    fault(QStringLiteral("stopped fast for %1 s").arg(longStop / 1000), [&] {
        cluster.stop(PrivateCluster::Fast);
        quiet(longStop);
        cluster.start();
    });
    fault(QStringLiteral("stopped immediate for %1 s").arg(longStop / 1000), [&] {
        cluster.stop(PrivateCluster::Immediate);
        quiet(longStop);
        cluster.start();
    });
    fault(QStringLiteral("restarted in a quiet period"), [&] {
        feed.stop();
        quiet(2000);
        cluster.stop(PrivateCluster::Fast);
        cluster.start();
        quiet(2000);
        feed.start();
    });
    fault(QStringLiteral("LOCK TABLE mv_calls for 12 s (watchdog 5 s)"), [&] {
        TableLock lock(db, QStringLiteral("mv_calls"));
        lock.lock();
        quiet(12000);
        lock.release();
    });
    feed.stop();

    // Everything settles: the rows stop changing.
    int stored = -1;
    for (int round = 0; round < 120; ++round) {
        quiet(1000);
        const int now = selectValue(db, QStringLiteral("SELECT count(*) FROM mv_calls")).toInt();
        if (now == stored)
            break;
        stored = now;
    }

    QHash<QString, QList<QVariantList>> rowsById;
    for (const QVariantList& row : selectRows(db, storedRows))
        rowsById[row.constFirst().toString()].append(row.mid(1));

    std::printf("\nfault                                       | ended | stored | lost | mis-stored | AMI uptime\n");
    for (const Window& window : std::as_const(windows)) {
        int ended = 0;
        int storedCalls = 0;
        int lost = 0;
        int misStored = 0;
        for (int call = window.firstCall; call < window.lastCall; ++call) {
            ++ended;
            const QList<QVariantList> rows = rowsById.value(uniqueIdOf(call, 0));
            if (rows.isEmpty()) {
                ++lost;
                continue;
            }
            ++storedCalls;
            if (rows.size() > 1 || rows.constFirst() != quietRow(call).mid(1))
                ++misStored;
        }
        // Session time up inside the window.
        qint64 up = 0;
        bool isUp = false;
        qint64 since = window.startMSecs;
        for (const auto& [at, loggedIn] : std::as_const(sessionChanges)) {
            if (at <= window.startMSecs) {
                isUp = loggedIn;
                continue;
            }
            if (at >= window.endMSecs)
                break;
            if (isUp)
                up += at - since;
            since = at;
            isUp = loggedIn;
        }
        if (isUp)
            up += window.endMSecs - since;
        const double uptime = 100.0 * double(up) / double(window.endMSecs - window.startMSecs);
        std::printf("%-43s | %5d | %6d | %4d | %10d | %.1f%% of %.0f s\n", qPrintable(window.name), ended,
                    storedCalls, lost, misStored, uptime, (window.endMSecs - window.startMSecs) / 1000.0);
    }
    std::printf("target: 0 lost, 0 mis-stored, AMI uptime 100%%\n");
    return 0;
}

// The edges of a bad day, each on a daemon of its own: a start while the
// database is down, a database-only outage longer than the failure limit of
// the connection test, a large backlog in Asterisk 11's order, and a kill
// with hang-up causes in flight.
class EdgeRuns
{
public:
    // `rows`: the letters of the rows to run (a to d).
    EdgeRuns(PrivateCluster& cluster, TestDatabase& db, bool shortRun, const QString& rows)
        : m_cluster(cluster)
        , m_db(db)
        , m_shortRun(shortRun)
        , m_selected(rows)
    {
        m_clock.start();
        m_feed.setInterval(tickMSecs);
        QObject::connect(&m_feed, &QTimer::timeout, [this] { tick(); });
    }

    int run()
    {
        const auto selected = [this](char row) { return m_selected.contains(QLatin1Char(row)); };
        if ((selected('a') && !startWithTheDatabaseDown()) || (selected('b') && !outageLongerThanTheFailureLimit())
            || (selected('c') && !asterisk11Backlog()) || (selected('d') && !killWithCausesInFlight())
            || (selected('e') && !heldThroughAnEvent(HeldEvent::Kill))
            || (selected('f') && !heldThroughAnEvent(HeldEvent::Terminate))
            || (selected('g') && !heldThroughAnEvent(HeldEvent::AmiReconnection))
            || (selected('h') && !asterisk11PastTheBound()) || (selected('i') && !startWithALongSpool(true))
            || (selected('k') && !startWithALongSpool(false))
            || (selected('j') && !amiDropWhileCallsEnd()))
            return 1;
        std::printf("row                                                   | ended | stored | lost | mis-stored | "
                    "at 13 | named drops | AMI uptime | main thread\n");
        for (const QString& line : std::as_const(m_rows))
            std::printf("%s\n", qPrintable(line));
        for (const QString& line : std::as_const(m_notes))
            std::printf("%s\n", qPrintable(line));
        std::printf("target: 0 lost, 0 mis-stored, 0 at 13, AMI uptime 100%%; Asterisk 11's order: the main thread "
                    "under half a core, SIGTERM acted on within its shutdown time, the database reconnected within "
                    "one connection test of its return\n");
        return 0;
    }

private:
    static constexpr int firstCall = 1000000;

    // A daemon of its own, logged in with the database up or down.
    bool startDaemon(bool databaseUp, const QByteArray& testMSecs = QByteArray())
    {
        m_feed.stop();
        m_run.reset();
        if (testMSecs.isEmpty())
            qunsetenv("KESTROVANE_CONNECTION_TEST_MSECS");
        else
            qputenv("KESTROVANE_CONNECTION_TEST_MSECS", testMSecs);
        m_run = std::make_unique<DaemonRun>(m_db);
        // Another build of the daemon, to compare two under one run's conditions.
        if (const QString other = qEnvironmentVariable("KESTROVANE_BENCH_DAEMON"); !other.isEmpty())
            m_run->daemon().process().setProgram(other);
        const QStringList ready = databaseUp ? QStringList{QStringLiteral("Entered the state ConnectedState"),
                                                           QStringLiteral("User list retrieved. 1 user(s) in the list.")}
                                             : QStringList{QStringLiteral("Entered the state DatabaseLostState")};
        if (!m_run->start(QStringLiteral("QueryTimeout=5\n")) || !m_run->daemon().waitForLog(ready, E2e::startTimeout)) {
            std::fprintf(stderr, "the daemon did not start\n");
            return false;
        }
        m_linesSeen = m_run->asterisk().lines().size();
        m_sessionChanges = {{m_clock.elapsed(), true}};
        return true;
    }

    bool restartDaemon()
    {
        DaemonProcess& daemon = m_run->daemon();
        daemon.setSeen(daemon.log().size());
        return daemon.start()
               && daemon.waitForLog({QStringLiteral("Entered the state ConnectedState"),
                                     QStringLiteral("User list retrieved. 1 user(s) in the list.")},
                                    E2e::startTimeout);
    }

    void tick()
    {
        const QStringList& lines = m_run->asterisk().lines();
        for (; m_linesSeen < lines.size(); ++m_linesSeen) {
            if (lines.at(m_linesSeen).endsWith(QLatin1String(": logged in")))
                m_sessionChanges.append({m_clock.elapsed(), true});
            else if (lines.at(m_linesSeen).endsWith(QLatin1String(": closed")))
                m_sessionChanges.append({m_clock.elapsed(), false});
        }
        if (m_playing)
            return;
        m_playing = true;
        QByteArray events;
        for (int call = m_nextCall; call < m_nextCall + m_callsPerTick; ++call)
            events += m_cdrFirst ? cdrFirstEvents(call) : callEvents(call);
        const QString path = m_scripts.filePath(QStringLiteral("edge-%1.txt").arg(m_batch++ % 4));
        if (m_run->asterisk().play(path, events)) {
            m_nextCall += m_callsPerTick;
        } else if (m_unheardAreLost) {
            // Ended while no AMI session was open: no Asterisk replays them.
            m_unheard += m_callsPerTick;
            m_nextCall += m_callsPerTick;
        }
        m_playing = false;
    }

    void feed(int callsPerSecond, bool cdrFirst)
    {
        m_callsPerTick = callsPerSecond * tickMSecs / 1000;
        m_cdrFirst = cdrFirst;
        m_feed.start();
    }

    static void wait(int msecs) { QTest::qWait(msecs); }

    qint64 daemonPid() const { return m_run->daemon().process().processId(); }

    // CPU seconds of the daemon's main thread.
    double mainThreadSeconds() const
    {
        QFile stat(QStringLiteral("/proc/%1/task/%1/stat").arg(daemonPid()));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }

    // Waits until every call of the edges so far is stored and the rows
    // have stopped changing, or for two minutes without a change.
    void settle()
    {
        int stored = -1;
        int still = 0;
        while (still < 120) {
            wait(1000);
            const int now = selectValue(m_db, QStringLiteral("SELECT count(*) FROM mv_calls")).toInt();
            still = now == stored ? still + 1 : 0;
            stored = now;
            const int missing = selectValue(m_db, QStringLiteral("SELECT %1 - count(DISTINCT sourceuniqueid) FROM "
                                                                 "mv_calls WHERE sourceuniqueid LIKE '1800000000.%'")
                                                      .arg(m_nextCall - firstCall))
                                    .toInt();
            if (missing <= 0 && still >= 2)
                return;
        }
    }

    // The calls the daemon's log names as dropped at the backlog's bound,
    // one by one or as a range at a start.
    QSet<int> namedDrops() const
    {
        QSet<int> calls;
        const QByteArray log = m_run->env().readLogFile(QStringLiteral("mainlog"));
        const auto callOf = [](const QByteArray& uniqueId) {
            const qsizetype dot = uniqueId.indexOf('.');
            return dot < 0 ? -1 : uniqueId.mid(dot + 1).toInt() / 2;
        };
        const QByteArray one = "is full, the call with uniqueid '";
        for (qsizetype at = log.indexOf(one); at >= 0; at = log.indexOf(one, at + 1)) {
            const qsizetype start = at + one.size();
            calls.insert(callOf(log.mid(start, log.indexOf('\'', start) - start)));
        }
        const QByteArray range = "are dropped, the oldest, from uniqueid '";
        for (qsizetype at = log.indexOf(range); at >= 0; at = log.indexOf(range, at + 1)) {
            const qsizetype start = at + range.size();
            const int from = callOf(log.mid(start, log.indexOf('\'', start) - start));
            const QByteArray to = "to uniqueid '";
            const qsizetype toAt = log.indexOf(to, start) + to.size();
            const int last = callOf(log.mid(toAt, log.indexOf('\'', toAt) - toAt));
            for (int call = from; call >= 0 && call <= last; ++call)
                calls.insert(call);
        }
        return calls;
    }

    // Counts the calls from `first` to m_nextCall and adds the row.
    void addRow(const QString& name, int first, qint64 startMSecs, double mainCores)
    {
        QHash<QString, QList<QVariantList>> rowsById;
        for (const QVariantList& row : selectRows(m_db, storedRows))
            rowsById[row.constFirst().toString()].append(row.mid(1));
        int ended = 0;
        int stored = 0;
        int lost = 0;
        int misStored = 0;
        int atThirteen = 0;
        int firstLost = -1;
        int lastLost = -1;
        const QSet<int> named = namedDrops();
        int lostUnnamed = 0;
        for (int call = first; call < m_nextCall; ++call) {
            ++ended;
            const QList<QVariantList> rows = rowsById.value(uniqueIdOf(call, 0));
            if (rows.isEmpty()) {
                ++lost;
                lostUnnamed += named.contains(call) ? 0 : 1;
                if (firstLost < 0)
                    firstLost = call - first;
                lastLost = call - first;
                continue;
            }
            ++stored;
            if (rows.constFirst().at(2).toString() == QLatin1String("13"))
                ++atThirteen;
            if (rows.size() > 1 || rows.constFirst() != quietRow(call).mid(1))
                ++misStored;
        }
        const qint64 end = m_clock.elapsed();
        qint64 up = 0;
        bool isUp = false;
        qint64 since = startMSecs;
        for (const auto& [at, loggedIn] : std::as_const(m_sessionChanges)) {
            if (at <= startMSecs) {
                isUp = loggedIn;
                continue;
            }
            if (isUp)
                up += at - since;
            since = at;
            isUp = loggedIn;
        }
        if (isUp)
            up += end - since;
        m_rows << QString::asprintf("%-53s | %5d | %6d | %4d | %10d | %5d | %11lld | %5.1f%% of %3.0f s | %.2f core",
                                    qPrintable(name), ended, stored, lost, misStored, atThirteen,
                                    qint64(named.size()), 100.0 * double(up) / double(end - startMSecs),
                                    (end - startMSecs) / 1000.0, mainCores);
        if (lost > 0)
            m_notes << QStringLiteral("%1: %2 of the lost calls were not named as dropped").arg(name).arg(lostUnnamed);
        if (lost > 0)
            m_notes << QStringLiteral("%1: the lost calls are among calls %2 to %3 of its %4")
                           .arg(name)
                           .arg(firstLost + 1)
                           .arg(lastLost + 1)
                           .arg(ended);
        std::printf("%s: done\n", qPrintable(name));
        std::fflush(stdout);
    }

    // (a) The cluster is down when the daemon starts; calls at 50/s; the
    // cluster comes up 60 s later.
    bool startWithTheDatabaseDown()
    {
        m_cluster.stop(PrivateCluster::Fast);
        if (!startDaemon(false))
            return false;
        const int first = m_nextCall = firstCall;
        const qint64 start = m_clock.elapsed();
        const double cpu = mainThreadSeconds();
        feed(50, false);
        wait(m_shortRun ? 20000 : 60000);
        m_cluster.start();
        wait(10000);
        m_feed.stop();
        const double cores = (mainThreadSeconds() - cpu) / ((m_clock.elapsed() - start) / 1000.0);
        settle();
        addRow(QStringLiteral("start with the database down, up after %1 s, 50/s").arg(m_shortRun ? 20 : 60), first,
               start, cores);
        return true;
    }

    // (b) A database-only outage of more than 120 connection tests (one
    // every 100 ms here), calls at 50/s: the daemon stays up.
    bool outageLongerThanTheFailureLimit()
    {
        if (!startDaemon(true, "100"))
            return false;
        const int first = m_nextCall;
        const qint64 start = m_clock.elapsed();
        const double cpu = mainThreadSeconds();
        feed(50, false);
        wait(3000);
        m_cluster.stop(PrivateCluster::Fast);
        // 150 tests.
        wait(15000);
        const bool up = m_run->daemon().process().state() == QProcess::Running;
        m_cluster.start();
        wait(10000);
        m_feed.stop();
        const double cores = (mainThreadSeconds() - cpu) / ((m_clock.elapsed() - start) / 1000.0);
        settle();
        addRow(QStringLiteral("database down for 150 tests (100 ms each), 50/s"), first, start, cores);
        m_notes << QStringLiteral("database down for 150 tests: the daemon %1 through the outage")
                       .arg(up ? QStringLiteral("stayed up") : QStringLiteral("EXITED"));
        return true;
    }

    // (c) Asterisk 11's order (Cdr before the Hangups) at 500 calls/s
    // through a stop of the database; SIGTERM while the backlog is written
    // out, and a start again.
    bool asterisk11Backlog()
    {
        if (!startDaemon(true))
            return false;
        const int stopSeconds = m_shortRun ? 40 : 180;
        const int first = m_nextCall;
        const qint64 start = m_clock.elapsed();
        feed(500, true);
        wait(3000);
        m_cluster.stop(PrivateCluster::Fast);
        wait((stopSeconds - 10) * 1000);
        // The main thread over the last 10 s of the stop, when most wait.
        const double cpu = mainThreadSeconds();
        QElapsedTimer sample;
        sample.start();
        wait(10000);
        const double cores = (mainThreadSeconds() - cpu) / (sample.elapsed() / 1000.0);
        const int waiting = m_nextCall - first;
        DaemonProcess& daemon = m_run->daemon();
        daemon.setSeen(daemon.log().size());
        if (!m_cluster.start())
            std::fprintf(stderr, "the cluster did not start again: %s\n", qPrintable(m_cluster.lastError()));
        const QDateTime back = QDateTime::currentDateTime();
        // The log of tens of thousands of calls takes this program seconds
        // to read at each look: the daemon's own stamp of the line says when
        // it reconnected.
        const bool reconnected = daemon.waitForLog({QStringLiteral("Entered the state ConnectedState")}, 120000);
        const QDateTime at = lastLoggedAt(m_run->env(), QStringLiteral("Entered the state ConnectedState"));
        const double reconnectSeconds = at.isValid() ? back.msecsTo(at) / 1000.0 : -1;
        // SIGTERM while the write-out runs and calls still come.
        wait(2000);
        QElapsedTimer term;
        term.start();
        const int beforeTerm = m_nextCall - first;
        daemon.signal(SIGTERM);
        const bool ended = daemon.process().waitForFinished(120000);
        const double termSeconds = term.elapsed() / 1000.0;
        m_feed.stop();
        m_notes << QStringLiteral("Asterisk 11's order: SIGTERM came after call %1").arg(beforeTerm);
        if (!restartDaemon())
            return false;
        settle();
        addRow(QStringLiteral("Asterisk 11's order, 500/s, %1-s stop, SIGTERM, start").arg(stopSeconds), first, start,
               cores);
        m_notes << QStringLiteral("Asterisk 11's order: about %1 calls waiting at the end of the stop, the main thread "
                                  "%2 core over its last 10 s; the database reconnected %3 s after its return%4 "
                                  "(one test: 10 s); SIGTERM acted on in %5 s%6")
                       .arg(waiting)
                       .arg(cores, 0, 'f', 2)
                       .arg(reconnectSeconds, 0, 'f', 1)
                       .arg(reconnected ? QString() : QStringLiteral(" (NOT within 120 s)"))
                       .arg(termSeconds, 0, 'f', 1)
                       .arg(ended ? QString() : QStringLiteral(" (NOT within 120 s)"));
        return true;
    }

    // (d) SIGKILL while the records' inserts wait on a lock and their causes
    // come (Asterisk 11's order); the next start must leave none at 13.
    bool killWithCausesInFlight()
    {
        if (!startDaemon(true))
            return false;
        const int first = m_nextCall;
        const qint64 start = m_clock.elapsed();
        {
            TableLock lock(m_db, QStringLiteral("mv_calls"));
            lock.lock();
            feed(50, true);
            wait(5000);
            m_feed.stop();
            wait(1000);
            m_run->daemon().signal(SIGKILL);
            m_run->daemon().process().waitForFinished(30000);
            lock.release();
        }
        if (!restartDaemon())
            return false;
        settle();
        addRow(QStringLiteral("SIGKILL with causes in flight, start"), first, start, 0);
        return true;
    }

    enum class HeldEvent { Kill, Terminate, AmiReconnection };

    // (e, f, g) A start with the cluster stopped, calls at 300/s held for
    // the users; 30 s in, the event, then the cluster back (and a start).
    bool heldThroughAnEvent(HeldEvent event)
    {
        m_cluster.stop(PrivateCluster::Fast);
        if (!startDaemon(false))
            return false;
        const int first = m_nextCall;
        const qint64 start = m_clock.elapsed();
        feed(300, false);
        wait(m_shortRun ? 10000 : 30000);
        DaemonProcess& daemon = m_run->daemon();
        QString name;
        switch (event) {
        case HeldEvent::Kill:
        case HeldEvent::Terminate:
            name = event == HeldEvent::Kill ? QStringLiteral("SIGKILL") : QStringLiteral("SIGTERM");
            daemon.signal(event == HeldEvent::Kill ? SIGKILL : SIGTERM);
            daemon.process().waitForFinished(60000);
            m_cluster.start();
            if (!restartDaemon())
                return false;
            break;
        case HeldEvent::AmiReconnection: {
            name = QStringLiteral("an AMI reconnection");
            daemon.setSeen(daemon.log().size());
            m_run->asterisk().command(QStringLiteral("drop"));
            daemon.waitForLog({QStringLiteral("Logged into Asterisk Manager Interface.")}, E2e::startTimeout);
            wait(5000);
            m_cluster.start();
            daemon.waitForLog({QStringLiteral("Entered the state ConnectedState")}, E2e::startTimeout);
            break;
        }
        }
        wait(5000);
        m_feed.stop();
        settle();
        addRow(QStringLiteral("start, database down, 300/s, %1 at %2 s").arg(name).arg(m_shortRun ? 10 : 30), first,
               start, 0);
        return true;
    }

    // (h) Asterisk 11's order at 500/s through a 240-s stop (past the
    // bound), SIGKILL in the stop, the cluster back and a start.
    bool asterisk11PastTheBound()
    {
        if (!startDaemon(true))
            return false;
        const int stopSeconds = m_shortRun ? 60 : 240;
        const int first = m_nextCall;
        const qint64 start = m_clock.elapsed();
        feed(500, true);
        wait(3000);
        m_cluster.stop(PrivateCluster::Fast);
        wait(stopSeconds * 1000);
        m_feed.stop();
        DaemonProcess& daemon = m_run->daemon();
        daemon.signal(SIGKILL);
        daemon.process().waitForFinished(60000);
        m_cluster.start();
        if (!restartDaemon())
            return false;
        settle();
        addRow(QStringLiteral("Asterisk 11's order, 500/s, %1-s stop, SIGKILL, start").arg(stopSeconds), first,
               start, 0);
        const QStringList waiting = daemon.log().filter(QStringLiteral("call records of the last run wait in"));
        m_notes << QStringLiteral("Asterisk 11's order past the bound: the start's backlog: %1 (bound %2)")
                       .arg(waiting.isEmpty() ? QStringLiteral("none") : waiting.constLast())
                       .arg(100000);
        return true;
    }

    // (j) Calls ending at 100/s while Asterisk drops the AMI session and
    // refuses connections for 3 s: only the calls that end while it refuses
    // may be lost (they are played to no connection), none after it takes
    // connections again.
    bool amiDropWhileCallsEnd()
    {
        if (!startDaemon(true))
            return false;
        const int refuseMSecs = 3000;
        const int first = m_nextCall;
        const qint64 start = m_clock.elapsed();
        m_unheard = 0;
        m_unheardAreLost = true;
        feed(100, false);
        wait(5000);
        const qsizetype linesBefore = m_run->asterisk().lines().size();
        m_run->asterisk().command(QStringLiteral("refuse %1").arg(refuseMSecs));
        const qint64 refusedAt = m_clock.elapsed();
        DaemonProcess& daemon = m_run->daemon();
        if (!QTest::qWaitFor(
                [&] {
                    return m_run->asterisk().lines().mid(linesBefore).filter(QStringLiteral(": logged in")).size() > 0;
                },
                60000))
            qWarning("the daemon did not log in again within 60 s");
        const qint64 loggedInAt = m_clock.elapsed();
        daemon.waitForLog({QStringLiteral("Entered the state ConnectedState")}, E2e::startTimeout);
        wait(5000);
        m_feed.stop();
        m_unheardAreLost = false;
        settle();
        addRow(QStringLiteral("AMI drop, 100/s, Asterisk refusing %1 s").arg(refuseMSecs / 1000), first, start, 0);
        m_notes << QStringLiteral("AMI drop: %1 calls ended while no AMI session was open (played to none); the "
                                  "daemon logged in again %2 ms after Asterisk took connections again (%3 ms "
                                  "after the drop)")
                       .arg(m_unheard)
                       .arg(loggedInAt - refusedAt - refuseMSecs)
                       .arg(loggedInAt - refusedAt);
        return true;
    }

    // (i, k) A start with a long spool, the cluster up or stopped: the AMI
    // login's delay, the read's time, and the calls that end while it is
    // read.
    bool startWithALongSpool(bool databaseUp)
    {
        const int spooled = m_shortRun ? 50000 : 200000;
        constexpr int bound = 100000;
        m_feed.stop();
        m_run.reset();
        qunsetenv("KESTROVANE_CONNECTION_TEST_MSECS");
        if (!databaseUp)
            m_cluster.stop(PrivateCluster::Fast);
        m_run = std::make_unique<DaemonRun>(m_db);
        if (const QString other = qEnvironmentVariable("KESTROVANE_BENCH_DAEMON"); !other.isEmpty())
            m_run->daemon().process().setProgram(other);
        const int first = m_nextCall;
        {
            const QString folder = m_run->env().root() + QStringLiteral("/var/spool/kestrovane");
            QDir().mkpath(folder);
            QFile spool(folder + QStringLiteral("/cdr-backlog.jsonl"));
            if (!spool.open(QIODevice::WriteOnly))
                return false;
            QByteArray lines;
            for (int call = first; call < first + spooled; ++call) {
                lines += CdrSpoolLine::ofCall(spooledCall(call, call));
                if (lines.size() > (1 << 20)) {
                    spool.write(lines);
                    lines.clear();
                }
            }
            spool.write(lines);
        }
        m_nextCall = first + spooled;
        const qint64 start = m_clock.elapsed();
        if (!m_run->startAsterisk())
            return false;
        const QDateTime startedAt = QDateTime::currentDateTime();
        QElapsedTimer started;
        started.start();
        if (!m_run->startDaemon(QStringLiteral("QueryTimeout=5\n")))
            return false;
        m_linesSeen = 0;
        m_sessionChanges = {{m_clock.elapsed(), true}};
        const bool loggedIn = QTest::qWaitFor(
            [this] { return !m_run->asterisk().lines().filter(QStringLiteral(": logged in")).isEmpty(); }, 60000);
        const double loginSeconds = started.elapsed() / 1000.0;
        feed(100, false);
        // The daemon's own stamp of the line that says the read is over.
        LogTail tail(m_run->env().logDirectory() + QStringLiteral("mainlog"));
        QString readLine;
        if (!QTest::qWaitFor(
                [&] {
                    readLine = tail.find(QStringLiteral("call records of the last run wait in"));
                    return !readLine.isNull();
                },
                900000))
            qWarning("the line of the spool read back did not come within 900 s");
        QDateTime readAt = QDateTime::fromString(readLine.mid(1, 18), QStringLiteral("MMM dd HH:mm:ss.zzz"));
        if (readAt.isValid())
            readAt.setDate(QDate(QDate::currentDate().year(), readAt.date().month(), readAt.date().day()));
        const double readSeconds = readAt.isValid() ? startedAt.msecsTo(readAt) / 1000.0 : started.elapsed() / 1000.0;
        const QString name = QStringLiteral("start with %1 spooled records, database %2, 100/s")
                                 .arg(spooled)
                                 .arg(databaseUp ? QStringLiteral("up") : QStringLiteral("down"));
        m_notes << QStringLiteral("%1: logged in to AMI %2 s after the start%3 (target 2 s); the spool read %4 s after "
                                  "the start, %5 lines a second (last round: 243,424 lines in 29 s, 8,394 a second; "
                                  "target 20,000): %6")
                       .arg(name)
                       .arg(loginSeconds, 0, 'f', 2)
                       .arg(loggedIn ? QString() : QStringLiteral(" (NOT within 60 s)"))
                       .arg(readSeconds, 0, 'f', 1)
                       .arg(readSeconds > 0 ? qRound(spooled / readSeconds) : 0)
                       .arg(readLine.isNull() ? QStringLiteral("not told") : readLine.mid(21));
        if (databaseUp) {
            wait(5000);
            m_feed.stop();
            settle();
            addRow(name, first, start, 0);
            m_notes << QStringLiteral("%1: %2 calls named as dropped at the bound (target 0 while the database takes "
                                      "writes)")
                           .arg(name)
                           .arg(namedDrops().size());
            return true;
        }
        // The database is away: the backlog at the exit is at the bound.
        wait(5000);
        m_feed.stop();
        DaemonProcess& daemon = m_run->daemon();
        daemon.setSeen(daemon.log().size());
        daemon.signal(SIGTERM);
        daemon.process().waitForFinished(120000);
        const QStringList waiting = daemon.log().filter(QStringLiteral("wait in '"));
        m_cluster.start();
        if (!restartDaemon())
            return false;
        settle();
        addRow(name, first, start, 0);
        m_notes << QStringLiteral("%1: at SIGTERM %2 (the bound: %3); %4 calls named as dropped")
                       .arg(name)
                       .arg(waiting.isEmpty() ? QStringLiteral("nothing told") : waiting.constLast())
                       .arg(bound)
                       .arg(namedDrops().size());
        return true;
    }

    PrivateCluster& m_cluster;
    TestDatabase& m_db;
    const bool m_shortRun;
    const QString m_selected;
    std::unique_ptr<DaemonRun> m_run;
    QTemporaryDir m_scripts;
    QElapsedTimer m_clock;
    QTimer m_feed;
    QList<QPair<qint64, bool>> m_sessionChanges;
    qsizetype m_linesSeen = 0;
    int m_nextCall = firstCall;
    int m_callsPerTick = callsPerTick;
    int m_batch = 0;
    bool m_playing = false;
    bool m_cdrFirst = false;
    QStringList m_rows;
    // Row j: calls played while no AMI session was open count as ended.
    bool m_unheardAreLost = false;
    int m_unheard = 0;
    QStringList m_notes;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool shortRun = app.arguments().contains(QStringLiteral("--short"));
    const bool edgesOnly = app.arguments().contains(QStringLiteral("--edges"));
    const bool faultsOnly = app.arguments().contains(QStringLiteral("--faults"));
    PrivateCluster cluster;
    if (!cluster.start()) {
        std::fprintf(stderr, "could not start a PostgreSQL cluster: %s\n", qPrintable(cluster.lastError()));
        return 1;
    }
    cluster.useForTestDatabases();

    TestDatabase db;
    if (!db.create() || !E2e::createSchema(db)
        || !db.exec(CdrCalls::loggedInUser())) {
        std::fprintf(stderr, "could not prepare the database: %s\n", qPrintable(db.lastError()));
        return 1;
    }


    if (!edgesOnly && faultRows(cluster, db, shortRun) != 0)
        return 1;
    if (faultsOnly)
        return 0;
    std::printf("\n");
    QString rows = QStringLiteral("abcdefghijk");
    for (const QString& argument : app.arguments()) {
        if (argument.startsWith(QLatin1String("--rows=")))
            rows = argument.mid(7);
    }
    return EdgeRuns(cluster, db, shortRun, rows).run();
}
