#include "db/dbschema.h"
#include "base/appconstants.h"

#include "support/db/testdatabase.h"
#include "support/testenvironment.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTest>

#include <csignal>

#include <sys/resource.h>

// The built daemon as a process of its own, against the test PostgreSQL
// cluster and the simulated Asterisk as a process of its own (simasterisk),
// watched through its main log and driven by signals and by the simulated
// Asterisk's commands. The test functions are one story and run in order:
// each goes on from where the one before left the daemon.
//
// The machine running the tests may be loaded (every test at once on two
// cores), so every wait is on an observable condition with a generous limit.
namespace {

constexpr int startTimeout = 60000;
constexpr int stepTimeout = 30000;

// The main log's lines without their bracketed time stamps.
QStringList mainLogTexts(const TestEnvironment& env)
{
    QStringList texts;
    const QStringList lines =
        QString::fromUtf8(env.readLogFile(QStringLiteral("mainlog"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    static const QRegularExpression stamp(QStringLiteral("^\\[[A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] "));
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = stamp.match(line);
        texts.append(match.hasMatch() ? line.mid(match.capturedLength()) : line);
    }
    return texts;
}

// Where the lines `expected` appear in `lines` in this order from `from` on
// (other lines may come between): the index after the last one, -1 when
// they do not (yet).
qsizetype findInOrder(const QStringList& lines, const QStringList& expected, qsizetype from)
{
    qsizetype position = from;
    for (const QString& line : expected) {
        position = lines.indexOf(line, position);
        if (position < 0)
            return -1;
        ++position;
    }
    return position;
}

// The simulated Asterisk program, its reports collected line by line.
class SimAsterisk
{
public:
    SimAsterisk()
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_pending += m_process.readAllStandardOutput();
            qsizetype end;
            while ((end = m_pending.indexOf('\n')) >= 0) {
                m_lines << QString::fromUtf8(m_pending.left(end));
                m_pending.remove(0, end + 1);
            }
        });
        m_process.setProgram(QStringLiteral(KESTROVANE_SIMASTERISK));
        m_process.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--pbx"),
                                QStringLiteral("--raw")});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }

    ~SimAsterisk()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    bool start()
    {
        m_process.start();
        if (!m_process.waitForStarted())
            return false;
        static const QRegularExpression listening(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)$"));
        if (!QTest::qWaitFor([this] { return !m_lines.filter(listening).isEmpty(); }, startTimeout))
            return false;
        m_port = listening.match(m_lines.filter(listening).first()).captured(1).toUShort();
        return m_port != 0;
    }

    QString configSection() const
    {
        return QStringLiteral("[AsteriskServer]\nAsteriskServerName=127.0.0.1\nAsteriskPort=%1\n"
                              "AsteriskUserName=kestrovane\nAsteriskPassword=kv-secret\n")
            .arg(m_port);
    }

    const QStringList& lines() const { return m_lines; }

    // Sends one command and waits for its answer; returns the answer.
    QString command(const QString& text)
    {
        const qsizetype before = m_lines.size();
        m_process.write(text.toUtf8() + '\n');
        const auto answered = [this, before] {
            for (qsizetype i = before; i < m_lines.size(); ++i) {
                if (!m_lines.at(i).startsWith(QLatin1String("connection ")))
                    return true;
            }
            return false;
        };
        if (!QTest::qWaitFor(answered, stepTimeout))
            return QString();
        for (qsizetype i = before; i < m_lines.size(); ++i) {
            if (!m_lines.at(i).startsWith(QLatin1String("connection ")))
                return m_lines.at(i);
        }
        return QString();
    }

    QProcess& process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_pending;
    QStringList m_lines;
    quint16 m_port = 0;
};

QString callScript(const QString& name)
{
    return QStringLiteral(KESTROVANE_SOURCE_DIR "/tests/data/calls/") + name;
}

} // namespace

class TestDaemonEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void connectsAndRetrievesTheStatus();
    void followsScriptedCalls_data();
    void followsScriptedCalls();
    void reconnectsBothWhenAsteriskDrops();
    void hangUpReloadsWithoutReconnecting();
    void terminateEndsCleanly();

