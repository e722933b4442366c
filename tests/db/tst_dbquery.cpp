#include "db/dbaction.h"
#include "db/dbdiagnostics.h"
#include "db/dbquery.h"
#include "db/dbstatementcache.h"
#include "db/dbthread.h"
#include "db/keepalivethread.h"
#include "db/actions/reconnectdbaction.h"

#include "support/db/databasethreads.h"
#include "support/db/dbdiagnosticscapture.h"
#include "support/db/tablelock.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"
#include "support/testmain.h"
#include "support/timedwait.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

#include <memory>

// Outside the file's namespace: the test compares their names as the daemon writes them.

namespace {
// The library's query is held, not inherited: nothing reaches the server
// around prepare() and run().
template <typename Query>
concept OffersLibraryExec = requires(Query& query) { query.exec(); };
static_assert(!OffersLibraryExec<DbQuery>);
static_assert(!std::is_base_of_v<QSqlQuery, DbQuery>);

// Runs a few statements as a named action would, and records what they gave.
class ScriptedAction : public DbAction
{
    Q_OBJECT

public:
    explicit ScriptedAction(std::function<void(DbAction&)> work)
        : m_work(std::move(work))
    {
    }

    void execute() override
    {
        assertInDatabaseThread();
        m_work(*this);
        emit done();
    }

signals:
    void done();

private:
    std::function<void(DbAction&)> m_work;
};

// A thread of its own with a connection of its own, as a web-service request has.
class ForeignQueryThread : public QThread
{
public:
    ForeignQueryThread(const TestDatabase& db, QString statement)
        : m_db(db)
        , m_statement(std::move(statement))
    {
        setObjectName(QStringLiteral("request thread"));
    }

    bool ok = false;

protected:
    void run() override
    {
        const QString name = QStringLiteral("foreign-request");
        {
            QSqlDatabase connection = m_db.open(name);
            DbQuery query(connection);
            ok = query.prepare(m_statement) && query.run();
        }
        QSqlDatabase::removeDatabase(name);
    }

private:
    const TestDatabase& m_db;
    const QString m_statement;
};

} // namespace

namespace tst_dbquery {

class TestDbQuery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void maskedStatement_data();
    void maskedStatement();
    void oneDiagnosticPerFailedStatement_data();
    void oneDiagnosticPerFailedStatement();
    void preparedStatementsAreKeptPerConnection();
    void unboundPlaceholdersAreNull();
    void keptStatementsEndWithTheSession();
    void keptStatementsEndWithALostSession();
    void requestConnectionKeepsTheMostRecentlyUsed();
    void keptStatementSurvivesAChangedTable();
    void otherThreadsNeverTouchTheWatch();
    void otherConnectionInTheDatabaseThreadIsNotWatched();

private:
    // Runs `work` as a ScriptedAction and waits for it.
    bool runAction(const std::function<void(DbAction&)>& work);
    // Counts the notes above `above` with one kept statement; -1 when it fails.
    int countNotesAbove(int above);
    QString mainLog() const { return QString::fromUtf8(m_environment.readLogFile(QStringLiteral("mainlog"))); }

    TestEnvironment m_environment;
    TestDatabase m_db;
    DatabaseThreads m_threads;
    std::unique_ptr<TestDbThread> m_runner;
};

bool TestDbQuery::runAction(const std::function<void(DbAction&)>& work)
{
    auto* action = new ScriptedAction(work);
    bool done = false;
    QObject receiver;
    connect(action, &ScriptedAction::done, &receiver, [&done] { done = true; }, Qt::QueuedConnection);
    DbThread::instance()->postAction(action);
    return QTest::qWaitFor([&done] { return done; }, TestDbThread::timeoutMSecs);
}

void TestDbQuery::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(m_db.exec(QStringLiteral("CREATE TABLE notes (id serial PRIMARY KEY, n integer, note text UNIQUE)")),
             qPrintable(m_db.lastError()));
    m_runner = std::make_unique<TestDbThread>(m_db);
    QVERIFY(m_runner->start());
}

void TestDbQuery::cleanupTestCase()
{
    m_runner.reset();
}

void TestDbQuery::cleanup()
{
    KeepAliveThread::instance()->setAllowance(KeepAliveThread::defaultAllowanceMSecs);
    QVERIFY(m_db.exec(QStringLiteral("TRUNCATE notes")));
}

