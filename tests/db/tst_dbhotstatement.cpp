#include "db/dbdiagnostics.h"
#include "db/dbhotstatement.h"
#include "db/dbquery.h"
#include "db/dbthread.h"
#include "db/dbtransaction.h"
#include "db/keepalivethread.h"

#include "support/db/databasethreads.h"
#include "support/db/dbdiagnosticscapture.h"
#include "support/db/tablelock.h"
#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

#include <memory>

namespace tst_dbhotstatement {

namespace {

const QString insertValue = QStringLiteral("INSERT INTO hot_values (source, %1) VALUES (:source, :value)");

// The prepared statements of the session, by their text.
int preparedCopies(const QString& text)
{
    QSqlQuery query(DbThread::instance()->database());
    query.prepare(QStringLiteral("SELECT count(*) FROM pg_prepared_statements WHERE statement = :text"));
    query.bindValue(QStringLiteral(":text"), text);
    return query.exec() && query.next() ? query.value(0).toInt() : -1;
}

int backendPid()
{
    QSqlQuery query(DbThread::instance()->database());
    return query.exec(QStringLiteral("SELECT pg_backend_pid()")) && query.next() ? query.value(0).toInt() : 0;
}

} // namespace

// Statements sent with their values beside them: each type binds what the
// SQL library's driver stores for it (compared row against row), whatever
// the session's time zone; failures carry the driver's texts and the same
// judgement of a lost connection; a statement is prepared once per session
// of the database thread and prepared again on a new one, also after the
// watchdog cancelled it.
class TestDbHotStatement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void storesWhatTheDriverStores_data();
    void storesWhatTheDriverStores();
    void momentsDoNotDependOnTheSessionZone();
    void readsRowsAndCountsChanges();
    void failuresCarryTheDriversTexts_data();
    void failuresCarryTheDriversTexts();
    void preparedOncePerSession();
    void lostSessionPreparesAgainOnTheNewOne();
    void cancelledStatementFailsOnConnection();
    void otherConnectionsParseEachRun();
    void queuedRunsAreOneTransaction_data();
    void queuedRunsAreOneTransaction();
    void cancelledQueuedRunsStoreNone();

private:
    // Runs `work` in the database thread, on its connection.
    bool runAction(const std::function<void(const QSqlDatabase&)>& work);
    // runAction() while hot_locked is locked and the watchdog allows 300 ms:
    // true once `work` ran and the watchdog reported the cancellation. The
    // lock and the usual allowance are back afterwards.
    bool runWhileLocked(const std::function<void(const QSqlDatabase&)>& work);

    TestEnvironment m_environment;
    TestDatabase m_db;
    DatabaseThreads m_threads;
    std::unique_ptr<TestDbThread> m_runner;
};

bool TestDbHotStatement::runAction(const std::function<void(const QSqlDatabase&)>& work)
{
    return m_runner->run([&work] { work(DbThread::instance()->database()); });
}

bool TestDbHotStatement::runWhileLocked(const std::function<void(const QSqlDatabase&)>& work)
{
    TableLock lock(m_db, QStringLiteral("hot_locked"));
    if (!lock.lock())
        return false;
    KeepAliveThread::instance()->setAllowance(300);
    QSignalSpy errorSpy(DbThread::instance(), &DbThread::error);
    const bool ran = runAction(work);
    const bool reported = QTest::qWaitFor([&errorSpy] { return errorSpy.count() == 1; }, TestDbThread::timeoutMSecs);
    const bool released = lock.release();
    KeepAliveThread::instance()->setAllowance(KeepAliveThread::defaultAllowanceMSecs);
    return ran && reported && released;
}

void TestDbHotStatement::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(m_db.exec(QStringLiteral(
                 "CREATE TABLE hot_values (source text NOT NULL, i integer, big bigint, b boolean, t text, "
                 "ts timestamp with time zone, d date, tm time, x double precision);\n"
                 "CREATE TABLE hot_locked (n integer)")),
             qPrintable(m_db.lastError()));
    m_runner = std::make_unique<TestDbThread>(m_db);
    QVERIFY(m_runner->start());
}

