#include "web/basewebservice.h"

#include "support/db/tablelock.h"
#include "support/db/tablerows.h"
#include "support/web/loggedexchange.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_callbackcontactchecks {

// What the call-back service answers before and around its database work:
// refused operation elements and arguments open no database session, a
// database that refuses connections gets the service's own texts, and two
// requests at the same time each use only their own connection. The test
// functions run in order on one server: the first ones see workers that
// have never opened a session.
class TestCallBackContactChecks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void wrongOperationOpensNoSession();
    void invalidDataOpensNoSession_data();
    void invalidDataOpensNoSession();
    void refusedConnection();
    void overlappingRequests();

private:
    WebServiceFixture m_fixture;
};

namespace {

const QString path = QStringLiteral("/services/callBackContact");

QString complete(const QString& contactId, const QString& campaignId)
{
    return path + QStringLiteral(": Request for ContactId '%1', campaignId '%2' complete.").arg(contactId, campaignId);
}

QString element(const char* tag, const QString& value)
{
    return value.isNull() ? QString() : QStringLiteral("<%1>%2</%1>").arg(QLatin1String(tag), value);
}

QString requestXml(const QString& contactId, const QString& campaignId, const QString& time, const QString& date)
{
    return QStringLiteral("<callBackContact>") + element("contactid", contactId) + element("campaignid", campaignId)
           + element("user", QStringLiteral("agent1")) + element("time", time) + element("date", date)
           + QStringLiteral("</callBackContact>");
}

} // namespace

void TestCallBackContactChecks::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
}

void TestCallBackContactChecks::cleanupTestCase()
{
    m_fixture.database().setConnectionsAllowed(true);
}

void TestCallBackContactChecks::wrongOperationOpensNoSession()
{
    const QSet<int> before = m_fixture.webSessionPids();
    const LoggedExchange exchange =
        LoggedExchange::post(m_fixture, path, requestXml("1", "5", "10:30:00", "2030-05-06").replace(
                                                  QStringLiteral("callBackContact>"), QStringLiteral("callbackContact>")));
    QCOMPARE(exchange.reply.body, BaseWebService::errorResponse(QStringLiteral("Wrong Service")));
    QCOMPARE(exchange.logLines, QStringList{path + QStringLiteral(": Wrong Service")});
    // A session that only ends meanwhile (a reading of the test) goes.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.newWebSessions(before), 0, 10000);
}

void TestCallBackContactChecks::invalidDataOpensNoSession_data()
{
    QTest::addColumn<QString>("contactId");
    QTest::addColumn<QString>("campaignId");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("line");

    const QString day = QStringLiteral("2030-05-06");
    // The call-back date as the log shows it: empty when the time or the day
    // does not read; the date is not read at all without a valid time.
    QTest::newRow("time missing") << "1" << "5" << QString() << day
                                  << "ERROR: Invalid data: ContactId: '1'. CampaignId: '5'. CallBackDate: ''.";
    QTest::newRow("hour 25") << "1" << "5" << "25:00:00" << day
                             << "ERROR: Invalid data: ContactId: '1'. CampaignId: '5'. CallBackDate: ''.";
    QTest::newRow("no seconds") << "1" << "5" << "10:30" << day
                                << "ERROR: Invalid data: ContactId: '1'. CampaignId: '5'. CallBackDate: ''.";
    QTest::newRow("30 February") << "1" << "5" << "10:30:00" << "2030-02-30"
                                 << "ERROR: Invalid data: ContactId: '1'. CampaignId: '5'. CallBackDate: ''.";
    QTest::newRow("letters as contact id")
        << "abc" << "5" << "10:30:00" << day
        << "ERROR: Invalid data: ContactId: '0'. CampaignId: '5'. CallBackDate: 'Mon May 6 10:30:00 2030'.";
    QTest::newRow("campaign 0") << "7" << "0" << "10:30:00" << day
                                << "ERROR: Invalid data: ContactId: '7'. CampaignId: '0'. CallBackDate: 'Mon May 6 "
                                   "10:30:00 2030'.";
}

