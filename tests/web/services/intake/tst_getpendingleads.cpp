#include "web/basewebservice.h"
#include "web/servicelist.h"
#include "web/soapelement.h"
#include "web/webserviceregistry.h"

#include "support/db/testdbthread.h"
#include "support/web/loggedexchange.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QRegularExpression>
#include <QTest>
#include <QTranslator>

#include <algorithm>
#include <ctime>

namespace tst_getpendingleads {

// getPendingLeads over real HTTP against the daemon's schema and the side
// tables: the state chosen by forceAll, the period of whole days, the seven
// filters, the lead's numbers, the exact reply bytes and the translated log
// lines. The process and every session it opens run in Europe/Madrid (see
// main()).
class TestGetPendingLeads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    // First: the server's workers have opened no session yet.
    void refusedConnection_data();
    void refusedConnection();
    void registeredInBothDirectories();
    void wrongOperationOpensNoSession();
    void state_data();
    void state();
    void dayRange_data();
    void dayRange();
    void filters_data();
    void filters();
    void fewerArgumentsThanBefore();
    void phonesAndExactReply();
    void spanishLogLines();

private:
    LoggedExchange post(const QString& arguments, const QString& url = QStringLiteral("/w3k/getPendingLeads"));
    bool insertLead(int id, const QString& columns, const QString& values);

    WebServiceFixture m_fixture;
    QTranslator m_spanish;
};

namespace {

const QString tag = QStringLiteral("getPendingLeads");

QByteArray message(const QString& text)
{
    return SoapReply::simple(tag, text);
}

const QString emptyReply = QStringLiteral("GetPendingLeads WARNING: No leads could be retrieved");
const QString failureReply = QStringLiteral("GetPendingLeads ERROR: Error getting Lead data");

// The ids of the listed leads in reply order.
QList<int> idsInOrder(const QByteArray& reply)
{
    QList<int> ids;
    static const QRegularExpression id(QStringLiteral("<id>([0-9]+)</id>"));
    for (const QRegularExpressionMatch& match : id.globalMatch(QString::fromUtf8(reply)))
        ids.append(match.captured(1).toInt());
    return ids;
}

// The same in ascending order: the listing has no ordering of its own.
QList<int> listedIds(const QByteArray& reply)
{
    QList<int> ids = idsInOrder(reply);
    std::sort(ids.begin(), ids.end());
    return ids;
}

QString element(const char* name, const QString& value)
{
    return QStringLiteral("<%1>%2</%1>").arg(QLatin1String(name), value);
}

} // namespace

void TestGetPendingLeads::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_spanish.load(QStringLiteral(":/translations/kestrovane_es")));
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
}

void TestGetPendingLeads::init()
{
    QVERIFY(m_fixture.database().exec(
        QStringLiteral("TRUNCATE merovantis_lead_data, merovantis_lead_phones RESTART IDENTITY")));
}

void TestGetPendingLeads::cleanupTestCase()
{
    m_fixture.database().setConnectionsAllowed(true);
}

LoggedExchange TestGetPendingLeads::post(const QString& arguments, const QString& url)
{
    return LoggedExchange::post(m_fixture, url, QStringLiteral("<getPendingLeads>%1</getPendingLeads>").arg(arguments));
}

bool TestGetPendingLeads::insertLead(int id, const QString& columns, const QString& values)
{
    return m_fixture.database().exec(QStringLiteral("INSERT INTO merovantis_lead_data (id, %1) VALUES (%2, %3)")
                                         .arg(columns)
                                         .arg(id)
                                         .arg(values));
}

void TestGetPendingLeads::refusedConnection_data()
{
    QTest::addColumn<bool>("spanish");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("C") << false << QStringLiteral("GetPendingLeads ERROR: Error connecting database");
    QTest::newRow("es") << true << QStringLiteral("GetPendingLeads: ERROR conectandose a la base de datos");
}

void TestGetPendingLeads::refusedConnection()
{
    QFETCH(bool, spanish);
    QVERIFY(m_fixture.restartServer());
    QVERIFY(m_fixture.database().setConnectionsAllowed(false));
    if (spanish)
        QVERIFY(QCoreApplication::installTranslator(&m_spanish));
    const LoggedExchange exchange = post(QString());
    QCoreApplication::removeTranslator(&m_spanish);
    QVERIFY(m_fixture.database().setConnectionsAllowed(true));
    // The reply text is never translated.
    QCOMPARE(exchange.reply.body, message(QStringLiteral("GetPendingLeads ERROR: Internal error")));
    QFETCH(QString, logLine);
    QCOMPARE(exchange.logLines, QStringList{logLine});
}

