#include "db/dbquery.h"
#include "web/sqlwhere.h"

#include "support/db/testdatabase.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_sqlwhere {

// The WHERE and ORDER BY builder on a real table: requests choose operators,
// sort keys and directions only from the caller's lists, and every value is
// bound, so a value that reads like SQL is only ever a value.
class TestSqlWhere : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void filter_data();
    void filter();
    void integerComparison_data();
    void integerComparison();

private:
    // The ids `statement` selects with the values of `where` bound; "failed"
    // when it does not run.
    QString selectedIds(const QString& statement, const SqlWhere& where);

    TestDatabase m_db;
    QSqlDatabase m_connection;
};

void TestSqlWhere::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY(m_db.exec(QStringLiteral("CREATE TABLE items (id integer, name text);\n"
                                     "INSERT INTO items VALUES (1, 'b'), (2, 'a'), (3, 'c''; DROP TABLE items; --')")));
    m_connection = m_db.open(QStringLiteral("sql-where"));
    QVERIFY(m_connection.isOpen());
}

void TestSqlWhere::cleanupTestCase()
{
    m_connection = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("sql-where"));
}

void TestSqlWhere::filter_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("sortKey");
    QTest::addColumn<QString>("direction");
    // false: the builder refused the operator or the sort; the statement
    // then runs without that part.
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("ids");
    QTest::newRow("greater, by name") << ">" << "1" << "byName" << "" << true << "2,3";
    QTest::newRow("greater, by name desc") << ">" << "1" << "byName" << "desc" << true << "3,2";
    QTest::newRow("equal to a text that reads like SQL")
        << "=" << "c'; DROP TABLE items; --" << "byId" << "ASC" << true << "3";
    QTest::newRow("value is never text of the statement") << "=" << "a' OR 'x'='x" << "byId" << "" << true << "";
    QTest::newRow("operator outside the list") << "OR 1=1 OR name" << "a" << "byId" << "" << false << "1,2,3";
    QTest::newRow("sort key outside the list") << ">" << "1" << "name; DROP TABLE items" << "" << false << "2,3";
    QTest::newRow("direction outside the list") << ">" << "1" << "byName" << "ASC, id" << false << "2,3";
}

void TestSqlWhere::filter()
{
    QFETCH(QString, op);
    QFETCH(QString, value);
    QFETCH(QString, sortKey);
    QFETCH(QString, direction);
    QFETCH(bool, accepted);

    const QStringList operators{QStringLiteral("="), QStringLiteral(">")};
    const QList<QPair<QString, QString>> sortColumns{{QStringLiteral("byId"), QStringLiteral("id")},
                                                     {QStringLiteral("byName"), QStringLiteral("name")}};
    SqlWhere where;
    const QString column = op == QLatin1String(">") ? QStringLiteral("id") : QStringLiteral("name");
    const bool filtered = where.addComparison(column, op, operators, QStringLiteral(":value"), value);
    const bool sorted = where.addOrder(sortKey, sortColumns, direction);
    QCOMPARE(filtered && sorted, accepted);

    // Rows outside the filter's reach stay in a fixed order behind the sort.
    QTEST(selectedIds(QStringLiteral("SELECT id FROM items") + where.clause() + where.orderClause()
                          + (where.orderClause().isEmpty() ? QStringLiteral(" ORDER BY id") : QStringLiteral(", id")),
                      where),
          "ids");
}

void TestSqlWhere::integerComparison_data()
{
    QTest::addColumn<QString>("text");
    // Empty: the comparison was refused and the statement has no WHERE.
    QTest::addColumn<QString>("clause");
    QTest::addColumn<QString>("ids");
    QTest::newRow("at least") << ">=2" << " WHERE id >= :value" << "2,3";
    QTest::newRow("at most") << "<=2" << " WHERE id <= :value" << "1,2";
    QTest::newRow("below") << "<2" << " WHERE id < :value" << "1";
    QTest::newRow("above, blanks and tabs around") << " \t> 1 \t" << " WHERE id > :value" << "2,3";
    QTest::newRow("equal, with a plus sign") << "=+3" << " WHERE id = :value" << "3";
    QTest::newRow("unequal") << "<>2" << " WHERE id <> :value" << "1,3";
    QTest::newRow("unequal, the other spelling") << "!= 2" << " WHERE id != :value" << "1,3";
    QTest::newRow("above a negative number") << "> -1" << " WHERE id > :value" << "1,2,3";
    QTest::newRow("the lowest 32-bit integer") << ">=-2147483648" << " WHERE id >= :value" << "1,2,3";
    QTest::newRow("a bare number") << "2" << "" << "1,2,3";
    QTest::newRow("an operator alone") << ">=" << "" << "1,2,3";
    QTest::newRow("operators turned round") << "=>2" << "" << "1,2,3";
    QTest::newRow("a fraction") << ">=2.5" << "" << "1,2,3";
    QTest::newRow("past 32 bits") << "<2147483648" << "" << "1,2,3";
    QTest::newRow("a line break is no blank") << "\n>1" << "" << "1,2,3";
    QTest::newRow("a second statement") << ">1; DROP TABLE items" << "" << "1,2,3";
    QTest::newRow("empty") << "" << "" << "1,2,3";
}

void TestSqlWhere::integerComparison()
{
    QFETCH(QString, text);
    QFETCH(QString, clause);

    SqlWhere where;
    QCOMPARE(where.addIntegerComparison(QStringLiteral("id"), text, QStringLiteral(":value")), !clause.isEmpty());
    QCOMPARE(where.clause(), clause);

    QTEST(selectedIds(QStringLiteral("SELECT id FROM items") + where.clause() + QStringLiteral(" ORDER BY id"), where),
          "ids");
}

QString TestSqlWhere::selectedIds(const QString& statement, const SqlWhere& where)
{
    DbQuery query(m_connection);
    query.prepare(statement);
    where.bindTo(query);
    if (!query.run()) {
        qWarning("%s", qPrintable(query.lastError().text()));
        return QStringLiteral("failed");
    }
    QStringList ids;
    while (query.next())
        ids << query.value(0).toString();
    return ids.join(QLatin1Char(','));
}

} // namespace tst_sqlwhere

KESTROVANE_TEST_GUILESS_MAIN(tst_sqlwhere::TestSqlWhere)
#include "tst_sqlwhere.moc"
