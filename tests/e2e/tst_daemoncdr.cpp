#include "db/dbschema.h"

#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"

#include <QTest>

// Unanswered-call registration in the built daemon: a caller who joins the
// queue of a loaded campaign and hangs up before any member rings leaves one
// "Abandoned" row with that campaign.
using E2e::callScript;
using E2e::stepTimeout;

class TestDaemonCdr : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void callerAbandoningTheQueueIsRegistered();

private:
    bool sql(const QString& statements);

    TestEnvironment* m_env = nullptr;
    TestDatabase m_db;
    SimAsteriskProcess* m_asterisk = nullptr;
    DaemonProcess* m_daemon = nullptr;
};

bool TestDaemonCdr::sql(const QString& statements)
{
    const bool ok = m_db.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(m_db.lastError()));
    return ok;
}

void TestDaemonCdr::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    const QStringList tables = DbSchema::tableQueries(QStringLiteral("QPSQL")).values();
    for (const QString& table : tables)
        QVERIFY(sql(table));
    QVERIFY2(createSideTables(m_db), qPrintable(m_db.lastError()));
    QVERIFY(sql(QStringLiteral("INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, "
                               "dialingmode, queue) VALUES (4, 1, 'Sales', 'predictive', 'sales')")));

    m_env = new TestEnvironment;
    m_asterisk = new SimAsteriskProcess;
    QVERIFY(m_asterisk->start());
    m_env->writeConfig(m_asterisk->configSection() + QLatin1Char('\n') + m_db.configSection());
    m_daemon = new DaemonProcess(*m_env);
    QVERIFY(m_daemon->start());
    QVERIFY(m_daemon->waitForBothConnections({}));
    QVERIFY(m_daemon->waitForLog({QStringLiteral("1 campaign read from the database.")}));
}

void TestDaemonCdr::cleanupTestCase()
{
    delete m_daemon;
    delete m_asterisk;
    delete m_env;
}

void TestDaemonCdr::callerAbandoningTheQueueIsRegistered()
{
    const QString script = callScript(QStringLiteral("queue-abandoned-waiting.txt"));
    QCOMPARE(m_asterisk->command(QStringLiteral("play ") + script),
             QStringLiteral("played %1 to 1 connection(s)").arg(script));
    QVERIFY(m_daemon->waitForLog({QStringLiteral("CDR: Abandoned call from 'SIP/100-00000008' with uniqueid "
                                                 "'1797238055.8' in queue 'sales' registered.")}));
    const QList<QVariantList> rows = selectRows(
        m_db, QStringLiteral("SELECT type, sourcechannel, sourceuniqueid, sourcecontext, sourcecallerid, "
                             "dialednumber, queue, campaignid, jointime IS NOT NULL, hanguptime IS NOT NULL "
                             "FROM merovantis_calls"));
    // The caller-id number is the one the call tracker keeps for an internal
    // caller: the number it dialed.
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first(), (QVariantList{QStringLiteral("Abandoned"), QStringLiteral("SIP/100-00000008"),
                                         QStringLiteral("1797238055.8"), QStringLiteral("from-internal"),
                                         QStringLiteral("500"), QStringLiteral("500"), QStringLiteral("sales"), 4,
                                         true, true}));
}

QTEST_MAIN(TestDaemonCdr)
#include "tst_daemoncdr.moc"
