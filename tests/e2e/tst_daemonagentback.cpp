#include "predictivestory.h"

#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace tst_daemonagentback {

// An agent left out after a hand-over his phone did not answer comes back
// on a sign of a person, through the built daemon on the simulated Asterisk.
// Each row runs its own daemon: the predictive campaign 5 of ann alone
// (device SIP/100), phone 1 a person whose hand-over rings out at ann's
// device (he goes to the automatic attendant), phone 2 a person who waits
// for ann to be back in the choice. Then the row's sign: ann back, phone 2
// is handed to her; ann still out, phone 2 is not even dialled while the
// dialer's cycles run.
using E2e::startTimeout;
using E2e::stepTimeout;

class TestDaemonAgentBack : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void signOfAPerson_data();
    void signOfAPerson();

private:
    bool sql(const QString& statements);
    bool peerStatus(const QString& status);
    // The lines of the campaign's statistics log, one each cycle.
    int cycleLines() const;
    // A request to the user-list service; true on its "Success".
    bool session(const QString& operation);

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    std::unique_ptr<QTemporaryDir> m_scripts;
    int m_plays = 0;
};

bool TestDaemonAgentBack::sql(const QString& statements)
{
    const bool ok = m_db.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(m_db.lastError()));
    return ok;
}

bool TestDaemonAgentBack::peerStatus(const QString& status)
{
    return PredictiveStory::peerStatus(*m_run, m_scripts->filePath(QStringLiteral("peer-%1.txt").arg(++m_plays)),
                                       QStringLiteral("100"), status);
}

int TestDaemonAgentBack::cycleLines() const
{
    const QStringList files =
        QDir(m_run->env().logDirectory()).entryList({QStringLiteral("stats-Campaign5-*.log")});
    if (files.isEmpty())
        return 0;
    return int(m_run->env().readLogFile(files.constFirst()).count('\n'));
}

bool TestDaemonAgentBack::session(const QString& operation)
{
    const QByteArray body =
        m_run->post(QStringLiteral("/services/userListService"),
                    QStringLiteral("<%1><userName>ann</userName><extension>100</extension><password>x</password></%1>")
                        .arg(operation))
            .body;
    if (!body.contains("Success"))
        qWarning("%s: %s", qPrintable(operation), body.constData());
    return body.contains("Success");
}

void TestDaemonAgentBack::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
}

void TestDaemonAgentBack::cleanup()
{
    m_run.reset();
    m_scripts.reset();
}

void TestDaemonAgentBack::signOfAPerson_data()
{
    QTest::addColumn<QStringList>("signs");
    QTest::addColumn<QString>("line");

    const QString deviceLine =
        QStringLiteral("The phone of the agent 'ann' at peer '0~SIP/100' shows life again: he is back in the choice.");
    // A registration renewed on time: the phone registers, nobody answers.
    QTest::newRow("a renewed registration") << QStringList{"registered"} << QString();
    QTest::newRow("registered after unregistered") << QStringList{"unregistered", "registered"} << deviceLine;
    QTest::newRow("a call he places") << QStringList{"outgoing"} << deviceLine;
    QTest::newRow("his state changed through the services")
        << QStringList{"logout", "login"}
        << QStringLiteral("The agent 'ann' changed his own state: he is back in the choice.");
}