private:
    QStringList log() const { return mainLogTexts(*m_env); }
    // Waits until `expected` is logged in this order from line `from` on;
    // returns the index after its last line, -1 when it is not logged in time.
    qsizetype waitForLogFrom(const QStringList& expected, qsizetype from, int timeout) const;
    // The same from `m_seen` on, then moves `m_seen` past it.
    bool waitForLog(const QStringList& expected, int timeout = stepTimeout);
    // Waits for both connections to come up from line `m_seen` on: the AMI
    // login and the whole status retrieval, and the database connection
    // (with the lines `databaseLines` after it); then ConnectedState.
    bool waitForBothConnections(const QStringList& databaseLines);
    int daemonSessions() const;

    TestEnvironment* m_env = nullptr;
    TestDatabase m_db;
    SimAsterisk* m_asterisk = nullptr;
    QProcess* m_daemon = nullptr;
    qsizetype m_seen = 0;
};

qsizetype TestDaemonEndToEnd::waitForLogFrom(const QStringList& expected, qsizetype from, int timeout) const
{
    qsizetype end = -1;
    const bool found = QTest::qWaitFor(
        [&] {
            end = findInOrder(log(), expected, from);
            return end >= 0;
        },
        timeout);
    if (!found) {
        qWarning("expected in this order from line %lld:\n  %s\nthe main log:\n  %s", qint64(from),
                 qPrintable(expected.join(QStringLiteral("\n  "))), qPrintable(log().join(QStringLiteral("\n  "))));
        return -1;
    }
    return end;
}

bool TestDaemonEndToEnd::waitForLog(const QStringList& expected, int timeout)
{
    const qsizetype end = waitForLogFrom(expected, m_seen, timeout);
    if (end < 0)
        return false;
    m_seen = end;
    return true;
}

int TestDaemonEndToEnd::daemonSessions() const
{
    const QString connectionName = QStringLiteral("e2e-sessions");
    int count = -1;
    {
        QSqlDatabase db = m_db.open(connectionName);
        QSqlQuery query(db);
        if (query.exec(QStringLiteral(
                "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()"))
            && query.next())
            count = query.value(0).toInt();
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
    return count;
}

void TestDaemonEndToEnd::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    m_env = new TestEnvironment;
    m_asterisk = new SimAsterisk;
    QVERIFY(m_asterisk->start());
    m_env->writeConfig(m_asterisk->configSection() + QLatin1Char('\n') + m_db.configSection());

    m_daemon = new QProcess;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTROVANE_ROOT"), m_env->root());
    environment.remove(QStringLiteral("LANGUAGE"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    m_daemon->setProcessEnvironment(environment);
    m_daemon->setWorkingDirectory(m_env->root());
    m_daemon->setProcessChannelMode(QProcess::ForwardedChannels);
    m_daemon->setChildProcessModifier([] {
        const rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
    });
    m_daemon->setProgram(QStringLiteral(KESTROVANE_DAEMON));
    m_daemon->start();
    QVERIFY(m_daemon->waitForStarted());
}

void TestDaemonEndToEnd::cleanupTestCase()
{
    if (m_daemon) {
        if (m_daemon->state() != QProcess::NotRunning) {
            m_daemon->kill();
            m_daemon->waitForFinished();
        }
        delete m_daemon;
    }
    delete m_asterisk;
    delete m_env;
}

bool TestDaemonEndToEnd::waitForBothConnections(const QStringList& databaseLines)
{
    // The two connections come up side by side in two threads: each keeps
    // its own order, their lines interleave.
    const qsizetype start = m_seen;
    const qsizetype amiEnd = waitForLogFrom(
        {QStringLiteral("Connecting to Asterisk server 'Main' at '127.0.0.1'."),
         QStringLiteral("Logged into Asterisk Manager Interface."),
         QStringLiteral("Connected to Asterisk server 'Main' at '127.0.0.1'."),
         QStringLiteral("Getting the version of Asterisk."), QStringLiteral("Connected successfully to AMI."),
         QStringLiteral("Asterisk version: 11.25.3"),
         QStringLiteral("SIP peer '100' status read (100@from-internal, status Unmonitored)."),
         QStringLiteral("SIP peer '101' status read (101@from-internal, status Unmonitored)."),
         QStringLiteral("SIP peer '102' status read (102@from-internal, status Unmonitored)."),
         QStringLiteral("Requesting the list of queues, their members and their status."),
         QStringLiteral("The member '0~SIP/101' was added to the queue '0~sales' (not paused, status 1)"),
         QStringLiteral("Requesting the channel status"), QStringLiteral("Parked calls read.")},
        start, startTimeout);
    const qsizetype databaseEnd = waitForLogFrom(QStringList{QStringLiteral("Connecting to the database server."),
                                                             QStringLiteral("Connected to the database server.")}
                                                     + databaseLines,
                                                 start, startTimeout);
    if (amiEnd < 0 || databaseEnd < 0)
        return false;
    m_seen = qMax(amiEnd, databaseEnd);
    return waitForLog({QStringLiteral("Finished the state ConnectingState"),
                       QStringLiteral("Entered the state ConnectedState"),
                       QStringLiteral("User list retrieved. 0 user(s) in the list.")});
}

void TestDaemonEndToEnd::connectsAndRetrievesTheStatus()
{
    QVERIFY(waitForLog({QStringLiteral("== Log opened. Kestrovane %1 ==============").arg(AppConstants::version()),
                        QStringLiteral("Entered the state ConnectingState")},
                       startTimeout));
    // The core tables are created, in name order, in the empty database.
    const QStringList core = DbSchema::tableQueries(QStringLiteral("QPSQL")).keys();
    QVERIFY(!core.isEmpty());
    QStringList created;
    for (const QString& table : core)
        created << QStringLiteral("Creating the table '%1' in the database.").arg(table);
    QVERIFY(waitForBothConnections(created));

    // The login as Asterisk received it, byte for byte.
    QCOMPARE(m_asterisk->lines().filter(QStringLiteral("connection 0: raw ")).value(0),
             QStringLiteral("connection 0: raw \"Action: login\\r\\nUsername: kestrovane\\r\\nSecret: kv-secret"
                            "\\r\\n\\r\\n\""));
    // Every step of the status retrieval was asked on the connection.
    for (const char* action : {"CoreSettings", "SIPpeers", "SIPshowPeer", "IAXpeerlist", "QueueStatus", "Status",
                               "ParkedCalls"})
        QVERIFY2(m_asterisk->lines().contains(QStringLiteral("connection 0: action ") + QLatin1String(action)), action);

    QSqlDatabase db = m_db.open(QStringLiteral("e2e-schema"));
    QStringList tables;
    {
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT table_name FROM information_schema.tables "
                                          "WHERE table_schema = 'public' ORDER BY table_name")));
        while (query.next())
            tables << query.value(0).toString();
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("e2e-schema"));
    QCOMPARE(tables, core);
    QVERIFY(daemonSessions() >= 1);
}

