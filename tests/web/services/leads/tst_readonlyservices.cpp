#include "web/basewebservice.h"

#include "support/db/tablelock.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_readonlyservices {

// The listings and reports only read: two requests of one of them run side
// by side, through real HTTP against the test database. A table the
// service reads is locked; both requests must be seen waiting on it at
// once, which a service lock held around the request (or around its
// statements) would never allow. Once the table is free, both answer.
class TestReadOnlyServices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void twoRequestsRunSideBySide_data();
    void twoRequestsRunSideBySide();

private:
    WebServiceFixture m_fixture;
};

void TestReadOnlyServices::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
}

void TestReadOnlyServices::twoRequestsRunSideBySide_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("table");
    const QString day = QStringLiteral("<startDate>2024-01-10</startDate><endDate>2024-01-11</endDate>");
    const QString productivity = QStringLiteral("<username>ana</username><date_ini>2024-01-10 00:00:00</date_ini>"
                                                "<date_end>2024-01-10 23:59:59</date_end>");
    QTest::newRow("getDistributionRules") << "/w3k/getDistributionRules" << "<getDistributionRules/>"
                                          << "merovantis_lead_distribution_rules";
    QTest::newRow("getDistributionGoals") << "/w3k/getDistributionGoals" << "<getDistributionGoals/>"
                                          << "merovantis_lead_distribution_goals";
    QTest::newRow("getPendingLeads") << "/w3k/getPendingLeads" << "<getPendingLeads/>" << "merovantis_lead_data";
    QTest::newRow("getContractingClientData")
        << "/w3k/getContractingClientData"
        << "<getContractingClientData><contactid>1</contactid></getContractingClientData>" << "mv_contacts";
    QTest::newRow("getDealerShowFlows") << "/w3k/getDealerShowFlows" << "<getDealerShowFlows/>"
                                        << "merovantis_flow_answers";
    QTest::newRow("searchContacts") << "/services/searchContacts" << "<searchContacts/>" << "mv_contacts";
    QTest::newRow("showFlowAnswerData")
        << "/services/showFlowAnswerData"
        << "<showFlowAnswerData><answerid>1</answerid><action>get</action></showFlowAnswerData>"
        << "merovantis_flow_answers";
    QTest::newRow("getCallBackData") << "/services/getCallBackData"
                                     << "<getCallBackData><answerid>1</answerid></getCallBackData>"
                                     << "merovantis_flow_answers";
    QTest::newRow("getProductivityDay") << "/w3k/getProductivityDay"
                                        << "<getProductivityDay>" + productivity + "</getProductivityDay>"
                                        << "merovantis_predictivedialer_phonestatus";
    QTest::newRow("getProductivityMonth") << "/w3k/getProductivityMonth"
                                          << "<getProductivityMonth>" + productivity + "</getProductivityMonth>"
                                          << "merovantis_predictivedialer_phonestatus";
    QTest::newRow("agentSalesReport") << "/w3k/agentSalesReport" << "<agentSalesReport>" + day + "</agentSalesReport>"
                                      << "merovantis_lead_source";
    QTest::newRow("typologyReport") << "/w3k/typologyReport" << "<typologyReport/>"
                                    << "merovantis_predictivedialer_decisiontipology";
    QTest::newRow("getSpreadLeads") << "/w3k/getSpreadLeads"
                                    << "<getSpreadLeads><fecha_st>2024-01-10</fecha_st><fecha_ed>2024-01-10</fecha_ed>"
                                       "</getSpreadLeads>"
                                    << "merovantis_lead_data";
    QTest::newRow("getGeneratedCalls") << "/w3k/getGeneratedCalls" << "<getGeneratedCalls/>" << "merovantis_lead_data";
    QTest::newRow("getMissedCalls") << "/w3k/getMissedCalls" << "<getMissedCalls/>" << "mv_calls";
    QTest::newRow("getTimeWorking") << "/services/getTimeWorking"
                                    << "<getTimeWorking><startDate>2024-01-10 00:00:00</startDate>"
                                       "<endDate>2024-01-10 23:59:59</endDate></getTimeWorking>"
                                    << "merovantis_sessions";
}

void TestReadOnlyServices::twoRequestsRunSideBySide()
{
    QFETCH(QString, url);
    QFETCH(QString, operation);
    QFETCH(QString, table);
    const QByteArray request = SoapClient::postRequest(url, SoapClient::envelope(operation));
    // The answer of a request alone, with nothing in its way.
    SoapClient alone(m_fixture.port());
    const HttpReply expected = alone.exchange(request);
    QCOMPARE(expected.status, 200);

    TableLock lock(m_fixture.database(), table);
    QVERIFY(lock.lock());
    SoapClient first(m_fixture.port());
    SoapClient second(m_fixture.port());
    QVERIFY(first.connectToServer());
    QVERIFY(second.connectToServer());
    QVERIFY(first.send(request));
    QVERIFY(second.send(request));
    QVERIFY2(QTest::qWaitFor([&] { return lock.waiters() == 2; }, 60000),
             qPrintable(QStringLiteral("waiting on %1: %2").arg(table).arg(lock.waiters())));
    QVERIFY(lock.release());
    QCOMPARE(first.readReply().body, expected.body);
    QCOMPARE(second.readReply().body, expected.body);
}

} // namespace tst_readonlyservices

KESTROVANE_TEST_GUILESS_MAIN(tst_readonlyservices::TestReadOnlyServices)
#include "tst_readonlyservices.moc"