void TestDaemonAgentBack::signOfAPerson()
{
    QFETCH(QStringList, signs);
    QFETCH(QString, line);
    QVERIFY(m_db.create());
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QVERIFY(sql(QStringLiteral(
                    "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, "
                    "context, timeout, callerid, autoattendantfile, autoattendantcontext, agentpickuptimeout, "
                    "maxautoattendrate, queuesize, maxsimultaneouscalls, maxlaunchsecond) VALUES (5, 1, 'Sales', "
                    "'predictive', 'from-campaign', 20, 'Sales <900>', 'welcome', 'aa-sales', 10, 1.0, 64, 10, 5);\n"
                    "INSERT INTO merovantis_predictivedialer_members (campaignid, username) VALUES (5, 'ann');\n"
                    "INSERT INTO merovantis_users (username, password, isagent) VALUES ('ann', 'x', true);\n"
                    "INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus) VALUES "
                    "('ann', 'from-internal', '100', 'available', 'login');\n"
                    "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, "
                    "contactid) VALUES (5, 1, '600100200', 0), (5, 2, '600100300', 0);\n"
                    "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, "
                    "firstincontact, nextphonetocall) VALUES (5, 1, 1, 'unassigned', 1, 0), "
                    "(5, 2, 1, 'unassigned', 1, 0)")
                + PredictiveStory::alwaysOpen(5)));

    m_scripts = std::make_unique<QTemporaryDir>();
    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->startAsterisk());
    QCOMPARE(m_run->asterisk().command(QStringLiteral("dial 600100200 human")),
             QStringLiteral("dial 600100200: human"));
    QCOMPARE(m_run->asterisk().command(QStringLiteral("dial 600100300 human")),
             QStringLiteral("dial 600100300: human"));
    QVERIFY(m_run->startDaemon(QStringLiteral("\n[Paths]\nAsteriskConfigDirectory=") + m_run->env().root()
                                   + QLatin1Char('\n'),
                               DaemonRun::WithWebService));
    DaemonProcess& daemon = m_run->daemon();
    QVERIFY(daemon.waitForLog({QStringLiteral("Entered the state ConnectedState"),
                               QStringLiteral("User list retrieved. 1 user(s) in the list.")},
                              startTimeout));
    QVERIFY(m_run->waitForWebService());
    QVERIFY(peerStatus(QStringLiteral("Registered")));

    // Phone 1's person rings at ann's device, which rings out.
    QVERIFY(daemon.waitForLog({QStringLiteral("Predictive Dialer: The phone number '1' has been assigned to the agent "
                                              "'ann'. Transferring the call to this agent.")},
                              startTimeout));
    // Once the hand-over rings there; asked until it does, and only until.
    QVERIFY(QTest::qWaitFor(
        [this] { return m_run->asterisk().command(QStringLiteral("agent ringout 100")) == "agent 100 rang out"; },
        stepTimeout));
    QVERIFY(daemon.waitForLog({QStringLiteral("The agent 'ann' is left out of the choice: the call of phone id 1 "
                                              "handed to him was not answered. He stays out until his phone shows "
                                              "life again.")}));
    QTRY_COMPARE_WITH_TIMEOUT(PredictiveStory::attempt(m_db, 1), QStringLiteral("autoattended ann"), stepTimeout);
    const qsizetype signsFrom = daemon.seen();

    for (const QString& sign : std::as_const(signs)) {
        if (sign == QLatin1String("registered"))
            QVERIFY(peerStatus(QStringLiteral("Registered")));
        else if (sign == QLatin1String("unregistered"))
            QVERIFY(peerStatus(QStringLiteral("Unregistered")));
        else if (sign == QLatin1String("outgoing"))
            QCOMPARE(m_run->asterisk().command(QStringLiteral("play ") + E2e::callScript(QStringLiteral("outgoing.txt"))),
                     QStringLiteral("played %1 to 1 connection(s)").arg(E2e::callScript(QStringLiteral("outgoing.txt"))));
        else
            QVERIFY(session(sign));
        // A login is refused while the list still has him logged in.
        if (sign == QLatin1String("logout"))
            QVERIFY(daemon.waitForLog({line}));
    }

    if (line.isEmpty()) {
        // Five cycles after the sign, ann is still out: phone 2 waits.
        const int cycles = cycleLines();
        QTRY_VERIFY_WITH_TIMEOUT(cycleLines() >= cycles + 5, stepTimeout);
        QCOMPARE(PredictiveStory::attempt(m_db, 2), QStringLiteral("unassigned -"));
        QVERIFY(daemon.log().mid(signsFrom).filter(QStringLiteral("is back in the choice")).isEmpty());
        return;
    }
    if (!signs.contains(QStringLiteral("logout")))
        QVERIFY(daemon.waitForLog({line}));
    QCOMPARE(daemon.log().mid(signsFrom).filter(QStringLiteral("is back in the choice")).size(), 1);
    QVERIFY(daemon.waitForLog({QStringLiteral("Predictive Dialer: The phone number '2' has been assigned to the agent "
                                              "'ann'. Transferring the call to this agent.")},
                              startTimeout));
}

} // namespace tst_daemonagentback

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonagentback::TestDaemonAgentBack)
#include "tst_daemonagentback.moc"