void TestGetPendingLeads::registeredInBothDirectories()
{
    QObject owner;
    ServiceList* root = WebServiceRegistry::build(&owner);
    BaseWebService* service = root->resolve(QStringLiteral("/services/getPendingLeads"));
    QVERIFY(service);
    QCOMPARE(QString::fromLatin1(service->metaObject()->className()), QStringLiteral("GetPendingLeads"));
    QCOMPARE(service->path(), QStringLiteral("/w3K/getPendingLeads"));
    QCOMPARE(root->resolve(QStringLiteral("/w3k/getPendingLeads")), service);
    // Read-only: served in parallel.
    QCOMPARE(service->lockPolicy(), BaseWebService::LockPolicy::None);
}

void TestGetPendingLeads::wrongOperationOpensNoSession()
{
    QVERIFY(m_fixture.restartServer());
    const QSet<int> before = m_fixture.webSessionPids();
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, QStringLiteral("/services/getPendingLeads"),
                                                         QStringLiteral("<getPendingLead/>"));
    QCOMPARE(exchange.reply.body, SoapReply::error(QStringLiteral("Wrong Service")));
    QCOMPARE(exchange.logLines, QStringList{QStringLiteral("/w3K/getPendingLeads: Wrong Service")});
    // A session that only ends meanwhile (a reading of the test) goes.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.newWebSessions(before), 0, 10000);
}

void TestGetPendingLeads::state_data()
{
    QTest::addColumn<QString>("forceAll");
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<QString>("label");
    QTest::newRow("absent: pending only") << QString() << QList<int>{1} << QStringLiteral("all");
    QTest::newRow("0: unprocessed, not set aside") << QStringLiteral("0") << QList<int>{1, 5}
                                                   << QStringLiteral("not pocessed");
    QTest::newRow("2: processed, not set aside") << QStringLiteral("2") << QList<int>{4} << QStringLiteral("pocessed");
    QTest::newRow("1: not set aside") << QStringLiteral("1") << QList<int>{1, 4, 5} << QString();
    QTest::newRow("\" 0\" is not 0") << QStringLiteral(" 0") << QList<int>{1, 4, 5} << QString();
}

void TestGetPendingLeads::state()
{
    QFETCH(QString, forceAll);
    QFETCH(QList<int>, ids);
    QFETCH(QString, label);
    const QString columns = QStringLiteral("type, processed, extracted_source");
    QVERIFY(insertLead(1, columns, QStringLiteral("'t', false, NULL")));
    QVERIFY(insertLead(2, columns, QStringLiteral("'t', false, 'DUPLICATED'")));
    QVERIFY(insertLead(3, columns, QStringLiteral("'t', false, 'ROBINSON'")));
    QVERIFY(insertLead(4, columns, QStringLiteral("'t', true, 'PROCESSED'")));
    QVERIFY(insertLead(5, columns, QStringLiteral("'t', false, 'CALLED'")));
    const QString state = forceAll.isNull() ? QString() : element("forceAll", forceAll);

    const LoggedExchange listed = post(state);
    QCOMPARE(listedIds(listed.reply.body), ids);
    QCOMPARE(listed.logLines, QStringList());

    const LoggedExchange empty = post(state + element("type", QStringLiteral("none")));
    QCOMPARE(empty.reply.body, message(emptyReply));
    QCOMPARE(empty.logLines, QStringList{QStringLiteral("GetPendingLeads: No %1 leads could be retrieved.").arg(label)});
}

void TestGetPendingLeads::dayRange_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("one day: from midnight to its last fraction")
        << element("iDateRange", QStringLiteral("2024-03-05")) + element("fDateRange", QStringLiteral("2024-03-05"))
        << QList<int>{10, 11} << QString();
    QTest::newRow("two days") << element("iDateRange", QStringLiteral("2024-03-04"))
                                     + element("fDateRange", QStringLiteral("2024-03-05"))
                              << QList<int>{10, 11, 13} << QString();
    QTest::newRow("only the first day: no period")
        << element("iDateRange", QStringLiteral("2024-03-05")) << QList<int>{10, 11, 12, 13} << QString();
    QTest::newRow("only the last day: no period")
        << element("fDateRange", QStringLiteral("bad")) << QList<int>{10, 11, 12, 13} << QString();
    QTest::newRow("no such day") << element("iDateRange", QStringLiteral("2024-02-30"))
                                        + element("fDateRange", QStringLiteral("2024-03-05"))
                                 << QList<int>() << QStringLiteral("invalid date '2024-02-30' in iDateRange");
    QTest::newRow("digits missing") << element("iDateRange", QStringLiteral("2024-03-05"))
                                           + element("fDateRange", QStringLiteral("2024-3-5"))
                                    << QList<int>() << QStringLiteral("invalid date '2024-3-5' in fDateRange");
    QTest::newRow("the database's own date style")
        << element("iDateRange", QStringLiteral("05/03/2024")) + element("fDateRange", QStringLiteral("2024-03-05"))
        << QList<int>() << QStringLiteral("invalid date '05/03/2024' in iDateRange");
}

