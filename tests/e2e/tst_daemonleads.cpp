#include "web/basewebservice.h"

#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/web/soapclient.h"
#include "support/testmain.h"

#include <QTest>

#include <csignal>

namespace tst_daemonleads {

// The built daemon registers a call-me lead sent over HTTP: the lead and its
// rows are stored, and the customer's call reaches the simulated Asterisk as
// one Originate through the queue context, and a number that is no number
// never reaches the dialplan. The test functions are one story and run in
// order.
using E2e::startTimeout;
using E2e::stepTimeout;

class TestDaemonLeads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void callMeLeadIsStoredAndCalled();
    void callMeLeadWithoutADialableNumberIsNotCalled();
    void campaignPhoneIsStored();
    void campaignContactIsStoredAndRecycled();
    void terminateEndsCleanly();

private:
    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
};

void TestDaemonLeads::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->start(QString(), DaemonRun::WithWebService));
    QVERIFY(m_run->daemon().waitForBothConnections({}));
}

void TestDaemonLeads::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonLeads::callMeLeadIsStoredAndCalled()
{
    SoapClient client(m_run->webPort());
    // The web-service thread starts once both connections are up: retry the
    // connection until it listens.
    QTRY_VERIFY_WITH_TIMEOUT(client.connectToServer(1000), stepTimeout);
    const HttpReply reply = client.post(QStringLiteral("/w3k/leadRegisterCall"),
                                        QStringLiteral("<registerCall><type>M</type><source>web</source>"
                                                       "<name>Ana</name><phone>555123</phone></registerCall>"));
    QCOMPARE(reply.body, BaseWebService::simpleResponse(QStringLiteral("registerCall"),
                                                        QStringLiteral("RegisterCall: Lead insertion successfully.")));
    QCOMPARE(selectRows(m_db, QStringLiteral("SELECT d.type, d.processed, p.phone, p.mobile, l.action FROM "
                                             "merovantis_lead_data d JOIN merovantis_lead_phones p ON p.leadid = d.id "
                                             "JOIN merovantis_lead_log l ON l.leadid = d.id")),
             (QList<QVariantList>{{"M", true, "555123", false, "Lead inserted with phone 555123 and "}}));

    QStringList originates;
    QTRY_VERIFY_WITH_TIMEOUT(
        !(originates = m_run->asterisk().lines().filter(QStringLiteral(": raw \"Action: Originate\\r\\n"))).isEmpty(),
        stepTimeout);
    QCOMPARE(originates.size(), 1);
    const QString originate = originates.first();
    for (const QString& header : {QStringLiteral("\\r\\nChannel: Local/555123@from-internal/n\\r\\n"),
                                  QStringLiteral("\\r\\nContext: kestrovane-queues\\r\\n"),
                                  QStringLiteral("\\r\\nExten: 555123\\r\\n"),
                                  QStringLiteral("\\r\\nCallerID: 555123-c2c-web\\r\\n"),
                                  QStringLiteral("\\r\\nTimeout: 50000\\r\\n")})
        QVERIFY2(originate.contains(header), qPrintable(originate));
    QVERIFY2(originate.contains(QRegularExpression(QStringLiteral("\\\\r\\\\nActionID: [^\\\\]*DialQueues-555123-555123"
                                                                  "\\\\r\\\\n"))),
             qPrintable(originate));
}

// The number becomes the Local channel and the queue context's Exten: "s",
// another context or Queue's argument separator would reach the dialplan.
void TestDaemonLeads::callMeLeadWithoutADialableNumberIsNotCalled()
{
    SoapClient client(m_run->webPort());
    const auto originates = [this] {
        return m_run->asterisk().lines().filter(QStringLiteral(": raw \"Action: Originate\\r\\n"));
    };
    const qsizetype before = originates().size();
    for (const QString& phone : {QStringLiteral("s"), QStringLiteral("123@evilcontext"), QStringLiteral("555,,,,,/path")}) {
        const HttpReply reply = client.post(QStringLiteral("/w3k/leadRegisterCall"),
                                            QStringLiteral("<registerCall><type>M</type><source>web</source>"
                                                           "<name>Ana</name><phone>%1</phone></registerCall>")
                                                .arg(phone));
        // The lead is stored all the same.
        QCOMPARE(reply.body, BaseWebService::simpleResponse(QStringLiteral("registerCall"),
                                                            QStringLiteral("RegisterCall: Lead insertion successfully.")));
    }
    // A lead with a number after them: its Originate is the next one.
    QCOMPARE(client
                 .post(QStringLiteral("/w3k/leadRegisterCall"),
                       QStringLiteral("<registerCall><type>M</type><source>web</source><name>Eva</name>"
                                      "<phone>555999</phone></registerCall>"))
                 .status,
             200);
    QTRY_COMPARE_WITH_TIMEOUT(originates().size(), before + 1, stepTimeout);
    QVERIFY2(originates().last().contains(QLatin1String("\\r\\nChannel: Local/555999@from-internal/n\\r\\n")),
             qPrintable(originates().last()));
    for (const QString& line : originates()) {
        QVERIFY2(!line.contains(QLatin1String("evilcontext")) && !line.contains(QLatin1String("/path"))
                     && !line.contains(QLatin1String("Local/s@")),
                 qPrintable(line));
    }
}

