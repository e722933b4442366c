#include "web/basewebservice.h"

#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/web/soapclient.h"
#include "support/testmain.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace tst_daemonintake {

// The built daemon hands phones of a campaign to its agents: the intake reads
// the campaign's members from the daemon's campaign list, their availability
// from its user list and its live store (fed by the simulated Asterisk), and
// their last hang-ups from its calls monitor; the chosen agent is woken by the
// user event "KestrovaneChanged" that reaches the simulated Asterisk on the
// AMI wire. The test functions are one story and run in order.
using E2e::startTimeout;
using E2e::stepTimeout;

class TestDaemonIntake : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void agentWithoutHangupIsWoken();
    void agentWhoHungUpYieldsToOneWhoDidNot();
    void noAvailableAgentSendsNoEvent();
    void refusedCommitStoresNothingAndWakesNoOne();
    void terminateEndsCleanly();

private:
    bool sql(const QString& statements);
    bool play(const QString& name, const QByteArray& script);
    HttpReply intake(const QString& phoneNumber, const QString& grabar);
    QByteArray availability(int campaignId);
    // The receivers of the "KestrovaneChanged" events simasterisk has read,
    // in order.
    QStringList wokenAgents() const;

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    QTemporaryDir m_scripts;
};

bool TestDaemonIntake::sql(const QString& statements)
{
    const bool ok = m_db.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(m_db.lastError()));
    return ok;
}

bool TestDaemonIntake::play(const QString& name, const QByteArray& script)
{
    return m_run->asterisk().play(m_scripts.filePath(name), script);
}

HttpReply TestDaemonIntake::intake(const QString& phoneNumber, const QString& grabar)
{
    SoapClient client(m_run->webPort());
    return client.post(QStringLiteral("/services/addCampaignPhone"),
                       QStringLiteral("<addCampaignPhone><campaignId>5</campaignId><phoneNumber>%1</phoneNumber>"
                                      "<grabar>%2</grabar><nombre>Ana</nombre></addCampaignPhone>")
                           .arg(phoneNumber, grabar));
}

QByteArray TestDaemonIntake::availability(int campaignId)
{
    SoapClient client(m_run->webPort());
    return client
        .post(QStringLiteral("/services/availabilityAgents"),
              QStringLiteral("<availabilityAgents><campaignId>%1</campaignId></availabilityAgents>").arg(campaignId))
        .body;
}

QStringList TestDaemonIntake::wokenAgents() const
{
    static const QRegularExpression receiver(QStringLiteral("\\\\r\\\\nReceiverUserName: ([^\\\\]*)\\\\r\\\\n"));
    QStringList agents;
    for (const QString& line : m_run->asterisk().lines()) {
        if (line.contains(QLatin1String(": raw \"Action: UserEvent\\r\\n"))
            && line.contains(QLatin1String("\\r\\nUserEvent: KestrovaneChanged\\r\\n")))
            agents << receiver.match(line).captured(1);
    }
    return agents;
}

