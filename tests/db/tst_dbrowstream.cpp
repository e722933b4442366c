#include "db/dbrowstream.h"
#include "db/pgconnection.h"

#include "support/db/dbdiagnosticscapture.h"
#include "support/db/testdatabase.h"

#include <QSqlQuery>
#include <QTest>

Q_DECLARE_METATYPE(DbRowStream::Reading)

// Rows read as the server sends them: a failure after rows have been read
// ends the reading and is reported once, a statement refused outright fails
// its run, values are bound as text (quotes, NULL, a placeholder used twice,
// a "::" cast), and the connection serves the next statement afterwards.
// Rows received whole: the same rows and values, the connection free once
// run() returns, and a failure of any row failing the run itself.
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

QTEST_GUILESS_MAIN(TestDbRowStream)
#include "tst_dbrowstream.moc"
