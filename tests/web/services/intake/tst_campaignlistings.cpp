#include "web/soapelement.h"

#include "support/db/tablerows.h"
#include "support/web/loggedexchange.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_campaignlistings {

// getCampaigns, getSources and getLeadAssignedCampaign over real HTTP
// against the test database: the exact reply bytes (element order and the
// presence of campaignSource included) and the web-service log lines.
class TestCampaignListings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void getCampaigns_data();
    void getCampaigns();
    void leadSources_data();
    void leadSources();

private:
    WebServiceFixture m_fixture;
};

namespace {

const QString null = TableRowsIo::nullText();
const QStringList campaignColumns{QStringLiteral("campaignid"),   QStringLiteral("priority"),
                                  QStringLiteral("name"),         QStringLiteral("enabled"),
                                  QStringLiteral("dialingmode"),  QStringLiteral("contactbased"),
                                  QStringLiteral("leadcampaign"), QStringLiteral("recycledcampaignid"),
                                  QStringLiteral("delaytime")};
const QStringList linkColumns{QStringLiteral("campaignid"), QStringLiteral("type"), QStringLiteral("source")};

// Inserted in id order, so that the database's order of a join without
// ORDER BY is the links' order whichever table the plan reads first.
// Only Alpha and Beta are offered to agents: Gamma is predictive, Recycler
// disabled, Lead a lead campaign, Single not contact-based.
const TableRows campaigns{
    {"1", "5", "Beta", "true", "progressive-manual", "1", "false", "4", "30"},
    {"2", "9", "Alpha", "true", "progressive-auto", "1", "false", "4", null},
    {"3", "1", "Gamma", "true", "predictive", "1", "false", "99", "10"},
    {"4", "3", "Recycler", "false", "progressive-manual", "1", "false", null, "5"},
    {"5", "7", "Lead", "true", "progressive-manual", "1", "true", "0", null},
    {"6", "2", "Single", "true", "progressive-manual", "0", "false", "99", null},
};

SoapElement campaignElement(const QString& id, const QString& source = QString())
{
    for (const QStringList& campaign : campaigns) {
        if (campaign.at(0) != id)
            continue;
        SoapElement element(QStringLiteral("getCampaigns"));
        element.appendChild(QStringLiteral("campaignId"), id);
        element.appendChild(QStringLiteral("campaignName"), campaign.at(2));
        element.appendChild(QStringLiteral("campaignPriority"), campaign.at(1));
        if (!source.isNull())
            element.appendChild(QStringLiteral("campaignSource"), source);
        return element;
    }
    return SoapElement(QStringLiteral("unknown campaign ") + id);
}

QList<SoapElement> campaignElements(const QStringList& ids, const QString& source = QString())
{
    QList<SoapElement> elements;
    for (const QString& id : ids)
        elements << campaignElement(id, source);
    return elements;
}

SoapElement sourceElement(const QString& source)
{
    SoapElement element(QStringLiteral("getSources"));
    element.appendChild(QStringLiteral("sourceName"), source);
    return element;
}

SoapElement assignedElement(const QString& campaignId, const QString& delay)
{
    SoapElement element(QStringLiteral("getLeadAssignedCampaign"));
    element.appendChild(QStringLiteral("campaignid"), campaignId);
    element.appendChild(QStringLiteral("delay"), delay);
    return element;
}

} // namespace

void TestCampaignListings::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
}

void TestCampaignListings::init()
{
    TestDatabase& db = m_fixture.database();
    QVERIFY(db.exec(QStringLiteral(
        "TRUNCATE merovantis_predictivedialer_campaigns, merovantis_lead_rel_campaign, merovantis_lead_source")));
    QString error;
    QVERIFY2(TableRowsIo::load(db, QStringLiteral("merovantis_predictivedialer_campaigns"), campaignColumns, campaigns,
                               &error),
             qPrintable(error));
}

