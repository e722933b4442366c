#include "web/basewebservice.h"
#include "web/soapelement.h"

#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/web/replyelements.h"
#include "support/web/soapclient.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_daemonlivereports {

// The predictive dialer status, missed calls and working time services in
// the built daemon: the phone buffer its own campaign list loads and
// refills, the missed calls of its database's last two hours and the
// session rows of the users available now.
using E2e::startTimeout;
using E2e::stepTimeout;

class TestDaemonLiveReports : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void listsTheBufferTheCampaignListFilled();
    void listsTheMissedCalls();
    void listsTheAvailableUsersSessions();

private:
    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
};

void TestDaemonLiveReports::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    // Campaign 5 is predictive and calls around the clock with two phones
    // to buffer; campaign 8 is automatic.
    QVERIFY2(m_db.exec(QStringLiteral(
                 "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, enabled) "
                 "VALUES (5, 1, 'Ventas', 'predictive', true), (8, 1, 'Aviso', 'auto', true);\n"
                 "INSERT INTO merovantis_predictivedialer_timetables_slots (campaignid, day, slot, fromtime, totime) "
                 "SELECT c, d, 1, '00:00:00', '23:59:59.999' FROM (VALUES (5), (8)) v(c), generate_series(0, 6) d;\n"
                 "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, contactid) "
                 "VALUES (5, 1, '101', 11), (5, 2, '102', 12);\n"
                 "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, "
                 "firstincontact) VALUES (5, 1, 1, 'unassigned', 1), (5, 2, 1, 'unassigned', 1);\n"
                 "INSERT INTO merovantis_lead_rel_campaign (campaignid, type, source) VALUES (5, 'web', 'WebX');\n"
                 "INSERT INTO mv_calls (callid, type, campaignid, jointime, ringtime, sourcecallerid, sourceuniqueid) "
                 "VALUES (7, 'Missed', 5, now() - interval '30 minutes', now() - interval '30 minutes', "
                 "'600123123-1', 'u7'), (8, 'Missed', 5, now() - interval '7300 seconds', "
                 "now() - interval '7300 seconds', '600123124', 'u8');\n"
                 "INSERT INTO mv_user_status (username, userstatus, loginstatus) VALUES "
                 "('ana', 'available', 'login'), ('bob', 'break', 'break');\n"
                 "INSERT INTO merovantis_sessions (username, date, action, length) VALUES "
                 "('ana', '2013-04-05 09:00:00', 'login', 0), ('bob', '2013-04-05 09:10:00', 'login', 0)")),
             qPrintable(m_db.lastError()));
    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->start(QString(), DaemonRun::WithWebService));
    QVERIFY(m_run->daemon().waitForBothConnections({}));
    QVERIFY(m_run->waitForWebService());
}

void TestDaemonLiveReports::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonLiveReports::listsTheBufferTheCampaignListFilled()
{
    const QString path = QStringLiteral("/services/predictiveDialerStatus");
    const auto phones = [&] {
        return ReplyElements::read(
            m_run->post(path, QStringLiteral("<getCampaignPhoneQueue><campaignId>5</campaignId>"
                                             "</getCampaignPhoneQueue>"))
                .body,
            QStringLiteral("predictiveDialerStatus"));
    };
    // The campaign list loads the campaign, then its refill fills the buffer.
    QTRY_COMPARE_WITH_TIMEOUT(phones(), QStringList{"phones=101, 102"}, startTimeout);
    QCOMPARE(m_run->post(path, QStringLiteral("<getCampaignPhoneQueue><campaignId>8</campaignId>"
                                              "</getCampaignPhoneQueue>"))
                 .body,
             BaseWebService::errorResponse(QStringLiteral("Error: the campaign 8 is not a predictive dialer campaign.")));
    QCOMPARE(m_run->post(QStringLiteral("/w3k/predictiveDialerStatus"),
                         QStringLiteral("<getCampaignPhoneQueue><campaignId>5</campaignId></getCampaignPhoneQueue>"))
                 .body,
             BaseWebService::errorResponse(QStringLiteral("service not found")));
}

void TestDaemonLiveReports::listsTheMissedCalls()
{
    QCOMPARE(ReplyElements::read(
                 m_run->post(QStringLiteral("/w3k/getMissedCalls"), QStringLiteral("<getMissedCalls/>")).body,
                 QStringLiteral("getMissedCalls")),
             QStringList{"callId=7|sourceCallerId=600123123|sourceDDI=WebX"});
}

void TestDaemonLiveReports::listsTheAvailableUsersSessions()
{
    QCOMPARE(ReplyElements::read(m_run->post(QStringLiteral("/services/getTimeWorking"),
                                             QStringLiteral("<getTimeWorking><startDate>2013-04-05 00:00:00</startDate>"
                                                            "<endDate>2013-04-06 00:00:00</endDate></getTimeWorking>"))
                                     .body,
                                 QStringLiteral("getTimeWorking")),
             QStringList{"username=ana|action=login|date=2013-04-05T09:00:00|length=0"});
}

} // namespace tst_daemonlivereports

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonlivereports::TestDaemonLiveReports)
#include "tst_daemonlivereports.moc"
