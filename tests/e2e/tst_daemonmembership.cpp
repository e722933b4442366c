#include "db/dbschema.h"
#include "web/soapelement.h"

#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

#include <csignal>

namespace tst_daemonmembership {

// Campaign membership and the campaign and lead-source listings in the built
// daemon: a member added through actionCampaignMember is listed by
// getCampaignMember and removed again, and the lead front ends' listings
// answer from the rows the clients keep. The test functions are one story
// and run in order.
using E2e::startTimeout;
using E2e::stepTimeout;

class TestDaemonMembership : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void addsListsAndRemovesAMember();
    void listsCampaignsOfALeadSource();
    void listsSourcesAndTheCampaignOfALead();
    void terminateEndsCleanly();

private:
    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
};

void TestDaemonMembership::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    {
        const QString name = QStringLiteral("membership-schema");
        {
            QSqlDatabase db = m_db.open(name);
            QVERIFY(db.isOpen() && DbSchema::createMissingTables(db));
        }
        QSqlDatabase::removeDatabase(name);
    }
    QVERIFY2(createSideTables(m_db), qPrintable(m_db.lastError()));
    QVERIFY2(m_db.exec(QStringLiteral(
                 "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, recycledcampaignid, "
                 "delaytime) VALUES (1, 5, 'Beta', 3, 20), (2, 9, 'Alpha', 3, NULL), (3, 1, 'Recycler', NULL, NULL);\n"
                 "INSERT INTO merovantis_lead_rel_campaign VALUES (1, 'call', 'web'), (2, 'call', 'web');\n"
                 "INSERT INTO merovantis_lead_source VALUES ('web')")),
             qPrintable(m_db.lastError()));
    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->start(QString(), DaemonRun::WithWebService));
    QVERIFY(m_run->daemon().waitForBothConnections({}));
    QVERIFY(m_run->waitForWebService());
}

void TestDaemonMembership::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonMembership::addsListsAndRemovesAMember()
{
    const QByteArray success = SoapReply::simple(QStringLiteral("Response"), QStringLiteral("Success"));
    QCOMPARE(m_run->post(QStringLiteral("/w3k/actionCampaignMember"),
                         QStringLiteral("<actionCampaignMember><campaignId>2</campaignId><username>ana</username>"
                                        "<action>insert</action></actionCampaignMember>"))
                 .body,
             success);
    SoapElement member(QStringLiteral("getCampaignMember"));
    member.appendChild(QStringLiteral("campaignid"), QStringLiteral("2"));
    member.appendChild(QStringLiteral("username"), QStringLiteral("ana"));
    member.appendChild(QStringLiteral("priority"), QStringLiteral("0"));
    QCOMPARE(m_run->post(QStringLiteral("/services/getCampaignMember"),
                         QStringLiteral("<getCampaignMember><username>ana</username></getCampaignMember>"))
                 .body,
             SoapReply::document({member}));

    QCOMPARE(m_run->post(QStringLiteral("/services/actionCampaignMember"),
                         QStringLiteral("<actionCampaignMember><campaignId>2</campaignId><username>ana</username>"
                                        "<action>delete</action></actionCampaignMember>"))
                 .body,
             success);
    QTRY_VERIFY_WITH_TIMEOUT(m_run->webLog().contains(QStringLiteral("/w3K/actionCampaignMember: Removed Member ana from "
                                                                     "campaign 2")),
                             stepTimeout);
    QCOMPARE(m_run->post(QStringLiteral("/w3k/getCampaignMember"), QStringLiteral("<getCampaignMember/>")).body,
             SoapReply::error(QStringLiteral("GetCampaignMemberWARNING: No Campaign members could be retrieved")));
}

void TestDaemonMembership::listsCampaignsOfALeadSource()
{
    const auto campaign = [](const char* id, const char* name, const char* priority) {
        SoapElement element(QStringLiteral("getCampaigns"));
        element.appendChild(QStringLiteral("campaignId"), QString::fromLatin1(id));
        element.appendChild(QStringLiteral("campaignName"), QString::fromLatin1(name));
        element.appendChild(QStringLiteral("campaignPriority"), QString::fromLatin1(priority));
        element.appendChild(QStringLiteral("campaignSource"), QStringLiteral("web"));
        return element;
    };
    QCOMPARE(m_run->post(QStringLiteral("/w3k/getCampaigns"), QStringLiteral("<getCampaigns><source>web</source></getCampaigns>"))
                 .body,
             SoapReply::document({campaign("2", "Alpha", "9"), campaign("3", "Recycler", "1"),
                                  campaign("1", "Beta", "5")}));
    QCOMPARE(m_run->post(QStringLiteral("/services/getCampaigns"), QStringLiteral("<getSources/>")).body,
             SoapReply::error(QStringLiteral("Wrong Service")));
}

void TestDaemonMembership::listsSourcesAndTheCampaignOfALead()
{
    SoapElement source(QStringLiteral("getSources"));
    source.appendChild(QStringLiteral("sourceName"), QStringLiteral("web"));
    QCOMPARE(m_run->post(QStringLiteral("/services/getSources"), QStringLiteral("<getSources/>")).body,
             SoapReply::document({source}));

    const auto assigned = [](const char* id, const char* delay) {
        SoapElement element(QStringLiteral("getLeadAssignedCampaign"));
        element.appendChild(QStringLiteral("campaignid"), QString::fromLatin1(id));
        element.appendChild(QStringLiteral("delay"), QString::fromLatin1(delay));
        return element;
    };
    QCOMPARE(m_run->post(QStringLiteral("/w3k/getLeadAssignedCampaign"),
                         QStringLiteral("<getLeadAssignedCampaign><type>call</type><source>web</source>"
                                        "</getLeadAssignedCampaign>"))
                 .body,
             SoapReply::document({assigned("1", "20"), assigned("2", "0")}));
}

void TestDaemonMembership::terminateEndsCleanly()
{
    m_run->daemon().signal(SIGTERM);
    QVERIFY(m_run->daemon().process().waitForFinished(startTimeout));
    QCOMPARE(m_run->daemon().process().exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(E2e::databaseSessions(m_db), 0, stepTimeout);
}

} // namespace tst_daemonmembership

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonmembership::TestDaemonMembership)
#include "tst_daemonmembership.moc"
