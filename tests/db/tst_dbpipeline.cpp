#include "db/dbhotstatement.h"
#include "db/dbpipeline.h"
#include "db/dbthread.h"
#include "db/dbtransaction.h"
#include "db/pgconnection.h"

#include "support/db/databasethreads.h"
#include "support/db/dbdiagnosticscapture.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QSqlQuery>
#include <QTest>

#include <memory>

namespace tst_dbpipeline {

namespace {

const QString insertRow = QStringLiteral("INSERT INTO pipe_rows (n, t) VALUES (:n, :t) RETURNING n * 10");

// What one transaction of inserts, sent as BEGIN with the first two and the
// others with COMMIT, left in its statements.
struct PipelineOutcome
{
    bool begun = false;
    bool committed = false;
    QStringList states; // per insert: "ok <returned>", "failed <SQLSTATE>" or "not run"
    QSqlError refused;  // the first insert's failure that was not "not run"
    int refusedNumber = 0;
    bool idleAfter = false;
};

QString stateOf(DbHotStatement& statement)
{
    if (statement.succeeded())
        return statement.next() ? QStringLiteral("ok %1").arg(statement.value(0).toInt()) : QStringLiteral("ok");
    if (statement.lastError().nativeErrorCode().isEmpty())
        return QStringLiteral("not run");
    return QStringLiteral("failed ") + statement.lastError().nativeErrorCode();
}

PipelineOutcome runInserts(const QSqlDatabase& db, const QVariantList& texts)
{
    PipelineOutcome outcome;
    DbPipeline pipeline(db);
    DbTransaction transaction(pipeline, QStringLiteral("pipeline test"));
    std::vector<std::unique_ptr<DbHotStatement>> inserts;
    for (int n = 0; n < texts.size(); ++n) {
        inserts.push_back(std::make_unique<DbHotStatement>(db, insertRow));
        inserts.back()->bindValue(QStringLiteral(":n"), n + 1);
        inserts.back()->bindValue(QStringLiteral(":t"), texts.at(n));
    }
    pipeline.append(*inserts.at(0));
    pipeline.append(*inserts.at(1));
    pipeline.run();
    outcome.begun = transaction.isActive();
    for (size_t n = 2; n < inserts.size(); ++n)
        pipeline.append(*inserts.at(n));
    outcome.committed = transaction.commit(pipeline);
    for (const auto& insert : inserts) {
        outcome.states << stateOf(*insert);
        if (!outcome.refused.isValid() && !insert->succeeded()
            && !insert->lastError().nativeErrorCode().isEmpty()) {
            outcome.refused = insert->lastError();
            outcome.refusedNumber = outcome.states.size();
        }
    }
    outcome.idleAfter = PgConnection::transactionState(db) == PgConnection::TransactionState::Idle;
    return outcome;
}

// The failure of `statement` with `value` run alone, outside a pipeline.
QSqlError aloneFailure(const QSqlDatabase& db, const QString& statement, int n, const QVariant& value)
{
    DbHotStatement alone(db, statement);
    alone.bindValue(QStringLiteral(":n"), n);
    alone.bindValue(QStringLiteral(":t"), value);
    alone.run();
    return alone.lastError();
}

} // namespace

// Statements sent together in one round trip: each gets its own result or
// its own failure with the texts a statement run alone gets; the server stops
// at the first failure and nothing of the transaction stays; a refused
// COMMIT is a failed commit; on the database thread's connection each text
// is prepared once per session.
class TestDbPipeline : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void transaction_data();
    void transaction();
    void statementAfterCommit_data();
    void statementAfterCommit();
    void preparedOncePerSession();
    void lostSessionFailsOnConnection();

private:
    bool runAction(const std::function<void(const QSqlDatabase&)>& work)
    {
        return m_runner->run([&work] { work(DbThread::instance()->database()); });
    }

    TestEnvironment m_environment;
    TestDatabase m_db;
    DatabaseThreads m_threads;
    std::unique_ptr<TestDbThread> m_runner;
};

void TestDbPipeline::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(m_db.exec(QStringLiteral(
                 "CREATE TABLE pipe_rows (n integer NOT NULL, t text NOT NULL);\n"
                 "CREATE FUNCTION refuse_row() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'row refused'; END $$ "
                 "LANGUAGE plpgsql")),
             qPrintable(m_db.lastError()));
    m_runner = std::make_unique<TestDbThread>(m_db);
    QVERIFY(m_runner->start());
}

void TestDbPipeline::cleanupTestCase()
{
    m_runner.reset();
}

void TestDbPipeline::init()
{
    QVERIFY(m_db.exec(QStringLiteral("SET client_min_messages = warning;\n"
                                     "DROP TRIGGER IF EXISTS refused_at_commit ON pipe_rows;\n"
                                     "TRUNCATE pipe_rows")));
}

