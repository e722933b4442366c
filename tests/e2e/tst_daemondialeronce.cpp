#include "dialerstory.h"
#include "predictivestory.h"

#include "support/testenvironment.h"
#include "support/testmain.h"
#include "support/timedwait.h"

#include <QRegularExpression>
#include <QTest>

#include <csignal>

namespace tst_daemondialeronce {

// The built daemon's predictive dialer never calls a customer twice while a
// call of his is up, on the simulated Asterisk (11.25.3): ann (SIP/200) and
// bob (SIP/201), registered at every login, are the campaign's agents and
// pick up by hand. Phone 71 is answered while the daemon is dead, and the
// person waits in the dialplan's loop; phone 81 is refilled while its
// hand-over rings an agent; phone 91 is answered while the AMI connection is
// down, and meanwhile phone 97's agent picks up: the new connection finds
// the bridge, and 97's end is a conversation's. Each person goes to an
// agent, and each number is dialled once. At the first start, attempts an
// earlier run left in flight are retried within every maximum of their
// phone, and not before their call has rung out. Phone 95 rings out while
// the database is read-only: its end and its retry wait and land. The test
// functions are one story and run in order.
using E2e::startTimeout;
using E2e::stepTimeout;

namespace {

QString number(int phoneId)
{
    return QStringLiteral("600700%1").arg(phoneId, 3, 10, QLatin1Char('0'));
}

} // namespace

class TestDaemonDialerOnce : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void settlingAtTheStartKeepsEveryMaximum();
    void callAnsweredWhileTheDaemonIsDownGoesToAnAgent();
    void refillDuringAHandOverCallsOnce();
    void callsOfAnAmiLossAreFoundAgain();
    void retryRefusedByAReadOnlyDatabaseWaits();

private:
    bool sql(const QString& statements);
    QString value(const QString& query) const { return selectValue(m_db, query).toString(); }
    QString row(int phoneId, int sequenceId = 1) const { return m_story.row(phoneId, sequenceId); }
    int originates(int phoneId) const { return m_story.originates(phoneId); }
    bool dialNext(int phoneId) { return m_story.dialNext(phoneId); }
    bool reloadCampaigns() { return m_story.reloadCampaigns(); }
    QString handedTo(int phoneId) const { return m_story.handedTo(phoneId); }
    // The agent at `peer` answers the phone's hand-over and hangs up.
    void agentTalks(int phoneId, const QString& peer);

    TestDatabase m_db;
    DialerStory m_story{m_db, 7, number};
    std::unique_ptr<DaemonRun> m_run;
};

bool TestDaemonDialerOnce::sql(const QString& statements)
{
    const bool ok = m_db.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(m_db.lastError()));
    return ok;
}

