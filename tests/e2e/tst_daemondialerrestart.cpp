
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QTest>

#include <csignal>

namespace tst_daemondialerrestart {

// The built daemon's predictive dialer across a restart of its own and a
// database that refuses writes, on the simulated Asterisk (11.25.3), ann
// (SIP/100) and bob (SIP/102) being the campaign's agents; maximums: 2 unanswered retries, 3
// not attended. Phone 61's Originate is refused by the dialplan; phone 62
// rings until the test ends it (Asterisk reports the hang-up of its legs,
// then the failure, as it does for an origination); phone 63 answers and is
// handed to an agent, who picks it up. The daemon is killed while 62 rings;
// 63's call ends once it hears nothing any more. The test functions are one
// story and run in order.
using E2e::startTimeout;
using E2e::stepTimeout;

class TestDaemonDialerRestart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void dialplanRefusalIsNotRetried();
    void callsAreUpWhenTheDaemonStops();
    void attemptPickedUpByAnAgentIsNotCalledAgain();
    void adoptedCallEndingUnansweredIsSettledAndRetried();
    void phoneWhoseWriteFailedIsNotCalledAgain();

private:
    bool sql(const QString& statements);
    QString value(const QString& query) const { return selectValue(m_db, query).toString(); }
    QString status(int phoneId, int sequenceId) const;
    // The Originates the simulated Asterisk received for the number.
    int originates(const QString& number) const;

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    // The device of the agent phone 63 was handed to.
    QString m_peer;
};

bool TestDaemonDialerRestart::sql(const QString& statements)
{
    const bool ok = m_db.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(m_db.lastError()));
    return ok;
}

QString TestDaemonDialerRestart::status(int phoneId, int sequenceId) const
{
    return value(QStringLiteral("SELECT status FROM merovantis_predictivedialer_phonestatus WHERE phoneid=%1 AND "
                                "sequenceid=%2")
                     .arg(phoneId)
                     .arg(sequenceId));
}

int TestDaemonDialerRestart::originates(const QString& number) const
{
    const QString dialled = QStringLiteral("Channel: Local/%1@from-campaign/n").arg(number);
    int count = 0;
    for (const QString& line : m_run->asterisk().lines())
        count += int(line.count(dialled));
    return count;
}

void TestDaemonDialerRestart::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QString timetable;
    for (int day = 0; day <= 7; ++day) {
        timetable += QStringLiteral(";\nINSERT INTO merovantis_predictivedialer_timetables_slots (campaignid, day, "
                                    "slot, fromtime, totime) VALUES (9, %1, 1, '00:00:00', '23:59:59')")
                         .arg(day);
    }
    QVERIFY(sql(QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, context, "
        "timeout, callerid, autoattendantfile, autoattendantcontext, agentpickuptimeout, maxautoattendrate, "
        "queuesize, maxsimultaneouscalls, maxlaunchsecond) VALUES (9, 1, 'Renewals', 'predictive', "
        "'from-campaign', 60, 'Renewals <909>', 'welcome', 'aa-renewals', 60, 1.0, 64, 10, 5);\n"
        "INSERT INTO merovantis_campaign_maximums (campaignid, unanswered, notattended) VALUES (9, 2, 3);\n"
        "INSERT INTO merovantis_predictivedialer_members (campaignid, username) VALUES (9, 'ann'), (9, 'bob');\n"
        "INSERT INTO merovantis_users (username, password, isagent) VALUES ('ann', 'x', true), "
        "('bob', 'x', true);\n"
        "INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus) VALUES "
        "('ann', 'from-internal', '100', 'available', 'login'), "
        "('bob', 'from-internal', '102', 'available', 'login');\n"
        "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, contactid) VALUES "
        "(9, 61, '600900061', 0), (9, 62, '600900062', 0), (9, 63, '600900063', 0), (9, 64, '600900064', 0);\n"
        "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, "
        "firstincontact, nextphonetocall) VALUES (9, 61, 1, 'unassigned', 1, 0), (9, 62, 1, 'unassigned', 1, 0), "
        "(9, 63, 1, 'unassigned', 1, 0)") +
                timetable));

    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->startAsterisk());
    const QList<std::pair<QString, QString>> outcomes{
        {QStringLiteral("600900061"), QStringLiteral("refused Extension does not exist.")},
        {QStringLiteral("600900062"), QStringLiteral("failure 3 19 last held")},
        {QStringLiteral("600900063"), QStringLiteral("human")},
        {QStringLiteral("600900064"), QStringLiteral("failure 3 19")}};
    for (const auto& [number, outcome] : outcomes)
        QCOMPARE(m_run->asterisk().command(QStringLiteral("dial %1 %2").arg(number, outcome)),
                 QStringLiteral("dial %1: %2").arg(number, outcome));
    QVERIFY(m_run->startDaemon(QStringLiteral("\n[Paths]\nAsteriskConfigDirectory=") + m_run->env().root()
                               + QLatin1Char('\n')));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Entered the state ConnectedState"),
                                        QStringLiteral("User list retrieved. 2 user(s) in the list.")},
                                       startTimeout));
    QVERIFY(m_run->asterisk().play(m_run->env().root() + QStringLiteral("/registered.txt"),
                                   "Event: PeerStatus\nPrivilege: system,all\nChannelType: SIP\nPeer: SIP/100\n"
                                   "PeerStatus: Registered\nAddress: 127.0.0.1:25100\n\n"
                                   "Event: PeerStatus\nPrivilege: system,all\nChannelType: SIP\nPeer: SIP/102\n"
                                   "PeerStatus: Registered\nAddress: 127.0.0.1:25102\n\n"));
}

