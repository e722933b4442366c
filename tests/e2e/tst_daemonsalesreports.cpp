#include "web/soapelement.h"

#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testmain.h"

#include <QTest>

#include <csignal>

namespace tst_daemonsalesreports {

// The sales, typology and lead-spread reports in the built daemon, from rows
// a call centre leaves: an agent's sales of one day by source (a source
// whose name is no XML name in its source element), a campaign's typology
// tree for a period, the spread counts of a lead type and source and the
// generated leads per type. The test functions are one story and run in
// order.
using E2e::startTimeout;
using E2e::stepTimeout;

class TestDaemonSalesReports : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void reportsAnAgentsSales();
    void reportsACampaignsTypologies();
    void countsSpreadAndGeneratedLeads();
    void terminateEndsCleanly();

private:
    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
};

void TestDaemonSalesReports::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->start(QString(), DaemonRun::WithWebService));
    QVERIFY(m_run->daemon().waitForBothConnections({}));
    QVERIFY(m_run->waitForWebService());
}

void TestDaemonSalesReports::reportsAnAgentsSales()
{
    QVERIFY2(m_db.exec(QStringLiteral(
                 "INSERT INTO merovantis_users (username, password, isagent) VALUES ('ana', 'x', true);"
                 "INSERT INTO merovantis_lead_source (source) VALUES ('Web'), ('Web Leads');"
                 "INSERT INTO merovantis_lead_categories (category, client) VALUES ('home', 'Web Leads');"
                 "INSERT INTO mv_contacts_contracting (id, contactid, category) VALUES (1, 1, 'home');"
                 "INSERT INTO merovantis_flow_answers (username, grosssale, status, grosssaledate, netsaledate, "
                 "contractingid) VALUES ('ana', true, 'ok', '2024-01-10 10:00', '2024-01-10 23:59:59.5', 1);")),
             qPrintable(m_db.lastError()));
    SoapElement report(QStringLiteral("agentSalesReport"));
    SoapElement& fields = report.appendChild(SoapElement(QStringLiteral("fields")));
    for (const char* field : {"Name", "Gross Total", "Net Total", "Web", "Web Leads"})
        fields.appendChild(QStringLiteral("field"), QString::fromLatin1(field));
    SoapElement& agent = report.appendChild(SoapElement(QStringLiteral("agent")));
    agent.appendChild(QStringLiteral("name"), QStringLiteral("ana"));
    agent.appendChild(QStringLiteral("grossTotal"), QStringLiteral("1"));
    agent.appendChild(QStringLiteral("netTotal"), QStringLiteral("1"));
    agent.appendChild(QStringLiteral("Web"), QStringLiteral("0"));
    agent.appendChild(QStringLiteral("source"), QStringLiteral("1")).setAttribute(QStringLiteral("name"),
                                                                                  QStringLiteral("Web Leads"));
    QCOMPARE(m_run->post(QStringLiteral("/w3k/agentSalesReport"),
                         QStringLiteral("<agentSalesReport><startDate>2024-01-10</startDate>"
                                        "<endDate>2024-01-10</endDate></agentSalesReport>"))
                 .body,
             SoapReply::document({report}));
    QTRY_VERIFY_WITH_TIMEOUT(
        m_run->webLog().contains(QStringLiteral("/w3K/agentSalesReport WARNING: Source name 'Web Leads' is not an "
                                                "XML name; its count is sent in a source element")),
        stepTimeout);
}

