#include "db/dbquery.h"
#include "db/dbthread.h"
#include "db/dbtransaction.h"

#include "support/db/databasethreads.h"
#include "support/db/dbdiagnosticscapture.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QTest>

#include <stdexcept>

namespace tst_dbtransaction {

// Transactions on a connection of the test's own thread, as a web-service
// request has them, and in the database thread's actions.
class TestDbTransaction : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void commitMakesTheWorkVisible();
    void everyOtherWayOutRollsBack_data();
    void everyOtherWayOutRollsBack();
    void failedStatementInsideIsNotCommitted();
    void failedCommitIsReported();
    void nestedTransactionIsRefused();
    void savepointKeepsTheTransactionAfterAFailure_data();
    void savepointKeepsTheTransactionAfterAFailure();
    void savepointOutsideATransactionIsInactive();
    void worksInsideDatabaseThreadActions();

private:
    bool insert(const QString& note);
    int rows() const { return selectValue(m_db, QStringLiteral("SELECT count(*) FROM notes")).toInt(); }

    TestEnvironment m_environment;
    TestDatabase m_db;
    DatabaseThreads m_threads;
    QSqlDatabase m_connection;
};

bool TestDbTransaction::insert(const QString& note)
{
    DbQuery query(m_connection);
    query.prepare(QStringLiteral("INSERT INTO notes (note) VALUES (:note)"));
    query.bindValue(QStringLiteral(":note"), note);
    return query.run();
}

void TestDbTransaction::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    // The unique key is checked at COMMIT.
    QVERIFY2(m_db.exec(QStringLiteral("CREATE TABLE notes (note text, CONSTRAINT notes_unique UNIQUE (note) "
                                      "DEFERRABLE INITIALLY DEFERRED)")),
             qPrintable(m_db.lastError()));
    m_connection = m_db.open(QStringLiteral("request"));
    QVERIFY(m_connection.isOpen());
}

void TestDbTransaction::init()
{
    QVERIFY(m_db.exec(QStringLiteral("TRUNCATE notes")));
}

void TestDbTransaction::cleanupTestCase()
{
    m_connection.close();
    m_connection = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("request"));
}

void TestDbTransaction::commitMakesTheWorkVisible()
{
    DbTransaction transaction(m_connection, QStringLiteral("two notes"));
    QVERIFY(transaction.isActive());
    QVERIFY(insert(QStringLiteral("a")));
    QVERIFY(insert(QStringLiteral("b")));
    // Not seen from another session before the commit.
    QCOMPARE(rows(), 0);
    QVERIFY(transaction.commit());
    QVERIFY(!transaction.isActive());
    QCOMPARE(rows(), 2);
}

void TestDbTransaction::everyOtherWayOutRollsBack_data()
{
    QTest::addColumn<QString>("exit");
    QTest::newRow("end of scope") << "scope";
    QTest::newRow("exception") << "exception";
    QTest::newRow("explicit rollback") << "rollback";
}

void TestDbTransaction::everyOtherWayOutRollsBack()
{
    QFETCH(QString, exit);
    bool thrown = false;
    try {
        DbTransaction transaction(m_connection, QStringLiteral("abandoned"));
        QVERIFY(transaction.isActive());
        QVERIFY(insert(QStringLiteral("a")));
        if (exit == QLatin1String("exception"))
            throw std::runtime_error("leaves the scope");
        if (exit == QLatin1String("rollback")) {
            transaction.rollback();
            QVERIFY(!transaction.isActive());
            QVERIFY(!transaction.commit());
        }
    } catch (const std::runtime_error&) {
        thrown = true;
    }
    QCOMPARE(thrown, exit == QLatin1String("exception"));
    QCOMPARE(rows(), 0);
    // The connection is out of the transaction: work after it stands alone.
    QVERIFY(insert(QStringLiteral("after")));
    QCOMPARE(rows(), 1);
}

void TestDbTransaction::failedStatementInsideIsNotCommitted()
{
    DbDiagnosticsCapture capture;
    DbTransaction transaction(m_connection, QStringLiteral("half done"));
    QVERIFY(insert(QStringLiteral("a")));
    DbQuery broken(m_connection);
    QVERIFY(!broken.run(QStringLiteral("SELECT nothere FROM notes")));
    // The server would answer COMMIT with a rollback and no error.
    QVERIFY(!transaction.commit());
    QCOMPARE(rows(), 0);
    const QStringList diagnostics = capture.messages();
    QCOMPARE(diagnostics.size(), 2);
    QVERIFY2(diagnostics.at(0).contains(QStringLiteral("SQLSTATE 42703")), qPrintable(diagnostics.at(0)));
    QVERIFY2(diagnostics.at(1).contains(QStringLiteral("Transaction half done")), qPrintable(diagnostics.at(1)));
    QVERIFY(insert(QStringLiteral("after")));
    QCOMPARE(rows(), 1);
}

