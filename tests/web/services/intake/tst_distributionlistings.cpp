#include "base/clock.h"
#include "web/basewebservice.h"
#include "web/servicelist.h"
#include "web/soapelement.h"
#include "web/webserviceregistry.h"

#include "support/db/tablerows.h"
#include "support/web/loggedexchange.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QScopeGuard>
#include <QTest>
#include <QTranslator>

#include <algorithm>

namespace tst_distributionlistings {

// getDistributionRules and getDistributionGoals over real HTTP against the
// daemon's schema and the call centre's rule, goal and campaign tables: the
// exact reply (rows compared in any order, since neither statement asks for
// one), the web-service log lines and the main log's lines, in the C and the
// Spanish locale. The goals' day is the clock's: the tests pin it.
class TestDistributionListings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void registeredInBothDirectories_data();
    void registeredInBothDirectories();
    void listRules_data();
    void listRules();
    void listGoals_data();
    void listGoals();
    void goalDayFollowsTheLocalClock();
    void answerTexts_data();
    void answerTexts();
    // Last: it restarts the server so that its workers hold no connection.
    void refusedConnection_data();
    void refusedConnection();

private:
    WebServiceFixture m_fixture;
    QTranslator m_spanish;
};

namespace {

const QString null = TableRowsIo::nullText();
const QString rulesPath = QStringLiteral("/w3k/getDistributionRules");
const QString goalsPath = QStringLiteral("/services/getDistributionGoals");
// The pinned day of the goal listings, and the days around it.
const QDate today(2026, 3, 10);
const QString todayText = QStringLiteral("2026-03-10");
const QString yesterdayText = QStringLiteral("2026-03-09");

const QStringList campaignColumns{QStringLiteral("campaignid"), QStringLiteral("priority"), QStringLiteral("name")};
const TableRows campaigns{{"7", "1", "Ventas"}, {"8", "1", "Reciclados"}, {"9", "1", "Otros"}};

const QStringList ruleColumns{QStringLiteral("id"),          QStringLiteral("username"),
                              QStringLiteral("leadsource"),  QStringLiteral("idcampaign"),
                              QStringLiteral("idrcampaign"), QStringLiteral("numnew"),
                              QStringLiteral("numrecycled"), QStringLiteral("active"),
                              QStringLiteral("reached"),     QStringLiteral("grouprule")};
// Rule 1 is its own group and bob's; eva's group 42 was never a rule, sol's
// group is empty and ivan's "abc" fails the look-up. Rules 4 (recycled
// campaign 77) and 7 (campaign 66) have no campaign row.
const TableRows rules{
    {"1", "ana", "web", "7", "8", "5", "2", "true", "false", "1"},
    {"2", "bob", "tv", "7", "9", "0", "3", "false", "true", "1"},
    {"3", "eva", "web", "9", "8", null, null, null, null, "42"},
    {"4", "raul", "radio", "7", "77", "10", "10", "true", "true", null},
    {"5", "sol", "web", "8", "7", "7", "0", "true", "true", ""},
    {"6", "ivan", "web", "8", "8", "3", "1", "true", "false", "abc"},
    {"7", "leo", "tv", "66", "8", "5", "5", "true", "false", null},
};

TableRows readRules(const TestDatabase& db)
{
    return TableRowsIo::read(db, QStringLiteral("SELECT * FROM merovantis_lead_distribution_rules ORDER BY id"));
}

SoapElement ruleElement(const QString& id)
{
    struct Listed
    {
        const char* id;
        QStringList children;
    };
    // What each rule lists as: counts "0" and flags "false" for NULL, the
    // campaign names, the group and the group's user name.
    static const QList<Listed> listed{
        {"1", {"1", "ana", "web", "7", "8", "5", "2", "true", "false", "Ventas", "Reciclados", "1", "ana"}},
        {"2", {"2", "bob", "tv", "7", "9", "0", "3", "false", "true", "Ventas", "Otros", "1", "ana"}},
        {"3", {"3", "eva", "web", "9", "8", "0", "0", "false", "false", "Otros", "Reciclados", "42", ""}},
        {"5", {"5", "sol", "web", "8", "7", "7", "0", "true", "true", "Reciclados", "Ventas", "", ""}},
        {"6", {"6", "ivan", "web", "8", "8", "3", "1", "true", "false", "Reciclados", "Reciclados", "abc", ""}},
    };
    static const QStringList tags{
        QStringLiteral("idRule"),          QStringLiteral("username"),        QStringLiteral("source"),
        QStringLiteral("idCampaign"),      QStringLiteral("idRCampaign"),     QStringLiteral("numNews"),
        QStringLiteral("numRecycleds"),    QStringLiteral("active"),          QStringLiteral("reached"),
        QStringLiteral("idCampaign_name"), QStringLiteral("idRCampaign_name"), QStringLiteral("group"),
        QStringLiteral("groupName")};
    SoapElement element(QStringLiteral("getDistributionRules"));
    for (const Listed& rule : listed) {
        if (id != QLatin1String(rule.id))
            continue;
        for (int child = 0; child < tags.size(); ++child)
            element.appendChild(tags.at(child), rule.children.at(child));
    }
    return element;
}

QByteArray listedRules(const QStringList& ids)
{
    QList<SoapElement> elements;
    for (const QString& id : ids)
        elements.append(ruleElement(id));
    return SoapReply::document(elements);
}

// The main log's line of rule 6's failed group look-up.
const QString abcLookupLine = QStringLiteral("/w3K/getDistributionRules: ERROR:  invalid input syntax for type "
                                             "integer: \"abc\"*");

QStringList mainLinesOf(const QStringList& ids)
{
    return ids.contains(QStringLiteral("6")) ? QStringList{abcLookupLine} : QStringList();
}

// An operation element with the given arguments in order; a null value
// leaves its element out, an empty one writes an empty element.
QString request(const QString& operation, const QList<QPair<QString, QString>>& arguments)
{
    QString xml = QStringLiteral("<%1>").arg(operation);
    for (const auto& argument : arguments) {
        if (!argument.second.isNull())
            xml += QStringLiteral("<%1>%2</%1>").arg(argument.first, argument.second.toHtmlEscaped());
    }
    return xml + QStringLiteral("</%1>").arg(operation);
}

QString rulesRequest(const QList<QPair<QString, QString>>& filters)
{
    return request(QStringLiteral("getDistributionRules"), filters);
}

// The reply with the row elements `rowTag` of its Body in text order, so
// that two listings of the same rows compare equal whatever order the
// database chose. Everything else stays byte for byte.
QByteArray rowsSorted(const QByteArray& reply, const QString& rowTag)
{
    // Rows stand inside the Body, two levels down.
    const QByteArray open = "    <" + rowTag.toUtf8() + ">\n";
    const QByteArray close = "    </" + rowTag.toUtf8() + ">\n";
    const qsizetype first = reply.indexOf(open);
    const qsizetype end = reply.lastIndexOf(close);
    if (first < 0 || end < 0)
        return reply;
    QList<QByteArray> rows;
    for (qsizetype at = first; at <= end;) {
        const qsizetype rowEnd = reply.indexOf(close, at) + close.size();
        rows.append(reply.mid(at, rowEnd - at));
        at = rowEnd;
    }
    std::sort(rows.begin(), rows.end());
    return reply.left(first) + rows.join() + reply.mid(end + close.size());
}

const QStringList goalColumns{QStringLiteral("id"), QStringLiteral("idrule"), QStringLiteral("newcallsatt"),
                              QStringLiteral("recycledcallsatt"), QStringLiteral("date")};
// Goal 1 of rule 4 is yesterday's; rule 5 has two goals today, one without
// figures; goal 4 of rule 6 is today's; goal 5 of rule 6 is tomorrow's.
const TableRows goals{
    {"1", "4", "10", "3", yesterdayText},
    {"2", "5", "20", "6", todayText},
    {"3", "5", null, null, todayText},
    {"4", "6", "8", "2", todayText},
    {"5", "6", "9", "9", QStringLiteral("2026-03-11")},
};

SoapElement goalElement(const QString& id, const QString& rule, const QString& newCalls,
                        const QString& recycledCalls, const QString& date = todayText)
{
    SoapElement element(QStringLiteral("getDistributionGoals"));
    element.appendChild(QStringLiteral("id"), id);
    element.appendChild(QStringLiteral("idRule"), rule);
    element.appendChild(QStringLiteral("newCallsAtt"), newCalls);
    element.appendChild(QStringLiteral("recycledCallsAtt"), recycledCalls);
    element.appendChild(QStringLiteral("date"), date);
    return element;
}

QString goalsRequest(const QString& id, const QString& idRule)
{
    return request(QStringLiteral("getDistributionGoals"),
                   {{QStringLiteral("id"), id}, {QStringLiteral("idRule"), idRule}});
}

QString insertGoalRequest(const QString& modify, const QString& id, const QString& idRule, const QString& newCalls,
                          const QString& recycledCalls)
{
    return request(QStringLiteral("insertDistributionGoal"),
                   {{QStringLiteral("id"), id},
                    {QStringLiteral("idRule"), idRule},
                    {QStringLiteral("newCallsAtt"), newCalls},
                    {QStringLiteral("recycledCallsAtt"), recycledCalls},
                    {QStringLiteral("modify"), modify}});
}

// A function: the envelope's texts are constants of another unit.
QByteArray noGoals()
{
    return SoapReply::simple(QStringLiteral("getDistributionGoals"),
                             QStringLiteral("GetDistributionGoals: No Distribution Goals could be retrieved"));
}

} // namespace