void TestCallBackContactChecks::invalidDataOpensNoSession()
{
    QFETCH(QString, contactId);
    QFETCH(QString, campaignId);
    QFETCH(QString, time);
    QFETCH(QString, date);
    QFETCH(QString, line);
    const QSet<int> before = m_fixture.webSessionPids();
    const QString readContact = QString::number(contactId.toInt());
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, requestXml(contactId, campaignId, time, date),
                                                         complete(readContact, campaignId));
    QCOMPARE(exchange.reply.body, BaseWebService::errorResponse(QStringLiteral("Invalid data.")));
    QCOMPARE(exchange.logLines, (QStringList{path + QStringLiteral(": ") + line, complete(readContact, campaignId)}));
    // A session that only ends meanwhile (a reading of the test) goes.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.newWebSessions(before), 0, 10000);
}

void TestCallBackContactChecks::refusedConnection()
{
    QVERIFY(m_fixture.database().setConnectionsAllowed(false));
    const LoggedExchange exchange = LoggedExchange::post(
        m_fixture, path, requestXml("1", "5", "10:30:00", "2030-05-06"), complete("1", "5"));
    QVERIFY(m_fixture.database().setConnectionsAllowed(true));
    QCOMPARE(exchange.reply.body, BaseWebService::errorResponse(QStringLiteral("Wrong DataBase.")));
    QCOMPARE(exchange.logLines, (QStringList{QStringLiteral("ERROR: Connecting DB"), complete("1", "5")}));
}

void TestCallBackContactChecks::overlappingRequests()
{
    // Contact 2's one attempt still waits: its call-back reschedules it in
    // place, then the last-status write waits for the test's lock while the
    // invalid request comes and goes.
    QVERIFY(m_fixture.database().exec(
        QStringLiteral("TRUNCATE mv_contacts, mv_contacts_laststatus, merovantis_predictivedialer_phonenumbers, "
                       "merovantis_predictivedialer_phonestatus;\n"
                       "INSERT INTO mv_contacts (id, campaignid, status) VALUES (2, 5, 'pending');\n"
                       "INSERT INTO mv_contacts_laststatus VALUES (2, 5, 21, 1, NULL, 'pending');\n"
                       "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, "
                       "contactid) VALUES (5, 21, '600000021', 2);\n"
                       "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, "
                       "firstincontact) VALUES (5, 21, 1, 'unassigned', 1);")));
    TableLock lock(m_fixture.database(), QStringLiteral("mv_contacts_laststatus"));
    QVERIFY(lock.lock());
    SoapClient valid(m_fixture.port());
    QVERIFY(valid.connectToServer());
    QVERIFY(valid.send(SoapClient::postRequest(
        path, SoapClient::envelope(requestXml("2", "5", "10:30:00", "2030-05-06")))));
    QTRY_VERIFY_WITH_TIMEOUT(lock.hasWaiter(), 30000);
    const QSet<int> sessionsWhileWaiting = m_fixture.webSessionPids();

    SoapClient invalid(m_fixture.port());
    QCOMPARE(invalid.post(path, requestXml("2", "5", "10:30", "2030-05-06")).body,
             BaseWebService::errorResponse(QStringLiteral("Invalid data.")));
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.newWebSessions(sessionsWhileWaiting), 0, 10000);

    QVERIFY(lock.release());
    QCOMPARE(valid.readReply().body, BaseWebService::okResponse());
    QVERIFY(m_fixture.waitForWebLog(complete("2", "5")) >= 0);
    QCOMPARE(TableRowsIo::read(m_fixture.database(), QStringLiteral("SELECT status FROM mv_contacts_laststatus")),
             TableRows{{QStringLiteral("callback")}});
    // The worker keeps its own session for its next request, outside any
    // transaction; the invalid request opened none.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.newWebSessions(sessionsWhileWaiting), 0, 10000);
    QCOMPARE(TableRowsIo::read(m_fixture.database(),
                               QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                              "current_database() AND state LIKE 'idle in transaction%'")),
             TableRows{{QStringLiteral("0")}});
}

} // namespace tst_callbackcontactchecks

KESTROVANE_TEST_GUILESS_MAIN(tst_callbackcontactchecks::TestCallBackContactChecks)
#include "tst_callbackcontactchecks.moc"
