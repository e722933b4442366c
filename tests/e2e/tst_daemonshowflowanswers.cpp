#include "web/soapelement.h"

#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/web/soapclient.h"
#include "support/testmain.h"

#include <QSqlQuery>
#include <QTest>

#include <csignal>

namespace tst_daemonshowflowanswers {

// The contact search and the show-flow answer services in the built daemon:
// a pending call-back is found with its lead's mobile and contracting
// record, an answer gets its gross-sale mark once, and its data and
// call-back phones are read back. The test functions are one story and run
// in order.
using E2e::startTimeout;
using E2e::stepTimeout;

class TestDaemonShowFlowAnswers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void findsAPendingCallBack();
    void marksAGrossSaleOnce();
    void readsAnswerAndCallBackData();
    void terminateEndsCleanly();

private:
    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
};

void TestDaemonShowFlowAnswers::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QVERIFY2(m_db.exec(QStringLiteral(
                 "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, enabled, "
                 "recycled, leadtype) VALUES (5, 1, 'Sales', 'predictive', true, false, 'A');\n"
                 "INSERT INTO merovantis_lead_rel_campaign (campaignid, type, source) VALUES (5, 'A', 'web');\n"
                 "INSERT INTO mv_contacts (id, campaignid, leadid, name, aux1, aux11) VALUES "
                 "(11, 5, 100, 'Ana', 'Garcia', 'D1');\n"
                 "INSERT INTO merovantis_lead_phones (leadid, phone, mobile) VALUES (100, '600100', true);\n"
                 "INSERT INTO mv_contacts_contracting (id, contactid) VALUES (21, 11);\n"
                 "INSERT INTO merovantis_predictivedialer_phonenumbers (phoneid, campaignid, contactid, phonenumber) "
                 "VALUES (41, 5, 11, '911000041');\n"
                 "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, "
                 "assignedto, callbackdate) VALUES (5, 41, 1, 'assigned', 'agent1', '2030-05-06 10:30:00');\n"
                 "INSERT INTO merovantis_calls (callid, sourcecallerid) VALUES (1, '911000041');\n"
                 "INSERT INTO merovantis_flow_answers (answerid, workflow, username, phone, phoneid, callid, "
                 "contractingid, status, grosssale) VALUES (31, 7, 'agent1', '', 0, 1, 21, 'OPEN', false)")),
             qPrintable(m_db.lastError()));
    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->start(QString(), DaemonRun::WithWebService));
    QVERIFY(m_run->daemon().waitForBothConnections({}));
    QVERIFY(m_run->waitForWebService());
}

void TestDaemonShowFlowAnswers::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonShowFlowAnswers::findsAPendingCallBack()
{
    SoapElement hit(QStringLiteral("searchContacts"));
    hit.appendChild(QStringLiteral("contactId"), QStringLiteral("11"));
    hit.appendChild(QStringLiteral("name"), QStringLiteral("Ana"));
    hit.appendChild(QStringLiteral("surname"), QStringLiteral("Garcia"));
    hit.appendChild(QStringLiteral("document"), QStringLiteral("D1"));
    hit.appendChild(QStringLiteral("leadId"), QStringLiteral("100"));
    hit.appendChild(QStringLiteral("phone"), QStringLiteral("911000041"));
    hit.appendChild(QStringLiteral("campaignName"), QStringLiteral("Sales"));
    hit.appendChild(QStringLiteral("callbackdate"), QStringLiteral("06/05/2030 10:30:00"));
    hit.appendChild(QStringLiteral("mobile"), QStringLiteral("600100"));
    hit.appendChild(QStringLiteral("contractingId"), QStringLiteral("21"));
    QCOMPARE(m_run->post(QStringLiteral("/w3k/searchContacts"),
                         QStringLiteral("<searchContacts><surname>arc</surname></searchContacts>"))
                 .body,
             SoapReply::document({hit}));
    QCOMPARE(m_run->post(QStringLiteral("/services/searchContacts"),
                         QStringLiteral("<searchContacts><surname>ARC</surname></searchContacts>"))
                 .body,
             SoapReply::simple(QStringLiteral("searchContacts"),
                               QStringLiteral("SearchContacts: WARNING: No contacts could be retrieved")));
}

