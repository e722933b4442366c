#include "web/soapelement.h"

#include "support/web/loggedexchange.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_weblisting {

// The listing runner on the daemon's own path: getContacts over real HTTP,
// with mv_contacts replaced by a view over a function whose failures the
// test chooses. One table over (first execution fails or succeeds) x
// (retry fails or succeeds) x (rows or none), and a failure while rows are
// being read. A failed first execution is logged once; only a failed retry
// is answered as a failure; a successful execution is never run again.
class TestWebListing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void listing_data();
    void listing();

private:
    WebServiceFixture m_fixture;
};

namespace {

const QString path = QStringLiteral("/services/getContacts");

SoapElement contactElement(int id, const QString& name)
{
    SoapElement element(QStringLiteral("getContacts"));
    element.appendChild(QStringLiteral("id"), QString::number(id));
    element.appendChild(QStringLiteral("campaignId"), QStringLiteral("7"));
    element.appendChild(QStringLiteral("name"), name);
    for (int n = 1; n <= 23; ++n)
        element.appendChild(QStringLiteral("field%1").arg(n), QString());
    return element;
}

} // namespace

void TestWebListing::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
    QString auxColumns;
    for (int n = 1; n <= 23; ++n)
        auxColumns += QStringLiteral(", aux%1").arg(n);
    // listing_rows() raises on the calls that `listing_mode` says: never
    // ('none'), on every odd call ('alternate'), on the second call only
    // ('second'), always ('always'); in mode
    // 'late' the name of contact 3 raises while the rows are being read.
    QVERIFY2(m_fixture.database().exec(
                 QStringLiteral(
                     "ALTER TABLE mv_contacts RENAME TO listed_contacts;\n"
                     "CREATE TABLE listing_mode (mode text);\n"
                     "INSERT INTO listing_mode VALUES ('none');\n"
                     "CREATE SEQUENCE listing_calls;\n"
                     "CREATE FUNCTION listing_rows() RETURNS SETOF listed_contacts LANGUAGE plpgsql VOLATILE AS $$ "
                     "DECLARE m text := (SELECT mode FROM listing_mode); BEGIN "
                     "IF m = 'always' OR (m = 'alternate' AND nextval('listing_calls') % 2 = 1) "
                     "OR (m = 'second' AND nextval('listing_calls') = 2) THEN "
                     "RAISE EXCEPTION 'listing refused'; END IF; "
                     "RETURN QUERY SELECT * FROM listed_contacts; END $$;\n"
                     "CREATE FUNCTION listing_name(contact integer, name text) RETURNS text LANGUAGE plpgsql "
                     "VOLATILE AS $$ BEGIN IF contact = 3 AND (SELECT mode FROM listing_mode) = 'late' THEN "
                     "RAISE EXCEPTION 'row refused'; END IF; RETURN name; END $$;\n"
                     "CREATE VIEW mv_contacts AS SELECT id, campaignid, listing_name(id, name) AS name%1 "
                     "FROM listing_rows()")
                     .arg(auxColumns)),
             qPrintable(m_fixture.database().lastError()));
}

void TestWebListing::listing_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("rows");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("logLines");

    const QByteArray listed = SoapReply::document(
        {contactElement(1, QStringLiteral("Ana")), contactElement(2, QStringLiteral("Luis")),
         contactElement(3, QStringLiteral("Eva"))});
    const QByteArray empty = SoapReply::error(QStringLiteral("GetContacts: No contacts"));
    const QByteArray failed = SoapReply::error(QStringLiteral("GetContactsERROR: Error getting contact"));
    const QStringList refused{QStringLiteral("/services/getContacts ERROR: Error getting contact : "
                                             "ERROR:  listing refused*")};
    QTest::newRow("first succeeds, rows") << "none" << true << listed << QStringList();
    QTest::newRow("first succeeds, none") << "none" << false << empty << QStringList();
    QTest::newRow("first succeeds, a second run would fail") << "second" << true << listed << QStringList();
    QTest::newRow("first fails, retry succeeds, rows") << "alternate" << true << listed << refused;
    QTest::newRow("first fails, retry succeeds, none") << "alternate" << false << empty << refused;
    QTest::newRow("first fails, retry fails, rows") << "always" << true << failed << refused;
    QTest::newRow("first fails, retry fails, none") << "always" << false << failed << refused;
    QTest::newRow("failure while rows are read")
        << "late" << true << failed
        << QStringList{QStringLiteral("/services/getContacts ERROR: Error getting contact : ERROR:  row refused*")};
}

void TestWebListing::listing()
{
    QFETCH(QString, mode);
    QFETCH(bool, rows);
    QFETCH(QStringList, logLines);
    QVERIFY(m_fixture.database().exec(
        QStringLiteral("TRUNCATE listed_contacts;\n"
                       "ALTER SEQUENCE listing_calls RESTART;\n"
                       "UPDATE listing_mode SET mode = '%1'")
            .arg(mode)));
    if (rows) {
        QVERIFY(m_fixture.database().exec(QStringLiteral(
            "INSERT INTO listed_contacts (id, campaignid, name) VALUES (1, 7, 'Ana'), (2, 7, 'Luis'), (3, 7, 'Eva')")));
    }

    const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, QStringLiteral("<getContacts/>"));
    QTEST(exchange.reply.body, "reply");
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines), qPrintable(exchange.logLines.join(QLatin1Char('\n'))));
}

} // namespace tst_weblisting

KESTROVANE_TEST_GUILESS_MAIN(tst_weblisting::TestWebListing)
#include "tst_weblisting.moc"
