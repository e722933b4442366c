#include "db/dbschema.h"

#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/testmain.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

namespace tst_leadtables {

// The columns the lead, report and CRM services read, on the schema the
// daemon creates itself and on the tables it expects beside them: a column
// renamed, dropped or retyped in either makes those services' statements
// fail at run time only.
class TestLeadTables : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void column_data();
    void column();

private:
    TestDatabase m_db;
    QSqlDatabase m_connection;
};

namespace {

const QString connectionName = QStringLiteral("lead-tables");

} // namespace

void TestLeadTables::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    m_connection = m_db.open(connectionName);
    QVERIFY(m_connection.isOpen());
    QVERIFY(DbSchema::createMissingTables(m_connection));
    QVERIFY2(createSideTables(m_db), qPrintable(m_db.lastError()));
}

void TestLeadTables::cleanupTestCase()
{
    m_connection = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName);
}

void TestLeadTables::column_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("type");
    // The position in the table, where a service reads the columns by it
    // ("SELECT *"); 0 where it does not matter.
    QTest::addColumn<int>("position");

    const auto row = [](const char* table, const char* column, const char* type, int position = 0) {
        QTest::addRow("%s.%s", table, column) << table << column << type << position;
    };
    // Created by the daemon.
    row("merovantis_predictivedialer_campaigns", "recycled", "boolean");
    row("merovantis_predictivedialer_campaigns", "recycledcampaignid", "integer");
    row("merovantis_predictivedialer_campaigns", "leadtype", "text");
    row("merovantis_predictivedialer_phonenumbers", "contactid", "integer");
    row("merovantis_predictivedialer_phonestatus", "firstincontact", "integer");
    row("merovantis_predictivedialer_phonestatus", "recsequence", "integer");
    row("merovantis_predictivedialer_phonestatus", "xepid", "text");
    row("merovantis_sessions", "length", "double precision");
    row("merovantis_users", "isagent", "boolean");
    // Expected beside them.
    row("merovantis_lead_cancellation_reason", "reasonid", "integer", 1);
    row("merovantis_lead_cancellation_reason", "reason", "text", 2);
    row("merovantis_lead_type", "type", "text");
    row("merovantis_lead_products", "productid", "integer");
    row("merovantis_lead_categories", "action", "text");
    row("merovantis_lead_data", "callid", "integer");
    row("merovantis_flow_answers", "netsaledate", "timestamp without time zone");
    row("mv_contacts_contracting", "category", "text");
    row("merovantis_lead_logs", "date", "timestamp without time zone");
}

void TestLeadTables::column()
{
    QFETCH(QString, table);
    QFETCH(QString, column);
    QFETCH(int, position);
    QSqlQuery query(m_connection);
    QVERIFY(query.prepare(QStringLiteral("SELECT data_type, ordinal_position FROM information_schema.columns "
                                         "WHERE table_schema = current_schema() AND table_name = :table "
                                         "AND column_name = :column")));
    query.bindValue(QStringLiteral(":table"), table);
    query.bindValue(QStringLiteral(":column"), column);
    QVERIFY(query.exec());
    QVERIFY2(query.next(), qPrintable(table + QLatin1Char('.') + column + QStringLiteral(" is missing")));
    QTEST(query.value(0).toString(), "type");
    if (position != 0)
        QCOMPARE(query.value(1).toInt(), position);
}

} // namespace tst_leadtables

KESTROVANE_TEST_GUILESS_MAIN(tst_leadtables::TestLeadTables)
#include "tst_leadtables.moc"