void TestDistributionListings::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_spanish.load(QStringLiteral(":/translations/kestrovane_es")));
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
}

void TestDistributionListings::init()
{
    TestDatabase& db = m_fixture.database();
    QVERIFY(db.exec(QStringLiteral("TRUNCATE merovantis_lead_distribution_rules, merovantis_lead_distribution_goals, "
                                   "merovantis_predictivedialer_campaigns")));
    QVERIFY(db.exec(QStringLiteral("SELECT setval('merovantis_lead_distribution_goals_id_seq', 100)")));
    QString error;
    QVERIFY2(TableRowsIo::load(db, QStringLiteral("merovantis_predictivedialer_campaigns"), campaignColumns,
                               campaigns, &error),
             qPrintable(error));
    QVERIFY2(TableRowsIo::load(db, QStringLiteral("merovantis_lead_distribution_rules"), ruleColumns, rules, &error),
             qPrintable(error));
    QVERIFY2(TableRowsIo::load(db, QStringLiteral("merovantis_lead_distribution_goals"), goalColumns, goals, &error),
             qPrintable(error));
    Clock::setFixed(QDateTime(today, QTime(12, 0)));
}

void TestDistributionListings::cleanup()
{
    Clock::reset();
    QCoreApplication::removeTranslator(&m_spanish);
}