void TestDaemonSalesReports::reportsACampaignsTypologies()
{
    QVERIFY2(m_db.exec(QStringLiteral(
                 "INSERT INTO merovantis_predictivedialer_decisiontipology (id, name, idpadre, workflow) VALUES "
                 "(5, 'Sale', 0, 1), (3, 'Cash', 5, 1), (50, 'Callback', 0, 2);"
                 "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, workflow, enabled) "
                 "VALUES (1, 1, 'one', 1, false);"
                 "INSERT INTO merovantis_flow_answers (actionid, username, campaignid, day) VALUES "
                 "('T_5--3', 'ana', 1, '2024-01-10'), ('T_5--30', 'ana', 1, '2024-01-10'), "
                 "('T_50', 'ana', 1, '2024-01-10'), ('T_5', 'ana', 1, '2024-02-10');")),
             qPrintable(m_db.lastError()));
    SoapElement report(QStringLiteral("typologyReport"));
    SoapElement& type = report.appendChild(SoapElement(QStringLiteral("type")));
    type.appendChild(QStringLiteral("typeName"), QStringLiteral("Sale"));
    type.appendChild(QStringLiteral("typeResults"), QStringLiteral("2"));
    SoapElement& subType = type.appendChild(SoapElement(QStringLiteral("subType")));
    subType.appendChild(QStringLiteral("subTypeName"), QStringLiteral("Cash"));
    subType.appendChild(QStringLiteral("subTypeResults"), QStringLiteral("1"));
    QCOMPARE(m_run->post(QStringLiteral("/w3k/typologyReport"),
                         QStringLiteral("<typologyReport><startDate>2024-01-01</startDate><endDate>2024-01-31</endDate>"
                                        "<campaignid>1</campaignid></typologyReport>"))
                 .body,
             SoapReply::document({report}));
}

void TestDaemonSalesReports::countsSpreadAndGeneratedLeads()
{
    QVERIFY2(m_db.exec(QStringLiteral(
                 "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, recycled, enabled) "
                 "VALUES (2, 1, 'plain', false, false);"
                 "INSERT INTO merovantis_lead_data (id, type, source, tsource, insertiontime) VALUES "
                 "(1, 'A', 'Web', '', '2024-01-10 10:00');"
                 "INSERT INTO mv_contacts (id, leadid) VALUES (1, 1);"
                 "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, contactid) "
                 "VALUES (2, 1, '600000001', 1);"
                 "INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, campaignid, status, "
                 "assignedto, assignationdate) VALUES (1, 1, 2, 'complete', 'ana', '2024-01-10 10:00');")),
             qPrintable(m_db.lastError()));
    SoapElement counts(QStringLiteral("getSpreadLeads"));
    for (const auto& [tag, count] : QList<QPair<QString, QString>>{
             {"suma_norep_norec", "0"}, {"suma_rep_rec", "0"}, {"suma_rep_norec", "1"}, {"suma_norep_rec", "0"}})
        counts.appendChild(tag, count);
    QCOMPARE(m_run->post(QStringLiteral("/services/getSpreadLeads"),
                         QStringLiteral("<getSpreadLeads><type>A</type><source>Web</source><fecha_st>2024-01-10"
                                        "</fecha_st><fecha_ed>2024-01-10</fecha_ed></getSpreadLeads>"))
                 .body,
             SoapReply::document({counts}));

    SoapElement generated(QStringLiteral("getGeneratedCalls"));
    generated.appendChild(QStringLiteral("type"), QStringLiteral("A"));
    generated.appendChild(QStringLiteral("count"), QStringLiteral("1"));
    QCOMPARE(m_run->post(QStringLiteral("/w3k/getGeneratedCalls"),
                         QStringLiteral("<getGeneratedCalls><source>Web</source></getGeneratedCalls>"))
                 .body,
             SoapReply::document({generated}));
}

void TestDaemonSalesReports::terminateEndsCleanly()
{
    m_run->daemon().signal(SIGTERM);
    QVERIFY(m_run->daemon().process().waitForFinished(startTimeout));
    QCOMPARE(m_run->daemon().process().exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(E2e::databaseSessions(m_db), 0, stepTimeout);
}

} // namespace tst_daemonsalesreports

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonsalesreports::TestDaemonSalesReports)
#include "tst_daemonsalesreports.moc"
