
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace tst_daemondialer {

// The built daemon dials a predictive campaign on the simulated Asterisk:
// ann (device SIP/100) is logged in and available and is the campaign's only
// agent. Phone 1 answers with a human, is handed to ann, who answers and
// hangs up; phone 2 rings out (RingTimeout) and gets its retry row from the
// campaign's maximum for unanswered calls. The test functions are one story
// and run in order.
using E2e::startTimeout;

class TestDaemonDialer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void humanAnswerIsHandedToTheAgent();
    void agentCallEndsComplete();
    void ringTimeoutGetsItsRetry();
    void terminateEndsCleanly();

private:
    bool sql(const QString& statements);
    QString status(int phoneId, int sequenceId) const;

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    QTemporaryDir m_scripts;
};

bool TestDaemonDialer::sql(const QString& statements)
{
    const bool ok = m_db.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(m_db.lastError()));
    return ok;
}

QString TestDaemonDialer::status(int phoneId, int sequenceId) const
{
    return selectValue(m_db, QStringLiteral("SELECT status FROM merovantis_predictivedialer_phonestatus WHERE "
                                            "phoneid=%1 AND sequenceid=%2")
                                 .arg(phoneId)
                                 .arg(sequenceId))
        .toString();
}

void TestDaemonDialer::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QString timetable;
    for (int day = 0; day <= 7; ++day) {
        timetable += QStringLiteral(";\nINSERT INTO merovantis_predictivedialer_timetables_slots (campaignid, day, slot, "
                                "fromtime, totime) VALUES (5, %1, 1, '00:00:00', '23:59:59')")
                     .arg(day);
    }
    QVERIFY(sql(QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, context, "
        "timeout, callerid, autoattendantfile, autoattendantcontext, agentpickuptimeout, maxautoattendrate, "
        "queuesize, maxsimultaneouscalls, maxlaunchsecond) VALUES (5, 1, 'Sales', 'predictive', 'from-campaign', "
        "20, 'Sales <900>', 'welcome', 'aa-sales', 10, 1.0, 64, 10, 5);\n"
        "INSERT INTO merovantis_campaign_maximums (campaignid, unanswered) VALUES (5, 3);\n"
        "INSERT INTO merovantis_predictivedialer_members (campaignid, username) VALUES (5, 'ann');\n"
        "INSERT INTO merovantis_users (username, password, isagent) VALUES ('ann', 'x', true);\n"
        "INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus) VALUES "
        "('ann', 'from-internal', '100', 'available', 'login');\n"
        "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, contactid) "
        "VALUES (5, 1, '600100200', 0), (5, 2, '600100300', 0);\n"
        "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, "
        "firstincontact, nextphonetocall) VALUES (5, 1, 1, 'unassigned', 1, 0), (5, 2, 1, 'unassigned', 1, 0)") +
                timetable));

    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->startAsterisk());
    QCOMPARE(m_run->asterisk().command(QStringLiteral("dial 600100200 human")), QStringLiteral("dial 600100200: human"));
    QCOMPARE(m_run->asterisk().command(QStringLiteral("dial 600100300 failure 3 19")),
             QStringLiteral("dial 600100300: failure 3 19"));
    // The dialplan include editors write there, never into the host's Asterisk.
    QVERIFY(m_run->startDaemon(QStringLiteral("\n[Paths]\nAsteriskConfigDirectory=") + m_run->env().root()
                               + QLatin1Char('\n')));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Entered the state ConnectedState"),
                                  QStringLiteral("User list retrieved. 1 user(s) in the list.")},
                                 startTimeout));
    // ann's device registers (the idle PBX reports its devices unmonitored).
    const QString registered = m_scripts.filePath(QStringLiteral("registered.txt"));
    QFile file(registered);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Event: PeerStatus\nPrivilege: system,all\nChannelType: SIP\nPeer: SIP/100\n"
               "PeerStatus: Registered\nAddress: 127.0.0.1:25100\n\n");
    file.close();
    QCOMPARE(m_run->asterisk().command(QStringLiteral("play ") + registered),
             QStringLiteral("played %1 to 1 connection(s)").arg(registered));
}