void TestDistributionListings::cleanupTestCase()
{
    m_fixture.database().setConnectionsAllowed(true);
}

void TestDistributionListings::registeredInBothDirectories_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("className");
    QTest::newRow("getDistributionRules") << "getDistributionRules" << "GetDistributionRules";
    QTest::newRow("getDistributionGoals") << "getDistributionGoals" << "GetDistributionGoals";
}

void TestDistributionListings::registeredInBothDirectories()
{
    QFETCH(QString, key);
    QObject owner;
    ServiceList* root = WebServiceRegistry::build(&owner);
    BaseWebService* service = root->resolve(QStringLiteral("/services/") + key);
    QVERIFY(service);
    QTEST(QString::fromLatin1(service->metaObject()->className()), "className");
    QCOMPARE(service->path(), QStringLiteral("/w3K/") + key);
    QCOMPARE(root->resolve(QStringLiteral("/w3k/") + key), service);
    // Read-only: served in parallel.
    QCOMPARE(service->lockPolicy(), BaseWebService::LockPolicy::None);
}

void TestDistributionListings::listRules_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("logLines");
    QTest::addColumn<QStringList>("mainLines");

    const auto listing = [](const char* name, const QList<QPair<QString, QString>>& filters, const QStringList& ids) {
        QTest::newRow(name) << rulesRequest(filters) << listedRules(ids) << QStringList() << mainLinesOf(ids);
    };
    const QByteArray none = SoapReply::simple(QStringLiteral("getDistributionRules"),
                                              QStringLiteral("GetDistributionRules WARNING: No Distribution Rules "
                                                             "could be retrieved"));
    const QStringList noneLine{QStringLiteral("GetDistributionRules: No Distribution Rules could be retrieved.")};
    const QByteArray failed = SoapReply::simple(QStringLiteral("getDistributionRules"),
                                                QStringLiteral("GetDistributionRules ERROR: Error getting "
                                                               "Distribution Rules"));
    const QString failedLine = QStringLiteral("GetDistributionRules ERROR: Error getting Distribution Rules: %1");

    const QStringList allListed{"1", "2", "3", "5", "6"};
    listing("no filter lists the rules with both campaigns", {}, allListed);
    listing("empty filter elements filter nothing",
            {{QStringLiteral("username"), QStringLiteral("")}, {QStringLiteral("numNews"), QStringLiteral("")}},
            allListed);
    listing("idRule", {{QStringLiteral("idRule"), QStringLiteral("2")}}, {"2"});
    listing("username", {{QStringLiteral("username"), QStringLiteral("eva")}}, {"3"});
    listing("source", {{QStringLiteral("source"), QStringLiteral("tv")}}, {"2"});
    listing("idCampaign", {{QStringLiteral("idCampaign"), QStringLiteral("8")}}, {"5", "6"});
    listing("idRCampaign", {{QStringLiteral("idRCampaign"), QStringLiteral("8")}}, {"1", "3", "6"});
    for (const char* form : {"t", "true", "1"})
        listing(qPrintable(QStringLiteral("active written %1").arg(QLatin1String(form))),
                {{QStringLiteral("active"), QString::fromLatin1(form)}}, {"1", "5", "6"});
    listing("active false leaves out a NULL flag", {{QStringLiteral("active"), QStringLiteral("f")}}, {"2"});
    listing("reached", {{QStringLiteral("reached"), QStringLiteral("true")}}, {"2", "5"});
    listing("group", {{QStringLiteral("group"), QStringLiteral("1")}}, {"1", "2"});
    listing("numNews >=5", {{QStringLiteral("numNews"), QStringLiteral(">=5")}}, {"1", "5"});
    listing("numNews with blanks", {{QStringLiteral("numNews"), QStringLiteral(" > 0 ")}}, {"1", "5", "6"});
    listing("numNews above a negative number", {{QStringLiteral("numNews"), QStringLiteral("> -1")}},
            {"1", "2", "5", "6"});
    listing("numNews =5", {{QStringLiteral("numNews"), QStringLiteral("=5")}}, {"1"});
    listing("numNews <7", {{QStringLiteral("numNews"), QStringLiteral("<7")}}, {"1", "2", "6"});
    listing("numNews <=7", {{QStringLiteral("numNews"), QStringLiteral("<=+7")}}, {"1", "2", "5", "6"});
    listing("numRecycleds <>3", {{QStringLiteral("numRecycleds"), QStringLiteral("<>3")}}, {"1", "5", "6"});
    listing("numRecycleds != 3", {{QStringLiteral("numRecycleds"), QStringLiteral("!= 3")}}, {"1", "5", "6"});
    listing("filters joined with AND",
            {{QStringLiteral("username"), QStringLiteral("ana")},
             {QStringLiteral("idCampaign"), QStringLiteral("7")},
             {QStringLiteral("numNews"), QStringLiteral(">=5")},
             {QStringLiteral("numRecycleds"), QStringLiteral(">1")}},
            {"1"});

    QTest::newRow("a rule with a missing campaign is never listed")
        << rulesRequest({{QStringLiteral("idRule"), QStringLiteral("4")}}) << none << noneLine << QStringList();
    QTest::newRow("nothing matches")
        << rulesRequest({{QStringLiteral("username"), QStringLiteral("nobody")}}) << none << noneLine
        << QStringList();
    QTest::newRow("filters joined with AND match nothing")
        << rulesRequest({{QStringLiteral("username"), QStringLiteral("ana")},
                         {QStringLiteral("numRecycleds"), QStringLiteral(">2")}})
        << none << noneLine << QStringList();
    QTest::newRow("idRule that is no integer")
        << rulesRequest({{QStringLiteral("idRule"), QStringLiteral("abc")}}) << failed
        << QStringList{failedLine.arg(QStringLiteral("ERROR:  invalid input syntax for type integer: \"abc\"*"))}
        << QStringList();
    QTest::newRow("active that is no boolean")
        << rulesRequest({{QStringLiteral("active"), QStringLiteral("maybe")}}) << failed
        << QStringList{failedLine.arg(QStringLiteral("ERROR:  invalid input syntax for type boolean: \"maybe\"*"))}
        << QStringList();

    const QList<std::pair<const char*, QString>> refused{
        {"a bare number", QStringLiteral("5")},
        {"an operator alone", QStringLiteral(">=")},
        {"a fraction", QStringLiteral(">=5.5")},
        {"a number past 32 bits", QStringLiteral(">=99999999999")},
        {"an operator of no set", QStringLiteral("=>5")},
        {"a second statement", QStringLiteral(">0; DELETE FROM merovantis_lead_distribution_rules")},
    };
    for (const auto& [name, comparison] : refused) {
        for (const char* tag : {"numNews", "numRecycleds"}) {
            QTest::addRow("%s refused: %s", tag, name)
                << rulesRequest({{QString::fromLatin1(tag), comparison}}) << failed
                << QStringList{failedLine.arg(QStringLiteral("invalid comparison '%1' for %2")
                                                  .arg(comparison, QLatin1String(tag)))}
                << QStringList();
        }
    }
    QTest::newRow("wrong operation element")
        << QStringLiteral("<getDistributionGoals/>") << SoapReply::error(QStringLiteral("Wrong Service"))
        << QStringList{QStringLiteral("/w3K/getDistributionRules: Wrong Service")} << QStringList();
}

