#include "cdr/cdrspoolline.h"
#include "support/db/privatecluster.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/cdrcalls.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace tst_daemoncdrheld {

// Calls that end before the users are loaded, on a cluster of the test's own:
// the daemon starts while the server is stopped, so the users never load,
// and its calls wait for them. A restart (SIGKILL, SIGTERM) or an AMI
// reconnection before the server comes back leaves a store that no longer
// knows those calls; each call is stored once the server is back with the
// row it gets in quiet times all the same: its hang-up cause, its
// destination leg and context, its user.
namespace {

using namespace CdrCalls;

const QString databaseLostState = QStringLiteral("Entered the state DatabaseLostState");
const QString connectedState = QStringLiteral("Entered the state ConnectedState");
const QString loggedIn = QStringLiteral("Logged into Asterisk Manager Interface.");
constexpr int testIntervalMSecs = 100;
constexpr int callsPerRound = 20;

enum class Event { Kill, Terminate, AmiReconnection };

// A queue call its caller (bob's device) left before anybody answered: its
// Cdr names no account code, and its classification leaves it without a
// user whoever the look-up finds.
QByteArray abandonedCall(const QString& uniqueId)
{
    QByteArray text =
        "Event: Newchannel\nPrivilege: call,all\nChannel: SIP/100-%C%\nChannelState: 0\nChannelStateDesc: Down\n"
        "CallerIDNum: 100\nCallerIDName: Phone 100\nAccountCode: \nExten: 500\nContext: from-internal\n"
        "Uniqueid: %U%\n\n"
        "Event: Hangup\nPrivilege: call,all\nChannel: SIP/100-%C%\nUniqueid: %U%\nCallerIDNum: 100\n"
        "CallerIDName: Phone 100\nAccountCode: \nCause: 0\nCause-txt: Unknown\n\n"
        "Event: Cdr\nPrivilege: cdr,all\nAccountCode: \nSource: 100\nDestination: 500\n"
        "DestinationContext: from-internal\nCallerID: \"Phone 100\" <100>\nChannel: SIP/100-%C%\n"
        "DestinationChannel: \nLastApplication: Queue\nLastData: sales,r,,,60\nStartTime: 2026-03-05 10:00:00\n"
        "AnswerTime: \nEndTime: 2026-03-05 10:00:09\nDuration: 9\nBillableSeconds: 0\nDisposition: NO ANSWER\n"
        "AMAFlags: DOCUMENTATION\nUniqueID: %U%\nUserField: \n\n";
    text.replace("%C%", uniqueId.section(QLatin1Char('.'), 1).toLatin1().rightJustified(8, '0'));
    text.replace("%U%", uniqueId.toLatin1());
    return text;
}

} // namespace

class TestDaemonCdrHeld : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void heldCallsKeepTheirClassification_data();
    void heldCallsKeepTheirClassification();
    void heldCdrLooksUpItsUserAsAWrittenOne_data();
    void heldCdrLooksUpItsUserAsAWrittenOne();
    void olderSpoolLineLooksUpWhatItBooks();

private:
    // Stops the daemon an earlier step left running, and starts the server.
    bool stopDaemonStartServer();
    // Starts the daemon: its first start writes the configuration.
    bool startDaemon();
    QString spoolFile() const;
    QByteArray spooled() const;
    int logins() const;

    PrivateCluster m_cluster;
    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    QTemporaryDir m_scripts;
    int m_round = 0;
    bool m_started = false;
};

void TestDaemonCdrHeld::initTestCase()
{
    QVERIFY2(m_cluster.start(), qPrintable(m_cluster.lastError()));
    m_cluster.useForTestDatabases();
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY(m_scripts.isValid());
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QVERIFY(m_db.exec(CdrCalls::loggedInUser()));

    m_run = std::make_unique<DaemonRun>(m_db);
    QProcess& daemon = m_run->daemon().process();
    QProcessEnvironment environment = daemon.processEnvironment();
    environment.insert(QStringLiteral("KESTROVANE_CONNECTION_TEST_MSECS"), QString::number(testIntervalMSecs));
    daemon.setProcessEnvironment(environment);
    QVERIFY(m_run->startAsterisk());
}

void TestDaemonCdrHeld::cleanupTestCase()
{
    m_run.reset();
}

bool TestDaemonCdrHeld::stopDaemonStartServer()
{
    QProcess& daemon = m_run->daemon().process();
    if (daemon.state() != QProcess::NotRunning) {
        m_run->daemon().signal(SIGTERM);
        if (!daemon.waitForFinished(E2e::stepTimeout))
            return false;
    }
    if (!m_cluster.isRunning() && !m_cluster.start()) {
        qWarning("%s", qPrintable(m_cluster.lastError()));
        return false;
    }
    return true;
}

bool TestDaemonCdrHeld::startDaemon()
{
    if (m_started)
        return m_run->daemon().start();
    m_started = true;
    return m_run->startDaemon();
}

QString TestDaemonCdrHeld::spoolFile() const
{
    return m_run->env().root() + QStringLiteral("/var/spool/kestrovane/cdr-backlog.jsonl");
}

