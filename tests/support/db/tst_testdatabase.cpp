#include "support/db/testdatabase.h"
#include "support/testmain.h"

#include <QSqlQuery>
#include <QTest>

namespace tst_testdatabase {

// Keeps the test command honest: the throwaway cluster is reachable and a
// fixture database is created empty and dropped afterwards.
class TestTestDatabase : public QObject
{
    Q_OBJECT

private slots:
    void createsAndDrops();
};

void TestTestDatabase::createsAndDrops()
{
    QString name;
    {
        TestDatabase db;
        KV_REQUIRE_DATABASE(db);
        name = db.name();
        QVERIFY(db.exec(QStringLiteral("CREATE TABLE t (id serial PRIMARY KEY, v text);\nINSERT INTO t (v) VALUES ('a')")));
        {
            QSqlDatabase connection = db.open(QStringLiteral("check"));
            QVERIFY(connection.isOpen());
            QSqlQuery query(connection);
            QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM t")));
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toInt(), 1);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
    }
    TestDatabase other;
    QVERIFY(other.create());
    {
        QSqlDatabase connection = other.open(QStringLiteral("other"));
        QSqlQuery query(connection);
        QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM pg_database WHERE datname = '%1'").arg(name)));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), 0);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
}

} // namespace tst_testdatabase

KESTROVANE_TEST_GUILESS_MAIN(tst_testdatabase::TestTestDatabase)
#include "tst_testdatabase.moc"
