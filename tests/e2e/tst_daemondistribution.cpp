#include "web/soapelement.h"

#include "support/db/tablerows.h"
#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testmain.h"

#include <QDate>
#include <QTest>

#include <csignal>

namespace tst_daemondistribution {

// Lead distribution rules and their goals in the built daemon: a rule
// inserted through insertDistributionRule is listed with its campaigns'
// and its group's names under a comparison filter, a goal set for it is
// listed as the day's, and deleting the rule takes its user out of both
// campaigns and leaves the goal. The test functions are one story and run
// in order.
using E2e::startTimeout;
using E2e::stepTimeout;

class TestDaemonDistribution : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void insertsAndListsARule();
    void setsAndListsTheDaysGoal();
    void deletesTheRuleAndKeepsItsGoal();
    void terminateEndsCleanly();

private:
    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    // The day's goal as listed before the rule is deleted.
    QByteArray m_goalReply;
};

namespace {

// A function: the envelope's texts are constants of another unit.
QByteArray success()
{
    return SoapReply::simple(QStringLiteral("Response"), QStringLiteral("Success"));
}

SoapElement goalElement(const QDate& day)
{
    SoapElement goal(QStringLiteral("getDistributionGoals"));
    goal.appendChild(QStringLiteral("id"), QStringLiteral("1"));
    goal.appendChild(QStringLiteral("idRule"), QStringLiteral("1"));
    goal.appendChild(QStringLiteral("newCallsAtt"), QStringLiteral("10"));
    goal.appendChild(QStringLiteral("recycledCallsAtt"), QStringLiteral("0"));
    goal.appendChild(QStringLiteral("date"), day.toString(QStringLiteral("yyyy-MM-dd")));
    return goal;
}

} // namespace

void TestDaemonDistribution::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QVERIFY2(m_db.exec(QStringLiteral(
                 "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name) VALUES "
                 "(1, 5, 'Ventas'), (2, 1, 'Reciclados'), (3, 1, 'Otros');\n"
                 "INSERT INTO merovantis_predictivedialer_members (campaignid, username, priority) VALUES "
                 "(1, 'ana', 1), (2, 'ana', 1), (3, 'ana', 1), (1, 'bob', 1)")),
             qPrintable(m_db.lastError()));
    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->start(QString(), DaemonRun::WithWebService));
    QVERIFY(m_run->daemon().waitForBothConnections({}));
    QVERIFY(m_run->waitForWebService());
}

void TestDaemonDistribution::insertsAndListsARule()
{
    QCOMPARE(m_run->post(QStringLiteral("/w3k/insertDistributionRule"),
                         QStringLiteral("<insertDistributionRule><username>ana</username><source>web</source>"
                                        "<idCampaign>1</idCampaign><idRCampaign>2</idRCampaign><numNews>5</numNews>"
                                        "<active>t</active><reached>f</reached><group>1</group>"
                                        "</insertDistributionRule>"))
                 .body,
             success());

    SoapElement rule(QStringLiteral("getDistributionRules"));
    for (const auto& [tag, text] : QList<std::pair<const char*, const char*>>{{"idRule", "1"},
                                                                              {"username", "ana"},
                                                                              {"source", "web"},
                                                                              {"idCampaign", "1"},
                                                                              {"idRCampaign", "2"},
                                                                              {"numNews", "5"},
                                                                              {"numRecycleds", "0"},
                                                                              {"active", "true"},
                                                                              {"reached", "false"},
                                                                              {"idCampaign_name", "Ventas"},
                                                                              {"idRCampaign_name", "Reciclados"},
                                                                              {"group", "1"},
                                                                              {"groupName", "ana"}})
        rule.appendChild(QString::fromLatin1(tag), QString::fromLatin1(text));
    QCOMPARE(m_run->post(QStringLiteral("/services/getDistributionRules"),
                         QStringLiteral("<getDistributionRules><numNews> &gt;= 5</numNews>"
                                        "<active>true</active></getDistributionRules>"))
                 .body,
             SoapReply::document({rule}));

    QCOMPARE(m_run->post(QStringLiteral("/w3k/getDistributionRules"),
                         QStringLiteral("<getDistributionRules><numNews>&gt;5; DROP TABLE "
                                        "merovantis_lead_distribution_rules</numNews></getDistributionRules>"))
                 .body,
             SoapReply::simple(QStringLiteral("getDistributionRules"),
                               QStringLiteral("GetDistributionRules ERROR: Error getting Distribution Rules")));
    QTRY_VERIFY_WITH_TIMEOUT(m_run->webLog().contains(QStringLiteral(
                                 "GetDistributionRules ERROR: Error getting Distribution Rules: invalid comparison "
                                 "'>5; DROP TABLE merovantis_lead_distribution_rules' for numNews")),
                             stepTimeout);
    QCOMPARE(TableRowsIo::lines(TableRowsIo::read(
                 m_db, QStringLiteral("SELECT id, username FROM merovantis_lead_distribution_rules"))),
             QStringList{QStringLiteral("1|ana")});
}