void TestDistributionListings::listRules()
{
    QFETCH(QString, request);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, logLines);
    QFETCH(QStringList, mainLines);
    TestDatabase& db = m_fixture.database();

    const qsizetype mainFrom = m_fixture.mainLog().size();
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, rulesPath, request);
    QCOMPARE(rowsSorted(exchange.reply.body, QStringLiteral("getDistributionRules")),
             rowsSorted(reply, QStringLiteral("getDistributionRules")));
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines),
             qPrintable(exchange.logLines.join(QLatin1Char('\n'))));
    // The logger writes in the order of the appends: the web-service log's
    // mark after the reply comes after every line of the request.
    const QStringList mainNow = m_fixture.mainLog().mid(mainFrom);
    QVERIFY2(LoggedExchange::linesMatch(mainNow, mainLines), qPrintable(mainNow.join(QLatin1Char('\n'))));
    QCOMPARE(TableRowsIo::lines(readRules(db)), TableRowsIo::lines(rules));
}

void TestDistributionListings::listGoals_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("logLines");

    const SoapElement goal2 = goalElement(QStringLiteral("2"), QStringLiteral("5"), QStringLiteral("20"),
                                          QStringLiteral("6"));
    const SoapElement goal3 = goalElement(QStringLiteral("3"), QStringLiteral("5"), QStringLiteral("0"),
                                          QStringLiteral("0"));
    const SoapElement goal4 = goalElement(QStringLiteral("4"), QStringLiteral("6"), QStringLiteral("8"),
                                          QStringLiteral("2"));

    QTest::newRow("the day's goals only, two of one rule, NULL figures as 0")
        << QString() << goalsRequest(QString(), QString()) << SoapReply::document({goal2, goal3, goal4})
        << QStringList();
    QTest::newRow("empty filter elements filter nothing")
        << QString() << goalsRequest(QStringLiteral(""), QStringLiteral(""))
        << SoapReply::document({goal2, goal3, goal4}) << QStringList();
    QTest::newRow("id filter") << QString() << goalsRequest(QStringLiteral("3"), QString())
                               << SoapReply::document({goal3}) << QStringList();
    QTest::newRow("rule filter") << QString() << goalsRequest(QString(), QStringLiteral("5"))
                                 << SoapReply::document({goal2, goal3}) << QStringList();
    QTest::newRow("both filters") << QString() << goalsRequest(QStringLiteral("4"), QStringLiteral("6"))
                                  << SoapReply::document({goal4}) << QStringList();
    QTest::newRow("both filters, not of one goal")
        << QString() << goalsRequest(QStringLiteral("4"), QStringLiteral("5")) << noGoals() << QStringList();
    QTest::newRow("yesterday's goal is not listed")
        << QString() << goalsRequest(QStringLiteral("1"), QString()) << noGoals() << QStringList();
    QTest::newRow("a rewrite moves yesterday's goal to today")
        << insertGoalRequest(QStringLiteral("t"), QStringLiteral("1"), QStringLiteral("4"), QStringLiteral("11"),
                             QString())
        << goalsRequest(QString(), QStringLiteral("4"))
        << SoapReply::document({goalElement(QStringLiteral("1"), QStringLiteral("4"), QStringLiteral("11"),
                                            QStringLiteral("0"))})
        << QStringList();
    QTest::newRow("an insert without newCallsAtt lists 0")
        << insertGoalRequest(QString(), QString(), QStringLiteral("9"), QString(), QStringLiteral("4"))
        << goalsRequest(QString(), QStringLiteral("9"))
        << SoapReply::document({goalElement(QStringLiteral("101"), QStringLiteral("9"), QStringLiteral("0"),
                                            QStringLiteral("4"))})
        << QStringList();
    QTest::newRow("a rule without goals today")
        << QString() << goalsRequest(QString(), QStringLiteral("4")) << noGoals() << QStringList();
    QTest::newRow("id filter that is no integer fails after the retry")
        << QString() << goalsRequest(QStringLiteral("x"), QString())
        << SoapReply::simple(QStringLiteral("getDistributionGoals"),
                             QStringLiteral("GetDistributionGoals ERROR: Error getting Distribution Goals"))
        << QStringList{QStringLiteral("GetDistributionGoals ERROR: Error getting Distribution Goals: "
                                      "ERROR:  invalid input syntax for type integer: \"x\"*")};
    QTest::newRow("wrong operation element")
        << QString() << QStringLiteral("<getDistributionRules/>") << SoapReply::error(QStringLiteral("Wrong Service"))
        << QStringList{QStringLiteral("/w3K/getDistributionGoals: Wrong Service")};
}

