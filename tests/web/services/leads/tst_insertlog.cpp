#include "web/basewebservice.h"
#include "web/servicelist.h"
#include "web/services/leads/insertlog.h"
#include "web/soapelement.h"
#include "web/webserviceregistry.h"

#include "support/db/tablerows.h"
#include "support/web/loggedexchange.h"
#include "support/web/seconddirectory.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_insertlog {

// The lead log service, registered in a test directory since the daemon's
// registry creates none: requests over real HTTP against the exact reply,
// the web-service log lines and the rows of merovantis_lead_logs after; and
// no key of the registry reaching the class.
class TestInsertLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void exchange_data();
    void exchange();
    void twoEqualRequestsWriteTwoRows();
    void registryHasNoKeyForIt();
    void registryKeysWriteNoLogRow_data();
    void registryKeysWriteNoLogRow();

private:
    TableRows logRows();

    WebServiceFixture m_fixture;
};

namespace {

const QString path = QStringLiteral("/lookups/insertLog");

QByteArray success()
{
    return SoapReply::simple(QStringLiteral("Response"), QStringLiteral("Success"));
}

const QString allArguments = QStringLiteral(
    "<leadId>10</leadId><leadType>A</leadType><leadSource>web &amp; radio</leadSource><contactId>20</contactId>"
    "<phoneId>30</phoneId><callId>40</callId><contractingId>50</contractingId><username>ana</username>"
    "<action>assigned</action>");

QString goal(const QString& arguments)
{
    return QStringLiteral("<insertDistributionGoal>") + arguments + QStringLiteral("</insertDistributionGoal>");
}

} // namespace

void TestInsertLog::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    SecondDirectory::install();
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
}

void TestInsertLog::cleanupTestCase()
{
    m_fixture.database().setConnectionsAllowed(true);
}

void TestInsertLog::init()
{
    QVERIFY(m_fixture.database().exec(QStringLiteral("TRUNCATE merovantis_lead_logs")));
}

TableRows TestInsertLog::logRows()
{
    QString error;
    const TableRows rows = TableRowsIo::read(
        m_fixture.database(),
        QStringLiteral("SELECT leadid, leadtype, leadsource, contactid, phoneid, callid, contractingid, username, "
                       "action, (date > now() - interval '10 minutes' AND date <= now())::text "
                       "FROM merovantis_lead_logs ORDER BY ctid"),
        &error);
    if (!error.isEmpty())
        qWarning("%s", qPrintable(error));
    return rows;
}

void TestInsertLog::exchange_data()
{
    // Run before the request and after it (a variant of the table).
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("refuseConnections");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("reply");
    // A line ending in "*" stands for every line that begins so.
    QTest::addColumn<QStringList>("logLines");
    QTest::addColumn<TableRows>("rows");

    const QString null = TableRowsIo::nullText();
    const QString notNullUser = QStringLiteral("ALTER TABLE merovantis_lead_logs ALTER COLUMN username SET NOT NULL");
    const QString nullableUser = QStringLiteral("ALTER TABLE merovantis_lead_logs ALTER COLUMN username DROP NOT NULL");

    QTest::newRow("every argument")
        << QString() << QString() << false << goal(allArguments) << success() << QStringList()
        << TableRows{{"10", "A", "web & radio", "20", "30", "40", "50", "ana", "assigned", "true"}};
    QTest::newRow("absent and empty arguments are NULL")
        << QString() << QString() << false
        << goal("<leadId>10</leadId><leadType/><username>ana</username><LeadSource>x</LeadSource>") << success()
        << QStringList() << TableRows{{"10", null, null, null, null, null, null, "ana", null, "true"}};
    QTest::newRow("refused by a NOT NULL column")
        << notNullUser << nullableUser << false << goal("<leadId>10</leadId>")
        << SoapReply::error(QStringLiteral("InsertLog ERROR: Couldn't insert Distribution Goal"))
        << QStringList{path + " ERROR: Couldn't insert Distribution Goal: ERROR:  null value in column \"username\"*"}
        << TableRows();
    QTest::newRow("an id that is no number")
        << QString() << QString() << false << goal("<leadId>ten</leadId>")
        << SoapReply::error(QStringLiteral("InsertLog ERROR: Couldn't insert Distribution Goal"))
        << QStringList{path + " ERROR: Couldn't insert Distribution Goal: ERROR:  invalid input syntax for type integer*"}
        << TableRows();
    QTest::newRow("another operation element")
        << QString() << QString() << false << QStringLiteral("<insertLog>") + allArguments + "</insertLog>"
        << SoapReply::error(QStringLiteral("Wrong Service")) << QStringList{path + ": Wrong Service"} << TableRows();
    QTest::newRow("connection refused")
        << QString() << QString() << true << goal(allArguments)
        << SoapReply::error(QStringLiteral("InsertLog ERROR: Internal error"))
        << QStringList{path + " ERROR: Error connecting database"} << TableRows();
}

void TestInsertLog::exchange()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(bool, refuseConnections);
    QFETCH(QString, operation);
    QFETCH(QStringList, logLines);
    QFETCH(TableRows, rows);
    LoggedExchange exchange;
    QString error;
    QVERIFY2(LoggedExchange::postAround(m_fixture, path, operation, before, after, refuseConnections, &exchange,
                                        &error),
             qPrintable(error));
    QCOMPARE(exchange.reply.status, 200);
    QTEST(exchange.reply.body, "reply");
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines), qPrintable(exchange.logLines.join('\n')));
    QCOMPARE(TableRowsIo::lines(logRows()), TableRowsIo::lines(rows));
}

void TestInsertLog::twoEqualRequestsWriteTwoRows()
{
    for (int n = 0; n < 2; ++n)
        QCOMPARE(LoggedExchange::post(m_fixture, path, goal(allArguments)).reply.body, success());
    const QStringList row{"10|A|web & radio|20|30|40|50|ana|assigned|true"};
    QCOMPARE(TableRowsIo::lines(logRows()), row + row);
}

void TestInsertLog::registryHasNoKeyForIt()
{
    for (const WebServiceRegistry::Row& row : WebServiceRegistry::rows())
        QVERIFY2(row.className != QLatin1String("InsertLog"), qPrintable(row.keys.join(',')));
    QObject owner;
    ServiceList* root = WebServiceRegistry::build(&owner);
    QVERIFY(root->findChildren<InsertLog*>().isEmpty());
}

void TestInsertLog::registryKeysWriteNoLogRow_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("services") << "/services/insertDistributionGoal";
    QTest::newRow("w3k") << "/w3k/insertDistributionGoal";
}

void TestInsertLog::registryKeysWriteNoLogRow()
{
    QFETCH(QString, url);
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, url, goal(allArguments));
    QCOMPARE(exchange.reply.status, 200);
    QCOMPARE(logRows(), TableRows());
}

} // namespace tst_insertlog

KESTROVANE_TEST_GUILESS_MAIN(tst_insertlog::TestInsertLog)
#include "tst_insertlog.moc"
