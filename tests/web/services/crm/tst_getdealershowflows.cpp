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

#include <algorithm>
#include <ctime>

namespace tst_getdealershowflows {

// getDealerShowFlows over real HTTP against the daemon's schema and the side
// tables: the joins, the category split, the ordering table, the filters,
// the period of whole days, the exact reply bytes and the log lines. The
// process and its sessions run in Europe/Madrid (see main()).
//
// The rows (loaded once): answers 1, 2 and 6 join everywhere; 3's record
// has a category without its row, 4's agent is no user, 5 has no gross
// sale. Answer 2's own status is NULL and its phone id has no phone row.
class TestGetDealerShowFlows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    // First: the server's workers have opened no session yet.
    void refusedConnection();
    void registeredInBothDirectories();
    void wrongOperationOpensNoSession();
    void exactRow();
    void categories_data();
    void categories();
    void ordering_data();
    void ordering();
    void filters_data();
    void filters();
    void failures_data();
    void failures();

private:
    LoggedExchange post(const QString& arguments);

    WebServiceFixture m_fixture;
};

namespace {

const QString url = QStringLiteral("/services/getDealerShowFlows");
const QString logged = QStringLiteral("/w3K/getDealerShowFlows");
const QString allCategories = QStringLiteral("<status>Gold$Silver$Bronze</status>");

QString element(const char* name, const QString& value)
{
    return QStringLiteral("<%1>%2</%1>").arg(QLatin1String(name), value);
}

QList<int> answersInOrder(const QByteArray& reply)
{
    QList<int> ids;
    static const QRegularExpression id(QStringLiteral("<answerId>([0-9]+)</answerId>"));
    for (const QRegularExpressionMatch& match : id.globalMatch(QString::fromUtf8(reply)))
        ids.append(match.captured(1).toInt());
    return ids;
}

QList<int> sorted(QList<int> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

QByteArray warning()
{
    return SoapReply::error(QStringLiteral("GetDealerShowFlows WARNING: No Show Flows could be retrieved"));
}

// The answers listed, in any order, without a log line; none: the warning
// and its one line.
void expectListed(const LoggedExchange& exchange, const QList<int>& answers)
{
    if (answers.isEmpty()) {
        QCOMPARE(exchange.reply.body, warning());
        QCOMPARE(exchange.logLines, QStringList{logged + QStringLiteral(" : No Show Flows could be retrieved")});
        return;
    }
    QCOMPARE(sorted(answersInOrder(exchange.reply.body)), answers);
    QCOMPARE(exchange.logLines, QStringList());
}

QByteArray failed()
{
    return SoapReply::error(QStringLiteral("GetDealerShowFlows ERROR: Error getting ShowFlows"));
}

} // namespace

void TestGetDealerShowFlows::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
    const QStringList rows{
        QStringLiteral("INSERT INTO merovantis_predictivedialer_argumentarios (id, name) VALUES (1, 'Fibre <flow>')"),
        QStringLiteral("INSERT INTO merovantis_users (username, password, description) VALUES "
                       "('ana', 'x', 'Ana D'), ('bob', 'x', 'Bob D'), ('cid', 'x', NULL)"),
        QStringLiteral("INSERT INTO merovantis_lead_categories (category, client) VALUES "
                       "('Gold', 'ClientG'), ('Silver', 'ClientS'), ('Bronze', 'ClientB')"),
        QStringLiteral("INSERT INTO mv_contacts (id, name, aux1, aux11) VALUES "
                       "(1, 'Ann', NULL, 'D-1'), (2, 'Carl', 'O''Brien', 'A%B'), (3, 'Dora', 'Smith', 'AxB')"),
        QStringLiteral("INSERT INTO mv_contacts_contracting (id, contactid, category, saleobservation) VALUES "
                       "(10, 1, 'Gold', 'obs10'), (11, 2, 'Silver', 'obs11'), (12, 3, 'Copper', 'obs12'), "
                       "(13, 3, 'Bronze', 'obs13')"),
        QStringLiteral("INSERT INTO merovantis_predictivedialer_phonenumbers (phoneid, campaignid, phonenumber) "
                       "VALUES (100, 1, '600111222')"),
        QStringLiteral(
            "INSERT INTO merovantis_flow_answers "
            "(answerid, workflow, username, phone, phoneid, hour, day, contractingid, status, grosssaledate) VALUES "
            "(1, 1, 'ana', '600111222', 100, '10:00:00', '2024-03-05', 10, 'sold', '2024-03-05 23:59:59.5'), "
            "(2, 1, 'bob', '700', 999, '09:00:00', '2024-03-04', 11, NULL, '2024-03-04 12:00:00'), "
            "(3, 1, 'ana', '750', NULL, '12:00:00', '2024-03-05', 12, 'sold', '2024-03-05 12:00:00'), "
            "(4, 1, 'ghost', '760', NULL, '12:00:00', '2024-03-05', 13, 'sold', '2024-03-05 12:00:00'), "
            "(5, 1, 'ana', '770', NULL, '12:00:00', '2024-03-05', 10, 'sold', NULL), "
            "(6, 1, 'cid', '800', NULL, '11:00:00', '2024-03-06', 13, 'sold', '2024-03-06 00:00:00')")};
    for (const QString& row : rows)
        QVERIFY2(m_fixture.database().exec(row), qPrintable(m_fixture.database().lastError()));
}

