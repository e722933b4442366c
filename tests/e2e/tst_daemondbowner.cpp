#include "predictivestory.h"

#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QSysInfo>
#include <QTest>

#include <csignal>

namespace tst_daemondbowner {

// Two built daemons, each beside a simulated Asterisk of its own, on one
// database. The first dials the predictive campaign 5 (one call at a time):
// phone 1 answers and is talking to ann (SIP/100 on the first PBX). The
// second finds the database held: it says so once, naming the first, becomes
// a standby that touches nothing (phone 1 stays 'inprocess', phone 2 is not
// dialled) and claims the database again at each connection test. Once the
// first is killed and the quiet time has passed, the second takes the
// database over: it settles phone 1 as an attempt an earlier run left and
// dials phone 2 for bob (SIP/101 on its own PBX). The test functions are one
// story and run in order.
using E2e::startTimeout;
using E2e::stepTimeout;
using PredictiveStory::attempt;

namespace {
const QString connecting = QStringLiteral("Connecting to the database server.");
}

class TestDaemonDbOwner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void firstDaemonTalksToTheCustomer();
    void secondDaemonIsRefusedAndTouchesNothing();
    void secondDaemonTakesOverOnceTheFirstIsGone();

private:
    bool sql(const QString& statements);
    QString refusalLine() const;
    bool startDaemon(DaemonRun& run);

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_first;
    std::unique_ptr<DaemonRun> m_second;
    qint64 m_firstPid = 0;
};

bool TestDaemonDbOwner::sql(const QString& statements)
{
    const bool ok = m_db.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(m_db.lastError()));
    return ok;
}

QString TestDaemonDbOwner::refusalLine() const
{
    return QStringLiteral("WARNING: Another daemon holds the database %1 (Kestrovane %2@")
        .arg(m_db.name())
        .arg(m_firstPid);
}

bool TestDaemonDbOwner::startDaemon(DaemonRun& run)
{
    return run.startAsterisk()
           && run.asterisk().command(QStringLiteral("dial 600100200 human")) == QLatin1String("dial 600100200: human")
           && run.asterisk().command(QStringLiteral("dial 600100300 silence"))
                  == QLatin1String("dial 600100300: silence")
           && run.startDaemon(QStringLiteral("\n[Paths]\nAsteriskConfigDirectory=") + run.env().root()
                              + QLatin1Char('\n'));
}

void TestDaemonDbOwner::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QVERIFY(sql(QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, context, "
        "timeout, callerid, autoattendantfile, autoattendantcontext, agentpickuptimeout, maxautoattendrate, "
        "queuesize, maxsimultaneouscalls, maxlaunchsecond) VALUES (5, 1, 'Sales', 'predictive', 'from-campaign', "
        "20, 'Sales <900>', 'welcome', 'aa-sales', 10, 1.0, 64, 1, 5);\n"
        "INSERT INTO merovantis_predictivedialer_members (campaignid, username) VALUES (5, 'ann'), (5, 'bob');\n"
        "INSERT INTO merovantis_users (username, password, isagent) VALUES ('ann', 'x', true), ('bob', 'x', true);\n"
        "INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus) VALUES "
        "('ann', 'from-internal', '100', 'available', 'login'), "
        "('bob', 'from-internal', '101', 'available', 'login');\n"
        "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, contactid) "
        "VALUES (5, 1, '600100200', 0), (5, 2, '600100300', 0);\n"
        "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, "
        "firstincontact, nextphonetocall) VALUES (5, 1, 1, 'unassigned', 1, 0), (5, 2, 1, 'unassigned', 1, 0)")
                + PredictiveStory::alwaysOpen(5)));

    m_first = std::make_unique<DaemonRun>(m_db);
    QVERIFY(startDaemon(*m_first));
    m_firstPid = m_first->daemon().process().processId();
    QVERIFY(m_first->daemon().waitForLog({QStringLiteral("Entered the state ConnectedState"),
                                          QStringLiteral("User list retrieved. 2 user(s) in the list.")},
                                         startTimeout));
    // Only ann's device is up on the first PBX: the first daemon dials for her.
    QVERIFY(PredictiveStory::peerStatus(*m_first, m_first->env().root() + QStringLiteral("/registered.txt"),
                                        QStringLiteral("100"), QStringLiteral("Registered")));
}

void TestDaemonDbOwner::cleanupTestCase()
{
    m_second.reset();
    m_first.reset();
}