void TestDaemonIntake::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY(m_scripts.isValid());
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->start(QString(), DaemonRun::WithWebService));
    QVERIFY(m_run->daemon().waitForBothConnections({}));

    // Campaign 5: eva (logged out), ana at 100 and bob at 102, in this order;
    // campaigns 6 and 7 hold ana and bob alone, to ask for each one's
    // availability. The members table is read in insertion order.
    QVERIFY(sql(QStringLiteral(
        "INSERT INTO merovantis_users (username, password) VALUES ('eva', 'pw'), ('ana', 'pw'), ('bob', 'pw');\n"
        "INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus) VALUES "
        "('eva', 'from-internal', '101', 'available', 'logout'), ('ana', 'from-internal', '100', 'available', 'login'), "
        "('bob', 'from-internal', '102', 'available', 'login');\n"
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode) VALUES "
        "(5, 1, 'Ventas', 'predictive'), (6, 1, 'Ana', 'predictive'), (7, 1, 'Bob', 'predictive');\n"
        "INSERT INTO merovantis_predictivedialer_members (campaignid, username, priority) VALUES "
        "(5, 'eva', 1), (5, 'ana', 1), (5, 'bob', 1), (6, 'ana', 1), (7, 'bob', 1)")));
    QVERIFY(play(QStringLiteral("changed.txt"),
                 "Event: UserEvent\nPrivilege: user,all\nUserEvent: MerovantisDbChanged\nExtensionName: UserList\n"
                 "ChangeName: users\n\n"
                 "Event: UserEvent\nPrivilege: user,all\nUserEvent: MerovantisDbChanged\nChangeName: campaigns\n\n"));
    // The two reloads run in threads of their own: either may log first.
    QVERIFY(m_run->daemon().waitForLogFrom({QStringLiteral("User list retrieved. 3 user(s) in the list.")}, m_run->daemon().seen(),
                                     stepTimeout)
            >= 0);
    QVERIFY(m_run->daemon().waitForLogFrom({QStringLiteral("3 campaigns read from the database.")}, m_run->daemon().seen(),
                                     stepTimeout)
            >= 0);
    // The devices of the idle PBX are unmonitored until they register.
    QVERIFY(play(QStringLiteral("registered.txt"),
                 "Event: PeerStatus\nPrivilege: system,all\nChannelType: SIP\nPeer: SIP/100\nPeerStatus: Registered\n"
                 "Address: 127.0.0.1:25100\n\n"
                 "Event: PeerStatus\nPrivilege: system,all\nChannelType: SIP\nPeer: SIP/102\nPeerStatus: Registered\n"
                 "Address: 127.0.0.1:25102\n\n"));
    // The web-service thread starts once both connections are up.
    QTRY_VERIFY_WITH_TIMEOUT(SoapClient(m_run->webPort()).connectToServer(1000), stepTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(availability(6), BaseWebService::okResponse(), stepTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(availability(7), BaseWebService::okResponse(), stepTimeout);
}

void TestDaemonIntake::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonIntake::agentWithoutHangupIsWoken()
{
    // Nobody has hung up yet: the first available member, ana, wins at once.
    QCOMPARE(intake(QStringLiteral("600000001"), QStringLiteral("N")).body, BaseWebService::okResponse());
    QTRY_COMPARE_WITH_TIMEOUT(wokenAgents(), QStringList{QStringLiteral("ana")}, stepTimeout);
    QCOMPARE(selectRows(m_db, QStringLiteral("SELECT r.status, r.agent, s.status FROM mv_result_added_phone r JOIN "
                                             "merovantis_predictivedialer_phonenumbers p ON p.phonenumber = "
                                             "r.phonenumber JOIN merovantis_predictivedialer_phonestatus s ON "
                                             "s.phoneid = p.phoneid WHERE r.phonenumber = '600000001'")),
             (QList<QVariantList>{{3, "ana", "unassigned"}}));
}

void TestDaemonIntake::agentWhoHungUpYieldsToOneWhoDidNot()
{
    // ana's phone starts a call and hangs up before it rings: the calls
    // monitor now knows her last hang-up, while bob has none, so bob wins
    // although ana comes first.
    QVERIFY(play(QStringLiteral("ana-hangs-up.txt"),
                 "Event: Newchannel\nPrivilege: call,all\nChannel: SIP/100-00000021\nChannelState: 0\n"
                 "ChannelStateDesc: Down\nCallerIDNum: 100\nCallerIDName: Alice 100\nAccountCode: \n"
                 "Exten: 0612345678\nContext: from-internal\nUniqueid: 1797238200.30\n\n"
                 "Event: Hangup\nPrivilege: call,all\nChannel: SIP/100-00000021\nUniqueid: 1797238200.30\n"
                 "CallerIDNum: 100\nCallerIDName: Alice 100\nConnectedLineNum: <unknown>\n"
                 "ConnectedLineName: <unknown>\nAccountCode: \nCause: 16\nCause-txt: Normal Clearing\n\n"));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("'0~SIP/100-00000021' hung up (cause: 16).")}));
    // The calls monitor hears of the hang-up in the main thread, from the
    // same queue as the notices that follow it on the wire: once a later
    // notice has been handled, so has the hang-up.
    QVERIFY(play(QStringLiteral("users-changed.txt"),
                 "Event: UserEvent\nPrivilege: user,all\nUserEvent: MerovantisDbChanged\nExtensionName: UserList\n"
                 "ChangeName: users\n\n"));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("User list retrieved. 3 user(s) in the list.")}));
    QTRY_COMPARE_WITH_TIMEOUT(availability(6), BaseWebService::okResponse(), stepTimeout);

    const qsizetype woken = wokenAgents().size();
    QCOMPARE(intake(QStringLiteral("600000002"), QStringLiteral("N")).body, BaseWebService::okResponse());
    QTRY_COMPARE_WITH_TIMEOUT(wokenAgents().size(), woken + 1, stepTimeout);
    QCOMPARE(wokenAgents().constLast(), QStringLiteral("bob"));
    QCOMPARE(selectRows(m_db, QStringLiteral("SELECT status, agent FROM mv_result_added_phone WHERE phonenumber = "
                                             "'600000002'")),
             (QList<QVariantList>{{3, "bob"}}));
}