void TestGetDealerShowFlows::cleanupTestCase()
{
    m_fixture.database().setConnectionsAllowed(true);
}

LoggedExchange TestGetDealerShowFlows::post(const QString& arguments)
{
    return LoggedExchange::post(m_fixture, url,
                                QStringLiteral("<getDealerShowFlows>%1</getDealerShowFlows>").arg(arguments));
}

void TestGetDealerShowFlows::refusedConnection()
{
    QVERIFY(m_fixture.restartServer());
    QVERIFY(m_fixture.database().setConnectionsAllowed(false));
    const LoggedExchange exchange = post(QString());
    QVERIFY(m_fixture.database().setConnectionsAllowed(true));
    QCOMPARE(exchange.reply.body, SoapReply::error(QStringLiteral("GetDealerShowFlows ERROR: Internal error")));
    QCOMPARE(exchange.logLines, QStringList{logged + QStringLiteral(" ERROR: Error connecting database")});
}

void TestGetDealerShowFlows::registeredInBothDirectories()
{
    QObject owner;
    ServiceList* root = WebServiceRegistry::build(&owner);
    BaseWebService* service = root->resolve(QStringLiteral("/w3k/getDealerShowFlows"));
    QVERIFY(service);
    QCOMPARE(QString::fromLatin1(service->metaObject()->className()), QStringLiteral("GetDealerShowFlows"));
    QCOMPARE(service->path(), logged);
    QCOMPARE(root->resolve(QStringLiteral("/services/getDealerShowFlows")), service);
    // Read-only: served in parallel.
    QCOMPARE(service->lockPolicy(), BaseWebService::LockPolicy::None);
}

void TestGetDealerShowFlows::wrongOperationOpensNoSession()
{
    QVERIFY(m_fixture.restartServer());
    const QSet<int> before = m_fixture.webSessionPids();
    const LoggedExchange exchange =
        LoggedExchange::post(m_fixture, url, QStringLiteral("<getDealerShowFlow><agent>ana</agent></getDealerShowFlow>"));
    QCOMPARE(exchange.reply.body, SoapReply::error(QStringLiteral("Wrong Service")));
    QCOMPARE(exchange.logLines, QStringList{logged + QStringLiteral(": Wrong Service")});
    // A session that only ends meanwhile (a reading of the test) goes.
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture.newWebSessions(before), 0, 10000);
}

