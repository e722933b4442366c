#include "web/basewebservice.h"
#include "web/servicelist.h"
#include "web/soapelement.h"
#include "web/webserviceregistry.h"

#include "support/web/loggedexchange.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QDateTime>
#include <QTest>

namespace tst_leadlookups {

// getLeadInfo and getLeadHistorical over real HTTP against the test
// database: their registration, then a phone with every link and phones
// that miss one, and a lead's history, each request against the exact reply
// and the web-service log lines.
class TestLeadLookups : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void registered_data();
    void registered();
    void exchange_data();
    void exchange();

private:
    WebServiceFixture m_fixture;
};

namespace {

const QString infoPath = QStringLiteral("/w3K/getLeadInfo");
const QString historyPath = QStringLiteral("/w3K/getLeadHistorical");

SoapElement row(const QString& tag, const QStringList& names, const QStringList& values)
{
    SoapElement element(tag);
    for (qsizetype i = 0; i < names.size(); ++i)
        element.appendChild(names.at(i), values.at(i));
    return element;
}

SoapElement logRow(const QDateTime& date, const QString& agent, const QString& action, const QString& category)
{
    // Time stamps are written in the daemon's local time.
    return row(QStringLiteral("getLeadHistorical"),
               {QStringLiteral("date"), QStringLiteral("agent"), QStringLiteral("action"), QStringLiteral("category")},
               {date.toLocalTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")), agent, action, category});
}

} // namespace

void TestLeadLookups::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
    // Phone 30 has every link; 31's contact has no lead, 32's lead is
    // missing, 33's contact is missing and 34's campaign is missing.
    QVERIFY2(m_fixture.database().exec(QStringLiteral(
                 "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, recycled) "
                 "VALUES (3, 1, 'Three', true), (4, 1, 'Four', false);\n"
                 "INSERT INTO merovantis_lead_data (id, type, source) VALUES (10, 'A', 'web'), (11, 'M', 'shop');\n"
                 "INSERT INTO mv_contacts (id, leadid) VALUES (20, 10), (21, NULL), (22, 99), (23, 11);\n"
                 "INSERT INTO merovantis_predictivedialer_phonenumbers (phoneid, campaignid, phonenumber, contactid) "
                 "VALUES (30, 3, '600', 20), (31, 3, '601', 21), (32, 3, '602', 22), (33, 3, '603', 77), "
                 "(34, 8, '604', 20), (35, 4, '605', 23);\n"
                 // Lead 10's rows out of date order, as the database keeps them.
                 "INSERT INTO merovantis_lead_log (leadid, date, username, action, categorydesc) VALUES "
                 "(10, '2026-03-01 10:00:00+00', 'ana', 'call', 'Gold'), "
                 "(11, '2026-03-02 08:00:00+00', 'eva', 'sale', 'Tin'), "
                 "(10, '2026-02-01 09:30:15+00', 'bob', 'sale & more', NULL)")),
             qPrintable(m_fixture.database().lastError()));
}

void TestLeadLookups::cleanupTestCase()
{
    m_fixture.database().setConnectionsAllowed(true);
}

void TestLeadLookups::registered_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("className");
    QTest::newRow("getLeadInfo") << "getLeadInfo" << "GetLeadInfo";
    QTest::newRow("getLeadHistorical") << "getLeadHistorical" << "GetLeadHistorical";
    QTest::newRow("webMutex") << "webMutex" << "WebMutex";
}

void TestLeadLookups::registered()
{
    QFETCH(QString, key);
    QObject owner;
    ServiceList* root = WebServiceRegistry::build(&owner);
    BaseWebService* service = root->resolve(QStringLiteral("/services/") + key);
    QVERIFY(service);
    QCOMPARE(root->resolve(QStringLiteral("/w3k/") + key), service);
    QTEST(QString::fromLatin1(service->metaObject()->className()), "className");
    QCOMPARE(service->path(), QStringLiteral("/w3K/") + key);
}