void TestDaemonDistribution::setsAndListsTheDaysGoal()
{
    QCOMPARE(m_run->post(QStringLiteral("/services/insertDistributionGoal"),
                         QStringLiteral("<insertDistributionGoal><idRule>1</idRule><newCallsAtt>10</newCallsAtt>"
                                        "</insertDistributionGoal>"))
                 .body,
             success());
    // The daemon dates the goal by its own local day; a run across midnight
    // sees one of the two days.
    const QDate before = QDate::currentDate();
    const QByteArray listed = m_run->post(QStringLiteral("/w3k/getDistributionGoals"),
                                          QStringLiteral("<getDistributionGoals><idRule>1</idRule>"
                                                         "</getDistributionGoals>"))
                                  .body;
    const QDate after = QDate::currentDate();
    QVERIFY2(listed == SoapReply::document({goalElement(before)}) || listed == SoapReply::document({goalElement(after)}),
             listed.constData());
    m_goalReply = listed;
}

void TestDaemonDistribution::deletesTheRuleAndKeepsItsGoal()
{
    QCOMPARE(m_run->post(QStringLiteral("/w3k/deleteDistributionRule"),
                         QStringLiteral("<deleteDistributionRule><id>1</id></deleteDistributionRule>"))
                 .body,
             success());
    QTRY_VERIFY_WITH_TIMEOUT(
        m_run->webLog().contains(QStringLiteral("/w3K/deleteDistributionRule: Removed Distribution Rule with id = 1")),
        stepTimeout);
    const QStringList log = m_run->webLog();
    const qsizetype extracted =
        log.indexOf(QStringLiteral("/w3K/deleteDistributionRule: User ana extracted from campaigns 1 and 2"));
    QVERIFY(extracted >= 0);
    QVERIFY(extracted < log.indexOf(QStringLiteral("/w3K/deleteDistributionRule: Removed Distribution Rule with id = 1")));
    QCOMPARE(TableRowsIo::lines(TableRowsIo::read(m_db, QStringLiteral("SELECT campaignid, username FROM "
                                                                      "merovantis_predictivedialer_members "
                                                                      "ORDER BY campaignid, username"))),
             (QStringList{QStringLiteral("1|bob"), QStringLiteral("3|ana")}));

    QCOMPARE(m_run->post(QStringLiteral("/services/getDistributionRules"), QStringLiteral("<getDistributionRules/>"))
                 .body,
             SoapReply::simple(QStringLiteral("getDistributionRules"),
                               QStringLiteral("GetDistributionRules WARNING: No Distribution Rules could be retrieved")));
    QCOMPARE(m_run->post(QStringLiteral("/services/getDistributionGoals"),
                         QStringLiteral("<getDistributionGoals><idRule>1</idRule></getDistributionGoals>"))
                 .body,
             m_goalReply);
}

void TestDaemonDistribution::terminateEndsCleanly()
{
    m_run->daemon().signal(SIGTERM);
    QVERIFY(m_run->daemon().process().waitForFinished(startTimeout));
    QCOMPARE(m_run->daemon().process().exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(E2e::databaseSessions(m_db), 0, stepTimeout);
}

} // namespace tst_daemondistribution

KESTROVANE_TEST_GUILESS_MAIN(tst_daemondistribution::TestDaemonDistribution)
#include "tst_daemondistribution.moc"