void TestGetDealerShowFlows::exactRow()
{
    const LoggedExchange exchange = post(element("status", QStringLiteral("Gold")) + element("agent", QStringLiteral("ana")));
    SoapElement row(QStringLiteral("getDealerShowFlows"));
    const QList<QPair<QString, QString>> children{
        {"workflowName", "Fibre <flow>"}, {"userName", "ana"},          {"phone", "600111222"},
        {"phoneId", "100"},               {"answerId", "1"},            {"hour", "10:00:00"},
        {"day", "2024-03-05"},            {"contractingId", "10"},      {"status", "Gold"},
        {"userDescription", "Ana D"},     {"source", "ClientG"},        {"observations", "obs10"},
        // A NULL surname: the name and the blank.
        {"client", "Ann "}};
    for (const auto& [tag, text] : children)
        row.appendChild(tag, text);
    QCOMPARE(exchange.reply.body, SoapReply::document({row}));
    QCOMPARE(exchange.logLines, QStringList());
}

void TestGetDealerShowFlows::categories_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QList<int>>("answers");
    QTest::newRow("one name") << element("status", QStringLiteral("Gold")) << QList<int>{1};
    QTest::newRow("separators around one name") << element("status", QStringLiteral("$Gold$$")) << QList<int>{1};
    QTest::newRow("two names, whatever the answer's own status")
        << element("status", QStringLiteral("Gold$Silver")) << QList<int>{1, 2};
    QTest::newRow("absent: answers with a status") << QString() << QList<int>{1, 6};
    QTest::newRow("only separators: nothing") << element("status", QStringLiteral("$$")) << QList<int>();
}

void TestGetDealerShowFlows::categories()
{
    QFETCH(QString, arguments);
    QFETCH(QList<int>, answers);
    expectListed(post(arguments), answers);
}

void TestGetDealerShowFlows::ordering_data()
{
    QTest::addColumn<QString>("orderBy");
    QTest::addColumn<QString>("order");
    QTest::addColumn<QList<int>>("answers");
    // Answers 1, 2 and 6 in ascending order of each column.
    const QList<QPair<const char*, QList<int>>> columns{
        {"client", {1, 2, 6}}, {"userName", {1, 2, 6}},     {"phone", {1, 2, 6}}, {"contractingId", {1, 2, 6}},
        {"observations", {1, 2, 6}}, {"day", {2, 1, 6}},    {"hour", {2, 1, 6}},  {"status", {6, 1, 2}}};
    for (const auto& [name, ascending] : columns) {
        QList<int> descending = ascending;
        std::reverse(descending.begin(), descending.end());
        QTest::addRow("%s desc", name) << QString::fromLatin1(name) << QStringLiteral("desc") << descending;
        QTest::addRow("%s Desc is ascending", name) << QString::fromLatin1(name) << QStringLiteral("Desc") << ascending;
    }
    QTest::newRow("client without order") << QStringLiteral("client") << QString() << QList<int>{1, 2, 6};
    QTest::newRow("DESC") << QStringLiteral("hour") << QStringLiteral("DESC") << QList<int>{6, 1, 2};
    QTest::newRow("a name outside the table: no ordering")
        << QStringLiteral("workflowName") << QStringLiteral("desc") << QList<int>();
    QTest::newRow("statement text as a name: no ordering")
        << QStringLiteral("client; DROP TABLE merovantis_users") << QStringLiteral("desc") << QList<int>();
}

void TestGetDealerShowFlows::ordering()
{
    QFETCH(QString, orderBy);
    QFETCH(QString, order);
    QFETCH(QList<int>, answers);
    QString arguments = allCategories + element("orderBy", orderBy);
    if (!order.isNull())
        arguments += element("order", order);
    const LoggedExchange exchange = post(arguments);
    QCOMPARE(exchange.logLines, QStringList());
    if (!answers.isEmpty()) {
        QCOMPARE(answersInOrder(exchange.reply.body), answers);
        return;
    }
    QCOMPARE(sorted(answersInOrder(exchange.reply.body)), (QList<int>{1, 2, 6}));
    QCOMPARE(selectRows(m_fixture.database(), QStringLiteral("SELECT count(*) FROM merovantis_users")),
             QList<QVariantList>{{QVariant(qlonglong(3))}});
}

