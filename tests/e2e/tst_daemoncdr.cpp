
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"

#include <QTest>

// Unanswered-call registration in the built daemon: a caller who joins the
// queue "sales" of a loaded campaign and hangs up before any member rings, or
// who is sent to its night or overflow destination and hangs up, leaves one
// row with that campaign.
using E2e::callScript;
using E2e::stepTimeout;

class TestDaemonCdr : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void unansweredCallsAreRegistered_data();
    void unansweredCallsAreRegistered();

private:
    bool sql(const QString& statements);

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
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
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QVERIFY(sql(QStringLiteral("INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, "
                               "dialingmode, queue) VALUES (4, 1, 'Sales', 'predictive', 'sales')")));

    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->start());
    QVERIFY(m_run->daemon().waitForBothConnections({}));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("1 campaign read from the database.")}));
}

void TestDaemonCdr::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonCdr::unansweredCallsAreRegistered_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("uniqueId");
    QTest::addColumn<QVariantList>("row");

    // Caller-id number and dialed number are what the call tracker keeps: a
    // queue caller carries the number it dialed in both, a caller that went
    // straight to a night or overflow destination its own number and no
    // initial extension.
    QTest::newRow("caller hangs up waiting in the queue")
        << "queue-abandoned-waiting.txt"
        << "CDR: Abandoned call from 'SIP/100-00000008' with uniqueid '1797238055.8' in queue 'sales' registered."
        << "1797238055.8"
        << QVariantList{"Abandoned", "SIP/100-00000008", "from-internal", "500", "500", "-", "sales", 4};
    QTest::newRow("night call nobody answers")
        << "night-call.txt"
        << "CDR: Night call from 'SIP/100-00000020' with uniqueid '1797238300.32' in queue 'sales' registered."
        << "1797238300.32"
        << QVariantList{"Night", "SIP/100-00000020", "from-internal", "100", "-", "Kestrovane", "sales", 4};
    QTest::newRow("overflow call nobody answers")
        << "overflow-call.txt"
        << "CDR: Overflowed call from 'SIP/101-00000021' with uniqueid '1797238310.33' in queue 'sales' registered."
        << "1797238310.33"
        << QVariantList{"Overflowed", "SIP/101-00000021", "from-internal", "101", "-", "Kestrovane", "sales", 4};
}

void TestDaemonCdr::unansweredCallsAreRegistered()
{
    QFETCH(QString, script);
    QFETCH(QString, logLine);
    QFETCH(QString, uniqueId);
    QFETCH(QVariantList, row);

    const QString file = callScript(script);
    QCOMPARE(m_run->asterisk().command(QStringLiteral("play ") + file),
             QStringLiteral("played %1 to 1 connection(s)").arg(file));
    QVERIFY(m_run->daemon().waitForLog({logLine}));
    const QList<QVariantList> rows = selectRows(
        m_db, QStringLiteral("SELECT type, sourcechannel, sourcecontext, sourcecallerid, "
                             "COALESCE(dialednumber, '-'), COALESCE(username, '-'), queue, campaignid, "
                             "destinationchannel IS NULL, answertime IS NULL, "
                             "jointime IS NOT NULL, hanguptime IS NOT NULL FROM merovantis_calls "
                             "WHERE sourceuniqueid = '%1'")
                  .arg(uniqueId));
    QCOMPARE(rows.size(), 1);
    const QVariantList nullsAndTimes{true, true, true, true};
    QCOMPARE(rows.first(), row + nullsAndTimes);
    // Nobody answered: no recording to register.
    QCOMPARE(selectRows(m_db, QStringLiteral("SELECT id FROM merovantis_records WHERE sourceuniqueid = '%1'")
                                  .arg(uniqueId))
                 .size(),
             0);
}

QTEST_MAIN(TestDaemonCdr)
#include "tst_daemoncdr.moc"
