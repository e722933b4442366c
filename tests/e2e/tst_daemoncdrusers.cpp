#include "support/db/tablelock.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QFile>
#include <QTest>

#include <csignal>

namespace tst_daemoncdrusers {

// The built daemon when a call ends before its first user-list load: the
// users table is locked, so the load waits on the server. The call's record
// waits for the users in the call-record backlog, which keeps it on disk:
// killed then, the daemon's next start stores it once, booked to the user
// logged in at its source extension.
using E2e::callScript;
using E2e::startTimeout;
using E2e::stepTimeout;

namespace {

const QString uniqueId = QStringLiteral("1797238007.0");

} // namespace

class TestDaemonCdrUsers : public QObject
{
    Q_OBJECT

private slots:
    void recordWaitingForTheUsersSurvivesAKill();

private:
    QString spoolFile(DaemonRun& run) const
    {
        return run.env().root() + QStringLiteral("/var/spool/kestrovane/cdr-backlog.jsonl");
    }
};

void TestDaemonCdrUsers::recordWaitingForTheUsersSurvivesAKill()
{
    TestDatabase db;
    KV_REQUIRE_DATABASE(db);
    QVERIFY2(E2e::createSchema(db), qPrintable(db.lastError()));
    QVERIFY2(db.exec(QStringLiteral("INSERT INTO merovantis_users (username, password) VALUES ('ana', 'pw');\n"
                                    "INSERT INTO mv_user_status (username, context, extension, userstatus, "
                                    "loginstatus) VALUES ('ana', 'from-internal', '100', 'available', 'login')")),
             qPrintable(db.lastError()));

    auto lock = std::make_unique<TableLock>(db, QStringLiteral("merovantis_users"));
    QVERIFY(lock->lock());
    DaemonRun run(db);
    // The watchdog leaves the waiting load alone for the whole test.
    QVERIFY(run.start(QStringLiteral("QueryTimeout=600\n")));
    DaemonProcess& daemon = run.daemon();
    QVERIFY(daemon.waitForLog({QStringLiteral("Entered the state ConnectedState")}, startTimeout));
    QTRY_VERIFY_WITH_TIMEOUT(lock->hasWaiter(), stepTimeout);

    const QString file = callScript(QStringLiteral("incoming-answered.txt"));
    QCOMPARE(run.asterisk().command(QStringLiteral("play ") + file),
             QStringLiteral("played %1 to 1 connection(s)").arg(file));
    // Kept on disk while it waits, and nothing stored yet.
    const auto spooled = [&] {
        QFile spool(spoolFile(run));
        return spool.open(QIODevice::ReadOnly) && spool.readAll().contains("\"uniqueId\":\"" + uniqueId.toLatin1() + '"');
    };
    QTRY_VERIFY_WITH_TIMEOUT(spooled(), stepTimeout);
    QVERIFY(daemon.log().filter(QStringLiteral("inserted successfully")).isEmpty());
    daemon.signal(SIGKILL);
    QVERIFY(daemon.process().waitForFinished(stepTimeout));
    QVERIFY(lock->release());

    daemon.setSeen(daemon.log().size());
    QVERIFY(daemon.start());
    // The users load on the connection, beside the state machine's move: a
    // busy machine may log them before the state's line.
    QVERIFY(daemon.waitForLogFrom({QStringLiteral("Entered the state ConnectedState")}, daemon.seen(), startTimeout)
            >= 0);
    QVERIFY(daemon.waitForLog({QStringLiteral("User list retrieved. 1 user(s) in the list."),
                               QStringLiteral("Succes! User obtained from channel source 100. User: ana"),
                               QStringLiteral("CdrRecorder: Call from xepId '', sourceChannel 'SIP/100-00000000', "
                                              "destinationChannel 'SIP/101-00000001' inserted successfully!")},
                              startTimeout));
    const QList<QVariantList> rows = selectRows(
        db, QStringLiteral("SELECT username FROM mv_calls WHERE sourceuniqueid = '%1'").arg(uniqueId));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().value(0).toString(), QStringLiteral("ana"));
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(spoolFile(run)), stepTimeout);
}

} // namespace tst_daemoncdrusers

KESTROVANE_TEST_GUILESS_MAIN(tst_daemoncdrusers::TestDaemonCdrUsers)
#include "tst_daemoncdrusers.moc"