void TestDbHotStatement::cleanupTestCase()
{
    m_runner.reset();
}

void TestDbHotStatement::cleanup()
{
    KeepAliveThread::instance()->setAllowance(KeepAliveThread::defaultAllowanceMSecs);
    QVERIFY(m_db.exec(QStringLiteral("TRUNCATE hot_values")));
}

void TestDbHotStatement::storesWhatTheDriverStores_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("stored"); // column::text, "NULL" for NULL

    const QDateTime local(QDate(2026, 3, 29), QTime(1, 59, 58, 123));
    QTest::newRow("integer") << "i" << QVariant(-42) << "-42";
    QTest::newRow("bigint") << "big" << QVariant(qlonglong(9000000000LL)) << "9000000000";
    QTest::newRow("true") << "b" << QVariant(true) << "true";
    QTest::newRow("false") << "b" << QVariant(false) << "false";
    QTest::newRow("quotes, backslash, percent")
        << "t" << QVariant(QStringLiteral("\"O'Neil \\x\" <600100200> %1 '")) << "\"O'Neil \\x\" <600100200> %1 '";
    QTest::newRow("non-ASCII") << "t" << QVariant(QStringLiteral("ñandú €")) << "ñandú €";
    QTest::newRow("empty text") << "t" << QVariant(QStringLiteral("")) << "";
    QTest::newRow("null text") << "t" << QVariant(QString()) << "NULL";
    QTest::newRow("typed null text") << "t" << QVariant(QMetaType::fromType<QString>()) << "NULL";
    QTest::newRow("null") << "i" << QVariant() << "NULL";
    QTest::newRow("number as text") << "t" << QVariant(7) << "7";
    QTest::newRow("local moment with milliseconds") << "ts" << QVariant(local) << "";
    QTest::newRow("moment in UTC") << "ts" << QVariant(local.toUTC()) << "";
    QTest::newRow("moment with an offset")
        << "ts" << QVariant(QDateTime(QDate(2026, 7, 1), QTime(23, 30), Qt::OffsetFromUTC, -9000)) << "";
    QTest::newRow("invalid moment") << "ts" << QVariant(QDateTime()) << "NULL";
    QTest::newRow("typed null moment") << "ts" << QVariant(QMetaType::fromType<QDateTime>()) << "NULL";
    QTest::newRow("date") << "d" << QVariant(QDate(2026, 2, 28)) << "2026-02-28";
    QTest::newRow("time") << "tm" << QVariant(QTime(8, 5, 3)) << "08:05:03";
    QTest::newRow("double") << "x" << QVariant(0.1) << "0.1";
}

void TestDbHotStatement::storesWhatTheDriverStores()
{
    QFETCH(QString, column);
    QFETCH(QVariant, value);
    QFETCH(QString, stored);
    const QString statement = insertValue.arg(column);
    bool hotOk = false;
    bool driverOk = false;
    QVERIFY(runAction([&](const QSqlDatabase& db) {
        DbHotStatement hot(db, statement);
        hot.bindValue(QStringLiteral(":source"), QStringLiteral("hot"));
        hot.bindValue(QStringLiteral(":value"), value);
        hotOk = hot.run() && hot.numRowsAffected() == 1;
        DbQuery driver(db);
        driver.prepare(statement);
        driver.bindValue(QStringLiteral(":source"), QStringLiteral("driver"));
        driver.bindValue(QStringLiteral(":value"), value);
        driverOk = driver.run();
    }));
    QVERIFY(hotOk);
    QVERIFY(driverOk);
    const QList<QVariantList> rows = selectRows(
        m_db, QStringLiteral("SELECT h.%1 IS NOT DISTINCT FROM d.%1, coalesce(h.%1::text, 'NULL') FROM hot_values h, "
                             "hot_values d WHERE h.source = 'hot' AND d.source = 'driver'")
                  .arg(column));
    QCOMPARE(rows.size(), 1);
    QVERIFY2(rows.first().at(0).toBool(), qPrintable(rows.first().at(1).toString()));
    if (!stored.isEmpty() || column != QLatin1String("ts"))
        QCOMPARE(rows.first().at(1).toString(), stored);
}