void TestDaemonEndToEnd::followsScriptedCalls_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("followed");

    // The record of a finished call: no account code, no user at the extension.
    const QStringList cdr{QStringLiteral("Warnning: AccountCode for Cdr Event from channel source 100 is empty, trying "
                                         "to get the user trough the UserList"),
                          QStringLiteral("Fail! No user obtained from channel source 100")};

    QTest::newRow("incoming call answered by a peer")
        << "incoming-answered.txt"
        << QStringList{QStringLiteral("Receiving incoming call from '100' to '0~SIP/101-00000001'."),
                       QStringLiteral("Sending outgoing call from '0~SIP/100-00000000' to '101'."),
                       QStringLiteral("Incoming call from '100' on context 'from-internal' answered by 'SIP/101' with "
                                      "unique id '1797238007.0'."),
                       QStringLiteral("Outgoing call from '0~SIP/100-00000000' answered by '101' on context "
                                      "'from-internal' with unique id '1797238007.1'.")}
               + cdr
               + QStringList{QStringLiteral("'0~SIP/101-00000001' hung up (cause: 16)."),
                             QStringLiteral("'0~SIP/100-00000000' hung up (cause: 16).")};
    QTest::newRow("outgoing call")
        << "outgoing.txt"
        << QStringList{QStringLiteral("Sending outgoing call from '0~SIP/100-00000011' to '0612345678'."),
                       QStringLiteral("Outgoing call from '0~SIP/100-00000011' answered by '0612345678' on context "
                                      "'from-internal' with unique id '1797238136.19'.")}
               + cdr
               + QStringList{QStringLiteral("'0~Local/0612345678@trunk-sim-00000000;1' hung up (cause: 16)."),
                             QStringLiteral("'0~Local/0612345678@trunk-sim-00000000;2' hung up (cause: 0).")}
               + cdr + QStringList{QStringLiteral("'0~SIP/100-00000011' hung up (cause: 16).")};
}

void TestDaemonEndToEnd::followsScriptedCalls()
{
    QFETCH(QString, script);
    QFETCH(QStringList, followed);
    QCOMPARE(m_asterisk->command(QStringLiteral("play ") + callScript(script)),
             QStringLiteral("played %1 to 1 connection(s)").arg(callScript(script)));
    QVERIFY(waitForLog(followed));
}