void TestCampaignListings::getCampaigns_data()
{
    QTest::addColumn<TableRows>("links");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("logLines");

    const QString w3k = QStringLiteral("/w3k/getCampaigns");
    const QString services = QStringLiteral("/services/getCampaigns");
    const QByteArray all = SoapReply::document(campaignElements({"2", "5", "1", "4", "6", "3"}));
    const QByteArray forAgents = SoapReply::document(campaignElements({"2", "1"}));
    // Alpha and Beta share the recycled campaign 4; Gamma and Single name 99,
    // which is no campaign.
    const TableRows links{{"1", "t1", "web"},   {"2", "t1", "web"},   {"3", "t1", "radio"}, {"6", "t1", "radio"},
                          {"1", "t1", "tv"},    {"1", "t2", "tv"},    {"1", "t1", "mixed"}, {"4", "t1", "mixed"}};

    QTest::newRow("no arguments: every campaign by priority") << links << w3k << "<getCampaigns/>" << all
                                                              << QStringList();
    QTest::newRow("agent 1: offered to agents, by name")
        << links << services << "<getCampaigns><agent>1</agent></getCampaigns>" << forAgents << QStringList();
    QTest::newRow("agent 0") << links << w3k << "<getCampaigns><agent>0</agent></getCampaigns>" << all
                             << QStringList();
    QTest::newRow("agent 2") << links << services << "<getCampaigns><agent>2</agent></getCampaigns>" << all
                             << QStringList();
    QTest::newRow("agent that is no number") << links << w3k << "<getCampaigns><agent>x</agent></getCampaigns>" << all
                                             << QStringList();
    QTest::newRow("empty source counts as none")
        << links << services << "<getCampaigns><source></source><agent>1</agent></getCampaigns>" << forAgents
        << QStringList();
    QTest::newRow("source with agent 1: the rows alone")
        << links << w3k << "<getCampaigns><source>web</source><agent>1</agent></getCampaigns>" << forAgents
        << QStringList();
    QTest::newRow("shared recycled campaign follows the first row only")
        << links << services << "<getCampaigns><source>web</source></getCampaigns>"
        << SoapReply::document(campaignElements({"2", "4", "1"}, QStringLiteral("web"))) << QStringList();
    QTest::newRow("recycled id naming no campaign adds nothing")
        << links << w3k << "<getCampaigns><source>radio</source><agent>0</agent></getCampaigns>"
        << SoapReply::document(campaignElements({"6", "3"}, QStringLiteral("radio"))) << QStringList();
    QTest::newRow("campaign linked by two rows is listed twice, its recycled once")
        << links << services << "<getCampaigns><source>tv</source></getCampaigns>"
        << SoapReply::document(campaignElements({"1", "4", "1"}, QStringLiteral("tv"))) << QStringList();
    QTest::newRow("a row that is also a recycled campaign is listed twice")
        << links << w3k << "<getCampaigns><source>mixed</source></getCampaigns>"
        << SoapReply::document(campaignElements({"1", "4", "4"}, QStringLiteral("mixed"))) << QStringList();
    QTest::newRow("unknown source")
        << links << services << "<getCampaigns><source>nowhere</source><agent>2</agent></getCampaigns>"
        << SoapReply::error(QStringLiteral("GetCampaigns WARNING: No Campaigns could be retrieved"))
        << QStringList{QStringLiteral("GetCampaigns: No Campaigns could be retrieved. Source nowhere. Agent: 2")};
}

void TestCampaignListings::getCampaigns()
{
    QFETCH(TableRows, links);
    QFETCH(QString, path);
    QFETCH(QString, request);
    QFETCH(QStringList, logLines);
    QString error;
    QVERIFY2(TableRowsIo::load(m_fixture.database(), QStringLiteral("merovantis_lead_rel_campaign"), linkColumns, links,
                               &error),
             qPrintable(error));

    const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, request);
    QTEST(exchange.reply.body, "reply");
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines),
             qPrintable(exchange.logLines.join(QLatin1Char('\n'))));
}