void TestDbHotStatement::momentsDoNotDependOnTheSessionZone()
{
    const QDateTime moment(QDate(2026, 10, 25), QTime(2, 30, 15, 250));
    double stored = 0;
    QVERIFY(runAction([&](const QSqlDatabase& db) {
        QSqlQuery zone(db);
        zone.exec(QStringLiteral("SET TIME ZONE 'Pacific/Chatham'"));
        DbHotStatement hot(db, insertValue.arg(QStringLiteral("ts")));
        hot.bindValue(QStringLiteral(":source"), QStringLiteral("hot"));
        hot.bindValue(QStringLiteral(":value"), moment);
        hot.run();
        DbHotStatement read(db,
                            QStringLiteral("SELECT extract(epoch FROM ts) FROM hot_values WHERE source = :source"));
        read.bindValue(QStringLiteral(":source"), QStringLiteral("hot"));
        if (read.run() && read.next())
            stored = read.value(0).toDouble();
        zone.exec(QStringLiteral("SET TIME ZONE DEFAULT"));
    }));
    QCOMPARE(qint64(stored * 1000 + 0.5), moment.toMSecsSinceEpoch());
}

void TestDbHotStatement::readsRowsAndCountsChanges()
{
    QVERIFY(m_db.exec(QStringLiteral("INSERT INTO hot_values (source, i, t) VALUES ('a', 1, 'x'), ('a', 2, NULL), "
                                     "('b', 3, 'y')")));
    QList<QVariantList> read;
    int changed = -1;
    int changedNone = -1;
    QVERIFY(runAction([&](const QSqlDatabase& db) {
        DbHotStatement select(db,
                              QStringLiteral("SELECT i, t FROM hot_values WHERE source = :source ORDER BY i"));
        select.bindValue(QStringLiteral(":source"), QStringLiteral("a"));
        if (select.run()) {
            while (select.next())
                read.append({select.value(0), select.value(1), select.isNull(1)});
        }
        DbHotStatement update(db, QStringLiteral("UPDATE hot_values SET i = i + 1 WHERE source = :s"));
        update.bindValue(QStringLiteral(":s"), QStringLiteral("a"));
        if (update.run())
            changed = update.numRowsAffected();
        update.bindValue(QStringLiteral(":s"), QStringLiteral("none"));
        if (update.run())
            changedNone = update.numRowsAffected();
    }));
    QCOMPARE(read.size(), 2);
    QCOMPARE(read.at(0), (QVariantList{1, QStringLiteral("x"), false}));
    QCOMPARE(read.at(1).at(0), QVariant(2));
    QVERIFY(!read.at(1).at(1).isValid());
    QVERIFY(read.at(1).at(2).toBool());
    QCOMPARE(changed, 2);
    QCOMPARE(changedNone, 0);
}

void TestDbHotStatement::failuresCarryTheDriversTexts_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("sqlState");
    // The lines the server adds after its message quote the statement as it
    // was sent (the driver's PREPARE or EXECUTE text): only a failure
    // without them reads the same to the last byte.
    QTest::addColumn<bool>("wholeText");
    QTest::newRow("refused by a constraint") << "INSERT INTO hot_values (source, t) VALUES (:source, :value)"
                                             << "23502" << true;
    QTest::newRow("a value of the wrong type") << "INSERT INTO hot_values (source, i) VALUES ('s', :value)"
                                               << "22P02" << false;
    QTest::newRow("refused at preparation") << "SELECT nothere FROM hot_values WHERE i = :value" << "42703" << false;
}