void TestDaemonEndToEnd::reconnectsBothWhenAsteriskDrops()
{
    QCOMPARE(m_asterisk->command(QStringLiteral("drop")), QStringLiteral("dropped 1 connection(s)"));
    // The database connection is taken down with the lost one, then both
    // come up again; the tables exist by now.
    QVERIFY(waitForLog({QStringLiteral("Asterisk connection error The remote host closed the connection"),
                        QStringLiteral("Entered the state PartiallyDisconnectState"),
                        QStringLiteral("Disconnected from the database server."),
                        QStringLiteral("Entered the state LostConnectionState"),
                        QStringLiteral("Entered the state ConnectingState")},
                       startTimeout));
    QVERIFY(waitForBothConnections({}));
    QVERIFY(m_asterisk->lines().contains(QStringLiteral("connection 1: logged in")));
    QVERIFY(m_asterisk->lines().contains(QStringLiteral("connection 1: action ParkedCalls")));
    QVERIFY(!log().mid(m_seen).contains(QStringLiteral("Creating the table 'mv_calls' in the database.")));
}

void TestDaemonEndToEnd::hangUpReloadsWithoutReconnecting()
{
    ::kill(pid_t(m_daemon->processId()), SIGHUP);
    QVERIFY(waitForLog({QStringLiteral("Reloading config file")}));
    const qsizetype reloaded = m_seen;

    // Still on the same connections: a call played now is followed.
    const QString script = callScript(QStringLiteral("queue-abandoned.txt"));
    QCOMPARE(m_asterisk->command(QStringLiteral("play ") + script),
             QStringLiteral("played %1 to 1 connection(s)").arg(script));
    QVERIFY(waitForLog({QStringLiteral("The channel '0~SIP/100-00000008' has joined the queue '0~sales'. "
                                       "Uniqueid: '1797238055.8'"),
                        QStringLiteral("Receiving incoming call from '100' to '0~SIP/101-00000009'."),
                        QStringLiteral("'0~SIP/101-00000009' hung up (cause: 16)."),
                        QStringLiteral("Receiving incoming call from '100' to '0~SIP/101-0000000a'."),
                        QStringLiteral("'0~SIP/101-0000000a' hung up (cause: 16)."),
                        QStringLiteral("QueueCallerAbandon event received. Queue '0~sales'. Uniqueid: '1797238055.8'."),
                        QStringLiteral("The channel '0~SIP/100-00000008' has left the queue '0~sales'. "
                                       "Uniqueid: '1797238055.8'"),
                        QStringLiteral("'0~SIP/100-00000008' hung up (cause: 0)."),
                        QStringLiteral("Warnning: AccountCode for Cdr Event from channel source 100 is empty, trying "
                                       "to get the user trough the UserList")}));
    const QStringList since = log().mid(reloaded);
    QVERIFY(!since.contains(QStringLiteral("Connecting to Asterisk server 'Main' at '127.0.0.1'.")));
    QVERIFY(!since.contains(QStringLiteral("Connecting to the database server.")));
    QVERIFY(m_asterisk->lines().filter(QStringLiteral("connection 1: closed")).isEmpty());
    QVERIFY(m_asterisk->lines().filter(QStringLiteral("connection 2:")).isEmpty());
    QCOMPARE(m_daemon->state(), QProcess::Running);
}

void TestDaemonEndToEnd::terminateEndsCleanly()
{
    QVERIFY(daemonSessions() >= 1);
    ::kill(pid_t(m_daemon->processId()), SIGTERM);
    QVERIFY(m_daemon->waitForFinished(startTimeout));
    QCOMPARE(m_daemon->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_daemon->exitCode(), 0);

    // The manager thread ends first, then the database thread.
    QVERIFY(waitForLog({QStringLiteral("Signal 15 caught. Exiting gracefully..."),
                        QStringLiteral("Disconnected from Asterisk server."),
                        QStringLiteral("Disconnected from the database server.")}));
    QCOMPARE(log().constLast(), QStringLiteral("== Log closed =============="));
    QTRY_VERIFY_WITH_TIMEOUT(m_asterisk->lines().contains(QStringLiteral("connection 1: closed")), stepTimeout);
    // The server ends a session closed by its client at once; a session
    // left behind would still be listed.
    QTRY_COMPARE_WITH_TIMEOUT(daemonSessions(), 0, stepTimeout);
}

QTEST_GUILESS_MAIN(TestDaemonEndToEnd)
#include "tst_daemon.moc"
