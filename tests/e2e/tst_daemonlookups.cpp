#include "web/soapelement.h"

#include "support/db/tablerows.h"
#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testmain.h"

#include <QTest>

#include <csignal>

namespace tst_daemonlookups {

// The contact form, the lead lookups, the web lock and the lead log key in
// the built daemon: a campaign's form and the default one, the lead behind a
// phone and its history, a lock taken, refused to another user, checked and
// released, and the key "insertDistributionGoal" writing no lead log row.
// The test functions are one story and run in order.
using E2e::startTimeout;
using E2e::stepTimeout;

class TestDaemonLookups : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void servesTheContactForm();
    void servesTheLeadAndItsHistory();
    void takesRefusesAndReleasesALock();
    void writesNoLeadLogThroughTheGoalKey();
    void terminateEndsCleanly();

private:
    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
};

namespace {

SoapElement element(const QString& tag, const QStringList& names, const QStringList& values)
{
    SoapElement result(tag);
    for (qsizetype i = 0; i < names.size(); ++i)
        result.appendChild(names.at(i), values.at(i));
    return result;
}

} // namespace

void TestDaemonLookups::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QVERIFY2(m_db.exec(QStringLiteral(
                 "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, enabled, "
                 "recycled) VALUES (5, 1, 'Own', 'predictive', false, true);\n"
                 "INSERT INTO merovantis_predictivedialer_decisionconfigurecontact (campaignid, atribute, name) "
                 "VALUES (-1, 'name', 'Name'), (-1, 'aux1', 'Surname'), (5, 'aux11', 'Document');\n"
                 "INSERT INTO merovantis_lead_data (id, type, source) VALUES (10, 'A', 'web');\n"
                 "INSERT INTO mv_contacts (id, leadid) VALUES (20, 10);\n"
                 "INSERT INTO merovantis_predictivedialer_phonenumbers (phoneid, campaignid, phonenumber, contactid) "
                 "VALUES (30, 5, '600', 20);\n"
                 "INSERT INTO merovantis_lead_log (leadid, date, username, action, categorydesc) "
                 "VALUES (10, now(), 'ana', 'call', NULL)")),
             qPrintable(m_db.lastError()));
    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->start(QString(), DaemonRun::WithWebService));
    QVERIFY(m_run->daemon().waitForBothConnections({}));
    QVERIFY(m_run->waitForWebService());
}

void TestDaemonLookups::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonLookups::servesTheContactForm()
{
    const QStringList tags{QStringLiteral("atribute"), QStringLiteral("name")};
    const QString tag = QStringLiteral("getConfigureContact");
    QCOMPARE(m_run->post(QStringLiteral("/services/getConfigureContact"),
                         QStringLiteral("<getConfigureContact><campaignid>5</campaignid></getConfigureContact>"))
                 .body,
             SoapReply::document({element(tag, tags, {"aux11", "Document"})}));
    QCOMPARE(m_run->post(QStringLiteral("/w3k/getConfigureContact"),
                         QStringLiteral("<getConfigureContact><campaignid>abc</campaignid></getConfigureContact>"))
                 .body,
             SoapReply::document({element(tag, tags, {"name", "Name"}), element(tag, tags, {"aux1", "Surname"})}));
}

