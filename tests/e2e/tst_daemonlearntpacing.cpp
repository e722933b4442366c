#include "predictivestory.h"

#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace tst_daemonlearntpacing {

// What the built daemon learnt of a predictive campaign's calls outlives a
// loss of the AMI connection: the campaign's window of outcomes, which the
// pacing reads, goes on from where it was. ann (SIP/100) is the campaign's
// agent; phone 1 reaches an answering machine before the loss, phone 2
// rings through it and its failure is heard on the new connection. The test
// functions are one story and run in order.
using E2e::startTimeout;
using E2e::stepTimeout;

class TestDaemonLearntPacing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void firstOutcomeIsLearnt();
    void lossOfAmiKeepsWhatWasLearnt();

private:
    bool sql(const QString& statements);

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    QTemporaryDir m_scripts;
};

bool TestDaemonLearntPacing::sql(const QString& statements)
{
    const bool ok = m_db.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(m_db.lastError()));
    return ok;
}

void TestDaemonLearntPacing::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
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

    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->startAsterisk());
    QCOMPARE(m_run->asterisk().command(QStringLiteral("dial 600100200 machine")),
             QStringLiteral("dial 600100200: machine"));
    // Rings until the test ends it: its failure, no answer.
    QCOMPARE(m_run->asterisk().command(QStringLiteral("dial 600100300 failure 3 19 held")),
             QStringLiteral("dial 600100300: failure 3 19 held"));
    QVERIFY(PredictiveStory::startWithAgent(*m_run, 1, m_scripts.filePath(QStringLiteral("registered.txt")),
                                            QStringLiteral("100")));
}

void TestDaemonLearntPacing::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonLearntPacing::firstOutcomeIsLearnt()
{
    QVERIFY(m_run->daemon().waitForLog(
        {QStringLiteral("Phone id '1' statistics added. Sucess: false. Assignation ratio: 0.00 (1 cases)")},
        startTimeout));
    QTRY_COMPARE_WITH_TIMEOUT(PredictiveStory::attempt(m_db, 2), QStringLiteral("launched -"), stepTimeout);
}

void TestDaemonLearntPacing::lossOfAmiKeepsWhatWasLearnt()
{
    QCOMPARE(m_run->asterisk().command(QStringLiteral("drop")), QStringLiteral("dropped 1 connection(s)"));
    // The campaigns are read again after the new login.
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Asterisk connection error The remote host closed the "
                                                       "connection"),
                                        QStringLiteral("Entered the state ConnectedState"),
                                        QStringLiteral("1 campaign read from the database.")},
                                       startTimeout));
    QCOMPARE(m_run->asterisk().command(QStringLiteral("dial 600100300 end")), QStringLiteral("dial 600100300: ended"));
    // The second outcome of the campaign, not the first of a new start.
    QVERIFY(m_run->daemon().waitForLog(
        {QStringLiteral("Phone id '2' statistics added. Sucess: false. Assignation ratio: 0.00 (2 cases)")}));
    QTRY_COMPARE_WITH_TIMEOUT(PredictiveStory::attempt(m_db, 2), QStringLiteral("unanswered -"), stepTimeout);
}

} // namespace tst_daemonlearntpacing

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonlearntpacing::TestDaemonLearntPacing)
#include "tst_daemonlearntpacing.moc"