void TestDaemonLeads::campaignPhoneIsStored()
{
    // Created after the daemon read its campaigns: the intake finds it in the
    // table, and no agent is asked for.
    QVERIFY2(m_db.exec(QStringLiteral("INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, "
                                      "dialingmode) VALUES (5, 1, 'Ventas', 'predictive')")),
             qPrintable(m_db.lastError()));
    SoapClient client(m_run->webPort());
    const HttpReply reply = client.post(
        QStringLiteral("/services/addCampaignPhone"),
        QStringLiteral("<addCampaignPhone><campaignId>5</campaignId><phoneNumber>600111222</phoneNumber>"
                       "<nombre>Ana</nombre><ttsfile>hola.wav</ttsfile></addCampaignPhone>"));
    QCOMPARE(reply.body, BaseWebService::okResponse());
    QCOMPARE(selectRows(m_db, QStringLiteral("SELECT p.phonenumber, p.tts_file, c.name, s.sequenceid, s.status, "
                                             "r.status FROM merovantis_predictivedialer_phonenumbers p JOIN "
                                             "mv_contacts c ON c.id = p.contactid JOIN "
                                             "merovantis_predictivedialer_phonestatus s ON s.phoneid = p.phoneid "
                                             "JOIN mv_result_added_phone r ON r.phonenumber = p.phonenumber "
                                             "WHERE p.campaignid = 5")),
             (QList<QVariantList>{{"600111222", "hola.wav", "Ana", 1, "unassigned", 3}}));
}

void TestDaemonLeads::campaignContactIsStoredAndRecycled()
{
    QVERIFY2(m_db.exec(QStringLiteral(
                 "INSERT INTO merovantis_predictivedialer_decisionconfigurecontact VALUES (5, 'name', 'Nombre'), "
                 "(5, 'phone', 'Telefono'), (5, 'mobile', 'Movil')")),
             qPrintable(m_db.lastError()));
    SoapClient client(m_run->webPort());
    QCOMPARE(client
                 .post(QStringLiteral("/services/addCampaignContact"),
                       QStringLiteral("<addCampaignContact><campaignId>5</campaignId><name>Eva</name>"
                                      "<phone>911000111</phone><mobile>611000111</mobile></addCampaignContact>"))
                 .body,
             BaseWebService::okResponse());
    const QString contact = QStringLiteral(
        "SELECT c.campaignid, p.phonenumber, s.campaignid, s.status, coalesce(s.assignedto, '-'), s.recsequence "
        "FROM mv_contacts c "
        "JOIN merovantis_predictivedialer_phonenumbers p ON p.contactid = c.id JOIN "
        "merovantis_predictivedialer_phonestatus s ON s.phoneid = p.phoneid WHERE c.name = 'Eva' ORDER BY p.phoneid");
    QCOMPARE(selectRows(m_db, contact),
             (QList<QVariantList>{{5, "611000111", 5, "unassigned", "-", 0},
                                  {5, "911000111", 5, "unassigned", "-", 0}}));

    // The landline's attempt becomes a call-back of agent ana, who then logs
    // out: recycling moves the contact to campaign 12 and releases it.
    QVERIFY2(m_db.exec(QStringLiteral(
                 "UPDATE merovantis_predictivedialer_campaigns SET recycledcampaignid = 12 WHERE campaignid = 5;\n"
                 "INSERT INTO merovantis_users (username, password, isagent) VALUES ('ana', 'x', true);\n"
                 "INSERT INTO merovantis_sessions (username, date, action) VALUES ('ana', now(), 'logout');\n"
                 "UPDATE merovantis_predictivedialer_phonestatus SET status = 'assigned', assignedto = 'ana', "
                 "callbackdate = now(), maximumcontrol = 1 WHERE phoneid = (SELECT phoneid FROM "
                 "merovantis_predictivedialer_phonenumbers WHERE phonenumber = '911000111')")),
             qPrintable(m_db.lastError()));
    QCOMPARE(client.post(QStringLiteral("/w3k/recycleCalls"), QStringLiteral("<recycleCalls/>")).body,
             BaseWebService::okResponse());
    QCOMPARE(selectRows(m_db, contact),
             (QList<QVariantList>{{12, "611000111", 12, "unassigned", "-", 0},
                                  {12, "911000111", 12, "unassigned", "-", 1}}));
}

void TestDaemonLeads::terminateEndsCleanly()
{
    m_run->daemon().signal(SIGTERM);
    QVERIFY(m_run->daemon().process().waitForFinished(startTimeout));
    QCOMPARE(m_run->daemon().process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_run->daemon().process().exitCode(), 0);
}

} // namespace tst_daemonleads

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonleads::TestDaemonLeads)
#include "tst_daemonleads.moc"