void TestDaemonLookups::servesTheLeadAndItsHistory()
{
    QCOMPARE(m_run->post(QStringLiteral("/w3k/getLeadInfo"), QStringLiteral("<getLeadInfo><phoneId>30</phoneId></getLeadInfo>"))
                 .body,
             SoapReply::document({element(QStringLiteral("getLeadInfo"),
                                          {"id", "type", "source", "contactId", "recycled"},
                                          {"10", "A", "web", "20", "true"})}));
    QCOMPARE(m_run->post(QStringLiteral("/w3k/getLeadInfo"), QStringLiteral("<getLeadInfo><phoneId>12a</phoneId></getLeadInfo>"))
                 .body,
             SoapReply::error(QStringLiteral("GetLeadInfo ERROR: Error getting lead information")));
    QTRY_VERIFY_WITH_TIMEOUT(
        m_run->webLog().filter(QStringLiteral("/w3K/getLeadInfo ERROR: Error getting lead information with phoneid 12a: ")).size() == 1,
        stepTimeout);

    const QByteArray history =
        m_run->post(QStringLiteral("/services/getLeadHistorical"),
                    QStringLiteral("<getLeadHistorical><leadid>10</leadid></getLeadHistorical>"))
            .body;
    QVERIFY2(history.contains("<agent>ana</agent>") && history.contains("<category></category>"), history.constData());
    QCOMPARE(m_run->post(QStringLiteral("/services/getLeadHistorical"),
                         QStringLiteral("<getLeadHistorical><leadId>10</leadId></getLeadHistorical>"))
                 .body,
             SoapReply::error(QStringLiteral("GetLeadHistorical WARNING: No log registers could be retrieved")));
}

void TestDaemonLookups::takesRefusesAndReleasesALock()
{
    const auto mutex = [&](const QString& action, const QString& user) {
        return m_run->post(QStringLiteral("/w3k/webMutex"),
                           QStringLiteral("<webMutex><action>%1</action><file>F</file><id>7</id><user>%2</user></webMutex>")
                               .arg(action, user))
            .body;
    };
    QCOMPARE(mutex(QStringLiteral("lock"), QStringLiteral("ana")), SoapReply::ok());
    QCOMPARE(mutex(QStringLiteral("lock"), QStringLiteral("bob")),
             SoapReply::error(QStringLiteral("WebMutex ERROR: Error creating the mutex")));
    QTRY_VERIFY_WITH_TIMEOUT(
        m_run->webLog().contains(QStringLiteral("/w3K/webMutex ERROR: Error creating the mutex F 7: locked by user ana")),
        stepTimeout);
    SoapElement held(QStringLiteral("webMutex"));
    held.appendChild(QStringLiteral("user"), QStringLiteral("ana"));
    QCOMPARE(mutex(QStringLiteral("check"), QStringLiteral("bob")), SoapReply::document({held}));
    QCOMPARE(mutex(QStringLiteral("unlock"), QStringLiteral("bob")), SoapReply::ok());
    QCOMPARE(mutex(QStringLiteral("check"), QStringLiteral("bob")), SoapReply::simple(QStringLiteral("user"), QString()));
    QCOMPARE(mutex(QStringLiteral("Lock"), QStringLiteral("bob")), SoapReply::error(QStringLiteral("Unknown action")));
    QString error;
    QCOMPARE(TableRowsIo::read(m_db, QStringLiteral("SELECT count(*) FROM mv_mutex"), &error), TableRows{{"0"}});
}

void TestDaemonLookups::writesNoLeadLogThroughTheGoalKey()
{
    const QString goal = QStringLiteral("<insertDistributionGoal><leadId>10</leadId><leadType>A</leadType>"
                                        "<username>ana</username><action>assigned</action></insertDistributionGoal>");
    for (const QString& url : {QStringLiteral("/services/insertDistributionGoal"), QStringLiteral("/w3k/insertDistributionGoal")})
        QCOMPARE(m_run->post(url, goal).status, 200);
    QString error;
    QCOMPARE(TableRowsIo::read(m_db, QStringLiteral("SELECT count(*) FROM merovantis_lead_logs"), &error),
             TableRows{{"0"}});
}

void TestDaemonLookups::terminateEndsCleanly()
{
    m_run->daemon().signal(SIGTERM);
    QVERIFY(m_run->daemon().process().waitForFinished(startTimeout));
    QCOMPARE(m_run->daemon().process().exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(E2e::databaseSessions(m_db), 0, stepTimeout);
}

} // namespace tst_daemonlookups

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonlookups::TestDaemonLookups)
#include "tst_daemonlookups.moc"
