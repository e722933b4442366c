#include "web/services/intake/createcampaignwebservice.h"
#include "web/services/intake/insertleadincampaign.h"
#include "web/services/intake/processpendinglead.h"
#include "web/services/intake/registercallwebservice.h"
#include "web/services/intake/setcampaignpriority.h"
#include "web/servicelist.h"
#include "web/webserviceregistry.h"

#include "support/db/testdbthread.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_setcampaignpriority {

// The campaign priority and the campaign-creation answer, through real HTTP
// against the test database; and the rows of the registry that create the
// lead-intake services.
class TestSetCampaignPriority : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void registryCreatesTheIntakeServices_data();
    void registryCreatesTheIntakeServices();
    void setsThePriority_data();
    void setsThePriority();
    void wrongOperationIsAnswered();
    void createCampaignAnswersOk_data();
    void createCampaignAnswersOk();

private:

    WebServiceFixture m_fixture;
    qsizetype m_mark = 0;
};

void TestSetCampaignPriority::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
}

void TestSetCampaignPriority::init()
{
    QVERIFY(m_fixture.database().exec(
        QStringLiteral("TRUNCATE merovantis_predictivedialer_campaigns;\n"
                       "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name) "
                       "VALUES (7, 1, 'seven'), (8, 1, 'eight')")));
    m_mark = WebServiceFixture::markWebLog(m_fixture.environment());
    QVERIFY(m_mark >= 0);
}

void TestSetCampaignPriority::registryCreatesTheIntakeServices_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("className");
    QTest::addColumn<bool>("inW3k");
    QTest::addColumn<QString>("path");
    QTest::newRow("leadRegisterCall") << "leadRegisterCall" << "RegisterCallWebService" << true
                                      << "/w3K/leadRegisterCall";
    QTest::newRow("processPendingLead") << "processPendingLead" << "ProcessPendingLead" << true
                                        << "/w3K/processPendingLead";
    QTest::newRow("insertLeadInCampaign") << "insertLeadInCampaign" << "InsertLeadInCampaign" << true
                                          << "/w3K/insertLeadInCampaign";
    QTest::newRow("setCampaignPriority") << "setCampaignPriority" << "SetCampaignPriority" << true
                                         << "/w3K/setCampaignPriority";
    QTest::newRow("createCampaign") << "createCampaign" << "CreateCampaignWebService" << false
                                    << "/services/createCampaign";
}

void TestSetCampaignPriority::registryCreatesTheIntakeServices()
{
    QFETCH(QString, key);
    QFETCH(QString, className);
    QFETCH(bool, inW3k);
    QFETCH(QString, path);
    QObject owner;
    ServiceList* root = WebServiceRegistry::build(&owner);
    BaseWebService* service = root->service(QStringLiteral("services"))->service(key);
    QVERIFY(service);
    QCOMPARE(QString::fromLatin1(service->metaObject()->className()), className);
    QCOMPARE(service->path(), path);
    QCOMPARE(root->service(QStringLiteral("w3k"))->service(key), inW3k ? service : nullptr);
}

void TestSetCampaignPriority::setsThePriority_data()
{
    QTest::addColumn<QString>("campaignId");
    QTest::addColumn<QString>("priority");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("priorities");
    QTest::addColumn<QStringList>("log");
    QTest::newRow("a matching campaign")
        << "7" << "5" << BaseWebService::simpleResponse(QStringLiteral("Response"), QStringLiteral("Success"))
        << "7:5,8:1" << QStringList();
    QTest::newRow("no matching campaign")
        << "70" << "5" << BaseWebService::simpleResponse(QStringLiteral("Response"), QStringLiteral("Success"))
        << "7:1,8:1" << QStringList();
    QTest::newRow("a priority the column refuses")
        << "7" << "high"
        << BaseWebService::errorResponse(QStringLiteral("SetCampaignPriority ERROR: Couldn't update campaign priority"))
        << "7:1,8:1"
        << QStringList{QStringLiteral("/w3K/setCampaignPriority ERROR: Couldn't update campaign 7 priority: "
                                      "ERROR:  invalid input syntax for type integer: \"high\"")};
}

void TestSetCampaignPriority::setsThePriority()
{
    QFETCH(QString, campaignId);
    QFETCH(QString, priority);
    QFETCH(QByteArray, reply);
    QFETCH(QString, priorities);
    QFETCH(QStringList, log);
    SoapClient client(m_fixture.port());
    const HttpReply answer = client.post(
        QStringLiteral("/services/setCampaignPriority"),
        QStringLiteral("<setCampaignPriority><campaignId>%1</campaignId><priority>%2</priority></setCampaignPriority>")
            .arg(campaignId, priority));
    QCOMPARE(answer.body, reply);
    QStringList stored;
    for (const QVariantList& row : selectRows(m_fixture.database(), QStringLiteral("SELECT campaignid, priority FROM "
                                                                                   "merovantis_predictivedialer_campaigns "
                                                                                   "ORDER BY campaignid")))
        stored << row.at(0).toString() + QLatin1Char(':') + row.at(1).toString();
    QCOMPARE(stored.join(QLatin1Char(',')), priorities);
    // The database's text goes on with the statement's position, escaped on
    // the same line: its beginning is enough.
    const QStringList lines = m_fixture.webLogSince(m_mark);
    const QString logged = lines.join(QLatin1Char('\n'));
    QCOMPARE(lines.size(), log.size());
    for (qsizetype i = 0; i < log.size(); ++i)
        QVERIFY2(lines.at(i).startsWith(log.at(i)), qPrintable(logged));
}

void TestSetCampaignPriority::wrongOperationIsAnswered()
{
    SoapClient client(m_fixture.port());
    const HttpReply answer = client.post(QStringLiteral("/w3k/setCampaignPriority"),
                                         QStringLiteral("<getCampaignPriority><campaignId>7</campaignId>"
                                                        "<priority>5</priority></getCampaignPriority>"));
    QCOMPARE(answer.body, BaseWebService::errorResponse(QStringLiteral("Wrong Service")));
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("/w3K/setCampaignPriority: Wrong Service"), m_mark) >= 0);
    QCOMPARE(selectValue(m_fixture.database(),
                         QStringLiteral("SELECT priority FROM merovantis_predictivedialer_campaigns WHERE campaignid = 7"))
                 .toInt(),
             1);
}

void TestSetCampaignPriority::createCampaignAnswersOk_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("log");
    QTest::newRow("createCampaign") << "<createCampaign><name>x</name></createCampaign>"
                                    << BaseWebService::okResponse() << QStringList();
    QTest::newRow("getCampaign") << "<getCampaign/>" << BaseWebService::okResponse() << QStringList();
    QTest::newRow("another element") << "<deleteCampaign/>"
                                     << BaseWebService::errorResponse(QStringLiteral("Wrong Service"))
                                     << QStringList{QStringLiteral("createCampaign: Wrong Service")};
}

void TestSetCampaignPriority::createCampaignAnswersOk()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, log);
    SoapClient client(m_fixture.port());
    QCOMPARE(client.post(QStringLiteral("/services/createCampaign"), operation).body, reply);
    QCOMPARE(m_fixture.webLogSince(m_mark).join(QLatin1Char('\n')), log.join(QLatin1Char('\n')));
}

} // namespace tst_setcampaignpriority

KESTROVANE_TEST_GUILESS_MAIN(tst_setcampaignpriority::TestSetCampaignPriority)
#include "tst_setcampaignpriority.moc"
