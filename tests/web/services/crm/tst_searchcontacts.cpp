#include "web/soapelement.h"

#include "support/db/tablerows.h"
#include "support/web/loggedexchange.h"
#include "support/web/replyelements.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QCoreApplication>
#include <QTest>
#include <QTranslator>

namespace tst_searchcontacts {

// searchContacts over real HTTP against the test database: which contacts a
// request lists, the children of a hit, the message form of an empty result
// and of failures, and values that try to leave their placeholders.
class TestSearchContacts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void oneHitBytes();
    void search_data();
    void search();
    void failedStatement();
    void refusedConnection();
    void spanish_data();
    void spanish();

private:
    WebServiceFixture m_fixture;
    QTranslator m_spanish;
    bool m_spanishInstalled = false;
};

namespace {

const QString url = QStringLiteral("/services/searchContacts");
const QString logged = QStringLiteral("/w3K/searchContacts");
const QString noContacts = QStringLiteral("SearchContacts: WARNING: No contacts could be retrieved");

// The pending call-backs of the fixture, as ReplyElements reads them.
const QString ana = QStringLiteral("contactId=1|name=Ana|surname=Garcia|document=D111|leadId=10|phone=911000101|"
                                   "campaignName=Sales|callbackdate=04/03/2026 09:05:06|mobile=600100|contractingId=501");
const QString lowerAna = QStringLiteral("contactId=2|name=ana|surname=Lopez|document=XA1|leadId=|phone=911000102|"
                                        "campaignName=Sales|callbackdate=05/03/2026 17:00:00");
const QString luisFirst = QStringLiteral("contactId=3|name=Luis|surname=Garcia|document=X_1%|leadId=30|"
                                         "phone=922000103|campaignName=Retention|callbackdate=06/03/2026 08:00:00|"
                                         "contractingId=502");
const QString luisSecond = QStringLiteral("contactId=3|name=Luis|surname=Garcia|document=X_1%|leadId=30|"
                                          "phone=922000104|campaignName=Retention|callbackdate=07/03/2026 08:30:00|"
                                          "contractingId=502");
const QString pedro = QStringLiteral("contactId=7|name=Pedro|surname=Ruiz|document=|leadId=70|phone=933000108|"
                                     "campaignName=Sales|callbackdate=08/03/2026 12:00:00|mobile=");

QString fixtureSql()
{
    return QStringLiteral(
        "TRUNCATE merovantis_predictivedialer_campaigns, mv_contacts, merovantis_predictivedialer_phonenumbers, "
        "merovantis_predictivedialer_phonestatus, merovantis_lead_phones, mv_contacts_contracting RESTART IDENTITY;\n"
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name) VALUES "
        "(1, 1, 'Sales'), (2, 1, 'Retention');\n"
        // 4: an older assigned attempt hidden by a later one; 5: assigned
        // without a call-back date; 6: a campaign without its row.
        "INSERT INTO mv_contacts (id, campaignid, leadid, name, aux1, aux11) VALUES "
        "(1, 1, 10, 'Ana', 'Garcia', 'D111'), (2, 1, NULL, 'ana', 'Lopez', 'XA1'), "
        "(3, 2, 30, 'Luis', 'Garcia', 'X_1%'), (4, 1, 40, 'Old', 'Hidden', 'D444'), "
        "(5, 1, 50, 'Nocb', 'Garcia', 'D555'), (6, 9, 60, 'Lost', 'Garcia', 'D666'), "
        "(7, 1, 70, 'Pedro', 'Ruiz', NULL);\n"
        "INSERT INTO merovantis_predictivedialer_phonenumbers (phoneid, campaignid, contactid, phonenumber) VALUES "
        "(101, 1, 1, '911000101'), (102, 1, 2, '911000102'), (103, 2, 3, '922000103'), (104, 2, 3, '922000104'), "
        "(105, 1, 4, '911000105'), (106, 1, 5, '911000106'), (107, 9, 6, '911000107'), (108, 1, 7, '933000108');\n"
        "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, assignedto, "
        "callbackdate) VALUES "
        "(1, 101, 1, 'complete', 'agent1', '2026-02-01 10:00:00'), (1, 101, 2, 'assigned', 'agent1', '2026-03-04 09:05:06'), "
        "(1, 102, 1, 'assigned', 'agent2', '2026-03-05 17:00:00'), "
        "(2, 103, 1, 'assigned', 'agent10', '2026-03-06 08:00:00'), "
        "(2, 104, 1, 'assigned', 'agent10', '2026-03-07 08:30:00'), "
        "(1, 105, 1, 'assigned', 'agent1', '2026-03-01 10:00:00'), (1, 105, 2, 'unassigned', NULL, NULL), "
        "(1, 106, 1, 'assigned', 'agent1', NULL), "
        "(9, 107, 1, 'assigned', 'agent1', '2026-03-02 10:00:00'), "
        "(1, 108, 1, 'assigned', 'agent3', '2026-03-08 12:00:00');\n"
        // Lead 10: a landline before its mobile; lead 30 no mobile; lead 70 a
        // mobile without a number.
        "INSERT INTO merovantis_lead_phones (leadid, phone, mobile) VALUES "
        "(10, '910000000', false), (10, '600100', true), (30, '930000000', false), (30, '600300', NULL), "
        "(70, NULL, true);\n"
        "INSERT INTO mv_contacts_contracting (id, contactid) VALUES (501, 1), (502, 3), (503, 5)");
}

