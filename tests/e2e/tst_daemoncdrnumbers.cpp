
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QTemporaryDir>
#include <QTest>

namespace tst_daemoncdrnumbers {

// Finished calls sent to a campaign's night or overflow number, in the built
// daemon: each is stored as "Night" or "Overflowed" and booked to the
// campaign whose number it reached, the last one in campaign order when
// several share the number. A change notice reloads the campaigns; the calls
// after it follow the numbers the reload brought. The test functions are one
// story and run in order.
using E2e::startTimeout;

class TestDaemonCdrNumbers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void callsToTheNumbersAreBookedToTheirCampaign();
    void aReloadMovesTheNumbers();

private:
    bool sql(const QString& statements);
    // Plays one Cdr event of a call from SIP/100 to `destination`, and waits
    // for its row; the call's unique id is `uniqueId`.
    void callTo(const QString& destination, const QString& uniqueId);
    // type, campaign id and queue of the row of that call.
    QVariantList stored(const QString& uniqueId) const;

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    QTemporaryDir m_scripts;
    int m_calls = 0;
};

bool TestDaemonCdrNumbers::sql(const QString& statements)
{
    const bool ok = m_db.exec(statements);
    if (!ok)
        qWarning("%s", qPrintable(m_db.lastError()));
    return ok;
}

void TestDaemonCdrNumbers::callTo(const QString& destination, const QString& uniqueId)
{
    const QString channel = QStringLiteral("SIP/100-%1").arg(0x40 + ++m_calls, 8, 16, QLatin1Char('0'));
    const QString event = QStringLiteral("Event: Cdr\nPrivilege: cdr,all\nAccountCode: \nSource: 100\n"
                                         "Destination: %1\nDestinationContext: from-internal\n"
                                         "CallerID: \"Alice 100\" <100>\nChannel: %2\nDestinationChannel: \n"
                                         "LastApplication: Hangup\nLastData: \nStartTime: 2026-12-14 08:46:56\n"
                                         "AnswerTime: \nEndTime: 2026-12-14 08:47:06\nDuration: 10\n"
                                         "BillableSeconds: 0\nDisposition: NO ANSWER\nAMAFlags: DOCUMENTATION\n"
                                         "UniqueID: %3\nUserField: \n\n")
                              .arg(destination, channel, uniqueId);
    QVERIFY(m_run->asterisk().play(m_scripts.filePath(QStringLiteral("cdr-%1.txt").arg(m_calls)), event.toUtf8()));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("CdrRecorder: Call from xepId '', sourceChannel '%1', "
                                                       "destinationChannel '' inserted successfully!")
                                            .arg(channel)}));
}

QVariantList TestDaemonCdrNumbers::stored(const QString& uniqueId) const
{
    const QList<QVariantList> rows = selectRows(
        m_db, QStringLiteral("SELECT type, campaignid, COALESCE(queue, '-') FROM mv_calls WHERE sourceuniqueid = '%1'")
                  .arg(uniqueId));
    return rows.size() == 1 ? rows.constFirst() : QVariantList{rows.size()};
}

void TestDaemonCdrNumbers::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    // 7001 is the overflow number of both; 6 comes later.
    QVERIFY(sql(QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, queue, "
        "nightcallnumber, overflownumber) VALUES (4, 1, 'Sales', 'predictive', 'sales', '7000', '7001'), "
        "(6, 1, 'Support', 'predictive', 'support', NULL, '7001')")));
    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->start());
    QVERIFY(m_run->daemon().waitForBothConnections({}));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("2 campaigns read from the database.")}, startTimeout));
}

void TestDaemonCdrNumbers::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonCdrNumbers::callsToTheNumbersAreBookedToTheirCampaign()
{
    callTo(QStringLiteral("7000"), QStringLiteral("1797239000.1"));
    callTo(QStringLiteral("7001"), QStringLiteral("1797239000.2"));
    QCOMPARE(stored(QStringLiteral("1797239000.1")), (QVariantList{"Night", 4, "sales"}));
    QCOMPARE(stored(QStringLiteral("1797239000.2")), (QVariantList{"Overflowed", 6, "support"}));
}

void TestDaemonCdrNumbers::aReloadMovesTheNumbers()
{
    QVERIFY(sql(QStringLiteral(
        "UPDATE merovantis_predictivedialer_campaigns SET nightcallnumber = '7100' WHERE campaignid = 4;\n"
        "DELETE FROM merovantis_predictivedialer_campaigns WHERE campaignid = 6")));
    QVERIFY(m_run->asterisk().play(
        m_scripts.filePath(QStringLiteral("campaigns-changed.txt")),
        "Event: UserEvent\nPrivilege: user,all\nUserEvent: MerovantisDbChanged\nChangeName: campaigns\n\n"));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("1 campaign read from the database.")}, startTimeout));

    callTo(QStringLiteral("7000"), QStringLiteral("1797239100.1"));
    callTo(QStringLiteral("7100"), QStringLiteral("1797239100.2"));
    callTo(QStringLiteral("7001"), QStringLiteral("1797239100.3"));
    // The old night number is nobody's any more: a call from a device of the
    // PBX that nobody answered.
    QCOMPARE(stored(QStringLiteral("1797239100.1")), (QVariantList{"Unanswered", 0, "-"}));
    QCOMPARE(stored(QStringLiteral("1797239100.2")), (QVariantList{"Night", 4, "sales"}));
    QCOMPARE(stored(QStringLiteral("1797239100.3")), (QVariantList{"Overflowed", 4, "sales"}));
}

} // namespace tst_daemoncdrnumbers

KESTROVANE_TEST_GUILESS_MAIN(tst_daemoncdrnumbers::TestDaemonCdrNumbers)
#include "tst_daemoncdrnumbers.moc"