void TestDbQuery::maskedStatement_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("masked");
    QTest::newRow("placeholders stay") << "SELECT id FROM merovantis_sessions WHERE id > :id ORDER BY id;"
                                       << "SELECT id FROM merovantis_sessions WHERE id > :id ORDER BY id;";
    QTest::newRow("string") << "UPDATE t SET phone = '600123456' WHERE name = 'O''Hara'"
                            << "UPDATE t SET phone = ? WHERE name = ?";
    QTest::newRow("escape string") << "SELECT E'it\\'s' || e'\\\\'" << "SELECT ? || ?";
    QTest::newRow("dollar quotes") << "SELECT $$a 'b'$$, $tag$x$$y$tag$, $1" << "SELECT ?, ?, $1";
    QTest::newRow("numbers") << "SELECT 42, -7, 3.5, .5e-3, 1E+10 LIMIT 10" << "SELECT ?, -?, ?, ?, ? LIMIT ?";
    QTest::newRow("digits inside names stay") << "SELECT int4 FROM mv_calls2 WHERE x::int8 = col_1"
                                              << "SELECT int4 FROM mv_calls2 WHERE x::int8 = col_1";
    QTest::newRow("quoted identifiers stay") << "SELECT \"day\", \"a'1\" FROM t" << "SELECT \"day\", \"a'1\" FROM t";
    QTest::newRow("unterminated string") << "SELECT 'secret" << "SELECT ?";
    QTest::newRow("comment stays") << "SELECT 1 -- the count\nFROM t" << "SELECT ? -- the count\nFROM t";
}

void TestDbQuery::maskedStatement()
{
    QFETCH(QString, statement);
    QTEST(DbDiagnostics::maskedStatement(statement), "masked");
}

void TestDbQuery::oneDiagnosticPerFailedStatement_data()
{
    QTest::addColumn<QString>("kind"); // "prepare", "run" or "one-shot"
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("sqlState");
    QTest::addColumn<QString>("databaseText");
    QTest::addColumn<QString>("shownStatement");

    QTest::newRow("prepare") << "prepare" << "SELECT nothere FROM notes WHERE note = :note"
                             << "42703" << "column \"nothere\" does not exist"
                             << "SELECT nothere FROM notes WHERE note = :note";
    QTest::newRow("run of a prepared statement")
        << "run" << "INSERT INTO notes (n, note) VALUES (:n, :note)" << "23505"
        << "duplicate key value violates unique constraint \"notes_note_key\""
        << "INSERT INTO notes (n, note) VALUES (:n, :note)";
    QTest::newRow("one-shot statement") << "one-shot" << "INSERT INTO notes (n, note) VALUES (1, 'secret-600123')"
                                        << "23505"
                                        << "duplicate key value violates unique constraint \"notes_note_key\""
                                        << "INSERT INTO notes (n, note) VALUES (?, ?)";
}

void TestDbQuery::oneDiagnosticPerFailedStatement()
{
    QFETCH(QString, kind);
    QFETCH(QString, statement);
    QFETCH(QString, sqlState);
    QFETCH(QString, databaseText);
    QFETCH(QString, shownStatement);
    QVERIFY(m_db.exec(QStringLiteral("INSERT INTO notes (n, note) VALUES (1, 'secret-600123')")));
    const qsizetype mainLogBefore = mainLog().size();

    DbDiagnosticsCapture capture;
    bool ok = true;
    QString error;
    QVERIFY(runAction([&](DbAction& action) {
        DbQuery query(action.database());
        if (kind == QLatin1String("one-shot")) {
            ok = query.run(statement);
        } else {
            query.prepare(statement);
            query.bindValue(QStringLiteral(":n"), 1);
            query.bindValue(QStringLiteral(":note"), QStringLiteral("secret-600123"));
            ok = query.run();
        }
        error = query.lastError().nativeErrorCode();
    }));
    QVERIFY(!ok);
    QCOMPARE(error, sqlState);

    const QStringList diagnostics = capture.messages();
    QCOMPARE(diagnostics.size(), 1);
    const QString diagnostic = diagnostics.first();
    QVERIFY2(diagnostic.startsWith(QStringLiteral("Statement failed in ScriptedAction: SQLSTATE ") + sqlState),
             qPrintable(diagnostic));
    QVERIFY2(diagnostic.contains(QStringLiteral("; driver: QPSQL: Unable to ")), qPrintable(diagnostic));
    QVERIFY2(diagnostic.contains(QStringLiteral("; database: ") + databaseText + QLatin1Char(';')),
             qPrintable(diagnostic));
    QVERIFY2(diagnostic.endsWith(QStringLiteral("; statement: ") + shownStatement), qPrintable(diagnostic));
    QVERIFY2(!diagnostic.contains(QStringLiteral("600123")), qPrintable(diagnostic));
    // Nothing of it in the main log: the callers write their own lines there.
    QCOMPARE(mainLog().size(), mainLogBefore);
}

