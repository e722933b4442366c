#include "web/basewebservice.h"
#include "web/servicelist.h"
#include "web/soapelement.h"
#include "web/webserviceregistry.h"

#include "support/db/tablerows.h"
#include "support/web/loggedexchange.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_getconfigurecontact {

// getConfigureContact over real HTTP against the test database: the rows of
// the form table, the request, then the exact reply and the web-service log
// lines.
class TestGetConfigureContact : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void registered();
    void exchange_data();
    void exchange();

private:
    WebServiceFixture m_fixture;
};

namespace {

SoapElement pair(const QString& atribute, const QString& name)
{
    SoapElement element(QStringLiteral("getConfigureContact"));
    element.appendChild(QStringLiteral("atribute"), atribute);
    element.appendChild(QStringLiteral("name"), name);
    return element;
}

QString request(const QString& arguments)
{
    return QStringLiteral("<getConfigureContact>") + arguments + QStringLiteral("</getConfigureContact>");
}

} // namespace

void TestGetConfigureContact::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
}

void TestGetConfigureContact::cleanupTestCase()
{
    m_fixture.database().setConnectionsAllowed(true);
}

void TestGetConfigureContact::init()
{
    QVERIFY(m_fixture.database().exec(
        QStringLiteral("TRUNCATE merovantis_predictivedialer_decisionconfigurecontact")));
}

void TestGetConfigureContact::registered()
{
    QObject owner;
    ServiceList* root = WebServiceRegistry::build(&owner);
    BaseWebService* service = root->resolve(QStringLiteral("/services/getConfigureContact"));
    QVERIFY(service);
    QCOMPARE(root->resolve(QStringLiteral("/w3k/getConfigureContact")), service);
    QCOMPARE(QString::fromLatin1(service->metaObject()->className()), QStringLiteral("GetConfigureContact"));
    QCOMPARE(service->path(), QStringLiteral("/w3K/getConfigureContact"));
}

void TestGetConfigureContact::exchange_data()
{
    QTest::addColumn<TableRows>("rows");
    QTest::addColumn<QString>("arguments");
    // Run before the request and after it (to undo a rename).
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("refuseConnections");
    QTest::addColumn<QByteArray>("reply");
    // A line ending in "*" stands for every line that begins so.
    QTest::addColumn<QStringList>("logLines");

    // The default set has more fields than campaign 5's own form; campaign 0
    // has a form of its own, so that a reading as 0 shows.
    const TableRows forms{{"-1", "name", "Name"},     {"5", "name", "Nombre"},      {"-1", "aux1", "Surname"},
                          {"5", "aux1", "Apellido"}, {"-1", "aux11", "Document"}, {"0", "aux2", "Zero"}};
    const QByteArray own = SoapReply::document({pair("name", "Nombre"), pair("aux1", "Apellido")});
    const QByteArray defaults =
        SoapReply::document({pair("name", "Name"), pair("aux1", "Surname"), pair("aux11", "Document")});
    const QByteArray zero = SoapReply::document({pair("aux2", "Zero")});

    QTest::newRow("own rows only") << forms << "<campaignid>5</campaignid>" << QString() << QString() << false << own
                                   << QStringList();
    QTest::newRow("no own rows: the default set")
        << forms << "<campaignid>9</campaignid>" << QString() << QString() << false << defaults << QStringList();
    QTest::newRow("-1 through the first query")
        << TableRows{forms.at(0), forms.at(2), forms.at(4)} << "<campaignid>-1</campaignid>" << QString()
        << QString() << false << defaults << QStringList();
    QTest::newRow("not a number reads as 0")
        << forms << "<campaignid>abc</campaignid>" << QString() << QString() << false << zero << QStringList();
    QTest::newRow("empty reads as 0")
        << forms << "<campaignid></campaignid>" << QString() << QString() << false << zero << QStringList();
    QTest::newRow("absent reads as 0") << forms << QString() << QString() << QString() << false << zero
                                       << QStringList();
    QTest::newRow("0 without rows: the default set")
        << TableRows{forms.at(0), forms.at(2), forms.at(4)} << "<campaignid>x</campaignid>" << QString()
        << QString() << false << defaults << QStringList();
    QTest::newRow("no rows at all: an empty Body")
        << TableRows() << "<campaignid>9</campaignid>" << QString() << QString() << false << SoapReply::document({})
        << QStringList();
    QTest::newRow("failing default query: an empty Body, unlogged")
        << TableRows{forms.at(0), forms.at(2)} << "<campaignid>9</campaignid>"
        // A view in the table's place that fails on reading a row of -1
        // only: the campaign's query finds nothing, the default set's fails.
        << "ALTER TABLE merovantis_predictivedialer_decisionconfigurecontact RENAME TO configure_contact_away;\n"
           "CREATE VIEW merovantis_predictivedialer_decisionconfigurecontact AS SELECT campaignid, atribute, "
           "CASE WHEN campaignid = -1 THEN (1 / (campaignid + 1))::text ELSE name END AS name "
           "FROM configure_contact_away"
        << "DROP VIEW merovantis_predictivedialer_decisionconfigurecontact;\n"
           "ALTER TABLE configure_contact_away RENAME TO merovantis_predictivedialer_decisionconfigurecontact"
        << false << SoapReply::document({}) << QStringList();
    QTest::newRow("failing campaign query")
        << forms << "<campaignid>5</campaignid>"
        << "ALTER TABLE merovantis_predictivedialer_decisionconfigurecontact RENAME TO configure_contact_away"
        << "ALTER TABLE configure_contact_away RENAME TO merovantis_predictivedialer_decisionconfigurecontact"
        << false << SoapReply::error(QStringLiteral("GetConfigureContact ERROR: Error getting configure contact."))
        << QStringList{"GetConfigureContact ERROR: Error getting configure contact. Campaignid: 5: ERROR:  relation "
                       "\"merovantis_predictivedialer_decisionconfigurecontact\" does not exist*"};
    QTest::newRow("connection refused")
        << forms << "<campaignid>5</campaignid>" << QString() << QString() << true
        << SoapReply::error(QStringLiteral("GetConfigureContact ERROR: Internal error"))
        << QStringList{"GetConfigureContact ERROR: Error connecting database"};
}

void TestGetConfigureContact::exchange()
{
    QFETCH(TableRows, rows);
    QFETCH(QString, arguments);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(bool, refuseConnections);
    QFETCH(QStringList, logLines);
    TestDatabase& db = m_fixture.database();
    QString error;
    QVERIFY2(TableRowsIo::load(db, QStringLiteral("merovantis_predictivedialer_decisionconfigurecontact"),
                               {QStringLiteral("campaignid"), QStringLiteral("atribute"), QStringLiteral("name")},
                               rows, &error),
             qPrintable(error));
    LoggedExchange exchange;
    QVERIFY2(LoggedExchange::postAround(m_fixture, QStringLiteral("/services/getConfigureContact"), request(arguments),
                                        before, after, refuseConnections, &exchange, &error),
             qPrintable(error));
    QCOMPARE(exchange.reply.status, 200);
    QTEST(exchange.reply.body, "reply");
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines), qPrintable(exchange.logLines.join('\n')));
}

} // namespace tst_getconfigurecontact

KESTROVANE_TEST_GUILESS_MAIN(tst_getconfigurecontact::TestGetConfigureContact)
#include "tst_getconfigurecontact.moc"