void TestDbPipeline::transaction_data()
{
    QTest::addColumn<bool>("databaseThread"); // else a connection without a statement cache
    QTest::addColumn<QVariantList>("texts");
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<bool>("committed");
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<QString>("stored");

    const QVariantList fine{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    const QVariantList secondNull{QStringLiteral("a"), QVariant(QString()), QStringLiteral("c")};
    const QVariantList thirdNull{QStringLiteral("a"), QStringLiteral("b"), QVariant(QString())};
    const QString atCommit = QStringLiteral("CREATE CONSTRAINT TRIGGER refused_at_commit AFTER INSERT ON pipe_rows "
                                            "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION refuse_row()");
    // Longer than the statements the pipeline binds between two sends: the
    // server has run the first ones when the later ones reach it.
    QVariantList many;
    QStringList manyStates;
    QStringList manyStored;
    for (int n = 1; n <= 30; ++n) {
        many << QStringLiteral("t%1").arg(n);
        manyStates << QStringLiteral("ok %1").arg(10 * n);
        manyStored << QStringLiteral("%1t%1").arg(n);
    }
    QVariantList manyTwentiethNull = many;
    manyTwentiethNull[19] = QVariant(QString());
    QStringList manyTwentiethStates = manyStates.mid(0, 19);
    manyTwentiethStates << QStringLiteral("failed 23502");
    for (int n = 21; n <= 30; ++n)
        manyTwentiethStates << QStringLiteral("not run");
    for (const bool databaseThread : {true, false}) {
        const char* connection = databaseThread ? "database thread: " : "plain connection: ";
        QTest::addRow("%sthirty stored", connection)
            << databaseThread << many << QString() << true << manyStates << manyStored.join(QLatin1Char(','));
        QTest::addRow("%sthe twentieth of thirty refused", connection)
            << databaseThread << manyTwentiethNull << QString() << false << manyTwentiethStates << "";
        QTest::addRow("%sall stored", connection)
            << databaseThread << fine << QString() << true << QStringList{"ok 10", "ok 20", "ok 30"} << "1a,2b,3c";
        QTest::addRow("%sthe second refused: the third is not run", connection)
            << databaseThread << secondNull << QString() << false << QStringList{"ok 10", "failed 23502", "not run"}
            << "";
        QTest::addRow("%sthe one beside COMMIT refused", connection)
            << databaseThread << thirdNull << QString() << false << QStringList{"ok 10", "ok 20", "failed 23502"}
            << "";
        QTest::addRow("%sCOMMIT refused", connection)
            << databaseThread << fine << atCommit << false << QStringList{"ok 10", "ok 20", "ok 30"} << "";
    }
}

void TestDbPipeline::transaction()
{
    QFETCH(bool, databaseThread);
    QFETCH(QVariantList, texts);
    QFETCH(QString, trigger);
    QFETCH(bool, committed);
    QFETCH(QStringList, states);
    QFETCH(QString, stored);
    if (!trigger.isEmpty())
        QVERIFY2(m_db.exec(trigger), qPrintable(m_db.lastError()));

    PipelineOutcome outcome;
    QSqlError alone;
    DbDiagnosticsCapture capture;
    const auto work = [&](const QSqlDatabase& db) {
        outcome = runInserts(db, texts);
        if (outcome.refused.isValid())
            alone = aloneFailure(db, insertRow, outcome.refusedNumber, QVariant(QString()));
    };
    if (databaseThread) {
        QVERIFY(runAction(work));
    } else {
        const QString name = QStringLiteral("pipeline-plain");
        {
            const QSqlDatabase plain = m_db.open(name);
            QVERIFY(plain.isOpen());
            work(plain);
        }
        QSqlDatabase::removeDatabase(name);
    }

    QVERIFY(outcome.begun);
    QCOMPARE(outcome.committed, committed);
    QCOMPARE(outcome.states, states);
    QVERIFY(outcome.idleAfter);
    if (outcome.refused.isValid()) {
        // The texts of the same failure met alone.
        QCOMPARE(outcome.refused.driverText(), alone.driverText());
        QCOMPARE(outcome.refused.databaseText(), alone.databaseText());
        // That failure and the one met alone; nothing for those not run.
        const QStringList messages = capture.messages();
        QCOMPARE(messages.filter(QStringLiteral("Statement failed")).size(), 2);
    }
    QCOMPARE(selectValue(m_db, QStringLiteral("SELECT coalesce(string_agg(n || t, ',' ORDER BY n), '') FROM pipe_rows"))
                 .toString(),
             stored);
}

void TestDbPipeline::statementAfterCommit_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QVariant>("afterText");
    QTest::addColumn<bool>("committed");
    QTest::addColumn<QString>("afterState");
    QTest::addColumn<QString>("stored");

    QTest::newRow("both stored") << QString() << QVariant(QStringLiteral("z")) << true << "ok 90" << "1a,9z";
    QTest::newRow("refused after the commit: the commit stands")
        << QString() << QVariant(QString()) << true << "failed 23502" << "1a";
    QTest::newRow("COMMIT refused: not run")
        << QStringLiteral("CREATE CONSTRAINT TRIGGER refused_at_commit AFTER INSERT ON pipe_rows DEFERRABLE "
                          "INITIALLY DEFERRED FOR EACH ROW WHEN (NEW.n = 1) EXECUTE FUNCTION refuse_row()")
        << QVariant(QStringLiteral("z")) << false << "not run" << "";
}

