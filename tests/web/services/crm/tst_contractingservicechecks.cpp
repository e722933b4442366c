#include "web/basewebservice.h"
#include "web/servicelist.h"
#include "web/soapelement.h"
#include "web/webserviceregistry.h"

#include "support/web/loggedexchange.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QCoreApplication>
#include <QTest>
#include <QTranslator>

namespace tst_contractingservicechecks {

// What the two contracting services answer around their database work:
// their registration, a wrong operation element (no session opened), a
// database that refuses connections, and the texts under the Spanish
// catalogue the daemon embeds. The test functions run in order on one
// server: those that refuse connections come before any request opens a
// session (a worker keeps the session it opened).
class TestContractingServiceChecks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void registeredInBothDirectories_data();
    void registeredInBothDirectories();
    void wrongOperationOpensNoSession_data();
    void wrongOperationOpensNoSession();
    void refusedConnection_data();
    void refusedConnection();
    void spanish_data();
    void spanish();

private:
    WebServiceFixture m_fixture;
    QTranslator m_spanish;
    bool m_spanishInstalled = false;
};

namespace {

const QString getUrl = QStringLiteral("/w3k/getContractingClientData");
const QString setUrl = QStringLiteral("/services/setContractingClientData");
const QString getPath = QStringLiteral("/w3K/getContractingClientData");
const QString setPath = QStringLiteral("/w3K/setContractingClientData");

} // namespace

void TestContractingServiceChecks::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_spanish.load(QStringLiteral(":/translations/kestrovane_es")));
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
    QVERIFY(m_fixture.database().exec(QStringLiteral("TRUNCATE mv_contacts, mv_contacts_contracting RESTART IDENTITY")));
}

void TestContractingServiceChecks::cleanup()
{
    if (m_spanishInstalled)
        QCoreApplication::removeTranslator(&m_spanish);
    m_spanishInstalled = false;
    QVERIFY(m_fixture.database().setConnectionsAllowed(true));
}

void TestContractingServiceChecks::cleanupTestCase()
{
    m_fixture.database().setConnectionsAllowed(true);
}

void TestContractingServiceChecks::registeredInBothDirectories_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("className");
    QTest::addColumn<bool>("locked");
    // The reader serves in parallel; the writer one request at a time.
    QTest::newRow("get") << "getContractingClientData" << "GetContractingClientData" << false;
    QTest::newRow("set") << "setContractingClientData" << "SetContractingClientData" << true;
}

void TestContractingServiceChecks::registeredInBothDirectories()
{
    QFETCH(QString, key);
    QObject owner;
    ServiceList* root = WebServiceRegistry::build(&owner);
    BaseWebService* service = root->resolve(QStringLiteral("/services/") + key);
    QVERIFY(service);
    QTEST(QString::fromLatin1(service->metaObject()->className()), "className");
    QCOMPARE(root->resolve(QStringLiteral("/w3k/") + key), service);
    QCOMPARE(service->path(), QStringLiteral("/w3K/") + key);
    QFETCH(bool, locked);
    QCOMPARE(service->lockPolicy(), locked ? BaseWebService::LockPolicy::WholeRequest : BaseWebService::LockPolicy::None);
}

void TestContractingServiceChecks::wrongOperationOpensNoSession_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("get") << getUrl << "<setContractingClientData><contactid>1</contactid></setContractingClientData>"
                         << getPath + ": Wrong Service";
    QTest::newRow("set") << setUrl << "<SetContractingClientData><contactid>1</contactid></SetContractingClientData>"
                         << setPath + ": Wrong Service";
}

void TestContractingServiceChecks::wrongOperationOpensNoSession()
{
    QFETCH(QString, url);
    QFETCH(QString, request);
    QFETCH(QString, logLine);
    const QSet<int> before = m_fixture.webSessionPids();
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, url, request);
    QCOMPARE(exchange.reply.body, SoapReply::error(QStringLiteral("Wrong Service")));
    QCOMPARE(exchange.logLines, QStringList{logLine});
    // A session that only ends meanwhile (a reading of the test) goes.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.newWebSessions(before), 0, 10000);
}

