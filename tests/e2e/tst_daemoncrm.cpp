#include "web/soapelement.h"

#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"

#include <QSqlQuery>
#include <QTest>

#include <csignal>

// The contact and agenda services in the built daemon: a contact written
// through setContact is listed by getContacts with its phone, a failed
// write is answered and logged, and an agenda entry goes through setAgenda
// and getAgenda. The test functions are one story and run in order.
using E2e::startTimeout;
using E2e::stepTimeout;

class TestDaemonCrm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void writesAndListsAContact();
    void answersAFailedWriteAndLogsIt();
    void writesAndListsAnAgendaEntry();
    void terminateEndsCleanly();

private:
    HttpReply post(const QString& path, const QString& operationXml);
    QStringList webLog() const { return WebServiceFixture::webLogOf(m_run->env()); }

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
};

HttpReply TestDaemonCrm::post(const QString& path, const QString& operationXml)
{
    SoapClient client(m_run->webPort());
    return client.post(path, operationXml);
}

void TestDaemonCrm::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->start(QString(), DaemonRun::WithWebService));
    QVERIFY(m_run->daemon().waitForBothConnections({}));
    QVERIFY(m_run->waitForWebService());
}

void TestDaemonCrm::cleanupTestCase()
{
    m_run.reset();
}

void TestDaemonCrm::writesAndListsAContact()
{
    QCOMPARE(post(QStringLiteral("/services/setContact"),
                  QStringLiteral("<setContact><campaignId>4</campaignId><name>Ana &amp; Co</name>"
                                 "<field2>b</field2><phone>600</phone></setContact>"))
                 .body,
             SoapReply::ok());
    SoapElement contact(QStringLiteral("getContacts"));
    contact.appendChild(QStringLiteral("id"), QStringLiteral("1"));
    contact.appendChild(QStringLiteral("campaignId"), QStringLiteral("4"));
    contact.appendChild(QStringLiteral("name"), QStringLiteral("Ana & Co"));
    for (int n = 1; n <= 23; ++n)
        contact.appendChild(QStringLiteral("field%1").arg(n), n == 2 ? QStringLiteral("b") : QString());
    contact.appendChild(QStringLiteral("phone1"), QStringLiteral("600"));
    QCOMPARE(post(QStringLiteral("/services/getContacts"), QStringLiteral("<getContacts/>")).body,
             SoapReply::document({contact}));
}

void TestDaemonCrm::answersAFailedWriteAndLogsIt()
{
    QCOMPARE(post(QStringLiteral("/services/setContact"),
                  QStringLiteral("<setContact><id>1</id><campaignId>x</campaignId></setContact>"))
                 .body,
             SoapReply::error(QStringLiteral("SetContactERROR: Error updating contact")));
    QTRY_VERIFY_WITH_TIMEOUT(
        !webLog().filter(QStringLiteral("/services/setContact ERROR: Error updating contact 1: ")).isEmpty(),
        stepTimeout);
    // Nothing of the refused request was stored.
    QSqlDatabase db = m_db.open(QStringLiteral("crm-check"));
    {
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT campaignid, name FROM mv_contacts")) && query.next());
        QCOMPARE(query.value(0).toInt(), 4);
        QCOMPARE(query.value(1).toString(), QStringLiteral("Ana & Co"));
    }
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("crm-check"));
}

void TestDaemonCrm::writesAndListsAnAgendaEntry()
{
    QCOMPARE(post(QStringLiteral("/services/setAgenda"),
                  QStringLiteral("<setAgenda><name>Eva</name><priority1>4</priority1><type1>work</type1>"
                                 "<number1>914</number1><description1>desk</description1></setAgenda>"))
                 .body,
             SoapReply::ok());
    SoapElement entry(QStringLiteral("getAgenda"));
    entry.appendChild(QStringLiteral("contactId"), QStringLiteral("1"));
    entry.appendChild(QStringLiteral("name"), QStringLiteral("Eva"));
    for (const char* column : {"company", "email", "notes", "username", "context"})
        entry.appendChild(QString::fromLatin1(column), QString());
    entry.appendChild(QStringLiteral("priority1"), QStringLiteral("4"));
    entry.appendChild(QStringLiteral("type1"), QStringLiteral("work"));
    entry.appendChild(QStringLiteral("number1"), QStringLiteral("914"));
    entry.appendChild(QStringLiteral("description1"), QStringLiteral("desk"));
    QCOMPARE(post(QStringLiteral("/services/getAgenda"), QStringLiteral("<getAgenda><id>1</id></getAgenda>")).body,
             SoapReply::document({entry}));
}

void TestDaemonCrm::terminateEndsCleanly()
{
    m_run->daemon().signal(SIGTERM);
    QVERIFY(m_run->daemon().process().waitForFinished(startTimeout));
    QCOMPARE(m_run->daemon().process().exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(E2e::databaseSessions(m_db), 0, stepTimeout);
}

QTEST_GUILESS_MAIN(TestDaemonCrm)
#include "tst_daemoncrm.moc"
