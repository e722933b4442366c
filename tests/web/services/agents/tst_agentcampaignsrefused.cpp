#include "web/basewebservice.h"

#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_agentcampaignsrefused {

// The campaigns of an agent when the database refuses the connection, on a
// server whose workers have never connected: the refused connection is the
// first one they try.
class TestAgentCampaignsRefused : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void refusedConnectionAnswersAnError();

private:
    WebServiceFixture m_fixture;
};

void TestAgentCampaignsRefused::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.database().exec(QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name) VALUES (5, 1, 'Ventas');\n"
        "INSERT INTO merovantis_predictivedialer_members VALUES (5, 'ana');")));
}

void TestAgentCampaignsRefused::cleanupTestCase()
{
    m_fixture.database().setConnectionsAllowed(true);
}

void TestAgentCampaignsRefused::refusedConnectionAnswersAnError()
{
    QVERIFY2(m_fixture.database().setConnectionsAllowed(false), qPrintable(m_fixture.database().lastError()));
    const qsizetype mark = WebServiceFixture::markWebLog(m_fixture.environment());
    SoapClient client(m_fixture.port());
    const HttpReply reply = client.post(QStringLiteral("/services/agents"),
                                        QStringLiteral("<agentCampaigns><userName>ana</userName></agentCampaigns>"));
    QVERIFY(m_fixture.database().setConnectionsAllowed(true));
    // Not an empty Body: clients read that as "member of no campaign".
    QCOMPARE(reply.body, BaseWebService::errorResponse(QStringLiteral("Error connecting DB")));
    QCOMPARE(m_fixture.webLogSince(mark), QStringList{QStringLiteral("/services/agents: Request success for ana")});

    // The next request connects and answers the membership.
    const HttpReply next = client.post(QStringLiteral("/services/agents"),
                                       QStringLiteral("<agentCampaigns><userName>ana</userName></agentCampaigns>"));
    QVERIFY2(next.body.contains("<CampaignId>5</CampaignId>"), next.body.constData());
}

} // namespace tst_agentcampaignsrefused

KESTROVANE_TEST_GUILESS_MAIN(tst_agentcampaignsrefused::TestAgentCampaignsRefused)
#include "tst_agentcampaignsrefused.moc"
