#include "web/soapelement.h"

#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testmain.h"

#include <QTest>

#include <csignal>

namespace tst_daemonleadlistings {

// The pending-lead and dealer show-flow listings in the built daemon, from
// the database of its [DatabaseServer] section under both directories, and
// every campaign, lead-intake and CRM service of the daemon reached under
// each directory where it is registered: a wrong operation element is
// answered and logged under the service's own path, and a service of the
// "services" directory alone is not found under w3k. The test functions
// are one story and run in order.
using E2e::startTimeout;
using E2e::stepTimeout;

class TestDaemonLeadListings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void listsPendingLeads_data();
    void listsPendingLeads();
    void listsDealerShowFlows_data();
    void listsDealerShowFlows();
    void reachesEveryService_data();
    void reachesEveryService();
    void terminateEndsCleanly();

private:
    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
};

namespace {

// A column "path": the service `key` under each of its two directories.
void bothDirectories(const QString& key)
{
    QTest::addColumn<QString>("path");
    QTest::newRow("services") << QStringLiteral("/services/") + key;
    QTest::newRow("w3k") << QStringLiteral("/w3k/") + key;
}

} // namespace

void TestDaemonLeadListings::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QVERIFY2(m_db.exec(QStringLiteral(
                 "INSERT INTO merovantis_lead_data (id, type, name, insertiontime) VALUES "
                 "(4, 'web', 'Ana', '2024-03-05 23:59:59.5');\n"
                 "INSERT INTO merovantis_lead_phones (leadid, phone, mobile) VALUES (4, '911', false), (4, '611', true);\n"
                 "INSERT INTO merovantis_predictivedialer_argumentarios (id, name) VALUES (1, 'Fibre');\n"
                 "INSERT INTO merovantis_users (username, password, description) VALUES ('ana', 'x', 'Ana D');\n"
                 "INSERT INTO merovantis_lead_categories (category, client) VALUES ('Gold', 'ClientG');\n"
                 "INSERT INTO mv_contacts (id, name, aux1) VALUES (1, 'Ann', 'Lee');\n"
                 "INSERT INTO mv_contacts_contracting (id, contactid, category, saleobservation) "
                 "VALUES (10, 1, 'Gold', 'obs');\n"
                 "INSERT INTO merovantis_flow_answers (answerid, workflow, username, phone, hour, day, "
                 "contractingid, status, grosssaledate) VALUES (7, 1, 'ana', '600', '10:00:00', '2024-03-05', 10, "
                 "'sold', '2024-03-05 12:00:00')")),
             qPrintable(m_db.lastError()));
    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->start(QString(), DaemonRun::WithWebService));
    QVERIFY(m_run->daemon().waitForBothConnections({}));
    QVERIFY(m_run->waitForWebService());
}

void TestDaemonLeadListings::listsPendingLeads_data()
{
    bothDirectories(QStringLiteral("getPendingLeads"));
}

void TestDaemonLeadListings::listsPendingLeads()
{
    QFETCH(QString, path);
    SoapElement lead(QStringLiteral("getPendingLeads"));
    const QList<QPair<QString, QString>> children{
        {"id", "4"},          {"type", "web"}, {"source", ""},   {"subsource", ""},
        {"tsource", ""},      {"name", "Ana"}, {"surname", ""},  {"email", ""},
        {"phone", "911"},     {"mobilephone", "611"},            {"insertiontime", "2024-03-05T23:59:59"},
        {"address", ""},      {"city", ""},    {"province", ""}, {"cp", ""},
        {"product", ""}};
    for (const auto& [tag, text] : children)
        lead.appendChild(tag, text);
    QCOMPARE(m_run->post(path, QStringLiteral("<getPendingLeads><iDateRange>2024-03-05</iDateRange>"
                                              "<fDateRange>2024-03-05</fDateRange></getPendingLeads>"))
                 .body,
             SoapReply::document({lead}));
    QCOMPARE(m_run->post(path, QStringLiteral("<getPendingLeads><forceAll>2</forceAll></getPendingLeads>")).body,
             SoapReply::simple(QStringLiteral("getPendingLeads"),
                               QStringLiteral("GetPendingLeads WARNING: No leads could be retrieved")));
    QTRY_VERIFY_WITH_TIMEOUT(
        m_run->webLog().contains(QStringLiteral("GetPendingLeads: No pocessed leads could be retrieved.")), stepTimeout);
}