void TestDaemonDialerOnce::agentTalks(int phoneId, const QString& peer)
{
    const QString agent = DialerStory::agentAt(peer);
    QTRY_COMPARE_WITH_TIMEOUT(m_run->asterisk().command(QStringLiteral("agent answer ") + peer),
                              QStringLiteral("agent %1 answered").arg(peer), stepTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(row(phoneId), QStringLiteral("inprocess ") + agent, stepTimeout);
    QCOMPARE(m_run->asterisk().command(QStringLiteral("agent hangup %1 16").arg(peer)),
             QStringLiteral("agent %1 hung up").arg(peer));
    QTRY_COMPARE_WITH_TIMEOUT(row(phoneId), QStringLiteral("complete ") + agent, stepTimeout);
}

void TestDaemonDialerOnce::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QVERIFY(sql(QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, context, "
        "timeout, callerid, autoattendantfile, autoattendantcontext, agentpickuptimeout, maxautoattendrate, "
        "queuesize, maxsimultaneouscalls, maxlaunchsecond) VALUES (7, 1, 'Once', 'predictive', 'from-campaign', "
        "30, 'Once <907>', 'welcome', 'aa-once', 60, 1.0, 8, 10, 5);\n"
        "INSERT INTO merovantis_campaign_maximums (campaignid, unanswered, notattended) VALUES (7, 2, 3);\n"
        "INSERT INTO merovantis_predictivedialer_members (campaignid, username) VALUES (7, 'ann'), (7, 'bob');\n"
        "INSERT INTO merovantis_users (username, password, isagent) VALUES ('ann', 'x', true), "
        "('bob', 'x', true);\n"
        "INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus) VALUES "
        "('ann', 'from-internal', '200', 'available', 'login'), "
        "('bob', 'from-internal', '201', 'available', 'login');\n"
        "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, contactid) VALUES "
        "(7, 71, '600700071', 0);\n"
        "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, "
        "firstincontact, nextphonetocall) VALUES (7, 71, 1, 'unassigned', 1, 0);\n"
        // Left in flight by an earlier run: phone 61 with its unanswered
        // calls at their maximum, phone 62 launched a moment ago (by a
        // daemon on another PBX, where it may still ring).
        "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, contactid) VALUES "
        "(7, 61, '600700061', 0), (7, 62, '600700062', 0);\n"
        "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, launchdate, "
        "firstincontact, nextphonetocall) VALUES (7, 61, 3, 'launched', now() - interval '10 minutes', 1, 0), "
        "(7, 62, 1, 'launched', now(), 1, 0);\n"
        "INSERT INTO merovantis_phone_maximums (phoneid, status, attempts) VALUES (61, 'unanswered', 2)") +
                PredictiveStory::alwaysOpen(7)));

    m_run = std::make_unique<DaemonRun>(
        m_db, QStringList{QStringLiteral("--pbx"), QStringLiteral("--raw"), QStringLiteral("--agent-devices"),
                          QStringLiteral("2"), QStringLiteral("--registered-agents")});
    m_story.setRun(m_run.get());
    QVERIFY(m_run->startAsterisk());
    // Answered only when the test says so; each person waits for the
    // detection no longer than the answer, and talks until hung up.
    for (const int phoneId : {71, 91})
        QCOMPARE(m_run->asterisk().command(QStringLiteral("dial %1 human after 600000 0 600000").arg(number(phoneId))),
                 QStringLiteral("dial %1: human after 600000 0 600000").arg(number(phoneId)));
    for (const int phoneId : {82, 62})
        QCOMPARE(m_run->asterisk().command(QStringLiteral("dial %1 failure 3 19").arg(number(phoneId))),
                 QStringLiteral("dial %1: failure 3 19").arg(number(phoneId)));
    QVERIFY(m_run->startDaemon(QStringLiteral("\n[Paths]\nAsteriskConfigDirectory=") + m_run->env().root()
                               + QLatin1Char('\n')));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Entered the state ConnectedState"),
                                        QStringLiteral("User list retrieved. 2 user(s) in the list.")},
                                       startTimeout));
}

void TestDaemonDialerOnce::cleanupTestCase()
{
    m_run.reset();
    m_db.exec(QStringLiteral("DROP TRIGGER IF EXISTS refuse_writes ON merovantis_predictivedialer_phonestatus;\n"
                             "DROP TRIGGER IF EXISTS refuse_writes ON merovantis_phone_maximums"));
}