QString request(const QList<QPair<QString, QString>>& filters)
{
    QString xml = QStringLiteral("<searchContacts>");
    for (const auto& [tag, value] : filters)
        xml += QStringLiteral("<%1>%2</%1>").arg(tag, value.toHtmlEscaped());
    return xml + QStringLiteral("</searchContacts>");
}

} // namespace

void TestSearchContacts::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_spanish.load(QStringLiteral(":/translations/kestrovane_es")));
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
    QVERIFY2(m_fixture.database().exec(fixtureSql()), qPrintable(m_fixture.database().lastError()));
}

void TestSearchContacts::cleanup()
{
    if (m_spanishInstalled)
        QCoreApplication::removeTranslator(&m_spanish);
    m_spanishInstalled = false;
    QVERIFY(m_fixture.database().setConnectionsAllowed(true));
}

void TestSearchContacts::oneHitBytes()
{
    const LoggedExchange exchange =
        LoggedExchange::post(m_fixture, QStringLiteral("/w3k/searchContacts"), request({{"contactId", "1"}}));
    SoapElement hit(QStringLiteral("searchContacts"));
    hit.appendChild(QStringLiteral("contactId"), QStringLiteral("1"));
    hit.appendChild(QStringLiteral("name"), QStringLiteral("Ana"));
    hit.appendChild(QStringLiteral("surname"), QStringLiteral("Garcia"));
    hit.appendChild(QStringLiteral("document"), QStringLiteral("D111"));
    hit.appendChild(QStringLiteral("leadId"), QStringLiteral("10"));
    hit.appendChild(QStringLiteral("phone"), QStringLiteral("911000101"));
    hit.appendChild(QStringLiteral("campaignName"), QStringLiteral("Sales"));
    hit.appendChild(QStringLiteral("callbackdate"), QStringLiteral("04/03/2026 09:05:06"));
    hit.appendChild(QStringLiteral("mobile"), QStringLiteral("600100"));
    hit.appendChild(QStringLiteral("contractingId"), QStringLiteral("501"));
    QCOMPARE(exchange.reply.status, 200);
    QCOMPARE(exchange.reply.body, SoapReply::document({hit}));
    QCOMPARE(exchange.logLines, QStringList());
}

void TestSearchContacts::search_data()
{
    using Filters = QList<QPair<QString, QString>>;
    QTest::addColumn<Filters>("filters");
    QTest::addColumn<QStringList>("hits");

    const QStringList everyHit{ana, lowerAna, luisFirst, luisSecond, pedro};
    const QStringList none{noContacts};
    QTest::newRow("no filter: every latest assigned attempt with a date") << Filters{} << everyHit;
    QTest::newRow("empty elements filter nothing")
        << Filters{{"userName", ""}, {"name", ""}, {"surname", ""}, {"phone", ""}, {"document", ""},
                   {"contactId", ""}, {"contractingId", ""}}
        << everyHit;
    QTest::newRow("userName exact") << Filters{{"userName", "agent1"}} << QStringList{ana};
    QTest::newRow("userName: a part matches nothing") << Filters{{"userName", "agent"}} << none;
    QTest::newRow("name with case") << Filters{{"name", "An"}} << QStringList{ana};
    QTest::newRow("name: the lower case") << Filters{{"name", "an"}} << QStringList{lowerAna};
    QTest::newRow("surname anywhere") << Filters{{"surname", "arc"}} << QStringList{ana, luisFirst, luisSecond};
    QTest::newRow("phone anywhere") << Filters{{"phone", "2000"}} << QStringList{luisFirst, luisSecond};
    QTest::newRow("document: _ matches one character") << Filters{{"document", "X_1"}} << QStringList{lowerAna, luisFirst, luisSecond};
    QTest::newRow("document: % matches every document") << Filters{{"document", "%"}}
                                                         << QStringList{ana, lowerAna, luisFirst, luisSecond};
    QTest::newRow("contactId: both pending phones") << Filters{{"contactId", "3"}} << QStringList{luisFirst, luisSecond};
    QTest::newRow("contractingId: its contact") << Filters{{"contractingId", "501"}} << QStringList{ana};
    QTest::newRow("contractingId of a contact without call-back") << Filters{{"contractingId", "503"}} << none;
    QTest::newRow("contractingId with another contact's contactId")
        << Filters{{"contractingId", "502"}, {"contactId", "1"}} << none;
    QTest::newRow("filters combine") << Filters{{"surname", "Garcia"}, {"userName", "agent10"}, {"phone", "104"}}
                                     << QStringList{luisSecond};
    QTest::newRow("quote in name") << Filters{{"name", "x' OR '1'='1"}} << none;
    QTest::newRow("comment in surname") << Filters{{"surname", "%' --"}} << none;
    QTest::newRow("quote in userName") << Filters{{"userName", "agent1' OR 'a'='a"}} << none;
    QTest::newRow("backslash in name") << Filters{{"name", "\\"}} << none;
}

