#include "predictivestory.h"

#include "support/testenvironment.h"
#include "support/testmain.h"
#include "web/basewebservice.h"

#include <QTest>

namespace tst_daemondialerrecorded {

// A recorded call of the predictive dialer keeps its campaign in its stored
// call record. The built daemon dials phone 1 of campaign 5 on the simulated
// Asterisk (11.25.3) with the account code "Kestrovane_5"; the person is
// handed to ann (SIP/200), who answers and asks the web service to record
// her call. The daemon marks the recorded call with the call's identifier
// (the call-detail user field). As Asterisk 11 does, the simulated Asterisk
// reports a dialer call by the Cdr of its ";2" Local leg alone (the ";1" leg,
// which rang ann, posts none), with what was set on that leg's own record:
// an account code the marking cleared would reach mv_calls empty, and a mark
// set on the ";1" leg only would reach no record.
//
// Recording is asked for: the automatic rule (AutoRecordingRate) counts the
// calls of the devices, not the dialer's. The simulated Asterisk takes the
// calls' channels as live, so that it confirms the recording.
using E2e::startTimeout;
using E2e::stepTimeout;

class TestDaemonDialerRecorded : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void recordedDialerCallKeepsItsCampaign();

private:
    QString status() const;

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
};

QString TestDaemonDialerRecorded::status() const
{
    return PredictiveStory::attempt(m_db, 1);
}

void TestDaemonDialerRecorded::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QVERIFY2(m_db.exec(QStringLiteral(
                           "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, "
                           "context, timeout, callerid, autoattendantfile, autoattendantcontext, agentpickuptimeout, "
                           "maxautoattendrate, queuesize, maxsimultaneouscalls, maxlaunchsecond) VALUES (5, 1, "
                           "'Sales', 'predictive', 'from-campaign', 20, 'Sales <900>', 'welcome', 'aa-sales', 60, 1.0, "
                           "64, 10, 5);\n"
                           "INSERT INTO merovantis_predictivedialer_members (campaignid, username) VALUES (5, 'ann');\n"
                           "INSERT INTO merovantis_users (username, password, isagent) VALUES ('ann', 'x', true);\n"
                           "INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus) VALUES "
                           "('ann', 'from-internal', '200', 'available', 'login');\n"
                           "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, "
                           "contactid) VALUES (5, 1, '600100200', 0);\n"
                           "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, "
                           "status, firstincontact, nextphonetocall) VALUES (5, 1, 1, 'unassigned', 1, 0)")
                       + PredictiveStory::alwaysOpen(5)),
             qPrintable(m_db.lastError()));

    m_run = std::make_unique<DaemonRun>(
        m_db, QStringList{QStringLiteral("--pbx"), QStringLiteral("--raw"), QStringLiteral("--live-channels"),
                          QStringLiteral("--agent-devices"), QStringLiteral("1"),
                          QStringLiteral("--registered-agents")});
    QVERIFY(m_run->startAsterisk());
    QCOMPARE(m_run->asterisk().command(QStringLiteral("dial 600100200 human")),
             QStringLiteral("dial 600100200: human"));
    // The dialplan include editors write there, never into the host's Asterisk.
    QVERIFY(m_run->startDaemon(QStringLiteral("\n[Paths]\nAsteriskConfigDirectory=") + m_run->env().root()
                                   + QLatin1Char('\n'),
                               DaemonRun::WithWebService));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Entered the state ConnectedState"),
                                        QStringLiteral("User list retrieved. 1 user(s) in the list.")},
                                       startTimeout));
    QVERIFY(m_run->waitForWebService());
}

void TestDaemonDialerRecorded::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonDialerRecorded::recordedDialerCallKeepsItsCampaign()
{
    SimAsteriskProcess& asterisk = m_run->asterisk();
    DaemonProcess& daemon = m_run->daemon();
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("assigned ann"), startTimeout);
    // The simulated Asterisk reports what it received on its own output,
    // which may reach this process after the database row has changed.
    const auto originates = [&asterisk] {
        return asterisk.lines().filter(QStringLiteral("Channel: Local/600100200@from-campaign/n"));
    };
    QTRY_COMPARE_WITH_TIMEOUT(originates().size(), 1, stepTimeout);
    QVERIFY2(originates().first().contains(QStringLiteral("Account: Kestrovane_5\\r\\n")),
             qPrintable(originates().first()));
    QTRY_COMPARE_WITH_TIMEOUT(asterisk.command(QStringLiteral("agent answer 200")),
                              QStringLiteral("agent 200 answered"), stepTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("inprocess ann"), stepTimeout);

    QCOMPARE(m_run->post(QStringLiteral("/services/startRecording"),
                         QStringLiteral("<startRecordingExtension><extension>200</extension><fileName>sale</fileName>"
                                        "</startRecordingExtension>"))
                 .body,
             BaseWebService::okResponse());
    QVERIFY(daemon.waitForLog({QStringLiteral("------------Detected registerRecord. Source: "
                                              "Local/600100200@from-campaign-00000000;1. Destination: "
                                              "SIP/200-00000001.")}));
    // Both legs are marked with the call's identifier before the call ends.
    const auto setVars = [&asterisk](const QString& variable) {
        return asterisk.lines().filter(QStringLiteral("Variable: %1\\r\\n").arg(variable), Qt::CaseSensitive);
    };
    QVERIFY2(QTest::qWaitFor([&] { return setVars(QStringLiteral("CDR(UserField)")).size() >= 2; }, stepTimeout),
             qPrintable(asterisk.lines().join(QLatin1Char('\n'))));
    QCOMPARE(asterisk.command(QStringLiteral("agent hangup 200 16")), QStringLiteral("agent 200 hung up"));
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("complete ann"), stepTimeout);

    // The row of the call's record: its second Local leg's, the far end's.
    const QString stored = QStringLiteral("SELECT campaignid, xepid FROM mv_calls WHERE sourceuniqueid = "
                                          "'1797240000.1'");
    QVERIFY2(QTest::qWaitFor([&] { return !selectRows(m_db, stored).isEmpty(); }, stepTimeout),
             qPrintable(daemon.log().join(QLatin1Char('\n'))));
    const QList<QVariantList> rows = selectRows(m_db, stored);
    QCOMPARE(rows.size(), 1);
    // Its campaign, and the link to its recording: the recording's
    // identifier, as its row holds it.
    QCOMPARE(selectValue(m_db, QStringLiteral("SELECT string_agg(xepid, ',') FROM merovantis_records")).toString(),
             QStringLiteral("1797240000.0_200_5"));
    QCOMPARE((QStringList{rows.first().at(0).toString(), rows.first().at(1).toString()}).join(QLatin1Char('|')),
             QStringLiteral("5|1797240000.0_200_5"));
    // The marking cleared no account code.
    QCOMPARE(setVars(QStringLiteral("CDR(AccountCode)")), QStringList());
}

} // namespace tst_daemondialerrecorded

KESTROVANE_TEST_GUILESS_MAIN(tst_daemondialerrecorded::TestDaemonDialerRecorded)
#include "tst_daemondialerrecorded.moc"
