#include "web/basewebservice.h"
#include "web/servicelist.h"
#include "web/soapelement.h"
#include "web/webserviceregistry.h"

#include "support/web/loggedexchange.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QScopeGuard>
#include <QTest>
#include <QTranslator>

namespace tst_campaignlistingchecks {

// The campaign membership, campaign listing and lead source services: their
// registration, a wrong operation element refused without opening a
// database session, and the texts of their failures and warnings in the
// C and the Spanish locale (the embedded catalogue, installed as the daemon
// installs it). The test functions run in order on one server: the first
// two request tests see workers that have never opened a session.
class TestCampaignListingChecks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void registeredInBothDirectories_data();
    void registeredInBothDirectories();
    void wrongOperationOpensNoSession_data();
    void wrongOperationOpensNoSession();
    void refusedConnection_data();
    void refusedConnection();
    void answerTexts_data();
    void answerTexts();

private:
    WebServiceFixture m_fixture;
    QTranslator m_spanish;
};

namespace {

// The services' URLs, both directories in turn, and a request that matches
// no link.
const QString action = QStringLiteral("/w3k/actionCampaignMember");
const QString members = QStringLiteral("/services/getCampaignMember");
const QString campaigns = QStringLiteral("/w3k/getCampaigns");
const QString sources = QStringLiteral("/services/getSources");
const QString assigned = QStringLiteral("/w3k/getLeadAssignedCampaign");
const QString assignedRequest =
    QStringLiteral("<getLeadAssignedCampaign><type>t1</type><source>web</source></getLeadAssignedCampaign>");

} // namespace

void TestCampaignListingChecks::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_spanish.load(QStringLiteral(":/translations/kestrovane_es")));
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
}

void TestCampaignListingChecks::init()
{
    QVERIFY(m_fixture.database().exec(
        QStringLiteral("TRUNCATE merovantis_predictivedialer_members, merovantis_predictivedialer_campaigns, "
                       "merovantis_lead_rel_campaign, merovantis_lead_source")));
}

void TestCampaignListingChecks::cleanupTestCase()
{
    m_fixture.database().setConnectionsAllowed(true);
}

void TestCampaignListingChecks::registeredInBothDirectories_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("className");
    QTest::addColumn<bool>("locked");
    QTest::newRow("actionCampaignMember") << "actionCampaignMember" << "ActionCampaignMember" << true;
    QTest::newRow("getCampaignMember") << "getCampaignMember" << "GetCampaignMember" << false;
    QTest::newRow("getCampaigns") << "getCampaigns" << "GetCampaigns" << false;
    QTest::newRow("getSources") << "getSources" << "GetSources" << false;
    QTest::newRow("getLeadAssignedCampaign") << "getLeadAssignedCampaign" << "GetLeadAssignedCampaign" << false;
}

void TestCampaignListingChecks::registeredInBothDirectories()
{
    QFETCH(QString, key);
    QFETCH(bool, locked);
    QObject owner;
    ServiceList* root = WebServiceRegistry::build(&owner);
    BaseWebService* service = root->resolve(QStringLiteral("/services/") + key);
    QVERIFY(service);
    QTEST(QString::fromLatin1(service->metaObject()->className()), "className");
    QCOMPARE(service->path(), QStringLiteral("/w3K/") + key);
    QCOMPARE(root->resolve(QStringLiteral("/w3k/") + key), service);
    QCOMPARE(service->lockPolicy() == BaseWebService::LockPolicy::WholeRequest, locked);
}

void TestCampaignListingChecks::wrongOperationOpensNoSession_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("logPath");
    QTest::newRow("actionCampaignMember") << "/w3k/actionCampaignMember" << "<getCampaignMember/>"
                                          << "/w3K/actionCampaignMember";
    QTest::newRow("getCampaignMember") << "/services/getCampaignMember"
                                       << "<actionCampaignMember><action>insert</action></actionCampaignMember>"
                                       << "/w3K/getCampaignMember";
    QTest::newRow("getCampaigns") << "/w3k/getCampaigns" << "<getcampaigns/>" << "/w3K/getCampaigns";
    QTest::newRow("getSources") << "/services/getSources" << "<getSource/>" << "/w3K/getSources";
    QTest::newRow("getLeadAssignedCampaign") << "/w3k/getLeadAssignedCampaign" << "<getCampaigns/>"
                                             << "/w3K/getLeadAssignedCampaign";
}