void TestGetPendingLeads::dayRange()
{
    QFETCH(QString, arguments);
    QFETCH(QList<int>, ids);
    QFETCH(QString, refusal);
    QVERIFY(insertLead(10, QStringLiteral("insertiontime"), QStringLiteral("'2024-03-05 00:00:00'")));
    QVERIFY(insertLead(11, QStringLiteral("insertiontime"), QStringLiteral("'2024-03-05 23:59:59.5'")));
    QVERIFY(insertLead(12, QStringLiteral("insertiontime"), QStringLiteral("'2024-03-06 00:00:00'")));
    QVERIFY(insertLead(13, QStringLiteral("insertiontime"), QStringLiteral("'2024-03-04 23:59:59'")));

    const LoggedExchange exchange = post(arguments);
    if (refusal.isNull()) {
        QCOMPARE(listedIds(exchange.reply.body), ids);
        QCOMPARE(exchange.logLines, QStringList());
        return;
    }
    // A text the database would have read by its date style ("05/03/2024")
    // is refused too: the period is never one the client did not write.
    QCOMPARE(exchange.reply.body, message(failureReply));
    QCOMPARE(exchange.logLines, QStringList{QStringLiteral("GetPendingLeads ERROR: Error getting all Leads data: ")
                                            + refusal + QStringLiteral(" (expected yyyy-MM-dd)")});
}

void TestGetPendingLeads::filters_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QList<int>>("ids");
    QTest::newRow("type") << element("type", QStringLiteral("web")) << QList<int>{21};
    QTest::newRow("name") << element("name", QStringLiteral("Ana")) << QList<int>{21};
    QTest::newRow("surname") << element("surname", QStringLiteral("Ruiz")) << QList<int>{21};
    QTest::newRow("eMail") << element("eMail", QStringLiteral("a@x.es")) << QList<int>{21};
    QTest::newRow("source") << element("source", QStringLiteral("feed")) << QList<int>{21};
    QTest::newRow("subSource") << element("subSource", QStringLiteral("sub")) << QList<int>{21};
    QTest::newRow("tSource") << element("tSource", QStringLiteral("ts")) << QList<int>{21};
    QTest::newRow("equality is exact, case included") << element("name", QStringLiteral("ana")) << QList<int>();
    QTest::newRow("a quote is matched literally") << element("surname", QStringLiteral("O'Neil")) << QList<int>{22};
    QTest::newRow("a quote that would close a literal")
        << element("surname", QStringLiteral("x' OR '1'='1")) << QList<int>();
    QTest::newRow("two filters") << element("type", QStringLiteral("web")) + element("source", QStringLiteral("other"))
                                 << QList<int>{};
}

void TestGetPendingLeads::filters()
{
    QFETCH(QString, arguments);
    QFETCH(QList<int>, ids);
    const QString columns = QStringLiteral("type, name, surname, email, source, subsource, tsource");
    QVERIFY(insertLead(20, columns, QStringLiteral("'tel', 'Bea', 'Gil', 'b@x.es', 'other', 'sub2', 'ts2'")));
    QVERIFY(insertLead(21, columns, QStringLiteral("'web', 'Ana', 'Ruiz', 'a@x.es', 'feed', 'sub', 'ts'")));
    QVERIFY(insertLead(22, columns, QStringLiteral("'tel', 'Eva', 'O''Neil', 'e@x.es', 'other', 'sub2', 'ts2'")));
    const LoggedExchange exchange = post(arguments);
    if (ids.isEmpty())
        QCOMPARE(exchange.reply.body, message(emptyReply));
    else
        QCOMPARE(listedIds(exchange.reply.body), ids);
}

void TestGetPendingLeads::fewerArgumentsThanBefore()
{
    QVERIFY(insertLead(1, QStringLiteral("type, insertiontime"), QStringLiteral("'web', '2024-03-05 10:00'")));
    QVERIFY(insertLead(2, QStringLiteral("type, insertiontime"), QStringLiteral("'tel', '2024-03-07 10:00'")));
    const QString narrow = element("type", QStringLiteral("web")) + element("iDateRange", QStringLiteral("2024-03-05"))
                           + element("fDateRange", QStringLiteral("2024-03-05")) + element("forceAll", QStringLiteral("9"));
    QCOMPARE(listedIds(post(narrow).reply.body), QList<int>{1});
    const LoggedExchange all = post(QString());
    QCOMPARE(listedIds(all.reply.body), (QList<int>{1, 2}));
    QCOMPARE(all.logLines, QStringList());
}