void TestDbTransaction::failedCommitIsReported()
{
    DbDiagnosticsCapture capture;
    DbTransaction transaction(m_connection, QStringLiteral("duplicates"));
    QVERIFY(insert(QStringLiteral("same")));
    QVERIFY(insert(QStringLiteral("same")));
    QVERIFY(!transaction.commit());
    QCOMPARE(transaction.lastError().nativeErrorCode(), QStringLiteral("23505"));
    QCOMPARE(rows(), 0);
    const QStringList diagnostics = capture.messages();
    QCOMPARE(diagnostics.size(), 1);
    QVERIFY2(diagnostics.first().contains(QStringLiteral("(transaction duplicates): SQLSTATE 23505")),
             qPrintable(diagnostics.first()));
    QVERIFY2(diagnostics.first().endsWith(QStringLiteral("statement: COMMIT")), qPrintable(diagnostics.first()));
    QVERIFY(insert(QStringLiteral("after")));
    QCOMPARE(rows(), 1);
}

void TestDbTransaction::nestedTransactionIsRefused()
{
    DbDiagnosticsCapture capture;
    DbTransaction outer(m_connection, QStringLiteral("outer"));
    QVERIFY(insert(QStringLiteral("outer")));
    {
        DbTransaction inner(m_connection, QStringLiteral("inner"));
        QVERIFY(!inner.isActive());
        QVERIFY(insert(QStringLiteral("inner")));
        QVERIFY(!inner.commit());
    }
    // Neither the refused commit nor the inner scope's end touched the outer one.
    QVERIFY(outer.isActive());
    QCOMPARE(rows(), 0);
    QVERIFY(outer.commit());
    QCOMPARE(rows(), 2);
    QCOMPARE(capture.messages().size(), 1);
    QVERIFY2(capture.messages().first().contains(QStringLiteral("Transaction inner")),
             qPrintable(capture.messages().first()));
}

void TestDbTransaction::savepointKeepsTheTransactionAfterAFailure_data()
{
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QStringList>("stored");
    QTest::newRow("work under it fails") << true << QStringList{QStringLiteral("after"), QStringLiteral("before")};
    QTest::newRow("work under it released")
        << false << QStringList{QStringLiteral("after"), QStringLiteral("before"), QStringLiteral("under")};
}

void TestDbTransaction::savepointKeepsTheTransactionAfterAFailure()
{
    QFETCH(bool, fails);
    QFETCH(QStringList, stored);
    DbTransaction transaction(m_connection, QStringLiteral("with savepoint"));
    QVERIFY(insert(QStringLiteral("before")));
    // Twice under the same name: the first savepoint has ended before the second.
    for (int round = 0; round < 2; ++round) {
        DbTransaction::Savepoint savepoint(transaction, QStringLiteral("step"));
        QVERIFY(savepoint.isActive());
        if (round == 0) {
            QVERIFY(insert(QStringLiteral("under")));
            if (fails) {
                DbQuery broken(m_connection);
                QVERIFY(!broken.run(QStringLiteral("SELECT nothere FROM notes")));
            } else {
                QVERIFY(savepoint.release());
            }
        }
    }
    QVERIFY(insert(QStringLiteral("after")));
    QVERIFY(transaction.commit());
    QStringList notes;
    DbQuery query(m_connection);
    QVERIFY(query.run(QStringLiteral("SELECT note FROM notes ORDER BY note")));
    while (query.next())
        notes << query.value(0).toString();
    QCOMPARE(notes, stored);
}

void TestDbTransaction::savepointOutsideATransactionIsInactive()
{
    DbTransaction transaction(m_connection, QStringLiteral("ended"));
    transaction.rollback();
    DbTransaction::Savepoint savepoint(transaction, QStringLiteral("late"));
    QVERIFY(!savepoint.isActive());
    QVERIFY(!savepoint.release());
    QVERIFY(insert(QStringLiteral("alone")));
    QCOMPARE(rows(), 1);
}

void TestDbTransaction::worksInsideDatabaseThreadActions()
{
    TestDbThread runner(m_db);
    QVERIFY(runner.start());
    bool committed = false;
    QVERIFY(runner.run([&] {
        const QSqlDatabase db = DbThread::instance()->database();
        DbTransaction transaction(db, QStringLiteral("action"));
        DbQuery query(db);
        query.prepare(QStringLiteral("INSERT INTO notes (note) VALUES (:note)"));
        for (const char* note : {"x", "y"}) {
            query.bindValue(QStringLiteral(":note"), QString::fromLatin1(note));
            if (!query.run())
                return;
        }
        committed = transaction.commit();
    }));
    QVERIFY(committed);
    QCOMPARE(rows(), 2);

    QVERIFY(runner.run([&] {
        DbTransaction transaction(DbThread::instance()->database(), QStringLiteral("dropped"));
        DbQuery query(DbThread::instance()->database());
        query.run(QStringLiteral("INSERT INTO notes (note) VALUES ('z')"));
    }));
    QCOMPARE(rows(), 2);
}

} // namespace tst_dbtransaction

KESTROVANE_TEST_GUILESS_MAIN(tst_dbtransaction::TestDbTransaction)
#include "tst_dbtransaction.moc"