void TestCampaignListingChecks::wrongOperationOpensNoSession()
{
    QFETCH(QString, path);
    QFETCH(QString, request);
    QFETCH(QString, logPath);
    // The fixture's own database thread holds a session of its own.
    const QSet<int> before = m_fixture.webSessionPids();
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, request);
    QCOMPARE(exchange.reply.body, SoapReply::error(QStringLiteral("Wrong Service")));
    QCOMPARE(exchange.logLines, QStringList{logPath + QStringLiteral(": Wrong Service")});
    // A session that only ends meanwhile (a reading of the test) goes.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.newWebSessions(before), 0, 10000);
}

void TestCampaignListingChecks::refusedConnection_data()
{
    QTest::addColumn<bool>("spanish");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("logLines");

    const QString insert = QStringLiteral("<actionCampaignMember><campaignId>7</campaignId><username>ana</username>"
                                          "<action>insert</action></actionCampaignMember>");

    for (const bool spanish : {false, true}) {
        const char* locale = spanish ? "es" : "C";
        const auto row = [&](const char* name) { return &QTest::addRow("%s, %s", locale, name); };
        const auto text = [&](const QString& english, const QString& inSpanish) {
            return spanish ? inSpanish : english;
        };

        *row("actionCampaignMember: refused connection")
            << spanish << action << insert
            << QStringLiteral("ActionCampaignMember ERROR: Internal error")
            << QStringList{QStringLiteral("/w3K/actionCampaignMember ERROR: Error connecting database")};
        *row("getCampaignMember: refused connection")
            << spanish << members << QStringLiteral("<getCampaignMember/>")
            << QStringLiteral("GetCampaignMember")
                   + text(QStringLiteral(" ERROR: Internal error"), QStringLiteral(" ERROR interno"))
            << QStringList{QStringLiteral("/w3K/getCampaignMember")
                           + text(QStringLiteral(" ERROR: Error connecting database"),
                                  QStringLiteral(" ERROR conectando a la base de datos"))};
        *row("getCampaigns: refused connection")
            << spanish << campaigns << QStringLiteral("<getCampaigns/>")
            << text(QStringLiteral("GetCampaigns ERROR: Internal error"),
                    QStringLiteral("GetCampaigns ERROR: error interno"))
            << QStringList{text(QStringLiteral("GetCampaigns ERROR: Error connecting database"),
                                QStringLiteral("GetCampaigns: ERROR conectandose a la base de datos"))};
        *row("getSources: refused connection")
            << spanish << sources << QStringLiteral("<getSources/>")
            << QStringLiteral("GetSources ERROR: Internal error")
            << QStringList{text(QStringLiteral("GetSources ERROR: Error connecting database"),
                                QStringLiteral("GetSources: ERROR conectandose a la base de datos"))};
        *row("getLeadAssignedCampaign: refused connection")
            << spanish << assigned << assignedRequest
            << QStringLiteral("GetLeadAssignedCampaign ERROR: Internal error")
            << QStringList{QStringLiteral("/w3K/getLeadAssignedCampaign ERROR: Error connecting database")};

    }
}

void TestCampaignListingChecks::refusedConnection()
{
    QFETCH(bool, spanish);
    QFETCH(QString, path);
    QFETCH(QString, request);
    QFETCH(QString, error);
    QFETCH(QStringList, logLines);
    // Workers keep their connection between requests: this runs before any
    // request of this test has opened one.
    QVERIFY(m_fixture.database().setConnectionsAllowed(false));
    if (spanish)
        QVERIFY(QCoreApplication::installTranslator(&m_spanish));
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, request);
    QCoreApplication::removeTranslator(&m_spanish);
    QVERIFY(m_fixture.database().setConnectionsAllowed(true));
    QCOMPARE(exchange.reply.body, SoapReply::error(error));
    QCOMPARE(exchange.logLines, logLines);
}