void TestDistributionListings::listGoals()
{
    QFETCH(QString, change);
    QFETCH(QString, request);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, logLines);

    if (!change.isEmpty()) {
        const LoggedExchange changed =
            LoggedExchange::post(m_fixture, QStringLiteral("/w3k/insertDistributionGoal"), change);
        QCOMPARE(changed.reply.body, SoapReply::simple(QStringLiteral("Response"), QStringLiteral("Success")));
    }
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, goalsPath, request);
    QCOMPARE(rowsSorted(exchange.reply.body, QStringLiteral("getDistributionGoals")),
             rowsSorted(reply, QStringLiteral("getDistributionGoals")));
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines),
             qPrintable(exchange.logLines.join(QLatin1Char('\n'))));
}

void TestDistributionListings::goalDayFollowsTheLocalClock()
{
    TestDatabase& db = m_fixture.database();
    QVERIFY(db.exec(QStringLiteral("TRUNCATE merovantis_lead_distribution_goals")));
    const auto store = [this](const QString& rule) {
        return LoggedExchange::post(m_fixture, QStringLiteral("/services/insertDistributionGoal"),
                                    insertGoalRequest(QString(), QString(), rule, QStringLiteral("1"),
                                                      QStringLiteral("2")))
            .reply.body;
    };
    const auto listed = [this] {
        return LoggedExchange::post(m_fixture, goalsPath, goalsRequest(QString(), QString())).reply.body;
    };
    const QByteArray success = SoapReply::simple(QStringLiteral("Response"), QStringLiteral("Success"));

    // A goal set a second before midnight is the old day's, one set at 00:30
    // local time the new day's, whatever day the database's own zone has.
    Clock::setFixed(QDateTime(today, QTime(23, 59, 59)));
    QCOMPARE(store(QStringLiteral("1")), success);
    Clock::advance(1000);
    QCOMPARE(listed(), noGoals());
    Clock::advance(30 * 60 * 1000);
    QCOMPARE(store(QStringLiteral("2")), success);
    const QString tomorrow = QStringLiteral("2026-03-11");
    QCOMPARE(listed(), SoapReply::document({goalElement(QStringLiteral("102"), QStringLiteral("2"), QStringLiteral("1"),
                                                        QStringLiteral("2"), tomorrow)}));
    QCOMPARE(TableRowsIo::lines(TableRowsIo::read(
                 db, QStringLiteral("SELECT idrule, date FROM merovantis_lead_distribution_goals ORDER BY id"))),
             TableRowsIo::lines({{QStringLiteral("1"), todayText}, {QStringLiteral("2"), tomorrow}}));

    Clock::setFixed(QDateTime(today, QTime(0, 0)));
    QCOMPARE(listed(), SoapReply::document({goalElement(QStringLiteral("101"), QStringLiteral("1"), QStringLiteral("1"),
                                                        QStringLiteral("2"))}));
}