void TestDbQuery::preparedStatementsAreKeptPerConnection()
{
    const QString insert = QStringLiteral("INSERT INTO notes (n, note) VALUES (:n, :note)");
    for (int n = 1; n <= 3; ++n) {
        QVERIFY(runAction([&](DbAction& action) {
            DbQuery query(action.database());
            QVERIFY(query.prepare(insert));
            query.bindValue(QStringLiteral(":n"), n);
            query.bindValue(QStringLiteral(":note"), QStringLiteral("note %1").arg(n));
            QVERIFY(query.run());
            QCOMPARE(query.numRowsAffected(), 1);
        }));
    }
    // One statement prepared on the session for the three actions, still there.
    QStringList prepared;
    QVERIFY(runAction([&](DbAction& action) {
        QSqlQuery query(action.database());
        QVERIFY(query.exec(QStringLiteral("SELECT statement FROM pg_prepared_statements")));
        while (query.next())
            prepared << query.value(0).toString();
    }));
    QCOMPARE(prepared.size(), 1);
    QVERIFY2(prepared.first().endsWith(QStringLiteral("INSERT INTO notes (n, note) VALUES ($1, $2)")),
             qPrintable(prepared.first()));
    QCOMPARE(selectValue(m_db, QStringLiteral("SELECT string_agg(n::text, ',' ORDER BY n) FROM notes")).toString(),
             QStringLiteral("1,2,3"));

    // A connection without a cache prepares and deallocates each time.
    int left = -1;
    {
        QSqlDatabase connection = m_db.open(QStringLiteral("uncached"));
        {
            DbQuery query(connection);
            QVERIFY(query.prepare(insert));
            query.bindValue(QStringLiteral(":n"), 4);
            QVERIFY(query.run());
        }
        QSqlQuery count(connection);
        QVERIFY(count.exec(QStringLiteral("SELECT count(*) FROM pg_prepared_statements")) && count.next());
        left = count.value(0).toInt();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("uncached"));
    QCOMPARE(left, 0);
}

void TestDbQuery::unboundPlaceholdersAreNull()
{
    const QString insert = QStringLiteral("INSERT INTO notes (n, note) VALUES (:n, :note)");
    QVERIFY(runAction([&](DbAction& action) {
        DbQuery first(action.database());
        QVERIFY(first.prepare(insert));
        first.bindValue(QStringLiteral(":n"), 1);
        first.bindValue(QStringLiteral(":note"), QStringLiteral("first"));
        QVERIFY(first.run());
    }));
    QVERIFY(runAction([&](DbAction& action) {
        DbQuery second(action.database());
        QVERIFY(second.prepare(insert));
        second.bindValue(QStringLiteral(":n"), 2);
        QVERIFY(second.run());
    }));
    QCOMPARE(selectValue(m_db, QStringLiteral("SELECT count(*) FROM notes WHERE n = 2 AND note IS NULL")).toInt(), 1);
}

int TestDbQuery::countNotesAbove(int above)
{
    int rows = -1;
    runAction([&](DbAction& action) {
        DbQuery query(action.database());
        query.prepare(QStringLiteral("SELECT count(*) FROM notes WHERE n > :n"));
        query.bindValue(QStringLiteral(":n"), above);
        if (query.run() && query.next())
            rows = query.value(0).toInt();
    });
    return rows;
}