void TestGetPendingLeads::phonesAndExactReply()
{
    QVERIFY(insertLead(30, QStringLiteral("type, source, subsource, tsource, name, surname, email, insertiontime, "
                                          "address, city, province, cp, product"),
                       QStringLiteral("'web', 'feed', 'sub', 'ts', 'Ana', 'Ruiz & Co', 'a@x.es', "
                                      "'2024-03-05 10:20:30.987', 'Calle 1', 'Madrid', 'MD', '28001', 'fibra'")));
    QVERIFY(insertLead(31, QStringLiteral("tsource, insertiontime"), QStringLiteral("NULL, NULL")));
    QVERIFY(insertLead(32, QStringLiteral("insertiontime"), QStringLiteral("'2024-10-27 02:30:00'")));
    QVERIFY(m_fixture.database().exec(
        QStringLiteral("INSERT INTO merovantis_lead_phones (leadid, phone, mobile) VALUES "
                       "(30, '911000111', false), (30, '611000111', true), (32, '922000222', NULL)")));

    const auto lead = [](const QStringList& values) {
        static const QStringList tags{"id", "type", "source", "subsource", "tsource", "name", "surname", "email",
                                      "phone", "mobilephone", "insertiontime", "address", "city", "province", "cp",
                                      "product"};
        SoapElement lead(tag);
        for (qsizetype index = 0; index < tags.size(); ++index)
            lead.appendChild(tags.at(index), values.value(index));
        return lead;
    };
    QList<SoapElement> expected{
        lead({"30", "web", "feed", "sub", "ts", "Ana", "Ruiz & Co", "a@x.es", "911000111", "611000111",
              "2024-03-05T10:20:30", "Calle 1", "Madrid", "MD", "28001", "fibra"}),
        // No phone rows: both numbers empty; NULL columns are empty elements.
        lead({"31"}),
        // A NULL mobile flag counts as a phone. The stored wall-clock time
        // stands as it is, also in the hour that the zone repeats.
        lead({"32", "", "", "", "", "", "", "", "922000222", "", "2024-10-27T02:30:00"})};

    const LoggedExchange exchange = post(QString());
    // Rows come in the database's order: compare them whole, in that order.
    const QList<int> order = idsInOrder(exchange.reply.body);
    QCOMPARE(listedIds(exchange.reply.body), (QList<int>{30, 31, 32}));
    QList<SoapElement> ordered;
    for (const int id : order)
        ordered.append(expected.at(id - 30));
    QCOMPARE(exchange.reply.body, SoapReply::document(ordered));
    QCOMPARE(exchange.logLines, QStringList());
}

void TestGetPendingLeads::spanishLogLines()
{
    QVERIFY(QCoreApplication::installTranslator(&m_spanish));
    const LoggedExchange empty = post(element("forceAll", QStringLiteral("0")));
    const LoggedExchange refused = post(element("iDateRange", QStringLiteral("2024-13-01"))
                                        + element("fDateRange", QStringLiteral("2024-03-05")));
    const LoggedExchange wrong = LoggedExchange::post(m_fixture, QStringLiteral("/w3k/getPendingLeads"),
                                                      QStringLiteral("<getLeads/>"));
    QCoreApplication::removeTranslator(&m_spanish);
    QCOMPARE(empty.reply.body, message(emptyReply));
    QCOMPARE(empty.logLines, QStringList{QStringLiteral("GetPendingLeads: No se han podido obtener leads not pocessed.")});
    QCOMPARE(refused.reply.body, message(failureReply));
    QCOMPARE(refused.logLines,
             QStringList{QStringLiteral("GetPendingLeads. ERROR obteniendo all datos del lead. "
                                        "invalid date '2024-13-01' in iDateRange (expected yyyy-MM-dd)")});
    QCOMPARE(wrong.reply.body, SoapReply::error(QStringLiteral("Wrong Service")));
    QCOMPARE(wrong.logLines, QStringList{QStringLiteral("/w3K/getPendingLeads: Servicio incorrecto")});
}

int testMain(int argc, char** argv)
{
    // The daemon and its database share one time zone; here one with
    // daylight-saving changes, for the process and for every session.
    qputenv("TZ", "Europe/Madrid");
    qputenv("PGTZ", "Europe/Madrid");
    tzset();
    QCoreApplication app(argc, argv);
    TestGetPendingLeads test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

} // namespace tst_getpendingleads

KESTROVANE_TEST_MAIN_FUNCTION(tst_getpendingleads::testMain)
#include "tst_getpendingleads.moc"