void TestDaemonDialerOnce::settlingAtTheStartKeepsEveryMaximum()
{
    DaemonProcess& daemon = m_run->daemon();
    QVERIFY(daemon.waitForLogFrom(
                {QStringLiteral("Predictive Dialer: Attempt phoneid 61 sequenceid 3 left 'launched' by an earlier run, "
                                "set to 'error'."),
                 QStringLiteral("Predictive Dialer: Phoneid 61 sequenceid 3 ended without a known result and is not "
                                "retried: it is at its maximum for the result 'unanswered'.")},
                0, startTimeout)
            >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(row(61, 3), QStringLiteral("error -"), stepTimeout);
    QCOMPARE(row(61, 4), QString());
    // Phone 62's retry is due once its call has rung out where it rings.
    QTRY_COMPARE_WITH_TIMEOUT(row(62, 2), QStringLiteral("unassigned -"), stepTimeout);
    QCOMPARE(value(QStringLiteral("SELECT r.callbackdate >= e.launchdate + interval '29.99 seconds' FROM "
                                  "merovantis_predictivedialer_phonestatus r JOIN "
                                  "merovantis_predictivedialer_phonestatus e ON e.phoneid = r.phoneid AND "
                                  "e.sequenceid = 1 WHERE r.phoneid = 62 AND r.sequenceid = 2")),
             QStringLiteral("true"));
    QCOMPARE(originates(62), 0);
}

void TestDaemonDialerOnce::callAnsweredWhileTheDaemonIsDownGoesToAnAgent()
{
    DaemonProcess& daemon = m_run->daemon();
    QTRY_COMPARE_WITH_TIMEOUT(row(71), QStringLiteral("launched -"), startTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(originates(71), 1, stepTimeout);
    const auto closed = [this] {
        return m_run->asterisk().lines().filter(QRegularExpression(QStringLiteral("^connection [0-9]+: closed$"))).size();
    };
    const qsizetype before = closed();
    daemon.signal(SIGKILL);
    QVERIFY(daemon.process().waitForFinished(startTimeout));
    QTRY_VERIFY_WITH_TIMEOUT(closed() > before, stepTimeout);
    // Nobody hears the answer nor the person's wait: the dialplan keeps him
    // in its loop, the attendant variables empty.
    QCOMPARE(m_run->asterisk().command(QStringLiteral("dial %1 answer").arg(number(71))),
             QStringLiteral("dial %1: answered").arg(number(71)));

    daemon.setSeen(daemon.log().size());
    QVERIFY(daemon.start());
    QVERIFY(daemon.waitForLog({QStringLiteral("Entered the state ConnectedState"),
                               QStringLiteral("Predictive Dialer: The call 'Local/600700071@from-campaign-00000000;1' "
                                              "of the phone id 71 was answered while nobody followed it; its person "
                                              "waits for an agent.")},
                              startTimeout));
    const QString peer = handedTo(71);
    QVERIFY(!peer.isEmpty());
    agentTalks(71, peer);
    QCOMPARE(originates(71), 1);
    QCOMPARE(row(71, 2), QString());
    QVERIFY(daemon.log().filter(QStringLiteral("got no answer to its origination")).isEmpty());
}

void TestDaemonDialerOnce::refillDuringAHandOverCallsOnce()
{
    DaemonProcess& daemon = m_run->daemon();
    QCOMPARE(m_run->asterisk().command(QStringLiteral("dial %1 human").arg(number(81))),
             QStringLiteral("dial %1: human").arg(number(81)));
    QVERIFY(dialNext(81));
    const QString peer = handedTo(81);
    QVERIFY(!peer.isEmpty());
    // While the agent's phone rings, the buffer is refilled again and
    // again: the first refill lets the phone go from the recently dequeued
    // ones, the next would take its "assigned" row for a call-back.
    for (int i = 0; i < 3; ++i)
        QVERIFY(reloadCampaigns());
    QVERIFY2(daemon.log().filter(QStringLiteral("Phoneid: 81.")).isEmpty(),
             qPrintable(daemon.log().filter(QStringLiteral("Phoneid: 81.")).join(QLatin1Char('\n'))));
    QVERIFY(row(81).startsWith(QLatin1String("assigned ")));
    agentTalks(81, peer);

    // A phone dialled after the agents are free again: a call-back of 81,
    // had there been one, would have gone before it.
    QVERIFY(dialNext(82));
    QTRY_COMPARE_WITH_TIMEOUT(row(82), QStringLiteral("unanswered -"), stepTimeout);
    QCOMPARE(originates(81), 1);
    QCOMPARE(row(81, 2), QString());
}

void TestDaemonDialerOnce::callsOfAnAmiLossAreFoundAgain()
{
    DaemonProcess& daemon = m_run->daemon();
    // Phone 97's person is handed over and rings at an agent; phone 91
    // rings.
    QCOMPARE(m_run->asterisk().command(QStringLiteral("dial %1 human").arg(number(97))),
             QStringLiteral("dial %1: human").arg(number(97)));
    QVERIFY(dialNext(97));
    const QString bridgedPeer = handedTo(97);
    QVERIFY(!bridgedPeer.isEmpty());
    const QString bridgedAgent = bridgedPeer == QLatin1String("200") ? QStringLiteral("ann") : QStringLiteral("bob");
    QVERIFY(dialNext(91));
    QTRY_COMPARE_WITH_TIMEOUT(row(91), QStringLiteral("launched -"), stepTimeout);
    // The daemon hears nothing while the connection drops, 91 answers and
    // the agent picks 97 up: the answer, the person's wait and the bridge go
    // to the closed connection.
    daemon.signal(SIGSTOP);
    QCOMPARE(m_run->asterisk().command(QStringLiteral("drop")), QStringLiteral("dropped 1 connection(s)"));
    QCOMPARE(m_run->asterisk().command(QStringLiteral("dial %1 answer").arg(number(91))),
             QStringLiteral("dial %1: answered").arg(number(91)));
    QCOMPARE(m_run->asterisk().command(QStringLiteral("agent answer ") + bridgedPeer),
             QStringLiteral("agent %1 answered").arg(bridgedPeer));
    daemon.signal(SIGCONT);
    QVERIFY(daemon.waitForLog({QStringLiteral("Asterisk connection error The remote host closed the connection"),
                               QStringLiteral("Predictive Dialer: The call of the phone id 97 is bridged to the agent "
                                              "'%1' at the new connection: his answer was lost with the old one.")
                                   .arg(bridgedAgent)},
                              startTimeout));
    QTRY_COMPARE_WITH_TIMEOUT(row(97), QStringLiteral("inprocess ") + bridgedAgent, stepTimeout);

    // The other agent is free: he takes 91's person, the attendant does not.
    const QString peer = handedTo(91);
    QVERIFY2(!peer.isEmpty(), qPrintable(row(91)));
    QVERIFY(peer != bridgedPeer);
    agentTalks(91, peer);
    QCOMPARE(originates(91), 1);
    QCOMPARE(row(91, 2), QString());
    QVERIFY(daemon.log().filter(QStringLiteral("Sending it to the automatic attendant")).isEmpty());

    // 97's end is a conversation's, not a refused hand-over's.
    QCOMPARE(m_run->asterisk().command(QStringLiteral("agent hangup %1 16").arg(bridgedPeer)),
             QStringLiteral("agent %1 hung up").arg(bridgedPeer));
    QTRY_COMPARE_WITH_TIMEOUT(row(97), QStringLiteral("complete ") + bridgedAgent, stepTimeout);
    QCOMPARE(row(97, 2), QString());
    QCOMPARE(originates(97), 1);
}

void TestDaemonDialerOnce::retryRefusedByAReadOnlyDatabaseWaits()
{
    DaemonProcess& daemon = m_run->daemon();
    // Its retry is due an hour after the call: nothing dials it while the
    // test looks at it, however slowly the test runs.
    QVERIFY(sql(QStringLiteral("INSERT INTO mv_maximum_delay_times (campaignid, callresult, time, contacted) VALUES "
                               "(7, 'unanswered', 60, false)")));
    QCOMPARE(m_run->asterisk().command(QStringLiteral("dial %1 failure 3 19 last held").arg(number(95))),
             QStringLiteral("dial %1: failure 3 19 last held").arg(number(95)));
    QVERIFY(dialNext(95));
    QTRY_COMPARE_WITH_TIMEOUT(row(95), QStringLiteral("launched -"), stepTimeout);
    // The database turns read-only while the call rings; then it rings out.
    QVERIFY(sql(QStringLiteral(
        "CREATE FUNCTION refuse_writes() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION "
        "'cannot execute UPDATE in a read-only transaction' USING ERRCODE = '25006'; END $$;\n"
        "CREATE TRIGGER refuse_writes BEFORE UPDATE ON merovantis_predictivedialer_phonestatus FOR EACH ROW "
        "EXECUTE FUNCTION refuse_writes();\n"
        "CREATE TRIGGER refuse_writes BEFORE INSERT OR UPDATE ON merovantis_phone_maximums FOR EACH ROW "
        "EXECUTE FUNCTION refuse_writes()")));
    QCOMPARE(m_run->asterisk().command(QStringLiteral("dial %1 end").arg(number(95))),
             QStringLiteral("dial %1: ended").arg(number(95)));
    QVERIFY(daemon.waitForLog({QStringLiteral("Predictive Dialer: The retry check of phoneid 95 sequenceid 1 waits "
                                              "until the database takes writes again.")}));
    QCOMPARE(row(95), QStringLiteral("launched -"));
    QCOMPARE(row(95, 2), QString());

    QVERIFY(sql(QStringLiteral("DROP TRIGGER refuse_writes ON merovantis_predictivedialer_phonestatus;\n"
                               "DROP TRIGGER refuse_writes ON merovantis_phone_maximums")));
    // Both wait and land: the attempt's end, then its retry.
    KV_TRY_COMPARE(row(95), QStringLiteral("unanswered -"), stepTimeout);
    KV_TRY_COMPARE(row(95, 2), QStringLiteral("unassigned -"), stepTimeout);
    QCOMPARE(value(QStringLiteral("SELECT callbackdate > now() + interval '50 minutes' FROM "
                                  "merovantis_predictivedialer_phonestatus WHERE phoneid=95 AND sequenceid=2")),
             QStringLiteral("true"));
    QCOMPARE(value(QStringLiteral("SELECT attempts FROM merovantis_phone_maximums WHERE phoneid=95")),
             QStringLiteral("1"));
    QCOMPARE(originates(95), 1);
}

} // namespace tst_daemondialeronce

KESTROVANE_TEST_GUILESS_MAIN(tst_daemondialeronce::TestDaemonDialerOnce)
#include "tst_daemondialeronce.moc"
