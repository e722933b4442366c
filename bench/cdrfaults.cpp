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
// Needs PostgreSQL's server programs (/usr/lib/postgresql/*/bin) and root,
// as the test cluster script does; the cluster lives in a temporary folder
// and is removed at the end. Usage: bench_cdrfaults [--short] (--short: the
// 60-s stop lasts 20 s).

#include "support/db/tablelock.h"
#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

constexpr int callsPerTick = 5;
constexpr int tickMSecs = 100;

int callerOf(int call)
{
    return 100 + call % 3;
}

int calleeOf(int call)
{
    return 100 + (call + 1) % 3;
}

QString uniqueIdOf(int call, int leg)
{
    return QStringLiteral("1800000000.%1").arg(2 * call + leg);
}

QByteArray callEvents(int call)
{
    QByteArray text =
        "Event: Newchannel\nPrivilege: call,all\nChannel: SIP/%A%-%C%\nChannelState: 0\nChannelStateDesc: Down\n"
        "CallerIDNum: %A%\nCallerIDName: Phone %A%\nAccountCode: \nExten: %B%\nContext: from-internal\n"
        "Uniqueid: %UA%\n\n"
        "Event: Newchannel\nPrivilege: call,all\nChannel: SIP/%B%-%D%\nChannelState: 0\nChannelStateDesc: Down\n"
        "CallerIDNum: %B%\nCallerIDName: Phone %B%\nAccountCode: \nExten: \nContext: from-internal\n"
        "Uniqueid: %UB%\n\n"
        "Event: Dial\nPrivilege: call,all\nSubEvent: Begin\nChannel: SIP/%A%-%C%\nDestination: SIP/%B%-%D%\n"
        "CallerIDNum: %A%\nCallerIDName: Phone %A%\nConnectedLineNum: <unknown>\nConnectedLineName: <unknown>\n"
        "UniqueID: %UA%\nDestUniqueID: %UB%\nDialstring: %B%\n\n"
        "Event: Newstate\nPrivilege: call,all\nChannel: SIP/%B%-%D%\nChannelState: 6\nChannelStateDesc: Up\n"
        "CallerIDNum: %B%\nCallerIDName: Phone %B%\nConnectedLineNum: %A%\nConnectedLineName: Phone %A%\n"
        "Uniqueid: %UB%\n\n"
        "Event: Newstate\nPrivilege: call,all\nChannel: SIP/%A%-%C%\nChannelState: 6\nChannelStateDesc: Up\n"
        "CallerIDNum: %A%\nCallerIDName: Phone %A%\nConnectedLineNum: %B%\nConnectedLineName: Phone %B%\n"
        "Uniqueid: %UA%\n\n"
        "Event: Bridge\nPrivilege: call,all\nBridgestate: Link\nBridgetype: core\nChannel1: SIP/%A%-%C%\n"
        "Channel2: SIP/%B%-%D%\nUniqueid1: %UA%\nUniqueid2: %UB%\nCallerID1: %A%\nCallerID2: %B%\n\n"
        "Event: Hangup\nPrivilege: call,all\nChannel: SIP/%B%-%D%\nUniqueid: %UB%\nCallerIDNum: %B%\n"
        "CallerIDName: Phone %B%\nAccountCode: \nCause: 16\nCause-txt: Normal Clearing\n\n"
        "Event: Hangup\nPrivilege: call,all\nChannel: SIP/%A%-%C%\nUniqueid: %UA%\nCallerIDNum: %A%\n"
        "CallerIDName: Phone %A%\nAccountCode: \nCause: 16\nCause-txt: Normal Clearing\n\n"
        "Event: Cdr\nPrivilege: cdr,all\nAccountCode: \nSource: %A%\nDestination: %B%\n"
        "DestinationContext: from-internal\nCallerID: \"Phone %A%\" <%A%>\nChannel: SIP/%A%-%C%\n"
        "DestinationChannel: SIP/%B%-%D%\nLastApplication: Dial\nLastData: SIP/%B%,20\n"
        "StartTime: 2026-03-05 10:00:00\nAnswerTime: 2026-03-05 10:00:02\nEndTime: 2026-03-05 10:00:30\n"
        "Duration: 30\nBillableSeconds: 28\nDisposition: ANSWERED\nAMAFlags: DOCUMENTATION\nUniqueID: %UA%\n"
        "UserField: \n\n";
    text.replace("%A%", QByteArray::number(callerOf(call)));
    text.replace("%B%", QByteArray::number(calleeOf(call)));
    text.replace("%C%", QByteArray::number(2 * call, 16).rightJustified(8, '0'));
    text.replace("%D%", QByteArray::number(2 * call + 1, 16).rightJustified(8, '0'));
    text.replace("%UA%", uniqueIdOf(call, 0).toLatin1());
    text.replace("%UB%", uniqueIdOf(call, 1).toLatin1());
    return text;
}

// The row of a call in quiet times (bob works at 100).
QVariantList quietRow(int call)
{
    return {QStringLiteral("Internal"),
            callerOf(call) == 100 ? QStringLiteral("bob") : QStringLiteral("-"),
            QStringLiteral("3"),
            uniqueIdOf(call, 1),
            QStringLiteral("from-internal"),
            QString::number(calleeOf(call)),
            0,
            QStringLiteral("-"),
            true,
            QStringLiteral("2026-03-05 10:00:02")};
}