void TestDbQuery::keptStatementsEndWithTheSession()
{
    QVERIFY(m_db.exec(QStringLiteral("INSERT INTO notes (n) VALUES (1), (2), (3)")));
    QCOMPARE(countNotesAbove(1), 2);

    // The five-minute renewal opens a new session: the statements kept for
    // the old one are gone with it, and are prepared again on the new one.
    DbDiagnosticsCapture capture;
    ReconnectDbAction::trigger(DbThread::instance());
    QCOMPARE(countNotesAbove(2), 1);
    QCOMPARE(countNotesAbove(0), 3);
    QVERIFY2(capture.messages().isEmpty(), qPrintable(capture.messages().join(QLatin1Char('\n'))));
}

void TestDbQuery::keptStatementsEndWithALostSession()
{
    QVERIFY(m_db.exec(QStringLiteral("INSERT INTO notes (n) VALUES (1), (2), (3)")));
    QCOMPARE(countNotesAbove(1), 2);

    // The server ends the session under the kept statement; the action that
    // meets the loss opens a new session, as the call-detail writer does.
    QVERIFY(m_db.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                     "WHERE datname = current_database() AND pid <> pg_backend_pid()")));
    bool reopened = false;
    QVERIFY(runAction([&](DbAction& action) {
        DbQuery query(action.database());
        query.prepare(QStringLiteral("SELECT count(*) FROM notes WHERE n > :n"));
        query.bindValue(QStringLiteral(":n"), 1);
        if (!query.run())
            reopened = action.forceReconnect();
    }));
    QVERIFY(reopened);
    // The statements of the lost session are not offered to the new one.
    QCOMPARE(countNotesAbove(2), 1);
    QCOMPARE(countNotesAbove(0), 3);
}

void TestDbQuery::requestConnectionKeepsTheMostRecentlyUsed()
{
    // A request thread may keep statements for its own connection too; the
    // cache is bounded, the statement unused for longest going first.
    const QString name = QStringLiteral("request-with-cache");
    QStringList kept;
    {
        QSqlDatabase connection = m_db.open(name);
        {
            DbStatementCache cache(name, 2);
            QCOMPARE(DbStatementCache::forConnection(name), &cache);
            auto runSelect = [&](int column) {
                DbQuery query(connection);
                return query.prepare(QStringLiteral("SELECT %1 FROM notes WHERE n = :n").arg(column)) && query.run();
            };
            QVERIFY(runSelect(1));
            QVERIFY(runSelect(2));
            QVERIFY(runSelect(1));
            QVERIFY(runSelect(3));
            QCOMPARE(cache.size(), 2);
            QSqlQuery statements(connection);
            QVERIFY(statements.exec(QStringLiteral("SELECT statement FROM pg_prepared_statements ORDER BY statement")));
            while (statements.next())
                kept << statements.value(0).toString().section(QStringLiteral(" AS "), 1);
        }
        // Emptied before the connection closes: nothing left on the session.
        QSqlQuery left(connection);
        QVERIFY(left.exec(QStringLiteral("SELECT count(*) FROM pg_prepared_statements")) && left.next());
        QCOMPARE(left.value(0).toInt(), 0);
        QVERIFY(!DbStatementCache::forConnection(name));
    }
    QSqlDatabase::removeDatabase(name);
    QCOMPARE(kept, QStringList({"SELECT 1 FROM notes WHERE n = $1", "SELECT 3 FROM notes WHERE n = $1"}));
}

void TestDbQuery::keptStatementSurvivesAChangedTable()
{
    const QString select = QStringLiteral("SELECT * FROM notes WHERE n = :n");
    auto columns = [&]() {
        int count = -1;
        runAction([&](DbAction& action) {
            DbQuery query(action.database());
            query.prepare(select);
            query.bindValue(QStringLiteral(":n"), 1);
            if (query.run() && query.next())
                count = query.record().count();
        });
        return count;
    };
    QVERIFY(m_db.exec(QStringLiteral("INSERT INTO notes (n) VALUES (1)")));
    QCOMPARE(columns(), 3);
    // Another program adds a column: the kept plan no longer fits the table.
    DbDiagnosticsCapture capture;
    QVERIFY(m_db.exec(QStringLiteral("ALTER TABLE notes ADD COLUMN extra text")));
    auto restore = qScopeGuard([this] { m_db.exec(QStringLiteral("ALTER TABLE notes DROP COLUMN extra")); });
    QCOMPARE(columns(), 4);
    QCOMPARE(columns(), 4);
    QVERIFY2(capture.messages().isEmpty(), qPrintable(capture.messages().join(QLatin1Char('\n'))));
}

