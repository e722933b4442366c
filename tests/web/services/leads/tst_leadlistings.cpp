#include "web/basewebservice.h"
#include "web/servicelist.h"
#include "web/soapelement.h"
#include "web/webserviceregistry.h"

#include "support/db/tablelock.h"
#include "support/web/loggedexchange.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_leadlistings {

// getTypes and cancellationReasons over real HTTP against the test
// database: their registration, the exact reply, every failure path with
// its log line, and the lock policy of a read-only service.
class TestLeadListings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void registered_data();
    void registered();
    void typesReplyBytes();
    void exchange_data();
    void exchange();
    void wrongOperationOpensNoConnection_data();
    void wrongOperationOpensNoConnection();
    void bothUrlsServedAtOnce();

private:
    WebServiceFixture m_fixture;
};

namespace {

const QString typesPath = QStringLiteral("/w3K/getTypes");
const QString reasonsPath = QStringLiteral("/w3K/cancellationReasons");

SoapElement reason(const QString& id, const QString& text)
{
    SoapElement element(QStringLiteral("cancellationReasons"));
    element.appendChild(QStringLiteral("reasonId"), id);
    element.appendChild(QStringLiteral("reason"), text);
    return element;
}

} // namespace

void TestLeadListings::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
}

void TestLeadListings::cleanupTestCase()
{
    m_fixture.database().setConnectionsAllowed(true);
}

void TestLeadListings::init()
{
    QVERIFY(m_fixture.database().exec(
        QStringLiteral("TRUNCATE merovantis_lead_type, merovantis_lead_cancellation_reason")));
}

void TestLeadListings::registered_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("className");
    QTest::newRow("getTypes") << "getTypes" << "GetTypes";
    QTest::newRow("cancellationReasons") << "cancellationReasons" << "CancellationReasons";
    QTest::newRow("configureProducts") << "configureProducts" << "ConfigureProducts";
    QTest::newRow("actionCategories") << "actionCategories" << "ActionCategories";
    QTest::newRow("actionSource") << "actionSource" << "ActionSource";
}

void TestLeadListings::registered()
{
    QFETCH(QString, key);
    QObject owner;
    ServiceList* root = WebServiceRegistry::build(&owner);
    BaseWebService* service = root->resolve(QStringLiteral("/services/") + key);
    QVERIFY(service);
    // One object in both directories, owned by w3k.
    QCOMPARE(root->resolve(QStringLiteral("/w3k/") + key), service);
    QTEST(QString::fromLatin1(service->metaObject()->className()), "className");
    QCOMPARE(service->path(), QStringLiteral("/w3K/") + key);
    QCOMPARE(service->lockPolicy(), BaseWebService::LockPolicy::None);
    // Keys match case included.
    QVERIFY(!root->resolve(QStringLiteral("/services/") + key.toLower()));
}

void TestLeadListings::typesReplyBytes()
{
    QVERIFY(m_fixture.database().exec(QStringLiteral("INSERT INTO merovantis_lead_type (type) VALUES ('A'), ('B')")));
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, QStringLiteral("/services/getTypes"),
                                                         QStringLiteral("<getTypes><extra>1</extra></getTypes>"));
    QCOMPARE(exchange.reply.status, 200);
    QCOMPARE(exchange.reply.header("Content-Type"), QByteArrayLiteral("application/soap+xml"));
    QCOMPARE(exchange.reply.body,
             QByteArrayLiteral("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                               "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                               "xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\">\n"
                               "  <SOAP-ENV:Body xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
                               "    <getTypes>\n"
                               "      <type>A</type>\n"
                               "    </getTypes>\n"
                               "    <getTypes>\n"
                               "      <type>B</type>\n"
                               "    </getTypes>\n"
                               "  </SOAP-ENV:Body>\n"
                               "</SOAP-ENV:Envelope>\n"));
    QCOMPARE(exchange.logLines, QStringList());
}

