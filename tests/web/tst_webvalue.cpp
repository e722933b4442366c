#include "db/dbrowstream.h"
#include "web/webvalue.h"

#include "support/db/testdatabase.h"
#include "support/testmain.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <ctime>

namespace tst_webvalue {

// Database values as the data services write them, read as the listings
// read them (DbRowStream) from a real query, with the process and its sessions in
// Europe/Madrid (summer +02:00, winter +01:00), so that a zone slip shows.
class TestWebValue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void text_data();
    void text();
    void bytesThatAreNotUtf8();

private:
    TestDatabase m_db;
    QSqlDatabase m_connection;
};

void TestWebValue::initTestCase()
{
    qputenv("TZ", "Europe/Madrid");
    qputenv("PGTZ", "Europe/Madrid");
    tzset();
    KV_REQUIRE_DATABASE(m_db);
    m_connection = m_db.open(QStringLiteral("web-value"));
    QVERIFY(m_connection.isOpen());
    QSqlQuery zone(m_connection);
    QVERIFY(zone.exec(QStringLiteral("SHOW timezone")) && zone.next());
    QCOMPARE(zone.value(0).toString(), QStringLiteral("Europe/Madrid"));
}

void TestWebValue::cleanupTestCase()
{
    m_connection = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("web-value"));
}

void TestWebValue::text_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("text");
    QTest::newRow("NULL integer") << "NULL::integer" << "";
    QTest::newRow("NULL boolean") << "NULL::boolean" << "";
    QTest::newRow("NULL time stamp") << "NULL::timestamp with time zone" << "";
    QTest::newRow("NULL text") << "NULL::text" << "";
    QTest::newRow("empty text") << "''::text" << "";
    QTest::newRow("integer") << "-42::integer" << "-42";
    QTest::newRow("bigint") << "9000000000::bigint" << "9000000000";
    QTest::newRow("true") << "true" << "true";
    QTest::newRow("false") << "false" << "false";
    QTest::newRow("numeric") << "3600.25::numeric" << "3600.25";
    QTest::newRow("double") << "3600.25::double precision" << "3600.25";
    QTest::newRow("date") << "'2026-03-29'::date" << "2026-03-29";
    QTest::newRow("time") << "'07:05:09.75'::time" << "07:05:09";
    QTest::newRow("timestamp") << "'2026-07-01 10:00:00.123'::timestamp" << "2026-07-01T10:00:00";
    QTest::newRow("timestamptz summer") << "'2026-07-01 08:00:00+00'::timestamptz" << "2026-07-01T10:00:00";
    QTest::newRow("timestamptz winter") << "'2026-01-15 08:00:00.5+00'::timestamptz" << "2026-01-15T09:00:00";
    QTest::newRow("timestamptz at the change") << "'2026-03-29 01:30:00+00'::timestamptz" << "2026-03-29T03:30:00";
    QTest::newRow("timestamptz of an odd offset") << "'2026-07-01 08:00:00+05:30'::timestamptz" << "2026-07-01T04:30:00";
    QTest::newRow("text") << "'a<b & c'::text" << "a<b & c";
    QTest::newRow("non-ASCII text") << "'Peña 電話 €'::text" << QStringLiteral("Peña 電話 €");
    QTest::newRow("text opening with a byte-order mark") << "E'\\uFEFFx\\uFEFF'::text" << QStringLiteral("x\uFEFF");
    QTest::newRow("padded character") << "'ab'::character(4)" << "ab  ";
    QTest::newRow("smallint") << "-7::smallint" << "-7";
    QTest::newRow("oid") << "4294967295::oid" << "4294967295";
    QTest::newRow("numeric NaN") << "'NaN'::numeric" << "NaN";
    QTest::newRow("time at midnight's end") << "'24:00:00'::time" << "00:00:00";
    QTest::newRow("NULL date") << "NULL::date" << "";
}

void TestWebValue::text()
{
    QFETCH(QString, expression);
    DbRowStream rows(m_connection, QStringLiteral("SELECT ") + expression);
    QVERIFY2(rows.run() && rows.next(), qPrintable(rows.lastError().text()));
    QTEST(WebValue::text(rows.value(0)), "text");
    // The listings' way: the same text in UTF-8, mostly the server's bytes.
    QFETCH(QString, text);
    QByteArray converted;
    QCOMPARE(WebValue::utf8(rows, 0, converted).toByteArray(), text.toUtf8());
}

void TestWebValue::bytesThatAreNotUtf8()
{
    // A session in LATIN1 sends "ñ" (written in ASCII in the statement,
    // which the server reads in LATIN1 too) as one byte that is no UTF-8:
    // both ways read it as the replacement character.
    QSqlQuery encoding(m_connection);
    QVERIFY(encoding.exec(QStringLiteral("SET client_encoding TO 'LATIN1'")));
    {
        DbRowStream rows(m_connection, QStringLiteral("SELECT 'Pe' || chr(241) || 'a'"));
        QVERIFY2(rows.run() && rows.next(), qPrintable(rows.lastError().text()));
        QCOMPARE(rows.serverText(0).toByteArray(), QByteArray("Pe\xf1" "a"));
        const QString replaced = QStringLiteral("Pe") + QChar(QChar::ReplacementCharacter) + QStringLiteral("a");
        QCOMPARE(WebValue::text(rows.value(0)), replaced);
        QByteArray converted;
        QCOMPARE(WebValue::utf8(rows, 0, converted).toByteArray(), replaced.toUtf8());
    }
    QVERIFY(encoding.exec(QStringLiteral("SET client_encoding TO 'UTF8'")));
}

} // namespace tst_webvalue

KESTROVANE_TEST_GUILESS_MAIN(tst_webvalue::TestWebValue)
#include "tst_webvalue.moc"
