#include "db/dbschema.h"
#include "base/appconstants.h"

#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTest>

#include <csignal>

namespace tst_daemon {

// The built daemon as a process of its own, against the test PostgreSQL
// cluster and the simulated Asterisk as a process of its own (simasterisk),
// watched through its main log and driven by signals and by the simulated
// Asterisk's commands. The test functions are one story and run in order:
// each goes on from where the one before left the daemon.
using E2e::callScript;
using E2e::startTimeout;
using E2e::stepTimeout;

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
    QStringList log() const { return m_run->daemon().log(); }
    bool waitForLog(const QStringList& expected, int timeout = stepTimeout)
    {
        return m_run->daemon().waitForLog(expected, timeout);
    }
    bool waitForBothConnections(const QStringList& databaseLines)
    {
        return m_run->daemon().waitForBothConnections(databaseLines);
    }
    int daemonSessions() const { return E2e::databaseSessions(m_db); }

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
};

void TestDaemonEndToEnd::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->start());
}

void TestDaemonEndToEnd::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonEndToEnd::connectsAndRetrievesTheStatus()
{
    QVERIFY(waitForLog({QStringLiteral("== Log opened. Kestrovane %1 ==============").arg(AppConstants::version()),
                        QStringLiteral("Entered the state ConnectingState")},
                       startTimeout));
    // The core tables are created, in name order, in the empty database.
    const QStringList core = DbSchema::tableQueries(QStringLiteral("QPSQL")).keys();
    QVERIFY(!core.isEmpty());
    QVERIFY(waitForBothConnections(E2e::tableCreationLines()));

    // The login as Asterisk received it, byte for byte.
    QCOMPARE(m_run->asterisk().lines().filter(QStringLiteral("connection 0: raw ")).value(0),
             QStringLiteral("connection 0: raw \"Action: login\\r\\nUsername: kestrovane\\r\\nSecret: kv-secret"
                            "\\r\\n\\r\\n\""));
    // Every step of the status retrieval was asked on the connection.
    for (const char* action : {"CoreSettings", "SIPpeers", "SIPshowPeer", "IAXpeerlist", "QueueStatus", "Status",
                               "ParkedCalls"})
        QVERIFY2(m_run->asterisk().lines().contains(QStringLiteral("connection 0: action ") + QLatin1String(action)), action);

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
    QTest::addColumn<QStringList>("once"); // lines the call logs exactly once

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
                             QStringLiteral("'0~SIP/100-00000000' hung up (cause: 16).")}
        << QStringList{};
    QTest::newRow("outgoing call")
        << "outgoing.txt"
        << QStringList{QStringLiteral("Sending outgoing call from '0~SIP/100-00000011' to '0612345678'."),
                       QStringLiteral("Outgoing call from '0~SIP/100-00000011' answered by '0612345678' on context "
                                      "'from-internal' with unique id '1797238136.19'.")}
               + cdr
               + QStringList{QStringLiteral("'0~Local/0612345678@trunk-sim-00000000;1' hung up (cause: 16)."),
                             QStringLiteral("'0~Local/0612345678@trunk-sim-00000000;2' hung up (cause: 0).")}
               + cdr + QStringList{QStringLiteral("'0~SIP/100-00000011' hung up (cause: 16).")}
        << QStringList{};
    // The phone dialled 101: announced once, not again while Asterisk runs
    // the Hangup step after the failed Dial.
    QTest::newRow("call to a busy peer")
        << "busy.txt"
        << QStringList{QStringLiteral("Receiving incoming call from '101' to '0~SIP/100-00000002'."),
                       QStringLiteral("Receiving incoming call from '100' to '0~SIP/101-00000003'."),
                       QStringLiteral("'0~SIP/101-00000003' hung up (cause: 17)."),
                       QStringLiteral("'0~SIP/100-00000002' hung up (cause: 17).")}
        << QStringList{QStringLiteral("Receiving incoming call from '101' to '0~SIP/100-00000002'.")};
    // The parked side of the pick-up is the phone's channel again.
    QTest::newRow("parked call picked up")
        << "parked-pickup.txt"
        << QStringList{QStringLiteral("The channel '0~SIP/100-0000000f' has been parked on extension '701'."),
                       QStringLiteral("'0~/SIP/100-0000000f<ZOMBIE>' hung up (cause: 0)."),
                       QStringLiteral("Incoming call from '101' on context 'from-internal' answered by 'SIP/100' with "
                                      "unique id '1797238128.17'."),
                       QStringLiteral("Outgoing call from '0~SIP/101-00000010' answered by '100' on context "
                                      "'from-internal' with unique id '1797238125.16'."),
                       QStringLiteral("'0~SIP/100-0000000f' hung up (cause: 0)."),
                       QStringLiteral("'0~SIP/101-00000010' hung up (cause: 0).")}
        << QStringList{QStringLiteral("The channel '0~SIP/100-0000000f' has been parked on extension '701'.")};
    // The tracker asks the manager thread to record the night call, which
    // hands the request back to the recording extension: Asterisk is asked
    // to record it. The request goes round by the main thread, so the
    // script's hang-up, played at once, may be followed before it.
    QTest::newRow("night call recorded")
        << "night-call.txt"
        << QStringList{QStringLiteral("Emit Nigth call Channel: SIP/100-00000020. QueueName: sales."),
                       QStringLiteral("Started monitoring on channel '0~SIP/100-00000020'.")}
        << QStringList{QStringLiteral("Emit Nigth call Channel: SIP/100-00000020. QueueName: sales.")};
}

