#include "web/basewebservice.h"
#include "web/servicelist.h"
#include "web/soapelement.h"
#include "web/webserviceregistry.h"

#include "support/web/loggedexchange.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_crmservicechecks {

// What the contact and agenda services answer before any database work: a
// wrong operation element is refused without opening a database session,
// and a database that refuses connections gets each service's own texts.
// The test functions run in order on one server: the first sees workers
// that have never opened a session.
class TestCrmServiceChecks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void registeredUnderTheirKeys_data();
    void registeredUnderTheirKeys();
    void wrongOperationOpensNoSession_data();
    void wrongOperationOpensNoSession();
    void refusedConnection_data();
    void refusedConnection();

private:
    WebServiceFixture m_fixture;
};

void TestCrmServiceChecks::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
}

void TestCrmServiceChecks::cleanupTestCase()
{
    m_fixture.database().setConnectionsAllowed(true);
}

void TestCrmServiceChecks::registeredUnderTheirKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("className");
    QTest::addColumn<bool>("locked");
    QTest::newRow("getContacts") << "getContacts" << "GetContacts" << false;
    QTest::newRow("setContact") << "setContact" << "SetContact" << true;
    QTest::newRow("getAgenda") << "getAgenda" << "GetAgenda" << false;
    QTest::newRow("setAgenda") << "setAgenda" << "SetAgenda" << true;
    // Validates before it takes its lock.
    QTest::newRow("callBackContact") << "callBackContact" << "CallBackContact" << false;
}

void TestCrmServiceChecks::registeredUnderTheirKeys()
{
    QFETCH(QString, key);
    QFETCH(bool, locked);
    QObject owner;
    ServiceList* root = WebServiceRegistry::build(&owner);
    BaseWebService* service = root->resolve(QStringLiteral("/services/") + key);
    QVERIFY(service);
    QTEST(QString::fromLatin1(service->metaObject()->className()), "className");
    QCOMPARE(service->path(), QStringLiteral("/services/") + key);
    QCOMPARE(service->lockPolicy() == BaseWebService::LockPolicy::WholeRequest, locked);
    // Only in the directory "services".
    QVERIFY(!root->resolve(QStringLiteral("/w3k/") + key));
}

void TestCrmServiceChecks::wrongOperationOpensNoSession_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("request");
    QTest::newRow("getContacts") << "/services/getContacts" << "<setContact><id>1</id></setContact>";
    QTest::newRow("setContact") << "/services/setContact" << "<getContacts><id>1</id></getContacts>";
    QTest::newRow("getAgenda") << "/services/getAgenda" << "<getagenda/>";
    QTest::newRow("setAgenda") << "/services/setAgenda" << "<x:setAgenda xmlns:x=\"urn:x\"/>";
}

void TestCrmServiceChecks::wrongOperationOpensNoSession()
{
    QFETCH(QString, path);
    QFETCH(QString, request);
    // The fixture's own database thread holds a session of its own.
    const QSet<int> before = m_fixture.webSessionPids();
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, request);
    QCOMPARE(exchange.reply.body, SoapReply::error(QStringLiteral("Wrong Service")));
    QCOMPARE(exchange.logLines, QStringList{path + QStringLiteral(": Wrong Service")});
    // A session that only ends meanwhile (a reading of the test) goes.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.newWebSessions(before), 0, 10000);
}

void TestCrmServiceChecks::refusedConnection_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("error");
    QTest::newRow("getContacts") << "/services/getContacts" << "<getContacts/>" << "GetContactsERROR: Internal error";
    QTest::newRow("setContact") << "/services/setContact" << "<setContact><phone>600</phone></setContact>"
                                << "SetContactERROR: Internal error";
    QTest::newRow("getAgenda") << "/services/getAgenda" << "<getAgenda><id>1</id></getAgenda>"
                               << "GetAgendaERROR: Internal error";
    QTest::newRow("setAgenda") << "/services/setAgenda" << "<setAgenda><name>Eva</name></setAgenda>"
                               << "SetAgendaERROR: Internal error";
}

void TestCrmServiceChecks::refusedConnection()
{
    QFETCH(QString, path);
    QFETCH(QString, request);
    QFETCH(QString, error);
    QVERIFY(m_fixture.database().setConnectionsAllowed(false));
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, request);
    QVERIFY(m_fixture.database().setConnectionsAllowed(true));
    QCOMPARE(exchange.reply.body, SoapReply::error(error));
    QCOMPARE(exchange.logLines, QStringList{path + QStringLiteral(" ERROR: Error connecting database")});
}

} // namespace tst_crmservicechecks

KESTROVANE_TEST_GUILESS_MAIN(tst_crmservicechecks::TestCrmServiceChecks)
#include "tst_crmservicechecks.moc"