void TestGetDealerShowFlows::filters_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QList<int>>("answers");
    QTest::newRow("agent") << allCategories + element("agent", QStringLiteral("bob")) << QList<int>{2};
    QTest::newRow("contactid") << allCategories + element("contactid", QStringLiteral("3")) << QList<int>{6};
    QTest::newRow("contractingid") << allCategories + element("contractingid", QStringLiteral("11")) << QList<int>{2};
    QTest::newRow("surname with an apostrophe")
        << allCategories + element("surname", QStringLiteral("O'Br")) << QList<int>{2};
    QTest::newRow("name contains") << allCategories + element("name", QStringLiteral("or")) << QList<int>{6};
    QTest::newRow("a % in the document keeps its pattern meaning")
        << allCategories + element("document", QStringLiteral("A%B")) << QList<int>{2, 6};
    QTest::newRow("phone: answers without a phone row drop out")
        << allCategories + element("phone", QStringLiteral("111")) << QList<int>{1};
    QTest::newRow("one day: its last fraction in, the next midnight out")
        << allCategories + element("date_s", QStringLiteral("2024-03-05")) + element("date_e", QStringLiteral("2024-03-05"))
        << QList<int>{1};
    QTest::newRow("two days") << allCategories + element("date_s", QStringLiteral("2024-03-05"))
                                     + element("date_e", QStringLiteral("2024-03-06"))
                              << QList<int>{1, 6};
    QTest::newRow("date_s alone: no period")
        << allCategories + element("date_s", QStringLiteral("2024-03-05")) << QList<int>{1, 2, 6};
    QTest::newRow("no match") << element("agent", QStringLiteral("nobody")) << QList<int>();
}

void TestGetDealerShowFlows::filters()
{
    QFETCH(QString, arguments);
    QFETCH(QList<int>, answers);
    expectListed(post(arguments), answers);
}

void TestGetDealerShowFlows::failures_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("no such day") << element("date_s", QStringLiteral("2024-02-30")) + element("date_e", QStringLiteral("2024-03-05"))
                                 << logged + QStringLiteral(" ERROR: Error getting Show Flows: invalid date '2024-02-30' "
                                                            "in date_s (expected yyyy-MM-dd)");
    QTest::newRow("date style of the database") << element("date_s", QStringLiteral("2024-03-05")) + element("date_e", QStringLiteral("06/03/2024"))
                                 << logged + QStringLiteral(" ERROR: Error getting Show Flows: invalid date '06/03/2024' "
                                                            "in date_e (expected yyyy-MM-dd)");
    // The statement fails twice; only the first failure is logged.
    QTest::newRow("contactid that is no number")
        << element("contactid", QStringLiteral("x"))
        << logged + QStringLiteral(" ERROR: Error getting Show Flows: ERROR:  invalid input syntax for type integer*");
}

void TestGetDealerShowFlows::failures()
{
    QFETCH(QString, arguments);
    QFETCH(QString, logLine);
    const LoggedExchange exchange = post(arguments);
    QCOMPARE(exchange.reply.body, failed());
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, {logLine}), qPrintable(exchange.logLines.join(QLatin1Char('\n'))));
}

int testMain(int argc, char** argv)
{
    qputenv("TZ", "Europe/Madrid");
    qputenv("PGTZ", "Europe/Madrid");
    tzset();
    QCoreApplication app(argc, argv);
    TestGetDealerShowFlows test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

} // namespace tst_getdealershowflows

KESTROVANE_TEST_MAIN_FUNCTION(tst_getdealershowflows::testMain)
#include "tst_getdealershowflows.moc"