void TestDistributionListings::answerTexts_data()
{
    QTest::addColumn<bool>("spanish");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("logLines");

    for (const bool spanish : {false, true}) {
        const char* locale = spanish ? "es" : "C";
        const auto row = [&](const char* name) { return &QTest::addRow("%s, %s", locale, name); };
        const auto text = [&](const QString& english, const QString& inSpanish) {
            return spanish ? inSpanish : english;
        };
        const QString wrongService = text(QStringLiteral("Wrong Service"), QStringLiteral("Servicio incorrecto"));

        *row("getDistributionRules: nothing matches")
            << spanish << rulesPath << rulesRequest({{QStringLiteral("username"), QStringLiteral("nobody")}})
            << SoapReply::simple(QStringLiteral("getDistributionRules"),
                                 QStringLiteral("GetDistributionRules WARNING: No Distribution Rules could be retrieved"))
            << QStringList{text(QStringLiteral("GetDistributionRules: No Distribution Rules could be retrieved."),
                                QStringLiteral("GetDistributionRules: No se han podido obtener las reglas de reparto."))};
        const QByteArray failed = SoapReply::simple(QStringLiteral("getDistributionRules"),
                                                    QStringLiteral("GetDistributionRules ERROR: Error getting "
                                                                   "Distribution Rules"));
        const QString failedLine = text(QStringLiteral("GetDistributionRules ERROR: Error getting Distribution Rules: "),
                                        QStringLiteral("GetDistributionRules ERROR: obteniendo la distribución: "));
        *row("getDistributionRules: failed listing")
            << spanish << rulesPath << rulesRequest({{QStringLiteral("idRule"), QStringLiteral("abc")}}) << failed
            << QStringList{failedLine + QStringLiteral("ERROR:  invalid input syntax for type integer: \"abc\"*")};
        *row("getDistributionRules: refused comparison")
            << spanish << rulesPath << rulesRequest({{QStringLiteral("numRecycleds"), QStringLiteral("~5")}})
            << failed << QStringList{failedLine + QStringLiteral("invalid comparison '~5' for numRecycleds")};
        for (const char* key : {"getDistributionRules", "getDistributionGoals", "insertDistributionRule",
                                "deleteDistributionRule", "insertDistributionGoal"}) {
            const QString service = QString::fromLatin1(key);
            *row(key) << spanish << QStringLiteral("/w3k/") + service << QStringLiteral("<getSources/>")
                      << SoapReply::error(QStringLiteral("Wrong Service"))
                      << QStringList{QStringLiteral("/w3K/") + service + QStringLiteral(": ") + wrongService};
        }
        *row("getDistributionGoals: failed listing stays English")
            << spanish << goalsPath << goalsRequest(QString(), QStringLiteral("x"))
            << SoapReply::simple(QStringLiteral("getDistributionGoals"),
                                 QStringLiteral("GetDistributionGoals ERROR: Error getting Distribution Goals"))
            << QStringList{QStringLiteral("GetDistributionGoals ERROR: Error getting Distribution Goals: "
                                          "ERROR:  invalid input syntax for type integer: \"x\"*")};
    }
}