void TestDaemonDialerRestart::cleanupTestCase()
{
    m_run.reset();
    m_db.exec(QStringLiteral("DROP TRIGGER IF EXISTS refuse_writes ON merovantis_predictivedialer_phonestatus"));
}

void TestDaemonDialerRestart::dialplanRefusalIsNotRetried()
{
    QVERIFY(m_run->daemon().waitForLog(
        {QStringLiteral("Predictive Dialer: Asterisk refused the origination of phoneid: 61, sequenceId: 1 reason: "
                        "'Extension does not exist.'. Set to 'DIALERROR'."),
         QStringLiteral("Predictive Dialer: Phoneid 61 is not retried: Asterisk's dialplan refuses its call.")},
        startTimeout));
    QTRY_COMPARE_WITH_TIMEOUT(status(61, 1), QStringLiteral("error"), stepTimeout);
}

void TestDaemonDialerRestart::callsAreUpWhenTheDaemonStops()
{
    QTRY_COMPARE_WITH_TIMEOUT(status(62, 1), QStringLiteral("launched"), stepTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(status(63, 1), QStringLiteral("assigned"), stepTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(!value(QStringLiteral("SELECT assignedto FROM merovantis_predictivedialer_phonestatus "
                                                   "WHERE phoneid=63"))
                                  .isEmpty(),
                             stepTimeout);
    m_peer = value(QStringLiteral("SELECT assignedto FROM merovantis_predictivedialer_phonestatus WHERE phoneid=63"))
                     == QLatin1String("ann")
                 ? QStringLiteral("100")
                 : QStringLiteral("102");
    QTRY_COMPARE_WITH_TIMEOUT(m_run->asterisk().command(QStringLiteral("agent answer ") + m_peer),
                              QStringLiteral("agent %1 answered").arg(m_peer), stepTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(status(63, 1), QStringLiteral("inprocess"), stepTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(!value(QStringLiteral("SELECT agentpickupdate FROM "
                                                   "merovantis_predictivedialer_phonestatus WHERE phoneid=63"))
                                  .isEmpty(),
                             stepTimeout);

    // The daemon stops hearing anything, 63's call ends, then the daemon
    // is gone; 62 still rings.
    m_run->daemon().signal(SIGSTOP);
    QCOMPARE(m_run->asterisk().command(QStringLiteral("agent hangup %1 16").arg(m_peer)),
             QStringLiteral("agent %1 hung up").arg(m_peer));
    m_run->daemon().signal(SIGKILL);
    QVERIFY(m_run->daemon().process().waitForFinished(startTimeout));
    QCOMPARE(status(62, 1), QStringLiteral("launched"));
    QCOMPARE(status(63, 1), QStringLiteral("inprocess"));
}

void TestDaemonDialerRestart::attemptPickedUpByAnAgentIsNotCalledAgain()
{
    DaemonProcess& daemon = m_run->daemon();
    daemon.setSeen(daemon.log().size());
    QVERIFY(daemon.start());
    QVERIFY(daemon.waitForLog({QStringLiteral("Entered the state ConnectedState"),
                               QStringLiteral("Predictive Dialer: Attempt phoneid 63 sequenceid 1 left 'inprocess' by "
                                              "an earlier run had been picked up by an agent, set to 'complete'.")},
                              startTimeout));
    QTRY_COMPARE_WITH_TIMEOUT(status(63, 1), QStringLiteral("complete"), stepTimeout);
    // The agents' devices are registered for the new connection too.
    QVERIFY(m_run->asterisk().play(m_run->env().root() + QStringLiteral("/registered.txt"),
                                   "Event: PeerStatus\nPrivilege: system,all\nChannelType: SIP\nPeer: SIP/100\n"
                                   "PeerStatus: Registered\nAddress: 127.0.0.1:25100\n\n"
                                   "Event: PeerStatus\nPrivilege: system,all\nChannelType: SIP\nPeer: SIP/102\n"
                                   "PeerStatus: Registered\nAddress: 127.0.0.1:25102\n\n"));
    QVERIFY(!value(QStringLiteral("SELECT agentpickupdate FROM merovantis_predictivedialer_phonestatus WHERE "
                                  "phoneid=63"))
                 .isEmpty());
}

void TestDaemonDialerRestart::adoptedCallEndingUnansweredIsSettledAndRetried()
{
    DaemonProcess& daemon = m_run->daemon();
    QTRY_VERIFY_WITH_TIMEOUT(!daemon.log().filter(QStringLiteral("of the phone id 62 is followed again on the new "
                                                                 "connection."))
                                  .isEmpty(),
                             stepTimeout);
    QCOMPARE(m_run->asterisk().command(QStringLiteral("dial 600900062 end")), QStringLiteral("dial 600900062: ended"));
    QVERIFY(daemon.waitForLog(
        {QStringLiteral("Predictive Dialer: Register Origination Failure, phoneid: 62, sequenceId: 1 reason: "
                        "'RingTimeout'"),
         QStringLiteral("TempLog: PhoneId '62'. Status: 'UNANSWERED'. HangUp.")}));
    QVERIFY(!daemon.log().filter(QStringLiteral("of the phone id 62 ended before its origination's outcome")).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(status(62, 1), QStringLiteral("unanswered"), stepTimeout);
    // Its retry, from the maximum for unanswered calls (due at the next slot).
    QTRY_COMPARE_WITH_TIMEOUT(status(62, 2), QStringLiteral("unassigned"), stepTimeout);
    QVERIFY(!value(QStringLiteral("SELECT hangupdate FROM merovantis_predictivedialer_phonestatus WHERE phoneid=62 "
                                  "AND sequenceid=1"))
                 .isEmpty());
}

void TestDaemonDialerRestart::phoneWhoseWriteFailedIsNotCalledAgain()
{
    DaemonProcess& daemon = m_run->daemon();
    // The attempt table refuses updates as a read-only database does.
    QVERIFY(sql(QStringLiteral(
        "CREATE FUNCTION refuse_writes() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
        "'cannot execute UPDATE in a read-only transaction' USING ERRCODE = '25006'; END $$;\n"
        "CREATE TRIGGER refuse_writes BEFORE UPDATE ON merovantis_predictivedialer_phonestatus FOR EACH ROW "
        "EXECUTE FUNCTION refuse_writes();\n"
        "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, "
        "firstincontact, nextphonetocall) VALUES (9, 64, 1, 'unassigned', 1, 0)")));
    // Dialled at the next reload; its writes fail.
    QVERIFY(daemon.waitForLog({QStringLiteral("Predictive Dialer: The campaign 9 stops dialing: the database refuses "
                                              "writes (cannot execute UPDATE in a read-only transaction). It dials "
                                              "again once they succeed.")},
                              2 * startTimeout));
    QCOMPARE(originates(QStringLiteral("600900064")), 1);
    // The kept writes are tried again, and refused again, before the
    // database takes writes again.
    QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(m_run->env().readLogFile(QStringLiteral("qtmessageslog")))
                                 .contains(QStringLiteral("Statement failed in UnwrittenAttemptsDbAction")),
                             startTimeout);
    QCOMPARE(status(64, 1), QStringLiteral("unassigned"));
    QVERIFY(sql(QStringLiteral("DROP TRIGGER refuse_writes ON merovantis_predictivedialer_phonestatus")));
    QVERIFY(daemon.waitForLog({QStringLiteral("Predictive Dialer: The campaign 9 dials again: the database takes "
                                              "writes again.")},
                              startTimeout));
    QTRY_COMPARE_WITH_TIMEOUT(status(64, 1), QStringLiteral("unanswered"), stepTimeout);

    // Over the whole story: each number was dialled once, but for 62's
    // retry.
    QCOMPARE(daemon.log().filter(QStringLiteral("The campaign 9 stops dialing")).size(), 1);
    for (const QString& number : {QStringLiteral("600900061"), QStringLiteral("600900063"),
                                  QStringLiteral("600900064")})
        QVERIFY2(originates(number) == 1, qPrintable(number));
    QCOMPARE(status(61, 2), QString());
    QCOMPARE(status(63, 2), QString());
}

} // namespace tst_daemondialerrestart

KESTROVANE_TEST_GUILESS_MAIN(tst_daemondialerrestart::TestDaemonDialerRestart)
#include "tst_daemondialerrestart.moc"