const QString storedRows = QStringLiteral(
    "SELECT sourceuniqueid, type, COALESCE(username, '-'), disposition, COALESCE(destinationuniqueid, '-'), "
    "COALESCE(destinationcontext, '-'), COALESCE(dialednumber, '-'), campaignid, COALESCE(queue, '-'), "
    "jointime IS NULL, to_char(answertime, 'YYYY-MM-DD HH24:MI:SS') FROM mv_calls ORDER BY callid");

// A PostgreSQL cluster of the benchmark's own, run as the user postgres.
class PrivateCluster
{
public:
    bool create()
    {
        const QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (versions.isEmpty() || !m_dir.isValid())
            return false;
        m_bin = QStringLiteral("/usr/lib/postgresql/%1/bin/").arg(versions.constLast());
        m_port = 40000 + int(QRandomGenerator::global()->bounded(10000));
        QDir().mkpath(socketFolder());
        QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("postgres:postgres"),
                                                     m_dir.path()});
        QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("755"), m_dir.path()});
        return asPostgres(QStringLiteral("initdb"), {QStringLiteral("-D"), dataFolder(), QStringLiteral("-U"),
                                                     QStringLiteral("postgres"), QStringLiteral("--auth=trust"),
                                                     QStringLiteral("-E"), QStringLiteral("UTF8"),
                                                     QStringLiteral("--locale=C.UTF-8")})
               && start();
    }
    bool start()
    {
        return asPostgres(QStringLiteral("pg_ctl"),
                          {QStringLiteral("-D"), dataFolder(), QStringLiteral("-l"), m_dir.filePath(QStringLiteral("log")),
                           QStringLiteral("-w"), QStringLiteral("-o"),
                           QStringLiteral("-c listen_addresses='' -c unix_socket_directories='%1' -p %2 -c fsync=off")
                               .arg(socketFolder())
                               .arg(m_port),
                           QStringLiteral("start")});
    }
    // "fast" or "immediate".
    bool stop(const QString& mode)
    {
        return asPostgres(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), dataFolder(), QStringLiteral("-m"), mode,
                                                     QStringLiteral("-w"), QStringLiteral("stop")});
    }
    QString socketFolder() const { return m_dir.filePath(QStringLiteral("socket")); }
    int port() const { return m_port; }
    ~PrivateCluster()
    {
        if (!m_bin.isEmpty())
            stop(QStringLiteral("immediate"));
    }

private:
    QString dataFolder() const { return m_dir.filePath(QStringLiteral("data")); }
    bool asPostgres(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("runuser"),
                      QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), m_bin + program}
                          + arguments);
        return process.waitForFinished(120000) && process.exitCode() == 0;
    }

    QTemporaryDir m_dir;
    QString m_bin;
    int m_port = 0;
};

struct Window
{
    QString name;
    int firstCall = 0;
    int lastCall = 0;
    qint64 startMSecs = 0;
    qint64 endMSecs = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool shortRun = app.arguments().contains(QStringLiteral("--short"));
    PrivateCluster cluster;
    if (!cluster.create()) {
        std::fprintf(stderr, "could not create a PostgreSQL cluster (server programs and root needed)\n");
        return 1;
    }
    qputenv("KESTROVANE_TEST_PGHOST", cluster.socketFolder().toUtf8());
    qputenv("KESTROVANE_TEST_PGPORT", QByteArray::number(cluster.port()));
    qputenv("KESTROVANE_TEST_PGUSER", "postgres");

    TestDatabase db;
    if (!db.create() || !E2e::createSchema(db)
        || !db.exec(QStringLiteral(
            "INSERT INTO merovantis_users (username, password) VALUES ('bob', 'pw');\n"
            "INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus) VALUES "
            "('bob', 'from-internal', '100', 'available', 'login')"))) {
        std::fprintf(stderr, "could not prepare the database: %s\n", qPrintable(db.lastError()));
        return 1;
    }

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
        cluster.stop(QStringLiteral("fast"));
        quiet(5000);
        cluster.start();
    });
    fault(QStringLiteral("stopped immediate for 5 s"), [&] {
        cluster.stop(QStringLiteral("immediate"));
        quiet(5000);
        cluster.start();
    });
    const int longStop = shortRun ? 20000 : 60000;
    fault(QStringLiteral("stopped fast for %1 s").arg(longStop / 1000), [&] {
        cluster.stop(QStringLiteral("fast"));
        quiet(longStop);
        cluster.start();
    });
    fault(QStringLiteral("stopped immediate for %1 s").arg(longStop / 1000), [&] {
        cluster.stop(QStringLiteral("immediate"));
        quiet(longStop);
        cluster.start();
    });
    fault(QStringLiteral("restarted in a quiet period"), [&] {
        feed.stop();
        quiet(2000);
        cluster.stop(QStringLiteral("fast"));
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
            if (rows.size() > 1 || rows.constFirst() != quietRow(call))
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
