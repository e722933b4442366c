#include "web/soapelement.h"

#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QSqlQuery>
#include <QTest>

#include <csignal>

namespace tst_daemoncrm {

// The contact and agenda services in the built daemon: a contact written
// through setContact is listed by getContacts with its phone, a failed
// write is answered and logged, an agenda entry goes through setAgenda
// and getAgenda, call-backs follow the daemon's own campaign list, and a
// contracting record is written, linked to its show-flow answer and read
// back. The test functions are one story and run in order.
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
    void schedulesCallBacksByTheCampaignList();
    void writesAndReadsAContractingRecord();
    void terminateEndsCleanly();

private:
    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
};

void TestDaemonCrm::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    // Read by the daemon's campaign list when it connects: campaign 5 allows
    // two call-backs per phone, campaign 7 moves its call-backs to 9.
    QVERIFY2(m_db.exec(QStringLiteral(
                 "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, "
                 "enabled, maxagentcallback, campaigncallback) VALUES (5, 1, 'Own', 'predictive', true, 2, NULL), "
                 "(7, 1, 'Moving', 'predictive', true, 0, 9), (9, 1, 'Later', 'predictive', true, 0, 0)")),
             qPrintable(m_db.lastError()));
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
    QCOMPARE(m_run->post(QStringLiteral("/services/setContact"),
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
    QCOMPARE(m_run->post(QStringLiteral("/services/getContacts"), QStringLiteral("<getContacts/>")).body,
             SoapReply::document({contact}));
}

void TestDaemonCrm::answersAFailedWriteAndLogsIt()
{
    QCOMPARE(m_run->post(QStringLiteral("/services/setContact"),
                         QStringLiteral("<setContact><id>1</id><campaignId>x</campaignId></setContact>"))
                 .body,
             SoapReply::error(QStringLiteral("SetContactERROR: Error updating contact")));
    QTRY_VERIFY_WITH_TIMEOUT(
        !m_run->webLog().filter(QStringLiteral("/services/setContact ERROR: Error updating contact 1: ")).isEmpty(),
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
    QCOMPARE(m_run->post(QStringLiteral("/services/setAgenda"),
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
    QCOMPARE(m_run->post(QStringLiteral("/services/getAgenda"), QStringLiteral("<getAgenda><id>1</id></getAgenda>")).body,
             SoapReply::document({entry}));
}

void TestDaemonCrm::schedulesCallBacksByTheCampaignList()
{
    // Both first attempts were dialled: the call-back needs a new attempt in
    // campaign 5 (within its maximum), or a copy of contact 12 in campaign 9.
    QVERIFY2(m_db.exec(QStringLiteral(
                 "INSERT INTO mv_contacts (id, campaignid, name, status) VALUES (11, 5, 'Ana', 'pending'), "
                 "(12, 7, 'Eva', 'pending');\n"
                 "INSERT INTO mv_contacts_laststatus VALUES (11, 5, 21, 1, NULL, 'pending');\n"
                 "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, contactid) "
                 "VALUES (5, 21, '600000021', 11), (7, 22, '600000022', 12);\n"
                 "SELECT setval('merovantis_predictivedialer_phonenumbers_phoneid_seq', 200);\n"
                 "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, "
                 "firstincontact) VALUES (5, 21, 1, 'hungup', 1), (7, 22, 1, 'hungup', 1);")),
             qPrintable(m_db.lastError()));
    const QString request = QStringLiteral("<callBackContact><contactid>%1</contactid><campaignid>%2</campaignid>"
                                           "<user>agent1</user><time>10:30:00</time><date>2030-05-06</date>"
                                           "</callBackContact>");
    // A refusal writes nothing, so asking again until the list has loaded
    // the campaigns is safe.
    QTRY_COMPARE_WITH_TIMEOUT(m_run->post(QStringLiteral("/services/callBackContact"), request.arg(11).arg(5)).body,
                              SoapReply::ok(), stepTimeout);
    QCOMPARE(m_run->post(QStringLiteral("/services/callBackContact"), request.arg(12).arg(7)).body, SoapReply::ok());

    QSqlDatabase db = m_db.open(QStringLiteral("crm-callback"));
    {
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral(
            "SELECT S.phoneid, S.sequenceid, S.campaignid, S.status, S.assignedto, P.phonenumber, C.name, C.status "
            "FROM merovantis_predictivedialer_phonestatus S JOIN merovantis_predictivedialer_phonenumbers P "
            "ON P.phoneid = S.phoneid JOIN mv_contacts C ON C.id = P.contactid "
            "WHERE S.status = 'assigned' ORDER BY S.campaignid")));
        QStringList rows;
        while (query.next()) {
            QStringList row;
            for (int i = 0; i < 8; ++i)
                row << query.value(i).toString();
            rows << row.join(QLatin1Char('|'));
        }
        QCOMPARE(rows, (QStringList{"21|2|5|assigned|agent1|600000021|Ana|callback",
                                    "201|1|9|assigned|agent1|600000022|Eva|callback"}));
    }
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("crm-callback"));
}

void TestDaemonCrm::writesAndReadsAContractingRecord()
{
    QVERIFY2(m_db.exec(QStringLiteral("INSERT INTO merovantis_flow_answers (answerid) VALUES (3)")),
             qPrintable(m_db.lastError()));
    SoapElement written(QStringLiteral("setContractingClientData"));
    written.appendChild(QStringLiteral("contractingid"), QStringLiteral("1"));
    QCOMPARE(m_run->post(QStringLiteral("/w3k/setContractingClientData"),
                         QStringLiteral("<setContractingClientData><contractingid>0</contractingid><contactid>1</contactid>"
                                        "<answerid>3</answerid><name>Ana</name><product>fibra</product>"
                                        "<companyS>ACME</companyS></setContractingClientData>"))
                 .body,
             SoapReply::document({written}));
    QTRY_VERIFY_WITH_TIMEOUT(
        m_run->webLog().contains(QStringLiteral("/w3K/setContractingClientDataContracting '1' for the contactid '1' and "
                                                "answerid '3' INSERTED successfully.")),
        stepTimeout);

    // Phone and mobile were cleared by the write: the contact's number stands
    // in for the phone.
    SoapElement record(QStringLiteral("getContractingClientData"));
    const QHash<QString, QString> values{{QStringLiteral("name"), QStringLiteral("Ana")},
                                         {QStringLiteral("phone"), QStringLiteral("600")},
                                         {QStringLiteral("product"), QStringLiteral("fibra")},
                                         {QStringLiteral("contactId"), QStringLiteral("1")},
                                         {QStringLiteral("companyS"), QStringLiteral("ACME")}};
    for (const char* child :
         {"name", "surname", "phone", "mobile", "address", "city", "province", "cp", "email", "source", "document",
          "sex", "company", "current_line", "current_adsl", "cov_yacom", "cov_jazztel", "cov_ono", "cov_orange",
          "cov_ninguno", "contractingPhone", "birthDate", "account", "observation", "sale_observation", "idDireccion",
          "product", "contactId", "category", "cancellation_reason", "policyType", "companyS", "amount",
          "paymentType", "m2", "domicilio", "servicio", "categoria", "agregado", "contrato"})
        record.appendChild(QString::fromLatin1(child), values.value(QString::fromLatin1(child)));
    QCOMPARE(m_run->post(QStringLiteral("/services/getContractingClientData"),
                         QStringLiteral("<getContractingClientData><contractingid>1</contractingid></getContractingClientData>"))
                 .body,
             SoapReply::document({record}));

    QSqlDatabase db = m_db.open(QStringLiteral("crm-contracting"));
    {
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT contractingid FROM merovantis_flow_answers WHERE answerid = 3"))
                && query.next());
        QCOMPARE(query.value(0).toInt(), 1);
    }
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("crm-contracting"));
}

void TestDaemonCrm::terminateEndsCleanly()
{
    m_run->daemon().signal(SIGTERM);
    QVERIFY(m_run->daemon().process().waitForFinished(startTimeout));
    QCOMPARE(m_run->daemon().process().exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(E2e::databaseSessions(m_db), 0, stepTimeout);
}

} // namespace tst_daemoncrm

KESTROVANE_TEST_GUILESS_MAIN(tst_daemoncrm::TestDaemonCrm)
#include "tst_daemoncrm.moc"