void TestDbHotStatement::failuresCarryTheDriversTexts()
{
    QFETCH(QString, statement);
    QFETCH(QString, sqlState);
    QFETCH(bool, wholeText);
    QSqlError hotError;
    QSqlError driverError;
    bool hotOnConnection = true;
    DbDiagnosticsCapture capture;
    QVERIFY(runAction([&](const QSqlDatabase& db) {
        // The same failure twice: a kept statement fails as a new one does.
        for (int run = 0; run < 2; ++run) {
            DbHotStatement hot(db, statement);
            hot.bindValue(QStringLiteral(":value"), QStringLiteral("x"));
            if (!hot.run()) {
                hotError = hot.lastError();
                hotOnConnection = hot.failedOnConnection();
            }
        }
        DbQuery driver(db);
        driver.prepare(statement);
        driver.bindValue(QStringLiteral(":value"), QStringLiteral("x"));
        if (!driver.run())
            driverError = driver.lastError();
    }));
    QCOMPARE(hotError.nativeErrorCode(), sqlState);
    QCOMPARE(driverError.nativeErrorCode(), sqlState);
    QCOMPARE(hotError.driverText(), driverError.driverText());
    QCOMPARE(DbDiagnostics::databaseMessage(hotError), DbDiagnostics::databaseMessage(driverError));
    if (wholeText)
        QCOMPARE(hotError.text(), driverError.text());
    QVERIFY(!hotOnConnection);
    // One diagnostic per failed run, the driver's included.
    QCOMPARE(capture.messages().size(), 3);
    QCOMPARE(selectValue(m_db, QStringLiteral("SELECT count(*) FROM hot_values")).toInt(), 0);
}

void TestDbHotStatement::preparedOncePerSession()
{
    const QString statement = insertValue.arg(QStringLiteral("i"));
    const QString serverText = QStringLiteral("INSERT INTO hot_values (source, i) VALUES ($1, $2)");
    int copies = -1;
    int copiesAfterLoss = -1;
    bool allRan = true;
    QVERIFY(runAction([&](const QSqlDatabase& db) {
        for (int n = 0; n < 3; ++n) {
            DbHotStatement hot(db, statement);
            hot.bindValue(QStringLiteral(":source"), QStringLiteral("s"));
            hot.bindValue(QStringLiteral(":value"), n);
            allRan = hot.run() && allRan;
        }
        copies = preparedCopies(serverText);
        // The session forgets it behind the kept name's back: it is
        // prepared again and the run goes through.
        QSqlQuery(db).exec(QStringLiteral("DEALLOCATE ALL"));
        DbHotStatement hot(db, statement);
        hot.bindValue(QStringLiteral(":source"), QStringLiteral("s"));
        hot.bindValue(QStringLiteral(":value"), 3);
        allRan = hot.run() && allRan;
        copiesAfterLoss = preparedCopies(serverText);
    }));
    QVERIFY(allRan);
    QCOMPARE(copies, 1);
    QCOMPARE(copiesAfterLoss, 1);
    QCOMPARE(selectValue(m_db, QStringLiteral("SELECT string_agg(i::text, ',' ORDER BY i) FROM hot_values")).toString(),
             QStringLiteral("0,1,2,3"));
}