QByteArray TestDaemonCdrHeld::spooled() const
{
    QFile file(spoolFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int TestDaemonCdrHeld::logins() const
{
    return int(m_run->asterisk().lines().filter(QStringLiteral(": logged in")).size());
}

void TestDaemonCdrHeld::heldCallsKeepTheirClassification_data()
{
    QTest::addColumn<int>("event");
    QTest::newRow("SIGKILL") << int(Event::Kill);
    QTest::newRow("SIGTERM") << int(Event::Terminate);
    QTest::newRow("AMI reconnection") << int(Event::AmiReconnection);
}

void TestDaemonCdrHeld::heldCallsKeepTheirClassification()
{
    QFETCH(int, event);
    const int first = m_round++ * callsPerRound;
    const int last = first + callsPerRound;
    // Whatever an earlier round left: the server up, the daemon stopped.
    DaemonProcess& daemon = m_run->daemon();
    QVERIFY(stopDaemonStartServer());
    QFile::remove(spoolFile());
    QVERIFY(m_db.exec(QStringLiteral("TRUNCATE mv_calls RESTART IDENTITY")));
    QVERIFY2(m_cluster.stop(PrivateCluster::Fast), qPrintable(m_cluster.lastError()));

    daemon.setSeen(daemon.log().size());
    // Each round starts the daemon with the server stopped.
    QVERIFY(startDaemon());
    QVERIFY(daemon.waitForLog({loggedIn, QStringLiteral("Parked calls read."), databaseLostState},
                              E2e::startTimeout));
    QByteArray events;
    for (int call = first; call < last; ++call)
        events += callEvents(call);
    QVERIFY(m_run->asterisk().play(m_scripts.filePath(QStringLiteral("calls-%1.txt").arg(first)), events));
    // Held for the users, and on disk.
    QVERIFY2(QTest::qWaitFor([&] { return spooled().contains(uniqueIdOf(last - 1, 0).toUtf8()); },
                             E2e::stepTimeout),
             qPrintable(daemon.log().join(QLatin1Char('\n'))));

    switch (Event(event)) {
    case Event::Kill:
        daemon.signal(SIGKILL);
        QVERIFY(daemon.process().waitForFinished(E2e::stepTimeout));
        break;
    case Event::Terminate:
        daemon.signal(SIGTERM);
        QVERIFY(daemon.process().waitForFinished(E2e::stepTimeout));
        QCOMPARE(daemon.process().exitCode(), 0);
        break;
    case Event::AmiReconnection: {
        const int before = logins();
        daemon.setSeen(daemon.log().size());
        QCOMPARE(m_run->asterisk().command(QStringLiteral("drop")), QStringLiteral("dropped 1 connection(s)"));
        QTRY_VERIFY_WITH_TIMEOUT(logins() > before, E2e::startTimeout);
        QVERIFY(daemon.waitForLog({loggedIn, QStringLiteral("Parked calls read.")}, E2e::startTimeout));
        break;
    }
    }

    // Seen before the server starts: a daemon still running may reconnect
    // before the start has returned.
    daemon.setSeen(daemon.log().size());
    QVERIFY2(m_cluster.start(), qPrintable(m_cluster.lastError()));
    if (daemon.process().state() == QProcess::NotRunning)
        QVERIFY(daemon.start());
    QVERIFY(daemon.waitForLog({connectedState}, E2e::startTimeout));
    const QString count = QStringLiteral("SELECT count(*) FROM mv_calls");
    QTRY_COMPARE_WITH_TIMEOUT(selectValue(m_db, count).toInt(), callsPerRound, E2e::stepTimeout);
    const QList<QVariantList> rows = selectRows(m_db, storedRows);
    QCOMPARE(rows.size(), callsPerRound);
    for (int call = first; call < last; ++call)
        QCOMPARE(rows.at(call - first), quietRow(call));
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(spoolFile()), E2e::stepTimeout);
}

void TestDaemonCdrHeld::heldCdrLooksUpItsUserAsAWrittenOne_data()
{
    QTest::addColumn<bool>("killed");
    QTest::addColumn<QString>("quiet");
    QTest::addColumn<QString>("held");
    QTest::newRow("same run") << false << "1799000000.1" << "1799000000.2";
    QTest::newRow("read back from the spool after SIGKILL") << true << "1799000000.3" << "1799000000.4";
}

void TestDaemonCdrHeld::heldCdrLooksUpItsUserAsAWrittenOne()
{
    QFETCH(bool, killed);
    QFETCH(QString, quiet);
    QFETCH(QString, held);
    // A Cdr written at once is booked to the user at its source before its
    // classification, which may then clear the account code; one held for
    // the users tells the same look-up in the log when they come, and is
    // stored with the same row.
    DaemonProcess& daemon = m_run->daemon();
    QVERIFY(stopDaemonStartServer());
    daemon.setSeen(daemon.log().size());
    QVERIFY(startDaemon());
    QVERIFY(daemon.waitForLog({connectedState, QStringLiteral("User list retrieved. 1 user(s) in the list.")},
                              E2e::startTimeout));
    const QStringList lookUp = {
        QStringLiteral("Warnning: AccountCode for Cdr Event from channel source 100 is empty, trying to get the user "
                       "trough the UserList"),
        QStringLiteral("Succes! User obtained from channel source 100. User: bob")};
    const QString stored =
        QStringLiteral("SELECT type, COALESCE(username, '-') FROM mv_calls WHERE sourceuniqueid = '%1'");

    // In quiet times.
    daemon.setSeen(daemon.log().size());
    QVERIFY(m_run->asterisk().play(m_scripts.filePath(quiet), abandonedCall(quiet)));
    QVERIFY(daemon.waitForLog(lookUp, E2e::stepTimeout));
    QTRY_COMPARE_WITH_TIMEOUT(selectRows(m_db, stored.arg(quiet)).size(), 1, E2e::stepTimeout);
    const QList<QVariantList> quietRows = selectRows(m_db, stored.arg(quiet));

    // Held: the daemon starts while the server is stopped.
    daemon.signal(SIGTERM);
    QVERIFY(daemon.process().waitForFinished(E2e::stepTimeout));
    QVERIFY2(m_cluster.stop(PrivateCluster::Fast), qPrintable(m_cluster.lastError()));
    daemon.setSeen(daemon.log().size());
    QVERIFY(daemon.start());
    QVERIFY(daemon.waitForLog({loggedIn, QStringLiteral("Parked calls read."), databaseLostState}, E2e::startTimeout));
    QVERIFY(m_run->asterisk().play(m_scripts.filePath(held), abandonedCall(held)));
    QVERIFY2(QTest::qWaitFor([&] { return spooled().contains(held.toUtf8()); }, E2e::stepTimeout),
             qPrintable(daemon.log().join(QLatin1Char('\n'))));
    QVERIFY2(!daemon.log().mid(daemon.seen()).contains(lookUp.constFirst()), "looked up before the users came");
    if (killed) {
        daemon.signal(SIGKILL);
        QVERIFY(daemon.process().waitForFinished(E2e::stepTimeout));
    }

    daemon.setSeen(daemon.log().size());
    QVERIFY2(m_cluster.start(), qPrintable(m_cluster.lastError()));
    if (daemon.process().state() == QProcess::NotRunning)
        QVERIFY(daemon.start());
    QVERIFY(daemon.waitForLog({connectedState, lookUp.at(0), lookUp.at(1)}, E2e::startTimeout));
    QTRY_COMPARE_WITH_TIMEOUT(selectRows(m_db, stored.arg(held)).size(), 1, E2e::stepTimeout);
    QCOMPARE(selectRows(m_db, stored.arg(held)), quietRows);
}

void TestDaemonCdrHeld::olderSpoolLineLooksUpWhatItBooks()
{
    // A held call's line written before the look-up had a key of its own:
    // read back, it looks up the user it books, as it did then.
    DaemonProcess& daemon = m_run->daemon();
    QVERIFY(stopDaemonStartServer());
    CdrPendingCall call = spooledCall(300, 1);
    call.row.setAccountCode(QString());
    CdrUserSteps steps;
    steps.book = true;
    steps.bookSource = QStringLiteral("100");
    steps.lookUpUser = true;
    call.held = CdrHeldCall{true, 0, 6, QString(), 0, true, steps};
    QJsonObject line = QJsonDocument::fromJson(CdrSpoolLine::ofCall(call)).object();
    QJsonObject held = line.value(QLatin1String("held")).toObject();
    QJsonObject users = held.value(QLatin1String("users")).toObject();
    QVERIFY(users.contains(QLatin1String("lookUpUser")));
    users.remove(QLatin1String("lookUpUser"));
    held.insert(QLatin1String("users"), users);
    line.insert(QLatin1String("held"), held);
    QVERIFY(QDir().mkpath(QFileInfo(spoolFile()).path()));
    QFile file(spoolFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray older = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    QCOMPARE(file.write(older), older.size());
    file.close();

    daemon.setSeen(daemon.log().size());
    QVERIFY(startDaemon());
    QVERIFY(daemon.waitForLog({QStringLiteral("Warnning: AccountCode for Cdr Event from channel source 100 is empty, "
                                              "trying to get the user trough the UserList"),
                               QStringLiteral("Succes! User obtained from channel source 100. User: bob")},
                              E2e::startTimeout));
    const QString user = QStringLiteral("SELECT COALESCE(username, '-') FROM mv_calls WHERE sourceuniqueid = '%1'")
                             .arg(call.row.uniqueId());
    QTRY_COMPARE_WITH_TIMEOUT(selectValue(m_db, user).toString(), QStringLiteral("bob"), E2e::stepTimeout);
}

} // namespace tst_daemoncdrheld

KESTROVANE_TEST_MAIN(tst_daemoncdrheld::TestDaemonCdrHeld)
#include "tst_daemoncdrheld.moc"