void TestSearchContacts::search()
{
    using Filters = QList<QPair<QString, QString>>;
    QFETCH(Filters, filters);
    QFETCH(QStringList, hits);
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, url, request(filters));
    QCOMPARE(exchange.reply.status, 200);
    hits.sort();
    QCOMPARE(ReplyElements::readSorted(exchange.reply.body, QStringLiteral("searchContacts")), hits);
    QCOMPARE(exchange.logLines, QStringList());
    const TableRows counts = TableRowsIo::read(
        m_fixture.database(),
        QStringLiteral("SELECT (SELECT count(*) FROM mv_contacts), (SELECT count(*) FROM "
                       "merovantis_predictivedialer_phonestatus), (SELECT count(*) FROM mv_contacts_contracting)"));
    const TableRows intact{{QStringLiteral("7"), QStringLiteral("10"), QStringLiteral("3")}};
    QCOMPARE(counts, intact);
}

void TestSearchContacts::failedStatement()
{
    TestDatabase& db = m_fixture.database();
    QVERIFY(db.exec(QStringLiteral("ALTER TABLE merovantis_lead_phones RENAME TO lead_phones_away")));
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, url, request({}));
    QVERIFY(db.exec(QStringLiteral("ALTER TABLE lead_phones_away RENAME TO merovantis_lead_phones")));
    QCOMPARE(exchange.reply.body,
             SoapReply::simple(QStringLiteral("searchContacts"), QStringLiteral("SearchContacts: ERROR: Error getting contacts")));
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines,
                                        {logged + QStringLiteral(": ERROR: Error getting contacts: ERROR:  relation "
                                                                 "\"merovantis_lead_phones\" does not exist*")}),
             qPrintable(exchange.logLines.join(QLatin1Char('\n'))));
}

void TestSearchContacts::refusedConnection()
{
    // A fresh server: its workers hold no connection yet.
    QVERIFY(m_fixture.restartServer());
    QVERIFY(m_fixture.database().setConnectionsAllowed(false));
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, url, request({{"name", "Ana"}}));
    QVERIFY(m_fixture.database().setConnectionsAllowed(true));
    QCOMPARE(exchange.reply.body,
             SoapReply::simple(QStringLiteral("searchContacts"), QStringLiteral("SearchContacts: ERROR: Internal error")));
    QCOMPARE(exchange.logLines, QStringList{logged + QStringLiteral(": ERROR: Error connecting database")});
}

void TestSearchContacts::spanish_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("logLines");

    QTest::newRow("nothing found") << request({{"name", "Nobody"}})
                                   << "SearchContacts: WARNING: No se han podido obtener contactos" << QStringList();
    QTest::newRow("statement failed")
        << request({{"contactId", "x"}}) << "SearchContacts: ERROR: Error obteniendo los contactos"
        << QStringList{logged + ": ERROR: Error obteniendo los contactos: ERROR:  invalid input syntax*"};
}

void TestSearchContacts::spanish()
{
    QFETCH(QString, request);
    QFETCH(QString, message);
    QFETCH(QStringList, logLines);
    m_spanishInstalled = QCoreApplication::installTranslator(&m_spanish);
    QVERIFY(m_spanishInstalled);
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, url, request);
    QCOMPARE(exchange.reply.body, SoapReply::simple(QStringLiteral("searchContacts"), message));
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines), qPrintable(exchange.logLines.join('\n')));
}

} // namespace tst_searchcontacts

KESTROVANE_TEST_GUILESS_MAIN(tst_searchcontacts::TestSearchContacts)
#include "tst_searchcontacts.moc"
