#include "web/basewebservice.h"

#include "support/db/testdbthread.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_processpendinglead {

// Marking a pending lead, through real HTTP against the test database.
class TestProcessPendingLead : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void marksTheLead_data();
    void marksTheLead();
    void secondMarkOverwritesTheFirst();
    void wrongOperationTouchesNothing();

private:
    HttpReply post(const QString& operationXml)
    {
        SoapClient client(m_fixture.port());
        return client.post(QStringLiteral("/w3k/processPendingLead"), operationXml);
    }
    // The lines the service logged since init().

    WebServiceFixture m_fixture;
    qsizetype m_mark = 0;
};

void TestProcessPendingLead::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
}

void TestProcessPendingLead::init()
{
    QVERIFY(m_fixture.database().exec(
        QStringLiteral("TRUNCATE merovantis_lead_data;\n"
                       "INSERT INTO merovantis_lead_data (id, type, source, insertiontime) "
                       "VALUES (41, 'M', 'web', now() - interval '1 hour')")));
    m_mark = WebServiceFixture::markWebLog(m_fixture.environment());
    QVERIFY(m_mark >= 0);
}

void TestProcessPendingLead::marksTheLead_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QByteArray>("reply");
    // The lead's row after the request: processed, extracted set, extracted_source.
    QTest::addColumn<QString>("row");
    QTest::addColumn<QStringList>("log");
    const QByteArray success = BaseWebService::simpleResponse(QStringLiteral("Response"), QStringLiteral("Success"));
    const QByteArray unknown = BaseWebService::errorResponse(QStringLiteral("This lead does not exist"));
    const QString untouched = QStringLiteral("false,false,");
    QTest::newRow("state absent") << "<leadId>41</leadId>" << success << "true,true,PROCESSED" << QStringList();
    QTest::newRow("state given, kept as sent") << "<leadId>41</leadId><state>Venta cerrada</state>" << success
                                               << "true,true,Venta cerrada" << QStringList();
    QTest::newRow("leadId absent") << "<state>X</state>" << unknown << untouched
                                   << QStringList{QStringLiteral("/w3K/processPendingLeadERROR: This lead 0 does not exist")};
    QTest::newRow("leadId not a number") << "<leadId>4l</leadId>" << unknown << untouched
                                         << QStringList{QStringLiteral("/w3K/processPendingLeadERROR: This lead 0 does not exist")};
    QTest::newRow("unknown lead") << "<leadId>42</leadId>" << unknown << untouched
                                  << QStringList{QStringLiteral("/w3K/processPendingLeadERROR: This lead 42 does not exist")};
}

void TestProcessPendingLead::marksTheLead()
{
    QFETCH(QString, arguments);
    QFETCH(QByteArray, reply);
    QFETCH(QString, row);
    QFETCH(QStringList, log);
    QCOMPARE(post(QStringLiteral("<processPendingLead>%1</processPendingLead>").arg(arguments)).body, reply);
    const QVariantList stored = selectRows(m_fixture.database(),
                                           QStringLiteral("SELECT processed, extracted IS NOT NULL, "
                                                          "coalesce(extracted_source, '') FROM merovantis_lead_data"))
                                    .value(0);
    QCOMPARE(QStringLiteral("%1,%2,%3").arg(stored.value(0).toString(), stored.value(1).toString(),
                                            stored.value(2).toString()),
             row);
    QCOMPARE(m_fixture.webLogSince(m_mark).join(QLatin1Char('\n')), log.join(QLatin1Char('\n')));
}

void TestProcessPendingLead::secondMarkOverwritesTheFirst()
{
    QVERIFY(m_fixture.database().exec(QStringLiteral(
        "UPDATE merovantis_lead_data SET processed = 't', extracted = now() - interval '1 day', "
        "extracted_source = 'DUPLICATED'")));
    const QByteArray success = BaseWebService::simpleResponse(QStringLiteral("Response"), QStringLiteral("Success"));
    QCOMPARE(post(QStringLiteral("<processPendingLead><leadId>41</leadId><state>first</state></processPendingLead>")).body,
             success);
    QCOMPARE(post(QStringLiteral("<processPendingLead><leadId>41</leadId></processPendingLead>")).body, success);
    const QVariantList row = selectRows(m_fixture.database(),
                                        QStringLiteral("SELECT processed, extracted > now() - interval '1 hour', "
                                                       "extracted_source FROM merovantis_lead_data"))
                                 .value(0);
    QCOMPARE(row, (QVariantList{true, true, QStringLiteral("PROCESSED")}));
}

void TestProcessPendingLead::wrongOperationTouchesNothing()
{
    QCOMPARE(post(QStringLiteral("<processLead><leadId>41</leadId></processLead>")).body,
             BaseWebService::errorResponse(QStringLiteral("Wrong Service")));
    QCOMPARE(m_fixture.webLogSince(m_mark), QStringList{QStringLiteral("/w3K/processPendingLead: Wrong Service")});
    QCOMPARE(selectValue(m_fixture.database(), QStringLiteral("SELECT processed FROM merovantis_lead_data")).toBool(),
             false);
}

} // namespace tst_processpendinglead

KESTROVANE_TEST_GUILESS_MAIN(tst_processpendinglead::TestProcessPendingLead)
#include "tst_processpendinglead.moc"