void TestLeadLookups::exchange_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("refuseConnections");
    QTest::addColumn<QByteArray>("reply");
    // A line ending in "*" stands for every line that begins so.
    QTest::addColumn<QStringList>("logLines");

    const QStringList infoTags{QStringLiteral("id"), QStringLiteral("type"), QStringLiteral("source"),
                               QStringLiteral("contactId"), QStringLiteral("recycled")};
    const auto info = [](const QString& phoneId) {
        return QStringLiteral("<getLeadInfo><phoneId>%1</phoneId></getLeadInfo>").arg(phoneId);
    };
    const QByteArray noInfo = SoapReply::error(QStringLiteral("GetLeadInfo WARNING: No lead information for phoneid"));
    const auto noInfoLine = [](const QString& phoneId) {
        return QStringList{infoPath + " WARNING: No lead information for phoneid " + phoneId};
    };

    QTest::newRow("info: a phone with every link")
        << "/services/getLeadInfo" << info("30") << false
        << SoapReply::document({row("getLeadInfo", infoTags, {"10", "A", "web", "20", "true"})}) << QStringList();
    QTest::newRow("info: a campaign that does not recycle")
        << "/w3k/getLeadInfo" << info("35") << false
        << SoapReply::document({row("getLeadInfo", infoTags, {"11", "M", "shop", "23", "false"})}) << QStringList();
    QTest::newRow("info: a contact without a lead") << "/w3k/getLeadInfo" << info("31") << false << noInfo
                                                    << noInfoLine("31");
    QTest::newRow("info: a missing lead") << "/w3k/getLeadInfo" << info("32") << false << noInfo << noInfoLine("32");
    QTest::newRow("info: a missing contact") << "/w3k/getLeadInfo" << info("33") << false << noInfo
                                             << noInfoLine("33");
    QTest::newRow("info: a missing campaign") << "/w3k/getLeadInfo" << info("34") << false << noInfo
                                              << noInfoLine("34");
    QTest::newRow("info: an unknown phone") << "/w3k/getLeadInfo" << info("36") << false << noInfo
                                            << noInfoLine("36");
    QTest::newRow("info: phoneId absent")
        << "/w3k/getLeadInfo" << "<getLeadInfo><phoneid>30</phoneid></getLeadInfo>" << false << noInfo
        << noInfoLine(QString());
    QTest::newRow("info: phoneId empty") << "/w3k/getLeadInfo" << "<getLeadInfo><phoneId/></getLeadInfo>" << false
                                         << noInfo << noInfoLine(QString());
    QTest::newRow("info: phoneId not a number")
        << "/w3k/getLeadInfo" << info("12a") << false
        << SoapReply::error(QStringLiteral("GetLeadInfo ERROR: Error getting lead information"))
        << QStringList{infoPath + " ERROR: Error getting lead information with phoneid 12a: ERROR:  invalid input "
                                  "syntax for type integer*"};
    QTest::newRow("info: connection refused")
        << "/w3k/getLeadInfo" << info("30") << true << SoapReply::error(QStringLiteral("GetLeadInfo ERROR: Internal error"))
        << QStringList{infoPath + " ERROR: Error connecting database"};

    const QByteArray noHistory =
        SoapReply::error(QStringLiteral("GetLeadHistorical WARNING: No log registers could be retrieved"));
    QTest::newRow("history: rows in the database's order, a NULL category empty")
        << "/services/getLeadHistorical" << "<getLeadHistorical><leadid>10</leadid></getLeadHistorical>" << false
        << SoapReply::document(
               {logRow(QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC), "ana", "call", "Gold"),
                logRow(QDateTime(QDate(2026, 2, 1), QTime(9, 30, 15), Qt::UTC), "bob", "sale & more", "")})
        << QStringList();
    QTest::newRow("history: a lead without rows")
        << "/w3k/getLeadHistorical" << "<getLeadHistorical><leadid>12</leadid></getLeadHistorical>" << false
        << noHistory << QStringList{historyPath + ": No log registers could be retrieved for Lead 12."};
    QTest::newRow("history: leadId with a capital I is no argument")
        << "/w3k/getLeadHistorical" << "<getLeadHistorical><leadId>10</leadId></getLeadHistorical>" << false
        << noHistory << QStringList{historyPath + ": No log registers could be retrieved for Lead ."};
    QTest::newRow("history: a lead id that is no number")
        << "/w3k/getLeadHistorical" << "<getLeadHistorical><leadid>x</leadid></getLeadHistorical>" << false
        << SoapReply::error(QStringLiteral("GetLeadHistorical ERROR: Error getting log for a lead"))
        << QStringList{historyPath + " ERROR: Error getting log for Lead x: ERROR:  invalid input syntax for type "
                                     "integer*"};
    QTest::newRow("history: connection refused")
        << "/w3k/getLeadHistorical" << "<getLeadHistorical><leadid>10</leadid></getLeadHistorical>" << true
        << SoapReply::error(QStringLiteral("GetLeadHistorical ERROR: Internal error"))
        << QStringList{historyPath + " ERROR: Error connecting database"};
}

void TestLeadLookups::exchange()
{
    QFETCH(QString, path);
    QFETCH(QString, operation);
    QFETCH(bool, refuseConnections);
    QFETCH(QStringList, logLines);
    LoggedExchange exchange;
    QString error;
    QVERIFY2(LoggedExchange::postAround(m_fixture, path, operation, QString(), QString(), refuseConnections, &exchange,
                                        &error),
             qPrintable(error));
    QCOMPARE(exchange.reply.status, 200);
    QTEST(exchange.reply.body, "reply");
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines), qPrintable(exchange.logLines.join('\n')));
}

} // namespace tst_leadlookups

KESTROVANE_TEST_GUILESS_MAIN(tst_leadlookups::TestLeadLookups)
#include "tst_leadlookups.moc"