void TestDaemonDbOwner::firstDaemonTalksToTheCustomer()
{
    QTRY_COMPARE_WITH_TIMEOUT(attempt(m_db, 1), QStringLiteral("assigned ann"), startTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(m_first->asterisk().command(QStringLiteral("agent answer 100")),
                              QStringLiteral("agent 100 answered"), stepTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(attempt(m_db, 1), QStringLiteral("inprocess ann"), stepTimeout);
    QCOMPARE(attempt(m_db, 2), QStringLiteral("unassigned -"));
}

void TestDaemonDbOwner::secondDaemonIsRefusedAndTouchesNothing()
{
    m_second = std::make_unique<DaemonRun>(m_db);
    QVERIFY(startDaemon(*m_second));
    DaemonProcess& second = m_second->daemon();
    const auto refusals = [&second, this] {
        return second.log().filter(refusalLine()).size();
    };
    QTRY_COMPARE_WITH_TIMEOUT(refusals(), 1, startTimeout);
    // The first daemon's session that holds the lock, as the server shows it.
    // Its working session and its presence session hold it; the line names
    // the older one, with the first daemon's whole identity.
    const QList<QVariantList> holders =
        selectRows(m_db, QStringLiteral("SELECT l.pid, a.application_name FROM pg_locks l JOIN pg_stat_activity a "
                                        "ON a.pid = l.pid WHERE l.locktype = 'advisory' AND l.objsubid = 1 AND "
                                        "l.granted AND a.application_name LIKE 'Kestrovane %1@%%' "
                                        "ORDER BY a.backend_start, a.pid")
                             .arg(m_firstPid));
    QCOMPARE(holders.size(), 2);
    const int holder = holders.first().at(0).toInt();
    const QString identity = holders.first().at(1).toString();
    QVERIFY(identity.startsWith(QStringLiteral("Kestrovane %1@%2 ").arg(m_firstPid).arg(QSysInfo::machineHostName())));
    const QString line = second.log().filter(refusalLine()).first();
    QCOMPARE(line, QStringLiteral("WARNING: Another daemon holds the database %1 (%2, address local, "
                                  "database process id %3). One database serves one daemon: this one waits as a "
                                  "standby, without an AMI session, dialling and storing nothing, and claims the "
                                  "database at each connection test.")
                       .arg(m_db.name(), identity)
                       .arg(holder));

    // Two more tests of the connection, each refused without a new line.
    const qsizetype refusedAt = second.log().indexOf(line);
    QTRY_VERIFY_WITH_TIMEOUT(second.log().mid(refusedAt).count(connecting) >= 2, startTimeout);
    QCOMPARE(refusals(), 1);
    QVERIFY(second.log().filter(QStringLiteral("Connection to the database server failed.")).isEmpty());
    QVERIFY(!second.log().contains(QStringLiteral("Connected to the database server.")));

    // The first daemon's call and the phone it has not dialled yet are as
    // they were; the second PBX was asked for no call.
    QCOMPARE(attempt(m_db, 1), QStringLiteral("inprocess ann"));
    QCOMPARE(attempt(m_db, 2), QStringLiteral("unassigned -"));
    QVERIFY(m_second->asterisk().lines().filter(QStringLiteral("Action: Originate")).isEmpty());
    QVERIFY(!m_first->daemon().log().contains(QStringLiteral("Entered the state DatabaseLostState")));
}

void TestDaemonDbOwner::secondDaemonTakesOverOnceTheFirstIsGone()
{
    // Gone as with its machine: no goodbye to the database or the PBX.
    m_first->daemon().process().kill();
    QVERIFY(m_first->daemon().process().waitForFinished(stepTimeout));

    DaemonProcess& second = m_second->daemon();
    second.setSeen(second.log().size());
    // Its next connection test finds the lock free (within 10 s), and the
    // reconnection then loads the users and campaigns: on a machine busy
    // with other tests that can take a minute.
    QVERIFY(second.waitForLog({QStringLiteral("The database %1 is free again: this daemon holds it now.")
                                   .arg(m_db.name()),
                               QStringLiteral("Entered the state ConnectedState")},
                              2 * startTimeout));
    QVERIFY(PredictiveStory::peerStatus(*m_second, m_second->env().root() + QStringLiteral("/registered.txt"),
                                        QStringLiteral("101"), QStringLiteral("Registered")));

    // The first daemon's call is settled as one an earlier run left, and the
    // second dials the next phone on its own PBX.
    QTRY_VERIFY_WITH_TIMEOUT(!attempt(m_db, 1).startsWith(QLatin1String("inprocess")), stepTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(
        !m_second->asterisk().lines().filter(QStringLiteral("Channel: Local/600100300@from-campaign/n")).isEmpty(),
        startTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(attempt(m_db, 2), QStringLiteral("launched -"), stepTimeout);
    QCOMPARE(second.log().filter(refusalLine()).size(), 1);
}

} // namespace tst_daemondbowner

KESTROVANE_TEST_GUILESS_MAIN(tst_daemondbowner::TestDaemonDbOwner)
#include "tst_daemondbowner.moc"