void TestDaemonDialer::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonDialer::humanAnswerIsHandedToTheAgent()
{
    QVERIFY(m_run->daemon().waitForLog(
        {QStringLiteral("Predictive Dialer: The phone number '1' has been assigned to the agent 'ann'. Transferring "
                        "the call to this agent.")},
        startTimeout));
    QTRY_COMPARE_WITH_TIMEOUT(status(1, 1), QStringLiteral("assigned"), E2e::stepTimeout);
    // The simulated Asterisk reports what it received on its own output,
    // which may reach this process after the database row has changed.
    const auto originateLine = [this] {
        return m_run->asterisk().lines().filter(QStringLiteral("Channel: Local/600100200@from-campaign/n")).value(0);
    };
    QTRY_VERIFY_WITH_TIMEOUT(!originateLine().isEmpty(), E2e::stepTimeout);
    const QString originate = originateLine();
    // The raw bytes as simasterisk quotes them: every header ends "\r\n".
    const QStringList headers{"Action: Originate", "Context: kestrovane-candidate-call-14", "Exten: 600100200",
                              "Priority: 1", "CallerID: Sales <900>", "Timeout: 20000", "Async: true",
                              "Variable: PHONEID=1", "Account: Kestrovane_5"};
    for (const QString& header : headers)
        QVERIFY2(originate.contains(header + QStringLiteral("\\r\\n")),
                 qPrintable(header + QLatin1Char(' ') + originate));
    QVERIFY2(originate.contains(QStringLiteral("-Kestrovane-1-1\\r\\n")), qPrintable(originate));
}

void TestDaemonDialer::agentCallEndsComplete()
{
    QTRY_COMPARE_WITH_TIMEOUT(m_run->asterisk().command(QStringLiteral("agent answer 100")),
                              QStringLiteral("agent 100 answered"), E2e::stepTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(status(1, 1), QStringLiteral("inprocess"), E2e::stepTimeout);
    QCOMPARE(m_run->asterisk().command(QStringLiteral("agent hangup 100 16")), QStringLiteral("agent 100 hung up"));
    QTRY_COMPARE_WITH_TIMEOUT(status(1, 1), QStringLiteral("complete"), E2e::stepTimeout);
    const QList<QVariantList> times = selectRows(
        m_db, QStringLiteral("SELECT launchdate IS NOT NULL, answerdate IS NOT NULL, assignationdate IS NOT NULL, "
                             "agentpickupdate IS NOT NULL, hangupdate IS NOT NULL, assignedto, uniqueid FROM "
                             "merovantis_predictivedialer_phonestatus WHERE phoneid=1 AND sequenceid=1"));
    QCOMPARE(times.size(), 1);
    for (int column = 0; column < 5; ++column)
        QVERIFY2(times[0][column].toBool(), qPrintable(QString::number(column)));
    QCOMPARE(times[0][5].toString(), QStringLiteral("ann"));
    QVERIFY(!times[0][6].toString().isEmpty());
}

void TestDaemonDialer::ringTimeoutGetsItsRetry()
{
    QTRY_COMPARE_WITH_TIMEOUT(status(2, 1), QStringLiteral("unanswered"), startTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(status(2, 2), QStringLiteral("unassigned"), E2e::stepTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(selectValue(m_db, QStringLiteral("SELECT count(*) FROM merovantis_callback_sequence "
                                                               "WHERE sourcephoneid=2 AND destinationsequenceid=2"))
                                  .toInt(),
                              1, E2e::stepTimeout);
    QVERIFY(m_run->daemon().log().contains(
        QStringLiteral("Predictive Dialer: Register Origination Failure, phoneid: 2, sequenceId: 1 reason: 'RingTimeout'")));
}

void TestDaemonDialer::terminateEndsCleanly()
{
    m_run->daemon().signal(SIGTERM);
    QVERIFY(m_run->daemon().process().waitForFinished(startTimeout));
    QCOMPARE(m_run->daemon().process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_run->daemon().process().exitCode(), 0);
}

} // namespace tst_daemondialer

KESTROVANE_TEST_GUILESS_MAIN(tst_daemondialer::TestDaemonDialer)
#include "tst_daemondialer.moc"
