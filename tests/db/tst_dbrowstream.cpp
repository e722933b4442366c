#include "db/dbrowstream.h"
#include "db/dbstatementcache.h"
#include "db/pgconnection.h"

#include "support/db/dbdiagnosticscapture.h"
#include "support/db/testdatabase.h"
#include "support/testmain.h"

#include <QSqlQuery>
#include <QTest>

Q_DECLARE_METATYPE(DbRowStream::Reading)
namespace tst_dbrowstream {

// Rows read as the server sends them: a failure after rows have been read
// ends the reading and is reported once, a statement refused outright fails
// its run, values are bound as text (quotes, NULL, a placeholder used twice,
// a "::" cast), and the connection serves the next statement afterwards.
// Rows received whole: the same rows and values, the connection free once
// run() returns, and a failure of any row failing the run itself. On a
// connection that keeps its statements, one without values is prepared once
// per session and prepared anew when the session lost it or its plan.
class TestDbRowStream : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void rows_data();
    void rows();
    void boundValues_data();
    void boundValues();
    void finishCancelsTheRest();
    void keptPrepared_data();
    void keptPrepared();

private:
    TestDatabase m_db;
    QSqlDatabase m_connection;
};

void TestDbRowStream::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    m_connection = m_db.open(QStringLiteral("row-stream"));
    QVERIFY(m_connection.isOpen());
}

void TestDbRowStream::cleanupTestCase()
{
    m_connection = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("row-stream"));
}

void TestDbRowStream::rows_data()
{
    // Rows 1 to 100,000, each dividing by (:divisor - row): 100,000 fails on
    // the last row, long after the first rows have left the server.
    QTest::addColumn<DbRowStream::Reading>("reading");
    QTest::addColumn<QString>("divisor");
    QTest::addColumn<bool>("runs");
    QTest::addColumn<int>("rowsRead");
    QTest::addColumn<bool>("readFailed");
    QTest::addColumn<QString>("sqlState");
    const auto rowByRow = DbRowStream::Reading::RowByRow;
    const auto whole = DbRowStream::Reading::WholeResult;
    QTest::newRow("row by row, all rows") << rowByRow << "200000" << true << 100000 << false << "";
    QTest::newRow("row by row, failure on the last row") << rowByRow << "100000" << true << 99999 << true << "22012";
    QTest::newRow("row by row, refused at once") << rowByRow << "x" << false << 0 << false << "22P02";
    QTest::newRow("whole, all rows") << whole << "200000" << true << 100000 << false << "";
    QTest::newRow("whole, failure on the last row") << whole << "100000" << false << 0 << false << "22012";
    QTest::newRow("whole, refused at once") << whole << "x" << false << 0 << false << "22P02";
}

void TestDbRowStream::rows()
{
    QFETCH(DbRowStream::Reading, reading);
    QFETCH(QString, divisor);
    QFETCH(bool, runs);
    QFETCH(QString, sqlState);
    DbDiagnosticsCapture capture;
    DbRowStream rows(m_connection, QStringLiteral("SELECT n, 10 / (:divisor - n), 'row ' || n FROM generate_series(1, 100000) AS n"),
                     QString(), reading);
    rows.bindValue(QStringLiteral(":divisor"), divisor);
    QCOMPARE(rows.run(), runs);
    // Received whole, the result leaves the connection free for the next
    // statement; row by row, the server is still sending it.
    if (runs) {
        QCOMPARE(PgConnection::transactionState(m_connection) == PgConnection::TransactionState::Active,
                 reading == DbRowStream::Reading::RowByRow);
    }
    int read = 0;
    while (rows.next()) {
        QCOMPARE(rows.value(0).toInt(), read + 1);
        QCOMPARE(rows.serverText(2), QByteArray("row " + QByteArray::number(read + 1)));
        ++read;
    }
    QTEST(read, "rowsRead");
    QTEST(rows.readFailed(), "readFailed");
    QVERIFY(rows.value(0).isNull() && rows.isNull(0) && rows.serverText(2).isNull());
    QCOMPARE(rows.lastError().nativeErrorCode(), sqlState);
    QCOMPARE(capture.messages().size(), sqlState.isEmpty() ? 0 : 1);
    QSqlQuery next(m_connection);
    QVERIFY(next.exec(QStringLiteral("SELECT 1")) && next.next());
}

void TestDbRowStream::boundValues_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("quotes") << QVariant(QStringLiteral("it's a \"test\"; --")) << "it's a \"test\"; --";
    QTest::newRow("null text") << QVariant(QString()) << "null";
    QTest::newRow("null") << QVariant() << "null";
    QTest::newRow("empty") << QVariant(QStringLiteral("")) << "";
    QTest::newRow("number") << QVariant(42) << "42";
    QTest::newRow("non-ASCII") << QVariant(QStringLiteral("ñandú €")) << "ñandú €";
}