void TestCampaignListingChecks::answerTexts_data()
{
    QTest::addColumn<bool>("spanish");
    // Run before the request, and its undoing after it.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("undo");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("logLines");

    const QString hideSources = QStringLiteral("ALTER TABLE merovantis_lead_source RENAME TO hidden_lead_source");
    const QString showSources = QStringLiteral("ALTER TABLE hidden_lead_source RENAME TO merovantis_lead_source");
    const QString hideLinks =
        QStringLiteral("ALTER TABLE merovantis_lead_rel_campaign RENAME TO hidden_lead_rel_campaign");
    const QString showLinks =
        QStringLiteral("ALTER TABLE hidden_lead_rel_campaign RENAME TO merovantis_lead_rel_campaign");

    for (const bool spanish : {false, true}) {
        const char* locale = spanish ? "es" : "C";
        const auto row = [&](const char* name) { return &QTest::addRow("%s, %s", locale, name); };
        const auto text = [&](const QString& english, const QString& inSpanish) {
            return spanish ? inSpanish : english;
        };

        *row("actionCampaignMember: wrong element")
            << spanish << QString() << QString() << action << QStringLiteral("<getCampaigns/>")
            << QStringLiteral("Wrong Service")
            << QStringList{QStringLiteral("/w3K/actionCampaignMember: ")
                           + text(QStringLiteral("Wrong Service"), QStringLiteral("Servicio incorrecto"))};
        *row("getCampaignMember: wrong element")
            << spanish << QString() << QString() << members << QStringLiteral("<getCampaigns/>")
            << QStringLiteral("Wrong Service")
            << QStringList{QStringLiteral("/w3K/getCampaignMember: ")
                           + text(QStringLiteral("Wrong Service"), QStringLiteral("Servicio incorrecto"))};
        *row("getCampaigns: wrong element answers translated")
            << spanish << QString() << QString() << campaigns << QStringLiteral("<getSources/>")
            << text(QStringLiteral("Wrong Service"), QStringLiteral("Servicio incorrecto"))
            << QStringList{QStringLiteral("/w3K/getCampaigns: ")
                           + text(QStringLiteral("Wrong Service"), QStringLiteral("Servicio incorrecto"))};
        *row("getSources: wrong element stays English")
            << spanish << QString() << QString() << sources << QStringLiteral("<getCampaigns/>")
            << QStringLiteral("Wrong Service") << QStringList{QStringLiteral("/w3K/getSources: Wrong Service")};
        *row("getLeadAssignedCampaign: wrong element")
            << spanish << QString() << QString() << assigned << QStringLiteral("<getSources/>")
            << QStringLiteral("Wrong Service")
            << QStringList{QStringLiteral("/w3K/getLeadAssignedCampaign: ")
                           + text(QStringLiteral("Wrong Service"), QStringLiteral("Servicio incorrecto"))};

        *row("getCampaignMember: warning")
            << spanish << QString() << QString() << members << QStringLiteral("<getCampaignMember/>")
            << QStringLiteral("GetCampaignMember")
                   + text(QStringLiteral("WARNING: No Campaign members could be retrieved"),
                          QStringLiteral("WARNING: No se han podido obtener los miembros de las campañas"))
            << QStringList();
        *row("getCampaigns: warning")
            << spanish << QString() << QString() << campaigns << QStringLiteral("<getCampaigns/>")
            << text(QStringLiteral("GetCampaigns WARNING: No Campaigns could be retrieved"),
                    QStringLiteral("GetCampaigns WARNING: No se han podido obtener campañas"))
            << QStringList{text(QStringLiteral("GetCampaigns: No Campaigns could be retrieved. Source . Agent: 0"),
                                QStringLiteral("GetCampaigns: No se han podido obtener las campañas. Source . Agente 0"))};
        *row("getSources: warning, translated in the log only")
            << spanish << QString() << QString() << sources << QStringLiteral("<getSources/>")
            << QStringLiteral("GetSources WARNING: No Sources could be retrieved")
            << QStringList{text(QStringLiteral("GetSources WARNING: No Sources could be retrieved."),
                                QStringLiteral("GetSources: ALERTA: No se han podido obtener los sources."))};
        *row("getLeadAssignedCampaign: warning stays English")
            << spanish << QString() << QString() << assigned << assignedRequest
            << QStringLiteral("GetLeadAssignedCampaignWARNING: No Campaign id could be retrieved")
            << QStringList{QStringLiteral("/w3K/getLeadAssignedCampaign: No Campaign id could be retrieved to type t1 "
                                          "and source web.")};

        *row("getCampaignMember: failed listing")
            << spanish << QString() << QString() << members
            << QStringLiteral("<getCampaignMember><campaignId>x</campaignId></getCampaignMember>")
            << QStringLiteral("GetCampaignMember")
                   + text(QStringLiteral("ERROR: Error getting Campaign members"),
                          QStringLiteral("ERROR: Error obteniendo miembros de campaña"))
            << QStringList{QStringLiteral("/w3K/getCampaignMember")
                           + text(QStringLiteral(" ERROR: Error getting Campaign x members : "),
                                  QStringLiteral(" ERROR: Error obteniendo miembros de campaña x: "))
                           + QStringLiteral("ERROR:  invalid input syntax for type integer: \"x\"*")};
        *row("getCampaigns: failed listing")
            << spanish << hideLinks << showLinks << campaigns
            << QStringLiteral("<getCampaigns><source>web</source><agent>3</agent></getCampaigns>")
            << text(QStringLiteral("GetCampaigns ERROR: Error getting Campaigns"),
                    QStringLiteral("GetCampaigns ERROR: Error obteniendo campañas"))
            << QStringList{text(QStringLiteral("GetCampaigns ERROR: Error getting Campaigns. Source web. Agent: 3: "),
                                QStringLiteral("GetCampaigns: ERROR obteniendo campañas. Source web. Agente 3. "))
                           + QStringLiteral("ERROR:  relation \"merovantis_lead_rel_campaign\" does not exist*")};
        *row("getSources: failed listing")
            << spanish << hideSources << showSources << sources << QStringLiteral("<getSources/>")
            << QStringLiteral("GetSources ERROR: Error getting Sources")
            << QStringList{text(QStringLiteral("GetSources ERROR: Error getting Sources: "),
                                QStringLiteral("GetSources ERROR:obteniendo fuentes: "))
                           + QStringLiteral("ERROR:  relation \"merovantis_lead_source\" does not exist*")};
        *row("getLeadAssignedCampaign: failed listing stays English")
            << spanish << hideLinks << showLinks << assigned << assignedRequest
            << QStringLiteral("GetLeadAssignedCampaignERROR: Error getting Campaign id")
            << QStringList{QStringLiteral("/w3K/getLeadAssignedCampaign ERROR: Error getting Campaign id to type t1 "
                                          "and source web: ERROR:  relation \"merovantis_lead_rel_campaign\" does not "
                                          "exist*")};
        *row("actionCampaignMember: failed insert stays English")
            << spanish << QString() << QString() << action
            << QStringLiteral("<actionCampaignMember><campaignId>7</campaignId><action>insert</action>"
                              "</actionCampaignMember>")
            << QStringLiteral("ActionCampaignMember ERROR: Couldn't insert Member in campaign")
            << QStringList{QStringLiteral("/w3K/actionCampaignMember ERROR: Couldn't insert Member  in campaign 7: "
                                          "ERROR:  null value in column \"username\"*")};
    }
}

void TestCampaignListingChecks::answerTexts()
{
    QFETCH(bool, spanish);
    QFETCH(QString, setup);
    QFETCH(QString, undo);
    QFETCH(QString, path);
    QFETCH(QString, request);
    QFETCH(QString, error);
    QFETCH(QStringList, logLines);
    TestDatabase& db = m_fixture.database();
    if (spanish)
        QVERIFY(QCoreApplication::installTranslator(&m_spanish));
    const auto restore = qScopeGuard([&] {
        QCoreApplication::removeTranslator(&m_spanish);
        if (!undo.isEmpty())
            db.exec(undo);
    });
    if (!setup.isEmpty())
        QVERIFY2(db.exec(setup), qPrintable(db.lastError()));

    const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, request);
    QCOMPARE(exchange.reply.body, SoapReply::error(error));
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines),
             qPrintable(exchange.logLines.join(QLatin1Char('\n'))));
}

} // namespace tst_campaignlistingchecks

KESTROVANE_TEST_GUILESS_MAIN(tst_campaignlistingchecks::TestCampaignListingChecks)
#include "tst_campaignlistingchecks.moc"