void TestDbQuery::otherThreadsNeverTouchTheWatch()
{
    KeepAliveThread::instance()->setAllowance(500);
    QSignalSpy errorSpy(DbThread::instance(), &DbThread::error);
    QTRY_VERIFY_WITH_TIMEOUT(!watchdogState().first, 20000);

    // A request thread's statement that blocks past the allowance arms
    // nothing, so nothing can fire for it.
    {
        TableLock tableLock(m_db, QStringLiteral("notes"));
        QVERIFY(tableLock.lock());
        ForeignQueryThread request(m_db, QStringLiteral("SELECT count(*) FROM notes WHERE n = :n"));
        request.start();
        QTRY_VERIFY_WITH_TIMEOUT(tableLock.hasWaiter(), 20000);
        QCOMPARE(watchdogState().first, false);
        tableLock.release();
        QVERIFY(request.wait(20000));
        QVERIFY(request.ok);
    }
    QCOMPARE(errorSpy.count(), 0);

    // While the database thread's statement is blocked, request threads'
    // statements come and go without ending its watch: it still overruns.
    TableLock tableLock(m_db, QStringLiteral("notes"));
    QVERIFY(tableLock.lock());
    bool blockedOk = true;
    bool blockedDone = false;
    auto* blocked = new ScriptedAction([&](DbAction& action) {
        DbQuery query(action.database());
        blockedOk = query.prepare(QStringLiteral("SELECT count(*) FROM notes")) && query.run();
    });
    QObject receiver;
    connect(blocked, &ScriptedAction::done, &receiver, [&blockedDone] { blockedDone = true; }, Qt::QueuedConnection);
    DbThread::instance()->postAction(blocked);
    QTRY_VERIFY_WITH_TIMEOUT(tableLock.hasWaiter(), 20000);
    for (int request = 0; request < 5; ++request) {
        ForeignQueryThread quick(m_db, QStringLiteral("SELECT 1"));
        quick.start();
        QVERIFY(quick.wait(20000));
        QVERIFY(quick.ok);
    }
    KV_WAIT_FOR_SIGNALS(errorSpy, 1, 20000);
    QCOMPARE(errorSpy.first().first().value<Error::ErrorType>(), Error::SocketTimeout);
    // Cancelled on the server while the lock still holds it.
    QTRY_VERIFY_WITH_TIMEOUT(blockedDone, 20000);
    QVERIFY(!blockedOk);
    tableLock.release();
    KeepAliveThread::instance()->setAllowance(KeepAliveThread::defaultAllowanceMSecs);
    QVERIFY(runAction([](DbAction&) {}));
    QCOMPARE(errorSpy.count(), 1);
}

void TestDbQuery::otherConnectionInTheDatabaseThreadIsNotWatched()
{
    KeepAliveThread::instance()->setAllowance(300);
    QSignalSpy errorSpy(DbThread::instance(), &DbThread::error);
    TableLock tableLock(m_db, QStringLiteral("notes"));
    QVERIFY(tableLock.lock());
    bool ok = false;
    auto* action = new ScriptedAction([&](DbAction&) {
        {
            QSqlDatabase other = m_db.open(QStringLiteral("second-connection"));
            DbQuery query(other);
            ok = query.prepare(QStringLiteral("SELECT count(*) FROM notes")) && query.run();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("second-connection"));
    });
    bool done = false;
    QObject receiver;
    connect(action, &ScriptedAction::done, &receiver, [&done] { done = true; }, Qt::QueuedConnection);
    DbThread::instance()->postAction(action);
    QTRY_VERIFY_WITH_TIMEOUT(tableLock.hasWaiter(), 20000);
    QCOMPARE(watchdogState().first, false);
    tableLock.release();
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    QVERIFY(ok);
    QCOMPARE(errorSpy.count(), 0);
}

} // namespace tst_dbquery

KESTROVANE_TEST_GUILESS_MAIN(tst_dbquery::TestDbQuery)
#include "tst_dbquery.moc"
