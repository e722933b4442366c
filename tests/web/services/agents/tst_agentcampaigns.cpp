#include "web/basewebservice.h"
#include "web/soapelement.h"

#include "support/db/testdbthread.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_agentcampaigns {

// The campaigns of an agent through real HTTP against the test database.
class TestAgentCampaigns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void campaigns_data();
    void campaigns();
    void failedStatementKeepsTheDatabaseTextInTheLog();

private:
    WebServiceFixture m_fixture;
};

void TestAgentCampaigns::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    // Inserted in this order: the statement has no ORDER BY and a fresh table
    // answers in insertion order.
    QVERIFY(m_fixture.database().exec(QStringLiteral(
        "TRUNCATE merovantis_predictivedialer_campaigns, merovantis_predictivedialer_members;\n"
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name) VALUES "
        "(5, 1, 'Ventas'), (7, 1, 'Cobros & <avisos>'), (9, 1, 'Otra');\n"
        "INSERT INTO merovantis_predictivedialer_members VALUES (5, 'ana'), (9, 'bob'), (7, 'ana');")));
}

void TestAgentCampaigns::campaigns_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("campaigns"); // id|name
    QTest::addColumn<QString>("logged");

    QTest::newRow("member of two") << "<agentCampaigns><userName>ana</userName></agentCampaigns>"
                                   << QStringList{"5|Ventas", "7|Cobros & <avisos>"} << QString();
    QTest::newRow("member of none") << "<agentCampaigns><userName>eva</userName></agentCampaigns>"
                                    << QStringList()
                                    << "WARNING: No details could be retrieved for any of the agents.";
}

void TestAgentCampaigns::campaigns()
{
    QFETCH(QString, operation);
    QFETCH(QStringList, campaigns);
    QFETCH(QString, logged);
    const qsizetype mark = WebServiceFixture::markWebLog(m_fixture.environment());

    SoapClient client(m_fixture.port());
    const HttpReply reply = client.post(QStringLiteral("/services/agents"), operation);
    QList<SoapElement> body;
    for (const QString& campaign : campaigns) {
        SoapElement element(QStringLiteral("Campaign"));
        element.appendChild(QStringLiteral("CampaignId"), campaign.section(QLatin1Char('|'), 0, 0));
        element.appendChild(QStringLiteral("CampaignName"), campaign.section(QLatin1Char('|'), 1));
        body << element;
    }
    QCOMPARE(reply.body, SoapReply::document(body));
    const qsizetype done = m_fixture.waitForWebLog(
        QStringLiteral("/services/agents: Request success for ") + operation.section(QLatin1String("userName>"), 1, 1).chopped(2),
        mark);
    QVERIFY(done >= 0);
    if (!logged.isEmpty())
        QVERIFY(m_fixture.waitForWebLog(logged, mark) >= 0 && m_fixture.waitForWebLog(logged, mark) < done);
}

// The client gets a fixed text; the database's, which quotes the statement,
// goes to the log only (escaped onto one line).
void TestAgentCampaigns::failedStatementKeepsTheDatabaseTextInTheLog()
{
    QVERIFY(m_fixture.database().exec(QStringLiteral("ALTER TABLE merovantis_predictivedialer_members RENAME TO away")));
    const qsizetype mark = WebServiceFixture::markWebLog(m_fixture.environment());
    SoapClient client(m_fixture.port());
    const HttpReply reply = client.post(QStringLiteral("/services/agents"),
                                        QStringLiteral("<agentCampaigns><userName>ana</userName></agentCampaigns>"));
    // The closing line follows the reply.
    const qsizetype done = m_fixture.waitForWebLog(QStringLiteral("/services/agents: Request success for ana"), mark);
    const QStringList lines = m_fixture.webLog().mid(mark, done + 1 - mark);
    QVERIFY(m_fixture.database().exec(QStringLiteral("ALTER TABLE away RENAME TO merovantis_predictivedialer_members")));

    QCOMPARE(reply.body, BaseWebService::errorResponse(QStringLiteral("ERROR: Couldn't get campaigns for agents")));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).startsWith(QLatin1String("ERROR: Couldn't get campaigns for agents: ERROR:  relation "
                                                  "\"merovantis_predictivedialer_members\" does not exist")),
             qPrintable(lines.at(0)));
    QCOMPARE(lines.at(1), QStringLiteral("/services/agents: Request success for ana"));
}

} // namespace tst_agentcampaigns

KESTROVANE_TEST_GUILESS_MAIN(tst_agentcampaigns::TestAgentCampaigns)
#include "tst_agentcampaigns.moc"
