
#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace tst_daemoncampaigns {

// The built daemon loads the enabled campaigns when its database connection
// comes up, and again when a client announces a change of the campaigns. The
// test functions are one story and run in order.
using E2e::startTimeout;

class TestDaemonCampaigns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void loadsTheCampaignsOnConnecting();
    void reloadsOnAChangeNotice();
    void terminateEndsCleanly();

private:
    bool sql(const QString& statements);

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    QTemporaryDir m_scripts;
};

bool TestDaemonCampaigns::sql(const QString& statements)
{
    const bool ok = m_db.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(m_db.lastError()));
    return ok;
}

void TestDaemonCampaigns::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    // The schema as the daemon makes it, with the suite's side tables and
    // one enabled predictive campaign holding a due phone.
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QVERIFY(sql(QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode) "
        "VALUES (5, 1, 'Sales', 'predictive');\n"
        "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber) "
        "VALUES (5, 1, '600100200');\n"
        "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid) VALUES (5, 1, 1)")));

    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->start());
}

void TestDaemonCampaigns::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonCampaigns::loadsTheCampaignsOnConnecting()
{
    QVERIFY(m_run->daemon().waitForBothConnections({}));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Start to reload Campaign list"),
                                  QStringLiteral("1 campaign read from the database.")},
                                 startTimeout));
}

void TestDaemonCampaigns::reloadsOnAChangeNotice()
{
    QVERIFY(sql(QStringLiteral("INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, "
                               "dialingmode) VALUES (6, 1, 'Support', 'auto')")));
    const QString notice = m_scripts.filePath(QStringLiteral("campaigns-changed.txt"));
    QFile file(notice);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Event: UserEvent\nPrivilege: user,all\nUserEvent: MerovantisDbChanged\nChangeName: campaigns\n\n");
    file.close();
    QCOMPARE(m_run->asterisk().command(QStringLiteral("play ") + notice),
             QStringLiteral("played %1 to 1 connection(s)").arg(notice));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Start to reload Campaign list"),
                                  QStringLiteral("2 campaigns read from the database.")},
                                 startTimeout));
    // Every step of both reloads, side tables and refills included, went through.
    const QStringList log = m_run->daemon().log();
    QVERIFY2(log.filter(QStringLiteral("CRITICAL")).isEmpty(), qPrintable(log.join(QLatin1Char('\n'))));
    QVERIFY2(log.filter(QStringLiteral("Unable")).isEmpty(), qPrintable(log.join(QLatin1Char('\n'))));
}

void TestDaemonCampaigns::terminateEndsCleanly()
{
    m_run->daemon().signal(SIGTERM);
    QVERIFY(m_run->daemon().process().waitForFinished(startTimeout));
    QCOMPARE(m_run->daemon().process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_run->daemon().process().exitCode(), 0);
}

} // namespace tst_daemoncampaigns

KESTROVANE_TEST_GUILESS_MAIN(tst_daemoncampaigns::TestDaemonCampaigns)
#include "tst_daemoncampaigns.moc"