void TestDaemonEndToEnd::followsScriptedCalls()
{
    QFETCH(QString, script);
    QFETCH(QStringList, followed);
    QFETCH(QStringList, once);
    const qsizetype from = m_run->daemon().seen();
    QCOMPARE(m_run->asterisk().command(QStringLiteral("play ") + callScript(script)),
             QStringLiteral("played %1 to 1 connection(s)").arg(callScript(script)));
    QVERIFY(waitForLog(followed));
    const QStringList logged = log().mid(from);
    for (const QString& line : once)
        QVERIFY2(logged.count(line) == 1, qPrintable(line));
    // Only the night call asks Asterisk to record, for its own channel.
    const bool recorded = script == QLatin1String("night-call.txt");
    QTRY_COMPARE_WITH_TIMEOUT(m_run->asterisk().lines().filter(QStringLiteral(": action Monitor")).size(), recorded ? 1 : 0,
                              stepTimeout);
}

void TestDaemonEndToEnd::reconnectsBothWhenAsteriskDrops()
{
    QCOMPARE(m_run->asterisk().command(QStringLiteral("drop")), QStringLiteral("dropped 1 connection(s)"));
    // The database connection is taken down with the lost one, then both
    // come up again; the tables exist by now. The database thread says it
    // disconnected in its own thread as soon as the state's entry asks it
    // to, before or after the state's own line, always before the loss is
    // complete.
    const QString dropped = QStringLiteral("Asterisk connection error The remote host closed the connection");
    const QString lost = QStringLiteral("Entered the state LostConnectionState");
    QVERIFY(m_run->daemon().waitForLogFrom(
                {dropped, QStringLiteral("Disconnected from the database server."), lost}, m_run->daemon().seen(),
                startTimeout)
            >= 0);
    QVERIFY(waitForLog({dropped, QStringLiteral("Entered the state PartiallyDisconnectState"), lost,
                        QStringLiteral("Entered the state ConnectingState")},
                       startTimeout));
    QVERIFY(waitForBothConnections({}));
    QVERIFY(m_run->asterisk().lines().contains(QStringLiteral("connection 1: logged in")));
    QVERIFY(m_run->asterisk().lines().contains(QStringLiteral("connection 1: action ParkedCalls")));
    QVERIFY(!log().mid(m_run->daemon().seen()).contains(QStringLiteral("Creating the table 'mv_calls' in the database.")));
}

void TestDaemonEndToEnd::hangUpReloadsWithoutReconnecting()
{
    m_run->daemon().signal(SIGHUP);
    QVERIFY(waitForLog({QStringLiteral("Reloading config file")}));
    const qsizetype reloaded = m_run->daemon().seen();

    // Still on the same connections: a call played now is followed.
    const QString script = callScript(QStringLiteral("queue-abandoned.txt"));
    QCOMPARE(m_run->asterisk().command(QStringLiteral("play ") + script),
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
    QVERIFY(m_run->asterisk().lines().filter(QStringLiteral("connection 1: closed")).isEmpty());
    QVERIFY(m_run->asterisk().lines().filter(QStringLiteral("connection 2:")).isEmpty());
    QCOMPARE(m_run->daemon().process().state(), QProcess::Running);
}

void TestDaemonEndToEnd::terminateEndsCleanly()
{
    QVERIFY(daemonSessions() >= 1);
    m_run->daemon().signal(SIGTERM);
    QVERIFY(m_run->daemon().process().waitForFinished(startTimeout));
    QCOMPARE(m_run->daemon().process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_run->daemon().process().exitCode(), 0);

    // The manager thread ends first, then the database thread.
    QVERIFY(waitForLog({QStringLiteral("Signal 15 caught. Exiting gracefully..."),
                        QStringLiteral("Disconnected from Asterisk server."),
                        QStringLiteral("Disconnected from the database server.")}));
    QCOMPARE(log().constLast(), QStringLiteral("== Log closed =============="));
    QTRY_VERIFY_WITH_TIMEOUT(m_run->asterisk().lines().contains(QStringLiteral("connection 1: closed")), stepTimeout);
    // The server ends a session closed by its client at once; a session
    // left behind would still be listed.
    QTRY_COMPARE_WITH_TIMEOUT(daemonSessions(), 0, stepTimeout);
}

} // namespace tst_daemon

KESTROVANE_TEST_GUILESS_MAIN(tst_daemon::TestDaemonEndToEnd)
#include "tst_daemon.moc"
