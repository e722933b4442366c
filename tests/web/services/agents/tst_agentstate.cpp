#include "model/asteriskstatus.h"
#include "web/basewebservice.h"

#include "support/ami/storefixture.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_agentstate {

// The agent-state service over real HTTP: what it asks of the telephony
// stand-in, its log line and its reply.
class TestAgentState : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void changeState_data();
    void changeState();

private:
    WebServiceFixture m_fixture;
};

void TestAgentState::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    StoreFixture store(m_fixture.store());
    store.peer(QStringLiteral("SIP/100"));
}

void TestAgentState::init()
{
    m_fixture.telephony().clear();
}

void TestAgentState::changeState_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QList<QStringList>>("calls");
    QTest::addColumn<QString>("logLine");

    // Calls show a queue by its id: "-1~" is the invalid queue, all queues.
    const QByteArray ok = BaseWebService::okResponse();
    auto event = [](const QString& headers) {
        return QStringList{"sendUserEvent", "0", "SetUserStatus", headers};
    };
    QTest::newRow("available resumes in all queues")
        << "<userName>100</userName><newStatus>available</newStatus><campaignId>7</campaignId>" << ok
        << QList<QStringList>{{"setQueueMemberPaused", "0~SIP/100", "false", "-1~"},
                              event("CampaignId=7,Status=available,Username=100")}
        << "/services/changeAgentState: Username: '100', changed to status 'available'. CampaignId: '7'.";
    QTest::newRow("Available is not available")
        << "<userName>100</userName><newStatus>Available</newStatus><campaignId>7</campaignId>" << ok
        << QList<QStringList>{{"setQueueMemberPaused", "0~SIP/100", "true", "-1~"},
                              event("CampaignId=7,Status=Available,Username=100")}
        << "/services/changeAgentState: Username: '100', changed to status 'Available'. CampaignId: '7'.";
    QTest::newRow("lunch pauses")
        << "<userName>100</userName><newStatus>lunch</newStatus><campaignId>7</campaignId>" << ok
        << QList<QStringList>{{"setQueueMemberPaused", "0~SIP/100", "true", "-1~"},
                              event("CampaignId=7,Status=lunch,Username=100")}
        << "/services/changeAgentState: Username: '100', changed to status 'lunch'. CampaignId: '7'.";
    QTest::newRow("no status, no campaign pauses")
        << "<userName>100</userName>" << ok
        << QList<QStringList>{{"setQueueMemberPaused", "0~SIP/100", "true", "-1~"},
                              event("CampaignId=,Status=,Username=100")}
        << "/services/changeAgentState: Username: '100', changed to status ''. CampaignId: ''.";
    // The manager thread ignores a member without server; the event still goes.
    QTest::newRow("a name no peer carries")
        << "<userName>ana</userName><newStatus>available</newStatus><campaignId>7</campaignId>" << ok
        << QList<QStringList>{{"setQueueMemberPaused", "", "false", "-1~"},
                              event("CampaignId=7,Status=available,Username=ana")}
        << "/services/changeAgentState: Username: 'ana', changed to status 'available'. CampaignId: '7'.";
    const QByteArray invalid = BaseWebService::errorResponse(QStringLiteral("Invalid argument"));
    QTest::newRow("CR in the user name") << "<userName>100&#13;Action: Hangup</userName><newStatus>lunch</newStatus>"
                                         << invalid << QList<QStringList>()
                                         << "/services/changeAgentState: invalid argument userName";
    QTest::newRow("LF in the status") << "<userName>100</userName><newStatus>lunch&#10;x</newStatus>" << invalid
                                      << QList<QStringList>() << "/services/changeAgentState: invalid argument newStatus";
    QTest::newRow("CR LF in the campaign")
        << "<userName>100</userName><newStatus>lunch</newStatus><campaignId>7&#13;&#10;</campaignId>" << invalid
        << QList<QStringList>() << "/services/changeAgentState: invalid argument campaignId";
}

void TestAgentState::changeState()
{
    QFETCH(QString, arguments);
    QFETCH(QByteArray, reply);
    QFETCH(QList<QStringList>, calls);
    QFETCH(QString, logLine);
    const qsizetype from = WebServiceFixture::markWebLog(m_fixture.environment());
    SoapClient client(m_fixture.port());
    QCOMPARE(client.post(QStringLiteral("/services/changeAgentState"),
                         QStringLiteral("<changeAgentState>%1</changeAgentState>").arg(arguments))
                 .body,
             reply);
    QCOMPARE(m_fixture.telephony().callTexts(), calls);
    const qsizetype end = WebServiceFixture::markWebLog(m_fixture.environment()) - 1;
    QCOMPARE(m_fixture.webLog().mid(from, end - from), QStringList{logLine});
}

} // namespace tst_agentstate

KESTROVANE_TEST_GUILESS_MAIN(tst_agentstate::TestAgentState)
#include "tst_agentstate.moc"