void TestCampaignListings::leadSources_data()
{
    QTest::addColumn<QStringList>("sources");
    QTest::addColumn<TableRows>("links");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("logLines");

    const QString sourcesW3k = QStringLiteral("/w3k/getSources");
    const QString sourcesServices = QStringLiteral("/services/getSources");
    const QString assignedW3k = QStringLiteral("/w3k/getLeadAssignedCampaign");
    const QString assignedServices = QStringLiteral("/services/getLeadAssignedCampaign");
    const QStringList sources{QStringLiteral("web"), QStringLiteral("radio & tv")};
    const QByteArray bothSources = SoapReply::document({sourceElement(sources.at(0)), sourceElement(sources.at(1))});
    const QByteArray noCampaign =
        SoapReply::error(QStringLiteral("GetLeadAssignedCampaignWARNING: No Campaign id could be retrieved"));
    // Beta (1) has a delay of 30, Alpha (2) none.
    const TableRows links{{"1", "t1", "web"}, {"99", "t1", "web"}, {"2", "t1", "web"}, {"3", "t2", "o'brien"}};

    QTest::newRow("sources: empty table")
        << QStringList() << TableRows() << sourcesW3k << "<getSources/>"
        << SoapReply::error(QStringLiteral("GetSources WARNING: No Sources could be retrieved"))
        << QStringList{QStringLiteral("GetSources WARNING: No Sources could be retrieved.")};
    QTest::newRow("sources: rows") << sources << TableRows() << sourcesServices << "<getSources/>" << bothSources
                                   << QStringList();
    QTest::newRow("sources: child elements ignored")
        << sources << TableRows() << sourcesW3k << "<getSources><source>web</source><x/></getSources>" << bothSources
        << QStringList();
    QTest::newRow("assigned: two link rows, a link to a missing campaign left out")
        << QStringList() << links << assignedW3k
        << "<getLeadAssignedCampaign><type>t1</type><source>web</source></getLeadAssignedCampaign>"
        << SoapReply::document({assignedElement("1", "30"), assignedElement("2", "0")}) << QStringList();
    QTest::newRow("assigned: only a link to a missing campaign")
        << QStringList() << TableRows{{"99", "t1", "web"}} << assignedServices
        << "<getLeadAssignedCampaign><type>t1</type><source>web</source></getLeadAssignedCampaign>" << noCampaign
        << QStringList{QStringLiteral("/w3K/getLeadAssignedCampaign: No Campaign id could be retrieved to type t1 "
                                      "and source web.")};
    QTest::newRow("assigned: without type")
        << QStringList() << links << assignedW3k
        << "<getLeadAssignedCampaign><source>web</source></getLeadAssignedCampaign>" << noCampaign
        << QStringList{QStringLiteral("/w3K/getLeadAssignedCampaign: No Campaign id could be retrieved to type  "
                                      "and source web.")};
    QTest::newRow("assigned: without source")
        << QStringList() << links << assignedServices
        << "<getLeadAssignedCampaign><type>t1</type><source/></getLeadAssignedCampaign>" << noCampaign
        << QStringList{QStringLiteral("/w3K/getLeadAssignedCampaign: No Campaign id could be retrieved to type t1 "
                                      "and source .")};
    QTest::newRow("assigned: a quote in the source is plain text")
        << QStringList() << links << assignedW3k
        << "<getLeadAssignedCampaign><type>t2</type><source>o'brien</source></getLeadAssignedCampaign>"
        << SoapReply::document({assignedElement("3", "10")}) << QStringList();
}

void TestCampaignListings::leadSources()
{
    QFETCH(QStringList, sources);
    QFETCH(TableRows, links);
    QFETCH(QString, path);
    QFETCH(QString, request);
    QFETCH(QStringList, logLines);
    TestDatabase& db = m_fixture.database();
    TableRows sourceRows;
    for (const QString& source : std::as_const(sources))
        sourceRows << QStringList{source};
    QString error;
    QVERIFY2(TableRowsIo::load(db, QStringLiteral("merovantis_lead_source"), {QStringLiteral("source")}, sourceRows,
                               &error),
             qPrintable(error));
    QVERIFY2(TableRowsIo::load(db, QStringLiteral("merovantis_lead_rel_campaign"), linkColumns, links, &error),
             qPrintable(error));

    const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, request);
    QTEST(exchange.reply.body, "reply");
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines),
             qPrintable(exchange.logLines.join(QLatin1Char('\n'))));
}

} // namespace tst_campaignlistings

KESTROVANE_TEST_GUILESS_MAIN(tst_campaignlistings::TestCampaignListings)
#include "tst_campaignlistings.moc"