void TestDaemonShowFlowAnswers::marksAGrossSaleOnce()
{
    const QString request = QStringLiteral("<answerStatus><answerid>31</answerid><status>SOLD</status>"
                                           "<action>grossSale</action></answerStatus>");
    const QByteArray success = SoapReply::simple(QStringLiteral("Response"), QStringLiteral("Success"));
    QCOMPARE(m_run->post(QStringLiteral("/services/answerStatus"), request).body, success);
    QSqlDatabase db = m_db.open(QStringLiteral("answer-check"));
    QString stamped;
    {
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT status, grosssale, grosssaledate::text FROM merovantis_flow_answers"))
                && query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("SOLD"));
        QCOMPARE(query.value(1).toBool(), true);
        stamped = query.value(2).toString();
        QVERIFY(!stamped.isEmpty());
    }
    QCOMPARE(m_run->post(QStringLiteral("/w3k/answerStatus"), request).body, success);
    {
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT grosssaledate::text FROM merovantis_flow_answers")) && query.next());
        QCOMPARE(query.value(0).toString(), stamped);
    }
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("answer-check"));
}

void TestDaemonShowFlowAnswers::readsAnswerAndCallBackData()
{
    SoapElement answer(QStringLiteral("showFlowAnswerData"));
    answer.appendChild(QStringLiteral("workflow"), QStringLiteral("7"));
    answer.appendChild(QStringLiteral("phoneid"), QStringLiteral("0"));
    answer.appendChild(QStringLiteral("contractingid"), QStringLiteral("21"));
    answer.appendChild(QStringLiteral("leadid"), QStringLiteral("100"));
    answer.appendChild(QStringLiteral("recycled"), QStringLiteral("false"));
    answer.appendChild(QStringLiteral("leadtype"), QStringLiteral("A"));
    answer.appendChild(QStringLiteral("leadsource"), QStringLiteral("web"));
    answer.appendChild(QStringLiteral("netsaledate"), QString());
    QCOMPARE(m_run->post(QStringLiteral("/services/showFlowAnswerData"),
                         QStringLiteral("<showFlowAnswerData><answerid>31</answerid><action>get</action>"
                                        "</showFlowAnswerData>"))
                 .body,
             SoapReply::document({answer}));

    SoapElement phone(QStringLiteral("getCallBackData"));
    phone.appendChild(QStringLiteral("username"), QStringLiteral("agent1"));
    phone.appendChild(QStringLiteral("phone"), QStringLiteral("911000041"));
    phone.appendChild(QStringLiteral("phoneid"), QStringLiteral("41"));
    QCOMPARE(m_run->post(QStringLiteral("/w3k/getCallBackData"),
                         QStringLiteral("<getCallBackData><answerid>31</answerid></getCallBackData>"))
                 .body,
             SoapReply::document({phone}));
    QCOMPARE(m_run->post(QStringLiteral("/w3k/getCallBackData"),
                         QStringLiteral("<getCallBackData><answerid>32</answerid></getCallBackData>"))
                 .body,
             SoapReply::error(QStringLiteral("GetCallBackData WARNING: No Answer Data could be retrieved")));
    QTRY_VERIFY_WITH_TIMEOUT(
        !m_run->webLog()
             .filter(QStringLiteral("/w3K/getCallBackData WARNING: No Answer Data could be retrieved from answerid 32"))
             .isEmpty(),
        stepTimeout);
}

void TestDaemonShowFlowAnswers::terminateEndsCleanly()
{
    m_run->daemon().signal(SIGTERM);
    QVERIFY(m_run->daemon().process().waitForFinished(startTimeout));
    QCOMPARE(m_run->daemon().process().exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(E2e::databaseSessions(m_db), 0, stepTimeout);
}

} // namespace tst_daemonshowflowanswers

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonshowflowanswers::TestDaemonShowFlowAnswers)
#include "tst_daemonshowflowanswers.moc"