void TestLeadListings::exchange_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("request");
    // Run before the request and after it (to undo a rename).
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("refuseConnections");
    QTest::addColumn<QByteArray>("reply");
    // A line ending in "*" stands for every line that begins so.
    QTest::addColumn<QStringList>("logLines");

    const QString renameTypes = QStringLiteral("ALTER TABLE merovantis_lead_type RENAME TO lead_type_away");
    const QString restoreTypes = QStringLiteral("ALTER TABLE lead_type_away RENAME TO merovantis_lead_type");
    const QString renameReasons =
        QStringLiteral("ALTER TABLE merovantis_lead_cancellation_reason RENAME TO lead_reason_away");
    const QString restoreReasons =
        QStringLiteral("ALTER TABLE lead_reason_away RENAME TO merovantis_lead_cancellation_reason");

    QTest::newRow("reasons: NULL text, further columns ignored")
        << "/w3k/cancellationReasons" << "<cancellationReasons><reasonId>9</reasonId></cancellationReasons>"
        << "ALTER TABLE merovantis_lead_cancellation_reason ADD COLUMN note text;\n"
           "INSERT INTO merovantis_lead_cancellation_reason VALUES (3, 'Too expensive', 'n'), (7, NULL, 'm')"
        << "ALTER TABLE merovantis_lead_cancellation_reason DROP COLUMN note" << false
        << SoapReply::document({reason("3", "Too expensive"), reason("7", "")}) << QStringList();
    QTest::newRow("types: no rows")
        << "/w3k/getTypes" << "<getTypes/>" << QString() << QString() << false
        << SoapReply::error(QStringLiteral("GetTypes WARNING: No Types could be retrieved"))
        << QStringList{"GetTypes WARNING: No Types could be retrieved."};
    QTest::newRow("reasons: no rows")
        << "/services/cancellationReasons" << "<cancellationReasons/>" << QString() << QString() << false
        << SoapReply::error(QStringLiteral("CancellationReasons WARNING: No Cancellation Reasons could be retrieved"))
        << QStringList{reasonsPath + " WARNING: No Cancellation Reasons could be retrieved."};
    QTest::newRow("types: failing statement")
        << "/services/getTypes" << "<getTypes/>" << renameTypes << restoreTypes << false
        << SoapReply::error(QStringLiteral("GetTypes ERROR: Error getting Types"))
        << QStringList{"GetTypes ERROR: Error getting Types: ERROR:  relation \"merovantis_lead_type\" does not exist*"};
    QTest::newRow("reasons: failing statement")
        << "/w3k/cancellationReasons" << "<cancellationReasons/>" << renameReasons << restoreReasons << false
        << SoapReply::error(QStringLiteral("CancellationReasons ERROR: Error getting Cancellation Reasons"))
        << QStringList{reasonsPath + " ERROR: Error getting Cancellation Reasons: ERROR:  relation "
                                     "\"merovantis_lead_cancellation_reason\" does not exist*"};
    QTest::newRow("types: connection refused")
        << "/services/getTypes" << "<getTypes/>" << QString() << QString() << true
        << SoapReply::error(QStringLiteral("GetTypes ERROR: Internal error"))
        << QStringList{"GetTypes ERROR: Error connecting database"};
    QTest::newRow("reasons: connection refused")
        << "/w3k/cancellationReasons" << "<cancellationReasons/>" << QString() << QString() << true
        << SoapReply::error(QStringLiteral("CancellationReasons ERROR: Internal error"))
        << QStringList{reasonsPath + " ERROR: Error connecting database"};
}

void TestLeadListings::exchange()
{
    QFETCH(QString, path);
    QFETCH(QString, request);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(bool, refuseConnections);
    QFETCH(QStringList, logLines);
    TestDatabase& db = m_fixture.database();
    if (!before.isEmpty())
        QVERIFY2(db.exec(before), qPrintable(db.lastError()));
    if (refuseConnections) {
        QVERIFY(m_fixture.restartServer());
        QVERIFY(db.setConnectionsAllowed(false));
    }
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, request);
    QVERIFY(db.setConnectionsAllowed(true));
    if (!after.isEmpty())
        QVERIFY2(db.exec(after), qPrintable(db.lastError()));
    QCOMPARE(exchange.reply.status, 200);
    QTEST(exchange.reply.body, "reply");
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines), qPrintable(exchange.logLines.join('\n')));
}

void TestLeadListings::wrongOperationOpensNoConnection_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("operation");
    QTest::newRow("capital G") << "/services/getTypes" << "<GetTypes/>";
    QTest::newRow("lower case") << "/w3k/getTypes" << "<gettypes/>";
    QTest::newRow("namespace prefix") << "/services/getTypes" << "<ns:getTypes xmlns:ns=\"urn:x\"/>";
    QTest::newRow("comment first") << "/w3k/getTypes" << "<!-- getTypes --><getTypes/>";
}

void TestLeadListings::wrongOperationOpensNoConnection()
{
    QFETCH(QString, path);
    QFETCH(QString, operation);
    // A fresh server: its workers hold no connection, and none can be opened.
    QVERIFY(m_fixture.restartServer());
    QVERIFY(m_fixture.database().setConnectionsAllowed(false));
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, operation);
    QVERIFY(m_fixture.database().setConnectionsAllowed(true));
    QCOMPARE(exchange.reply.body, SoapReply::error(QStringLiteral("Wrong Service")));
    QCOMPARE(exchange.logLines, QStringList{typesPath + QStringLiteral(": Wrong Service")});
}

void TestLeadListings::bothUrlsServedAtOnce()
{
    TestDatabase& db = m_fixture.database();
    QVERIFY(db.exec(QStringLiteral("INSERT INTO merovantis_lead_type (type) VALUES ('E')")));
    SoapElement row(QStringLiteral("getTypes"));
    row.appendChild(QStringLiteral("type"), QStringLiteral("E"));
    const QByteArray reply = SoapReply::document({row});

    TableLock lock(db, QStringLiteral("merovantis_lead_type"));
    QVERIFY(lock.lock());
    SoapClient byServices(m_fixture.port());
    SoapClient byW3k(m_fixture.port());
    QVERIFY(byServices.connectToServer());
    QVERIFY(byW3k.connectToServer());
    const QByteArray body = SoapClient::envelope(QStringLiteral("<getTypes/>"));
    QVERIFY(byServices.send(SoapClient::postRequest(QStringLiteral("/services/getTypes"), body)));
    QVERIFY(byW3k.send(SoapClient::postRequest(QStringLiteral("/w3k/getTypes"), body)));
    // Both statements wait on the table at the same time: neither request
    // waits for the other one's service lock.
    QVERIFY(QTest::qWaitFor([&] { return lock.waiters() == 2; }, 60000));
    QVERIFY(lock.release());
    QCOMPARE(byServices.readReply().body, reply);
    QCOMPARE(byW3k.readReply().body, reply);
}

} // namespace tst_leadlistings

KESTROVANE_TEST_GUILESS_MAIN(tst_leadlistings::TestLeadListings)
#include "tst_leadlistings.moc"