void TestDaemonIntake::noAvailableAgentSendsNoEvent()
{
    QVERIFY(play(QStringLiteral("unregistered.txt"),
                 "Event: PeerStatus\nPrivilege: system,all\nChannelType: SIP\nPeer: SIP/100\nPeerStatus: Unregistered\n\n"
                 "Event: PeerStatus\nPrivilege: system,all\nChannelType: SIP\nPeer: SIP/102\nPeerStatus: Unregistered\n\n"));
    QTRY_COMPARE_WITH_TIMEOUT(availability(5), BaseWebService::errorResponse(QStringLiteral("NODISPONIBLE")),
                              stepTimeout);
    const qsizetype woken = wokenAgents().size();

    // "N" refuses the phone, "S" stores it without waking anyone.
    QCOMPARE(intake(QStringLiteral("600000003"), QStringLiteral("N")).body,
             BaseWebService::errorResponse(QStringLiteral("NODISPONIBLE")));
    QCOMPARE(intake(QStringLiteral("600000004"), QStringLiteral("S")).body,
             BaseWebService::errorResponse(QStringLiteral("OK-NODISPONIBLE")));
    QCOMPARE(selectRows(m_db, QStringLiteral("SELECT r.phonenumber, r.status, r.agent, p.phoneid IS NOT NULL FROM "
                                             "mv_result_added_phone r LEFT JOIN "
                                             "merovantis_predictivedialer_phonenumbers p ON p.phonenumber = "
                                             "r.phonenumber WHERE r.phonenumber IN ('600000003', '600000004') "
                                             "ORDER BY r.phonenumber")),
             (QList<QVariantList>{{"600000003", 5, "", false}, {"600000004", 4, "", true}}));

    // The manager thread sends in the order asked: once bob's next event is
    // heard, any event for the two intakes above would have come before it.
    QVERIFY(play(QStringLiteral("bob-back.txt"),
                 "Event: PeerStatus\nPrivilege: system,all\nChannelType: SIP\nPeer: SIP/102\nPeerStatus: Registered\n"
                 "Address: 127.0.0.1:25102\n\n"));
    QTRY_COMPARE_WITH_TIMEOUT(availability(7), BaseWebService::okResponse(), stepTimeout);
    QCOMPARE(intake(QStringLiteral("600000005"), QStringLiteral("N")).body, BaseWebService::okResponse());
    QTRY_COMPARE_WITH_TIMEOUT(wokenAgents().size(), woken + 1, stepTimeout);
    QCOMPARE(wokenAgents().constLast(), QStringLiteral("bob"));
}

void TestDaemonIntake::refusedCommitStoresNothingAndWakesNoOne()
{
    // The attempt row and COMMIT leave together: the server refuses the
    // commit, and the daemon must report the failure, store nothing and wake
    // nobody; the worker's session then serves the next intake.
    QVERIFY(sql(QStringLiteral(
        "CREATE FUNCTION refuse_row() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'row refused'; END $$ "
        "LANGUAGE plpgsql;\n"
        "CREATE CONSTRAINT TRIGGER refused_at_commit AFTER INSERT ON merovantis_predictivedialer_phonestatus "
        "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION refuse_row()")));
    const qsizetype woken = wokenAgents().size();
    QCOMPARE(intake(QStringLiteral("600000006"), QStringLiteral("N")).body,
             BaseWebService::errorResponse(QStringLiteral("Error al insertar el registro en la plataforma.")));
    // The reply is sent after the failure's line was handed to the logger.
    QTRY_VERIFY_WITH_TIMEOUT(m_run->webLog().contains(QStringLiteral("ERROR: Phone '600000006' haven't inserted.")),
                             stepTimeout);
    QVERIFY(sql(QStringLiteral("DROP TRIGGER refused_at_commit ON merovantis_predictivedialer_phonestatus")));

    QCOMPARE(intake(QStringLiteral("600000007"), QStringLiteral("N")).body, BaseWebService::okResponse());
    QTRY_COMPARE_WITH_TIMEOUT(wokenAgents().size(), woken + 1, stepTimeout);
    QCOMPARE(wokenAgents().constLast(), QStringLiteral("bob"));
    QCOMPARE(selectRows(m_db, QStringLiteral("SELECT r.phonenumber, r.status, r.agent, count(p.phoneid) FROM "
                                             "mv_result_added_phone r LEFT JOIN "
                                             "merovantis_predictivedialer_phonenumbers p ON p.phonenumber = "
                                             "r.phonenumber WHERE r.phonenumber IN ('600000006', '600000007') "
                                             "GROUP BY r.phonenumber, r.status, r.agent ORDER BY r.phonenumber")),
             (QList<QVariantList>{{"600000006", 8, "", 0}, {"600000007", 3, "bob", 1}}));
}

void TestDaemonIntake::terminateEndsCleanly()
{
    m_run->daemon().signal(SIGTERM);
    QVERIFY(m_run->daemon().process().waitForFinished(startTimeout));
    QCOMPARE(m_run->daemon().process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_run->daemon().process().exitCode(), 0);
}

} // namespace tst_daemonintake

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonintake::TestDaemonIntake)
#include "tst_daemonintake.moc"