void TestDbRowStream::boundValues()
{
    QFETCH(QVariant, value);
    DbRowStream rows(m_connection, QStringLiteral("SELECT coalesce(:v::text, 'null'), :v IS NULL, ':v'"));
    rows.bindValue(QStringLiteral(":v"), value);
    QVERIFY2(rows.run() && rows.next(), qPrintable(rows.lastError().text()));
    QTEST(rows.value(0).toString(), "text");
    QCOMPARE(rows.value(1).toBool(), value.isNull() || (value.typeId() == QMetaType::QString && value.toString().isNull()));
    QCOMPARE(rows.value(2).toString(), QStringLiteral(":v"));
    QVERIFY(!rows.next());
}

void TestDbRowStream::finishCancelsTheRest()
{
    DbRowStream rows(m_connection, QStringLiteral("SELECT n FROM generate_series(1, 10000000) AS n"));
    QVERIFY(rows.run());
    QVERIFY(rows.next());
    rows.finish();
    QVERIFY(!rows.next());
    QSqlQuery next(m_connection);
    QVERIFY(next.exec(QStringLiteral("SELECT 2")) && next.next());
    QCOMPARE(next.value(0).toInt(), 2);
}

void TestDbRowStream::keptPrepared_data()
{
    // What happens on the session between two runs of the same listing.
    QTest::addColumn<DbRowStream::Reading>("reading");
    QTest::addColumn<QString>("between");
    QTest::addColumn<QString>("secondRow");
    const auto rowByRow = DbRowStream::Reading::RowByRow;
    const auto whole = DbRowStream::Reading::WholeResult;
    for (const auto reading : {rowByRow, whole}) {
        const char* name = reading == rowByRow ? "row by row" : "whole";
        QTest::addRow("%s, nothing", name) << reading << "" << "1|a|";
        QTest::addRow("%s, names dropped", name) << reading << "DEALLOCATE ALL" << "1|a|";
        QTest::addRow("%s, table altered", name) << reading << "ALTER TABLE kept_listing ADD COLUMN extra text DEFAULT 'x'"
                                                 << "1|a|x|";
    }
}

void TestDbRowStream::keptPrepared()
{
    QFETCH(DbRowStream::Reading, reading);
    QFETCH(QString, between);
    const QString statement = QStringLiteral("SELECT * FROM kept_listing ORDER BY n");
    QSqlQuery session(m_connection);
    QVERIFY(session.exec(QStringLiteral("DROP TABLE IF EXISTS kept_listing")));
    QVERIFY(session.exec(QStringLiteral("CREATE TABLE kept_listing (n integer, t text)")));
    QVERIFY(session.exec(QStringLiteral("INSERT INTO kept_listing VALUES (1, 'a'), (2, 'b')")));
    const auto rowsOf = [&] {
        DbRowStream rows(m_connection, statement, QString(), reading);
        QStringList read;
        if (!rows.run())
            return QStringList{rows.lastError().text()};
        while (rows.next()) {
            QString row;
            for (int column = 0; column < 3 && !rows.serverText(column).isNull(); ++column)
                row += QString::fromUtf8(rows.serverText(column)) + QLatin1Char('|');
            read << row;
        }
        return read;
    };
    const auto preparedOnSession = [&] {
        QSqlQuery prepared(m_connection);
        if (!prepared.exec(QStringLiteral("SELECT count(*) FROM pg_prepared_statements "
                                          "WHERE statement = 'SELECT * FROM kept_listing ORDER BY n' AND NOT from_sql"))
            || !prepared.next())
            return -1;
        return prepared.value(0).toInt();
    };

    DbStatementCache cache(m_connection.connectionName());
    DbDiagnosticsCapture capture;
    QCOMPARE(rowsOf(), (QStringList{QStringLiteral("1|a|"), QStringLiteral("2|b|")}));
    QCOMPARE(preparedOnSession(), 1);
    if (!between.isEmpty())
        QVERIFY(session.exec(between));
    const QStringList second = rowsOf();
    QTEST(second.value(0), "secondRow");
    QCOMPARE(second.size(), 2);
    // Kept once, whatever the session lost in between; nothing reported.
    QCOMPARE(preparedOnSession(), 1);
    QCOMPARE(capture.messages(), QStringList());
    // A statement with values is not kept.
    DbRowStream bound(m_connection, QStringLiteral("SELECT * FROM kept_listing WHERE n = :n"), QString(), reading);
    bound.bindValue(QStringLiteral(":n"), 2);
    QVERIFY(bound.run() && bound.next() && !bound.next());
    QSqlQuery all(m_connection);
    QVERIFY(all.exec(QStringLiteral("SELECT count(*) FROM pg_prepared_statements WHERE NOT from_sql")) && all.next());
    QCOMPARE(all.value(0).toInt(), 1);
    cache.clear();
    QVERIFY(session.exec(QStringLiteral("DEALLOCATE ALL")));
}

} // namespace tst_dbrowstream

KESTROVANE_TEST_GUILESS_MAIN(tst_dbrowstream::TestDbRowStream)
#include "tst_dbrowstream.moc"