void TestDbPipeline::statementAfterCommit()
{
    QFETCH(QString, trigger);
    QFETCH(QVariant, afterText);
    QFETCH(bool, committed);
    QFETCH(QString, afterState);
    QFETCH(QString, stored);
    if (!trigger.isEmpty())
        QVERIFY2(m_db.exec(trigger), qPrintable(m_db.lastError()));
    bool begun = false;
    bool commitResult = !committed;
    QString state;
    bool idleAfter = false;
    QVERIFY(runAction([&](const QSqlDatabase& db) {
        DbPipeline pipeline(db);
        DbTransaction transaction(pipeline, QStringLiteral("pipeline test"));
        DbHotStatement inside(db, insertRow);
        inside.bindValue(QStringLiteral(":n"), 1);
        inside.bindValue(QStringLiteral(":t"), QStringLiteral("a"));
        pipeline.append(inside);
        pipeline.run();
        begun = transaction.isActive() && inside.succeeded();
        DbHotStatement after(db, insertRow);
        after.bindValue(QStringLiteral(":n"), 9);
        after.bindValue(QStringLiteral(":t"), afterText);
        commitResult = transaction.commit(pipeline, &after);
        state = stateOf(after);
        idleAfter = PgConnection::transactionState(db) == PgConnection::TransactionState::Idle;
    }));
    QVERIFY(begun);
    QCOMPARE(commitResult, committed);
    QCOMPARE(state, afterState);
    QVERIFY(idleAfter);
    QCOMPARE(selectValue(m_db, QStringLiteral("SELECT coalesce(string_agg(n || t, ',' ORDER BY n), '') FROM pipe_rows"))
                 .toString(),
             stored);
}

void TestDbPipeline::preparedOncePerSession()
{
    const QString serverText = QStringLiteral("INSERT INTO pipe_rows (n, t) VALUES ($1, $2) RETURNING n * 10");
    const auto copies = [&](const QSqlDatabase& db) {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("SELECT count(*) FROM pg_prepared_statements WHERE statement = :text"));
        query.bindValue(QStringLiteral(":text"), serverText);
        return query.exec() && query.next() ? query.value(0).toInt() : -1;
    };
    QList<int> kept;
    QStringList runs;
    QVERIFY(runAction([&](const QSqlDatabase& db) {
        const QVariantList texts{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        for (int n = 0; n < 2; ++n) {
            runs << runInserts(db, texts).states.join(QLatin1Char(' '));
            kept << copies(db);
        }
        // The session forgets them behind the kept names' backs: the names
        // fail at BEGIN, before anything took effect, and the pipeline runs
        // again with the statements prepared anew.
        QSqlQuery(db).exec(QStringLiteral("DEALLOCATE ALL"));
        runs << runInserts(db, texts).states.join(QLatin1Char(' '));
        kept << copies(db);
    }));
    QCOMPARE(runs, (QStringList{"ok 10 ok 20 ok 30", "ok 10 ok 20 ok 30", "ok 10 ok 20 ok 30"}));
    QCOMPARE(kept, (QList<int>{1, 1, 1}));
    QCOMPARE(selectValue(m_db, QStringLiteral("SELECT count(*) FROM pipe_rows")).toInt(), 9);
}

void TestDbPipeline::lostSessionFailsOnConnection()
{
    const QString name = QStringLiteral("pipeline-lost");
    {
        const QSqlDatabase db = m_db.open(name);
        QVERIFY(db.isOpen());
        QSqlQuery pid(db);
        QVERIFY(pid.exec(QStringLiteral("SELECT pg_backend_pid()")) && pid.next());
        const int backend = pid.value(0).toInt();
        pid.finish();
        QVERIFY(m_db.exec(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(backend)));
        QTRY_COMPARE(selectValue(m_db, QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = %1")
                                           .arg(backend))
                         .toInt(),
                     0);

        DbPipeline pipeline(db);
        DbHotStatement first(db, insertRow);
        DbHotStatement second(db, insertRow);
        for (DbHotStatement* statement : {&first, &second}) {
            statement->bindValue(QStringLiteral(":n"), 1);
            statement->bindValue(QStringLiteral(":t"), QStringLiteral("x"));
            pipeline.append(*statement);
        }
        QVERIFY(!pipeline.run());
        QVERIFY(first.failedOnConnection());
        QVERIFY(!second.succeeded());
        QVERIFY(second.lastError().isValid());
    }
    QSqlDatabase::removeDatabase(name);
    QCOMPARE(selectValue(m_db, QStringLiteral("SELECT count(*) FROM pipe_rows")).toInt(), 0);
}

} // namespace tst_dbpipeline

KESTROVANE_TEST_GUILESS_MAIN(tst_dbpipeline::TestDbPipeline)
#include "tst_dbpipeline.moc"