void TestDistributionListings::answerTexts()
{
    QFETCH(bool, spanish);
    QFETCH(QString, path);
    QFETCH(QString, request);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, logLines);
    if (spanish)
        QVERIFY(QCoreApplication::installTranslator(&m_spanish));

    const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, request);
    QCOMPARE(exchange.reply.body, reply);
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines),
             qPrintable(exchange.logLines.join(QLatin1Char('\n'))));
}

void TestDistributionListings::refusedConnection_data()
{
    QTest::addColumn<bool>("spanish");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("logLine");

    for (const bool spanish : {false, true}) {
        const char* locale = spanish ? "es" : "C";
        QTest::addRow("%s, getDistributionRules", locale)
            << spanish << rulesPath << rulesRequest({})
            << SoapReply::simple(QStringLiteral("getDistributionRules"),
                                 QStringLiteral("GetDistributionRules ERROR: Internal error"))
            << (spanish ? QStringLiteral("GetDistributionRules ERROR: conectandose a la base de datos")
                        : QStringLiteral("GetDistributionRules ERROR: Error connecting database"));
        QTest::addRow("%s, getDistributionGoals", locale)
            << spanish << goalsPath << goalsRequest(QString(), QString())
            << SoapReply::simple(QStringLiteral("getDistributionGoals"),
                                 QStringLiteral("GetDistributionGoals ERROR: Internal error"))
            << QStringLiteral("GetDistributionGoals ERROR: Error connecting database");
    }
}

void TestDistributionListings::refusedConnection()
{
    QFETCH(bool, spanish);
    QFETCH(QString, path);
    QFETCH(QString, request);
    QFETCH(QString, logLine);
    // A worker that has served keeps its connection: a new server's workers
    // hold none, so the refusal reaches the service.
    QVERIFY(m_fixture.restartServer());
    QVERIFY(m_fixture.database().setConnectionsAllowed(false));
    const auto allow = qScopeGuard([this] { m_fixture.database().setConnectionsAllowed(true); });
    if (spanish)
        QVERIFY(QCoreApplication::installTranslator(&m_spanish));

    const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, request);
    QTEST(exchange.reply.body, "reply");
    QCOMPARE(exchange.logLines, QStringList{logLine});
}

} // namespace tst_distributionlistings

KESTROVANE_TEST_GUILESS_MAIN(tst_distributionlistings::TestDistributionListings)
#include "tst_distributionlistings.moc"