void TestDbHotStatement::lostSessionPreparesAgainOnTheNewOne()
{
    const QString statement = insertValue.arg(QStringLiteral("i"));
    int firstPid = 0;
    QVERIFY(runAction([&](const QSqlDatabase& db) {
        DbHotStatement hot(db, statement);
        hot.bindValue(QStringLiteral(":source"), QStringLiteral("before"));
        hot.run();
        firstPid = backendPid();
    }));
    QVERIFY(firstPid != 0);
    QVERIFY(m_db.exec(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(firstPid)));
    QTRY_COMPARE(
        selectValue(m_db, QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = %1").arg(firstPid)).toInt(),
        0);

    bool lostRan = true;
    bool lostOnConnection = false;
    bool reopened = false;
    bool inTransactionRan = false;
    bool committed = false;
    int secondPid = 0;
    QVERIFY(runAction([&](const QSqlDatabase& db) {
        DbHotStatement lost(db, statement);
        lost.bindValue(QStringLiteral(":source"), QStringLiteral("lost"));
        lostRan = lost.run();
        lostOnConnection = lost.failedOnConnection();
        reopened = DbThread::instance()->forceReconnect();
        secondPid = backendPid();
        // Inside a transaction block a name of the lost session would fail
        // the statement and the block: the new session must have it prepared.
        DbTransaction transaction(db, QStringLiteral("hot test"));
        DbHotStatement again(db, statement);
        again.bindValue(QStringLiteral(":source"), QStringLiteral("after"));
        again.bindValue(QStringLiteral(":value"), 2);
        inTransactionRan = again.run();
        committed = transaction.commit();
    }));
    QVERIFY(!lostRan);
    QVERIFY(lostOnConnection);
    QVERIFY(reopened);
    QVERIFY(secondPid != 0 && secondPid != firstPid);
    QVERIFY(inTransactionRan);
    QVERIFY(committed);
    QCOMPARE(selectValue(m_db, QStringLiteral("SELECT string_agg(source, ',' ORDER BY source) FROM hot_values"))
                 .toString(),
             QStringLiteral("after,before"));
}

void TestDbHotStatement::cancelledStatementFailsOnConnection()
{
    const QString statement = QStringLiteral("INSERT INTO hot_locked (n) VALUES (:n)");
    // Prepared on this session first, so that the cancelled run is the
    // kept statement's.
    QVERIFY(runAction([&](const QSqlDatabase& db) {
        DbHotStatement hot(db, statement);
        hot.bindValue(QStringLiteral(":n"), 1);
        hot.run();
    }));
    QString state;
    bool onConnection = false;
    QVERIFY(runWhileLocked([&](const QSqlDatabase& db) {
        DbHotStatement hot(db, statement);
        hot.bindValue(QStringLiteral(":n"), 2);
        if (!hot.run()) {
            state = hot.lastError().nativeErrorCode();
            onConnection = hot.failedOnConnection();
        }
    }));
    QCOMPARE(state, QStringLiteral("57014"));
    QVERIFY(onConnection);

    // The run has reopened its connection: the statement is prepared on the
    // new session and the row written.
    bool ranAfter = false;
    QVERIFY(runAction([&](const QSqlDatabase& db) {
        DbTransaction transaction(db, QStringLiteral("hot test"));
        DbHotStatement hot(db, statement);
        hot.bindValue(QStringLiteral(":n"), 3);
        ranAfter = hot.run() && transaction.commit();
    }));
    QVERIFY(ranAfter);
    QCOMPARE(selectValue(m_db, QStringLiteral("SELECT string_agg(n::text, ',' ORDER BY n) FROM hot_locked")).toString(),
             QStringLiteral("1,3"));
}

void TestDbHotStatement::otherConnectionsParseEachRun()
{
    const QString name = QStringLiteral("hot-other");
    {
        QSqlDatabase connection = m_db.open(name);
        QVERIFY(connection.isOpen());
        for (int n = 0; n < 2; ++n) {
            DbHotStatement hot(connection, insertValue.arg(QStringLiteral("i")));
            hot.bindValue(QStringLiteral(":source"), QStringLiteral("other"));
            hot.bindValue(QStringLiteral(":value"), n);
            QVERIFY2(hot.run(), qPrintable(hot.lastError().text()));
        }
        QSqlQuery prepared(connection);
        QVERIFY(prepared.exec(QStringLiteral("SELECT count(*) FROM pg_prepared_statements")) && prepared.next());
        QCOMPARE(prepared.value(0).toInt(), 0);
    }
    QSqlDatabase::removeDatabase(name);
    QCOMPARE(selectValue(m_db, QStringLiteral("SELECT count(*) FROM hot_values WHERE source = 'other'")).toInt(), 2);
}

void TestDbHotStatement::queuedRunsAreOneTransaction_data()
{
    // A null source is refused by its NOT NULL constraint.
    QTest::addColumn<QStringList>("sources");
    QTest::addColumn<bool>("insideBlock");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("sqlState");
    QTest::newRow("every run stored, in order") << QStringList{"a", "b", "c"} << false << "a0,b1,c2" << "";
    QTest::newRow("a refused run in the middle stores none")
        << QStringList{"a", QString(), "c"} << false << "" << "23502";
    QTest::newRow("a refused last run stores none") << QStringList{"a", "b", QString()} << false << "" << "23502";
    QTest::newRow("refused inside an open block, which goes on")
        << QStringList{"a", "b"} << true << "" << "";
}

void TestDbHotStatement::queuedRunsAreOneTransaction()
{
    QFETCH(QStringList, sources);
    QFETCH(bool, insideBlock);
    QFETCH(QString, stored);
    QFETCH(QString, sqlState);
    bool ran = !stored.isEmpty();
    bool onConnection = true;
    QString state = QStringLiteral("none");
    bool blockCommitted = false;
    QVERIFY(runAction([&](const QSqlDatabase& db) {
        std::unique_ptr<DbTransaction> block;
        if (insideBlock)
            block = std::make_unique<DbTransaction>(db, QStringLiteral("hot test"));
        DbHotStatement hot(db, insertValue.arg(QStringLiteral("i")));
        for (int n = 0; n < sources.size(); ++n) {
            hot.bindValue(QStringLiteral(":source"), DbQuery::nullableText(sources.at(n)));
            hot.bindValue(QStringLiteral(":value"), n);
            hot.queueRun();
        }
        ran = hot.runQueued();
        onConnection = hot.failedOnConnection();
        state = hot.lastError().nativeErrorCode();
        if (block)
            blockCommitted = block->commit();
        // Emptied by the run: a second one sends nothing.
        if (hot.queuedRuns() != 0 || !hot.runQueued())
            ran = !ran;
    }));
    QCOMPARE(ran, !stored.isEmpty());
    QVERIFY(!onConnection);
    QCOMPARE(state, sqlState);
    QCOMPARE(blockCommitted, insideBlock);
    QCOMPARE(selectValue(m_db, QStringLiteral("SELECT string_agg(source || i, ',' ORDER BY ctid) FROM hot_values"))
                 .toString(),
             stored);
    if (!stored.isEmpty()) {
        QCOMPARE(selectValue(m_db, QStringLiteral("SELECT count(DISTINCT xmin::text) FROM hot_values")).toInt(), 1);
    }
}

void TestDbHotStatement::cancelledQueuedRunsStoreNone()
{
    const QString statement = QStringLiteral("INSERT INTO hot_locked (n) VALUES (:n)");
    QVERIFY(m_db.exec(QStringLiteral("TRUNCATE hot_locked")));
    QString state;
    bool onConnection = false;
    bool ran = true;
    QVERIFY(runWhileLocked([&](const QSqlDatabase& db) {
        DbHotStatement hot(db, statement);
        for (int n = 1; n <= 3; ++n) {
            hot.bindValue(QStringLiteral(":n"), n);
            hot.queueRun();
        }
        ran = hot.runQueued();
        state = hot.lastError().nativeErrorCode();
        onConnection = hot.failedOnConnection();
    }));
    QVERIFY(!ran);
    QCOMPARE(state, QStringLiteral("57014"));
    QVERIFY(onConnection);

    // The runs after the cancelled one were skipped, not left to run once
    // the lock went; the reopened connection runs a new queue.
    bool ranAfter = false;
    QVERIFY(runAction([&](const QSqlDatabase& db) {
        DbHotStatement hot(db, statement);
        hot.bindValue(QStringLiteral(":n"), 4);
        hot.queueRun();
        ranAfter = hot.runQueued();
    }));
    QVERIFY(ranAfter);
    QCOMPARE(selectValue(m_db, QStringLiteral("SELECT string_agg(n::text, ',' ORDER BY n) FROM hot_locked")).toString(),
             QStringLiteral("4"));
}

} // namespace tst_dbhotstatement

KESTROVANE_TEST_GUILESS_MAIN(tst_dbhotstatement::TestDbHotStatement)
#include "tst_dbhotstatement.moc"
