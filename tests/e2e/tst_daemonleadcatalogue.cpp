#include "web/soapelement.h"

#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testmain.h"

#include <QTest>

#include <csignal>

namespace tst_daemonleadcatalogue {

// The lead catalogue in the built daemon: a source added through
// actionSource is listed, a product added to it is listed by
// configureProducts, the lead types come back through the w3k directory and
// a wrong operation element is answered and logged under the owner's path.
// The test functions are one story and run in order.
using E2e::startTimeout;
using E2e::stepTimeout;

class TestDaemonLeadCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void addsAndListsASourceWithAProduct();
    void listsTheLeadTypes();
    void refusesAWrongOperation();
    void terminateEndsCleanly();

private:
    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
};

void TestDaemonLeadCatalogue::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->start(QString(), DaemonRun::WithWebService));
    QVERIFY(m_run->daemon().waitForBothConnections({}));
    QVERIFY(m_run->waitForWebService());
    QVERIFY(m_db.exec(QStringLiteral("INSERT INTO merovantis_lead_type (type) VALUES ('M')")));
}

void TestDaemonLeadCatalogue::addsAndListsASourceWithAProduct()
{
    const QByteArray success = SoapReply::simple(QStringLiteral("Response"), QStringLiteral("Success"));
    QCOMPARE(m_run->post(QStringLiteral("/w3k/actionSource"),
                         QStringLiteral("<actionSource><action>insert</action><source>web</source></actionSource>"))
                 .body,
             success);
    SoapElement source(QStringLiteral("actionSource"));
    source.appendChild(QStringLiteral("source"), QStringLiteral("web"));
    QCOMPARE(m_run->post(QStringLiteral("/services/actionSource"),
                         QStringLiteral("<actionSource><action>select</action></actionSource>"))
                 .body,
             SoapReply::document({source}));

    QCOMPARE(m_run->post(QStringLiteral("/services/configureProducts"),
                         QStringLiteral("<configureProducts><act>2</act><source>web</source>"
                                        "<description>Fibre</description></configureProducts>"))
                 .body,
             success);
    SoapElement product(QStringLiteral("configureProducts"));
    product.appendChild(QStringLiteral("id"), QStringLiteral("1"));
    product.appendChild(QStringLiteral("source"), QStringLiteral("web"));
    product.appendChild(QStringLiteral("description"), QStringLiteral("Fibre"));
    QCOMPARE(m_run->post(QStringLiteral("/w3k/configureProducts"),
                         QStringLiteral("<configureProducts><act>1</act><source>web</source></configureProducts>"))
                 .body,
             SoapReply::document({product}));
    QTRY_VERIFY_WITH_TIMEOUT(
        m_run->webLog().contains(QStringLiteral("/w3K/configureProducts: Insert product -web-Fibre into merovantis_lead_products.")),
        stepTimeout);
}

void TestDaemonLeadCatalogue::listsTheLeadTypes()
{
    SoapElement type(QStringLiteral("getTypes"));
    type.appendChild(QStringLiteral("type"), QStringLiteral("M"));
    QCOMPARE(m_run->post(QStringLiteral("/w3k/getTypes"), QStringLiteral("<getTypes/>")).body, SoapReply::document({type}));
}

void TestDaemonLeadCatalogue::refusesAWrongOperation()
{
    QCOMPARE(m_run->post(QStringLiteral("/services/cancellationReasons"), QStringLiteral("<getTypes/>")).body,
             SoapReply::error(QStringLiteral("Wrong Service")));
    QTRY_VERIFY_WITH_TIMEOUT(m_run->webLog().contains(QStringLiteral("/w3K/cancellationReasons: Wrong Service")), stepTimeout);
}

void TestDaemonLeadCatalogue::terminateEndsCleanly()
{
    m_run->daemon().signal(SIGTERM);
    QVERIFY(m_run->daemon().process().waitForFinished(startTimeout));
    QCOMPARE(m_run->daemon().process().exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(E2e::databaseSessions(m_db), 0, stepTimeout);
}

} // namespace tst_daemonleadcatalogue

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonleadcatalogue::TestDaemonLeadCatalogue)
#include "tst_daemonleadcatalogue.moc"