void TestContractingServiceChecks::refusedConnection_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("replyText");
    QTest::addColumn<QString>("logLine");
    // The read service answers with its path, the write service with its
    // class name.
    QTest::newRow("get") << getUrl << "<getContractingClientData><contactid>1</contactid></getContractingClientData>"
                         << getPath + " ERROR: Internal error" << getPath + " ERROR: Error connecting database";
    QTest::newRow("set") << setUrl << "<setContractingClientData><contactid>1</contactid></setContractingClientData>"
                         << "SetContractingClientData ERROR: Internal error"
                         << setPath + " ERROR: Error connecting database";
}

void TestContractingServiceChecks::refusedConnection()
{
    QFETCH(QString, url);
    QFETCH(QString, request);
    QFETCH(QString, replyText);
    QFETCH(QString, logLine);
    QVERIFY(m_fixture.database().setConnectionsAllowed(false));
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, url, request);
    QVERIFY(m_fixture.database().setConnectionsAllowed(true));
    QCOMPARE(exchange.reply.body, SoapReply::error(replyText));
    QCOMPARE(exchange.logLines, QStringList{logLine});
}

void TestContractingServiceChecks::spanish_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("refuseConnections");
    QTest::addColumn<QString>("replyText");
    QTest::addColumn<QString>("logLine");
    // First: a worker that has opened a session keeps it, and no request
    // before this one has opened any.
    QTest::newRow("read: connection refused")
        << getUrl << "<getContractingClientData><contactid>1</contactid></getContractingClientData>" << true
        << getPath + " ERROR interno" << getPath + " ERROR conectando a la base de datos";
    QTest::newRow("read: wrong operation")
        << getUrl << "<getcontractingclientdata/>" << false << "Servicio incorrecto"
        << getPath + ": Servicio incorrecto";
    // The write service translates the log line only.
    QTest::newRow("write: wrong operation")
        << setUrl << "<getContractingClientData/>" << false << "Wrong Service" << setPath + ": Servicio incorrecto";
    // The Spanish warning follows the class name without a blank.
    QTest::newRow("read: nothing found")
        << getUrl << "<getContractingClientData><contactid>70</contactid></getContractingClientData>" << false
        << "GetContractingClientDataWARNING: No se han podido obtener los datos del cliente"
        << getPath + " : No se han podido obtener los datos del cliente para ";
    QTest::newRow("read: statement failed")
        << getUrl << "<getContractingClientData><contractingid>x</contractingid></getContractingClientData>" << false
        << "GetContractingClientData ERROR: Error obteniendo datos cliente"
        << getPath + " ERROR: Error obteniendo datos del cliente x: *";
    QTest::newRow("write: texts of its own stay untranslated")
        << setUrl << "<setContractingClientData><contractingid>x</contractingid></setContractingClientData>" << false
        << "SetContractingClientData ERROR: Error setting client contracting Data"
        << setPath + " ERROR: Error setting client contracting Data: *";
}

void TestContractingServiceChecks::spanish()
{
    QFETCH(QString, url);
    QFETCH(QString, request);
    QFETCH(bool, refuseConnections);
    QFETCH(QString, replyText);
    QFETCH(QString, logLine);
    m_spanishInstalled = QCoreApplication::installTranslator(&m_spanish);
    QVERIFY(m_spanishInstalled);
    QVERIFY(m_fixture.database().setConnectionsAllowed(!refuseConnections));
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, url, request);
    QCOMPARE(exchange.reply.body, SoapReply::error(replyText));
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, {logLine}), qPrintable(exchange.logLines.join(QLatin1Char('\n'))));
}

} // namespace tst_contractingservicechecks

KESTROVANE_TEST_GUILESS_MAIN(tst_contractingservicechecks::TestContractingServiceChecks)
#include "tst_contractingservicechecks.moc"
