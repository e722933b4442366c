
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace tst_daemonpacing {

// The built daemon hands the answered calls of a predictive campaign to the
// agents ann (device SIP/100) and bob (SIP/101) on the simulated Asterisk.
// ann's phone lets the hand-over ring out: she is left out of the choice
// (until a sign of a person, tst_daemonagentback), and the person on the
// line goes to bob.
// Phone 1 answers with a human; phone 2 never answers, so that no other
// person takes bob first. The test functions are one story and run in order.
using E2e::startTimeout;

class TestDaemonPacing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void firstHandOverRingsTheOnlyFreeAgent();
    void unansweredHandOverGoesToTheNextAgent();

private:
    bool sql(const QString& statements);
    bool registerDevice(const QString& peer);
    QString row(int phoneId) const;

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    QTemporaryDir m_scripts;
};

bool TestDaemonPacing::sql(const QString& statements)
{
    const bool ok = m_db.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(m_db.lastError()));
    return ok;
}

QString TestDaemonPacing::row(int phoneId) const
{
    return selectValue(m_db, QStringLiteral("SELECT status || ' ' || coalesce(assignedto, '-') FROM "
                                            "merovantis_predictivedialer_phonestatus WHERE phoneid=%1 AND "
                                            "sequenceid=1")
                                 .arg(phoneId))
        .toString();
}

// The idle PBX reports its devices unmonitored; a device registers by a
// PeerStatus, the same text again for a device already registered.
bool TestDaemonPacing::registerDevice(const QString& peer)
{
    const QString path = m_scripts.filePath(QStringLiteral("register-%1.txt").arg(peer));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("Event: PeerStatus\nPrivilege: system,all\nChannelType: SIP\nPeer: SIP/%1\n"
                              "PeerStatus: Registered\nAddress: 127.0.0.1:25100\n\n")
                   .arg(peer)
                   .toUtf8());
    file.close();
    return m_run->asterisk().command(QStringLiteral("play ") + path)
           == QStringLiteral("played %1 to 1 connection(s)").arg(path);
}

void TestDaemonPacing::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QString timetable;
    for (int day = 0; day <= 7; ++day) {
        timetable += QStringLiteral(";\nINSERT INTO merovantis_predictivedialer_timetables_slots (campaignid, day, "
                                    "slot, fromtime, totime) VALUES (5, %1, 1, '00:00:00', '23:59:59')")
                         .arg(day);
    }
    QVERIFY(sql(QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, context, "
        "timeout, callerid, autoattendantfile, autoattendantcontext, agentpickuptimeout, maxautoattendrate, "
        "queuesize, maxsimultaneouscalls, maxlaunchsecond) VALUES (5, 1, 'Sales', 'predictive', 'from-campaign', "
        "20, 'Sales <900>', 'welcome', 'aa-sales', 10, 1.0, 64, 10, 5);\n"
        "INSERT INTO merovantis_predictivedialer_members (campaignid, username) VALUES (5, 'ann'), (5, 'bob');\n"
        "INSERT INTO merovantis_users (username, password, isagent) VALUES ('ann', 'x', true), "
        "('bob', 'x', true);\n"
        "INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus) VALUES "
        "('ann', 'from-internal', '100', 'available', 'login'), "
        "('bob', 'from-internal', '101', 'available', 'login');\n"
        "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, contactid) "
        "VALUES (5, 1, '600100200', 0), (5, 2, '600100300', 0);\n"
        "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, "
        "firstincontact, nextphonetocall) VALUES (5, 1, 1, 'unassigned', 1, 0), (5, 2, 1, 'unassigned', 1, 0)") +
                timetable));

    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->startAsterisk());
    QCOMPARE(m_run->asterisk().command(QStringLiteral("dial 600100200 human")), QStringLiteral("dial 600100200: human"));
    QCOMPARE(m_run->asterisk().command(QStringLiteral("dial 600100300 silence")),
             QStringLiteral("dial 600100300: silence"));
    QVERIFY(m_run->startDaemon(QStringLiteral("\n[Paths]\nAsteriskConfigDirectory=") + m_run->env().root()
                               + QLatin1Char('\n')));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Entered the state ConnectedState"),
                                        QStringLiteral("User list retrieved. 2 user(s) in the list.")},
                                       startTimeout));
    // Only ann's device is up: the first person can only go to her.
    QVERIFY(registerDevice(QStringLiteral("100")));
}

void TestDaemonPacing::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonPacing::firstHandOverRingsTheOnlyFreeAgent()
{
    QVERIFY(m_run->daemon().waitForLog(
        {QStringLiteral("Predictive Dialer: The phone number '1' has been assigned to the agent 'ann'. Transferring "
                        "the call to this agent.")},
        startTimeout));
    QTRY_COMPARE_WITH_TIMEOUT(row(1), QStringLiteral("assigned ann"), E2e::stepTimeout);
    QVERIFY(registerDevice(QStringLiteral("101")));
}

void TestDaemonPacing::unansweredHandOverGoesToTheNextAgent()
{
    QCOMPARE(m_run->asterisk().command(QStringLiteral("agent ringout 100")), QStringLiteral("agent 100 rang out"));
    QVERIFY(m_run->daemon().waitForLog(
        {QStringLiteral("The agent 'ann' is left out of the choice: the call of phone id 1 handed to him was not "
                        "answered. He stays out until his phone shows life again."),
         QStringLiteral("Predictive Dialer: The phone number '1' has been assigned to the agent 'bob'. Transferring "
                        "the call to this agent.")}));
    QTRY_COMPARE_WITH_TIMEOUT(row(1), QStringLiteral("assigned bob"), E2e::stepTimeout);
    // bob's device rings with the person's call; he takes it.
    QTRY_COMPARE_WITH_TIMEOUT(m_run->asterisk().command(QStringLiteral("agent answer 101")),
                              QStringLiteral("agent 101 answered"), E2e::stepTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(row(1), QStringLiteral("inprocess bob"), E2e::stepTimeout);
}

} // namespace tst_daemonpacing

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonpacing::TestDaemonPacing)
#include "tst_daemonpacing.moc"