void TestDaemonLeadListings::listsDealerShowFlows_data()
{
    bothDirectories(QStringLiteral("getDealerShowFlows"));
}

void TestDaemonLeadListings::listsDealerShowFlows()
{
    QFETCH(QString, path);
    SoapElement row(QStringLiteral("getDealerShowFlows"));
    const QList<QPair<QString, QString>> children{
        {"workflowName", "Fibre"}, {"userName", "ana"},     {"phone", "600"},       {"phoneId", ""},
        {"answerId", "7"},         {"hour", "10:00:00"},    {"day", "2024-03-05"},  {"contractingId", "10"},
        {"status", "Gold"},        {"userDescription", "Ana D"}, {"source", "ClientG"}, {"observations", "obs"},
        {"client", "Ann Lee"}};
    for (const auto& [tag, text] : children)
        row.appendChild(tag, text);
    QCOMPARE(m_run->post(path, QStringLiteral("<getDealerShowFlows><status>$Gold</status></getDealerShowFlows>")).body,
             SoapReply::document({row}));
    QCOMPARE(m_run->post(path, QStringLiteral("<getDealerShowFlows><agent>bob</agent></getDealerShowFlows>")).body,
             SoapReply::error(QStringLiteral("GetDealerShowFlows WARNING: No Show Flows could be retrieved")));
    QTRY_VERIFY_WITH_TIMEOUT(
        m_run->webLog().contains(QStringLiteral("/w3K/getDealerShowFlows : No Show Flows could be retrieved")),
        stepTimeout);
}

void TestDaemonLeadListings::reachesEveryService_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("inBoth");
    for (const char* key : {"insertDistributionRule", "deleteDistributionRule", "getDistributionRules",
                            "insertDistributionGoal", "getDistributionGoals", "getPendingLeads", "getSources", "getLeadAssignedCampaign", "getCampaigns",
                            "getCampaignMember", "actionCampaignMember", "getDealerShowFlows",
                            "getContractingClientData", "setContractingClientData"})
        QTest::newRow(key) << QString::fromLatin1(key) << true;
    for (const char* key : {"callBackContact", "getContacts", "setContact", "getAgenda", "setAgenda"})
        QTest::newRow(key) << QString::fromLatin1(key) << false;
}

void TestDaemonLeadListings::reachesEveryService()
{
    QFETCH(QString, key);
    QFETCH(bool, inBoth);
    const QString wrong = QStringLiteral("<notThisOperation/>");
    const QString logged = (inBoth ? QStringLiteral("/w3K/") : QStringLiteral("/services/")) + key
                           + QStringLiteral(": Wrong Service");
    const qsizetype before = m_run->webLog().count(logged);
    QCOMPARE(m_run->post(QStringLiteral("/services/") + key, wrong).body,
             SoapReply::error(QStringLiteral("Wrong Service")));
    const QByteArray underW3k = m_run->post(QStringLiteral("/w3k/") + key, wrong).body;
    if (!inBoth) {
        QCOMPARE(underW3k, SoapReply::error(QStringLiteral("service not found")));
        QTRY_COMPARE_WITH_TIMEOUT(m_run->webLog().count(logged), before + 1, stepTimeout);
        return;
    }
    QCOMPARE(underW3k, SoapReply::error(QStringLiteral("Wrong Service")));
    QTRY_COMPARE_WITH_TIMEOUT(m_run->webLog().count(logged), before + 2, stepTimeout);
}

void TestDaemonLeadListings::terminateEndsCleanly()
{
    m_run->daemon().signal(SIGTERM);
    QVERIFY(m_run->daemon().process().waitForFinished(startTimeout));
    QCOMPARE(m_run->daemon().process().exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(E2e::databaseSessions(m_db), 0, stepTimeout);
}

} // namespace tst_daemonleadlistings

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonleadlistings::TestDaemonLeadListings)
#include "tst_daemonleadlistings.moc"
