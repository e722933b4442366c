#include "predictivestory.h"

#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

namespace tst_daemonlaunchcap {

// The built daemon keeps the cap of a predictive campaign's automatic
// attendant rate (maxautoattendrate 0: never more calls waiting for an
// outcome than free agents) ahead of a contact's next phone, on the
// simulated Asterisk with the agents ann (SIP/100) and bob (SIP/101):
// - phones 1 (contact 31, whose next phone is 2) and 3 (contact 32) answer
//   at once and wait for their detection, which the test gives them;
// - bob's device unregisters: one free agent, one call (3) waiting;
// - phone 1 turns out a machine: its contact's next phone, 2, would make two
//   calls for one agent, so it waits until phone 3's person has talked with
//   ann and hung up.
// The test functions are one story and run in order.
using E2e::startTimeout;

class TestDaemonLaunchCap : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void bothCallsWaitForTheirDetection();
    void nextPhoneWaitsForAFreeAgent();
    void nextPhoneGoesOnceTheAgentIsFree();

private:
    bool sql(const QString& statements);
    bool peerStatus(const QString& peer, const QString& status);
    QString row(int phoneId) const;
    QDateTime moment(const QString& column, int phoneId) const;

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    QTemporaryDir m_scripts;
};

bool TestDaemonLaunchCap::sql(const QString& statements)
{
    const bool ok = m_db.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(m_db.lastError()));
    return ok;
}

QString TestDaemonLaunchCap::row(int phoneId) const
{
    return PredictiveStory::attempt(m_db, phoneId);
}

QDateTime TestDaemonLaunchCap::moment(const QString& column, int phoneId) const
{
    return selectValue(m_db, QStringLiteral("SELECT %1 FROM merovantis_predictivedialer_phonestatus WHERE "
                                            "phoneid=%2 AND sequenceid=1")
                                 .arg(column)
                                 .arg(phoneId))
        .toDateTime();
}

bool TestDaemonLaunchCap::peerStatus(const QString& peer, const QString& status)
{
    return PredictiveStory::peerStatus(*m_run, m_scripts.filePath(QStringLiteral("%1-%2.txt").arg(status, peer)),
                                       peer, status);
}

void TestDaemonLaunchCap::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QVERIFY(sql(QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, context, "
        "timeout, callerid, autoattendantfile, autoattendantcontext, agentpickuptimeout, maxautoattendrate, "
        "queuesize, maxsimultaneouscalls, maxlaunchsecond, maxidleseconds) VALUES (5, 1, 'Sales', 'predictive', "
        "'from-campaign', 20, 'Sales <900>', 'welcome', 'aa-sales', 10, 0.0, 64, 10, 5, 0);\n"
        "INSERT INTO merovantis_predictivedialer_members (campaignid, username) VALUES (5, 'ann'), (5, 'bob');\n"
        "INSERT INTO merovantis_users (username, password, isagent) VALUES ('ann', 'x', true), "
        "('bob', 'x', true);\n"
        "INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus) VALUES "
        "('ann', 'from-internal', '100', 'available', 'login'), "
        "('bob', 'from-internal', '101', 'available', 'login');\n"
        "INSERT INTO mv_contacts (id, status) VALUES (31, 'new'), (32, 'new');\n"
        "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, contactid) "
        "VALUES (5, 1, '600400001', 31), (5, 2, '600400002', 31), (5, 3, '600400003', 32);\n"
        "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, "
        "firstincontact, nextphonetocall) VALUES (5, 1, 1, 'unassigned', 1, 2), (5, 2, 1, 'unassigned', 0, 0), "
        "(5, 3, 1, 'unassigned', 1, 0)") +
                PredictiveStory::alwaysOpen(5)));

    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->startAsterisk());
    for (const QString& outcome : {QStringLiteral("dial 600400001 machine after 100 600000"),
                                   QStringLiteral("dial 600400002 machine"),
                                   QStringLiteral("dial 600400003 human after 100 600000")}) {
        QCOMPARE(m_run->asterisk().command(outcome), QString(outcome).replace(14, 1, QStringLiteral(": ")));
    }
    QVERIFY(m_run->startDaemon(QStringLiteral("\n[Paths]\nAsteriskConfigDirectory=") + m_run->env().root()
                               + QLatin1Char('\n')));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Entered the state ConnectedState"),
                                        QStringLiteral("User list retrieved. 2 user(s) in the list.")},
                                       startTimeout));
    QVERIFY(peerStatus(QStringLiteral("100"), QStringLiteral("Registered")));
    QVERIFY(peerStatus(QStringLiteral("101"), QStringLiteral("Registered")));
}

void TestDaemonLaunchCap::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonLaunchCap::bothCallsWaitForTheirDetection()
{
    QTRY_COMPARE_WITH_TIMEOUT(row(1), QStringLiteral("answered -"), startTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(row(3), QStringLiteral("answered -"), E2e::stepTimeout);
    QCOMPARE(row(2), QStringLiteral("unassigned -"));
}

void TestDaemonLaunchCap::nextPhoneWaitsForAFreeAgent()
{
    QVERIFY(peerStatus(QStringLiteral("101"), QStringLiteral("Unregistered")));
    QCOMPARE(m_run->asterisk().command(QStringLiteral("dial 600400001 detect")),
             QStringLiteral("dial 600400001: detected"));
    QVERIFY(m_run->daemon().waitForLog(
        {QStringLiteral("TempLog: PhoneId '1'. Obtain next phoneToCall 2."),
         QStringLiteral("Top rate 0.0, Total: 2, launched 1, available 1, launch 0."),
         QStringLiteral("Predictive Dialer: Phoneid 2 waits for a later cycle: the cap of the automatic attendant "
                        "rate holds its launch.")}));
    QCOMPARE(row(1), QStringLiteral("answeringmachine -"));
}

void TestDaemonLaunchCap::nextPhoneGoesOnceTheAgentIsFree()
{
    // Phone 3's person goes to ann, talks and hangs up; only then is a call
    // of the campaign launched again, the held next phone first.
    QCOMPARE(m_run->asterisk().command(QStringLiteral("dial 600400003 detect")),
             QStringLiteral("dial 600400003: detected"));
    QTRY_COMPARE_WITH_TIMEOUT(row(3), QStringLiteral("assigned ann"), E2e::stepTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(m_run->asterisk().command(QStringLiteral("agent answer 100")),
                              QStringLiteral("agent 100 answered"), E2e::stepTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(row(3), QStringLiteral("inprocess ann"), E2e::stepTimeout);
    QCOMPARE(row(2), QStringLiteral("unassigned -"));
    QCOMPARE(m_run->asterisk().command(QStringLiteral("agent hangup 100 16")), QStringLiteral("agent 100 hung up"));
    QTRY_COMPARE_WITH_TIMEOUT(row(3), QStringLiteral("complete ann"), E2e::stepTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(row(2), QStringLiteral("answeringmachine -"), E2e::stepTimeout);
    QVERIFY(moment(QStringLiteral("launchdate"), 2) >= moment(QStringLiteral("hangupdate"), 3));
}

} // namespace tst_daemonlaunchcap

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonlaunchcap::TestDaemonLaunchCap)
#include "tst_daemonlaunchcap.moc"
