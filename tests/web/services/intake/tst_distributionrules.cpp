#include "web/soapelement.h"

#include "support/db/tablerows.h"
#include "support/web/loggedexchange.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_distributionrules {

// insertDistributionRule and deleteDistributionRule over real HTTP against
// the daemon's schema and the call centre's rule table: rows before, the
// request, then the exact reply, the rules and members after and the
// web-service log lines (path "/w3K/<key>" under both directories).
class TestDistributionRules : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void insertDistributionRule_data();
    void insertDistributionRule();
    void deleteDistributionRule_data();
    void deleteDistributionRule();

private:
    WebServiceFixture m_fixture;
};

namespace {

const QString null = TableRowsIo::nullText();
const QStringList ruleColumns{QStringLiteral("id"),          QStringLiteral("username"),
                              QStringLiteral("leadsource"),  QStringLiteral("idcampaign"),
                              QStringLiteral("idrcampaign"), QStringLiteral("numnew"),
                              QStringLiteral("numrecycled"), QStringLiteral("active"),
                              QStringLiteral("reached"),     QStringLiteral("grouprule")};
const QStringList memberColumns{QStringLiteral("campaignid"), QStringLiteral("username"), QStringLiteral("priority")};

// Statements that make one step of a deletion fail, undone by init().
const QString failingFunction = QStringLiteral(
    "CREATE OR REPLACE FUNCTION rules_test_refuse() RETURNS trigger LANGUAGE plpgsql AS "
    "$$BEGIN RAISE EXCEPTION 'refused by test'; END$$");

TableRows readRules(const TestDatabase& db)
{
    return TableRowsIo::read(db, QStringLiteral("SELECT id, username, leadsource, idcampaign, idrcampaign, numnew, "
                                                "numrecycled, active, reached, grouprule "
                                                "FROM merovantis_lead_distribution_rules ORDER BY id"));
}

TableRows readMembers(const TestDatabase& db)
{
    return TableRowsIo::read(db, QStringLiteral("SELECT campaignid, username, priority "
                                                "FROM merovantis_predictivedialer_members ORDER BY campaignid, username"));
}

// An operation element with the given arguments in order; a null value
// leaves its element out, an empty one writes an empty element.
QString request(const QString& operation, const QList<QPair<QString, QString>>& arguments)
{
    QString xml = QStringLiteral("<%1>").arg(operation);
    for (const auto& argument : arguments) {
        if (!argument.second.isNull())
            xml += QStringLiteral("<%1>%2</%1>").arg(argument.first, argument.second);
    }
    return xml + QStringLiteral("</%1>").arg(operation);
}

// A whole rule's arguments: ana, source web, campaigns 7 and 8, 5 new and 2
// recycled, active, not reached, group 1.
QList<QPair<QString, QString>> ruleArguments(const QString& modify, const QString& idRule)
{
    return {{QStringLiteral("idRule"), idRule},          {QStringLiteral("username"), QStringLiteral("ana")},
            {QStringLiteral("source"), QStringLiteral("web")}, {QStringLiteral("idCampaign"), QStringLiteral("7")},
            {QStringLiteral("idRCampaign"), QStringLiteral("8")}, {QStringLiteral("numNews"), QStringLiteral("5")},
            {QStringLiteral("numRecycleds"), QStringLiteral("2")}, {QStringLiteral("active"), QStringLiteral("t")},
            {QStringLiteral("reached"), QStringLiteral("false")}, {QStringLiteral("group"), QStringLiteral("1")},
            {QStringLiteral("modify"), modify}};
}

QList<QPair<QString, QString>> withArgument(QList<QPair<QString, QString>> arguments, const QString& name,
                                            const QString& value)
{
    for (auto& argument : arguments) {
        if (argument.first == name)
            argument.second = value;
    }
    return arguments;
}

QStringList rule(const QString& id, const QString& user, const QString& campaign, const QString& recycled)
{
    return {id, user, QStringLiteral("web"), campaign, recycled, QStringLiteral("5"), QStringLiteral("2"),
            QStringLiteral("true"), QStringLiteral("false"), QStringLiteral("1")};
}

QStringList member(const QString& campaign, const QString& user)
{
    return {campaign, user, QStringLiteral("1")};
}

} // namespace

void TestDistributionRules::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
    QVERIFY(m_fixture.database().exec(failingFunction));
}

void TestDistributionRules::init()
{
    TestDatabase& db = m_fixture.database();
    for (const QString& trigger : {QStringLiteral("rules_test_members"), QStringLiteral("rules_test_delete"),
                                   QStringLiteral("rules_test_commit")}) {
        for (const QString& table :
             {QStringLiteral("merovantis_predictivedialer_members"), QStringLiteral("merovantis_lead_distribution_rules")})
            QVERIFY(db.exec(QStringLiteral("DROP TRIGGER IF EXISTS %1 ON %2").arg(trigger, table)));
    }
    QVERIFY(db.exec(QStringLiteral("TRUNCATE merovantis_lead_distribution_rules, merovantis_predictivedialer_members")));
    // New rules take ids from 101 on, clear of the loaded ones.
    QVERIFY(db.exec(QStringLiteral("SELECT setval('merovantis_lead_distribution_rules_id_seq', 100)")));
}

void TestDistributionRules::insertDistributionRule_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<TableRows>("after");
    QTest::addColumn<QStringList>("logLines");

    const QString w3k = QStringLiteral("/w3k/insertDistributionRule");
    const QString services = QStringLiteral("/services/insertDistributionRule");
    const QString op = QStringLiteral("insertDistributionRule");
    const QByteArray success = SoapReply::simple(QStringLiteral("Response"), QStringLiteral("Success"));
    // Every case starts from rule 1 of bob.
    const QStringList bob = rule(QStringLiteral("1"), QStringLiteral("bob"), QStringLiteral("3"), QStringLiteral("4"));
    const QStringList inserted =
        rule(QStringLiteral("101"), QStringLiteral("ana"), QStringLiteral("7"), QStringLiteral("8"));
    const QStringList rewritten = rule(QStringLiteral("1"), QStringLiteral("ana"), QStringLiteral("7"),
                                       QStringLiteral("8"));

    const QList<std::pair<const char*, QString>> inserting{
        {"T", QStringLiteral("T")}, {"true", QStringLiteral("true")}, {"1", QStringLiteral("1")},
        {"empty", QStringLiteral("")}, {"absent", QString()}};
    for (const auto& [name, modify] : inserting) {
        QTest::addRow("modify %s with idRule inserts", name)
            << w3k << request(op, ruleArguments(modify, QStringLiteral("1"))) << success
            << TableRows{bob, inserted} << QStringList();
        QTest::addRow("modify %s without idRule inserts", name)
            << services << request(op, ruleArguments(modify, QString())) << success << TableRows{bob, inserted}
            << QStringList();
    }
    QTest::newRow("modify t rewrites the rule") << services
                                                << request(op, ruleArguments(QStringLiteral("t"), QStringLiteral("1")))
                                                << success << TableRows{rewritten} << QStringList();
    QStringList ungrouped = rewritten;
    ungrouped[9] = null;
    QTest::newRow("rewrite without group stores NULL")
        << w3k
        << request(op, withArgument(ruleArguments(QStringLiteral("t"), QStringLiteral("1")), QStringLiteral("group"),
                                    QString()))
        << success << TableRows{ungrouped} << QStringList();
    QTest::newRow("rewrite of an unknown id changes nothing")
        << w3k << request(op, ruleArguments(QStringLiteral("t"), QStringLiteral("99"))) << success << TableRows{bob}
        << QStringList();
    const QByteArray missingId =
        SoapReply::error(QStringLiteral("InsertDistributionRule ERROR: IdRule empty in modify action"));
    const QStringList missingIdLine{QStringLiteral("/w3K/insertDistributionRule ERROR : IdRule empty in modify action")};
    QTest::newRow("modify t without idRule runs nothing")
        << services << request(op, ruleArguments(QStringLiteral("t"), QString())) << missingId << TableRows{bob}
        << missingIdLine;
    QTest::newRow("modify t with an empty idRule runs nothing")
        << w3k << request(op, ruleArguments(QStringLiteral("t"), QStringLiteral(""))) << missingId << TableRows{bob}
        << missingIdLine;
    QTest::newRow("numNews that is no integer fails the insert")
        << w3k
        << request(op, withArgument(ruleArguments(QString(), QString()), QStringLiteral("numNews"),
                                    QStringLiteral("abc")))
        << SoapReply::error(QStringLiteral("InsertDistributionRule ERROR: Couldn't insert Distribution Rule"))
        << TableRows{bob}
        << QStringList{QStringLiteral("/w3K/insertDistributionRule ERROR: Couldn't insert Distribution Rule: "
                                      "ERROR:  invalid input syntax for type integer: \"abc\"*")};
    QTest::newRow("idCampaign that is no integer fails the rewrite")
        << services
        << request(op, withArgument(ruleArguments(QStringLiteral("t"), QStringLiteral("1")),
                                    QStringLiteral("idCampaign"), QStringLiteral("seven")))
        << SoapReply::error(QStringLiteral("InsertDistributionRule ERROR: Couldn't update Distribution Rule"))
        << TableRows{bob}
        << QStringList{QStringLiteral("/w3K/insertDistributionRule ERROR: Couldn't update Distribution Rule: "
                                      "ERROR:  invalid input syntax for type integer: \"seven\"*")};
    QTest::newRow("wrong operation element") << w3k << QStringLiteral("<deleteDistributionRule/>")
                                             << SoapReply::error(QStringLiteral("Wrong Service")) << TableRows{bob}
                                             << QStringList{QStringLiteral("/w3K/insertDistributionRule: Wrong Service")};
}

void TestDistributionRules::insertDistributionRule()
{
    QFETCH(QString, path);
    QFETCH(QString, request);
    QFETCH(TableRows, after);
    QFETCH(QStringList, logLines);
    TestDatabase& db = m_fixture.database();
    QString error;
    QVERIFY2(TableRowsIo::load(db, QStringLiteral("merovantis_lead_distribution_rules"), ruleColumns,
                               {rule(QStringLiteral("1"), QStringLiteral("bob"), QStringLiteral("3"),
                                     QStringLiteral("4"))},
                               &error),
             qPrintable(error));

    const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, request);
    QTEST(exchange.reply.body, "reply");
    QCOMPARE(TableRowsIo::lines(readRules(db)), TableRowsIo::lines(after));
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines),
             qPrintable(exchange.logLines.join(QLatin1Char('\n'))));
}

void TestDistributionRules::deleteDistributionRule_data()
{
    QTest::addColumn<TableRows>("rules");
    QTest::addColumn<TableRows>("members");
    QTest::addColumn<QString>("injection");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<TableRows>("rulesAfter");
    QTest::addColumn<TableRows>("membersAfter");
    QTest::addColumn<QStringList>("logLines");

    const QByteArray success = SoapReply::simple(QStringLiteral("Response"), QStringLiteral("Success"));
    const QString op = QStringLiteral("deleteDistributionRule");
    const QString one = request(op, {{QStringLiteral("id"), QStringLiteral("1")}});
    const QStringList ana78 = rule(QStringLiteral("1"), QStringLiteral("ana"), QStringLiteral("7"), QStringLiteral("8"));
    const QStringList bob78 = rule(QStringLiteral("2"), QStringLiteral("bob"), QStringLiteral("7"), QStringLiteral("8"));
    const TableRows members{member(QStringLiteral("7"), QStringLiteral("ana")),
                            member(QStringLiteral("7"), QStringLiteral("bob")),
                            member(QStringLiteral("8"), QStringLiteral("ana")),
                            member(QStringLiteral("9"), QStringLiteral("ana"))};
    const TableRows membersLeft{member(QStringLiteral("7"), QStringLiteral("bob")),
                                member(QStringLiteral("9"), QStringLiteral("ana"))};
    const QString extracted = QStringLiteral("/w3K/deleteDistributionRule: User ana extracted from campaigns 7 and 8");
    const QString removed = QStringLiteral("/w3K/deleteDistributionRule: Removed Distribution Rule with id = %1");

    QTest::newRow("user leaves both campaigns, a third stays")
        << TableRows{ana78, bob78} << members << QString() << one << success << TableRows{bob78} << membersLeft
        << QStringList{extracted, removed.arg(1)};
    const QStringList ana77 = rule(QStringLiteral("1"), QStringLiteral("ana"), QStringLiteral("7"), QStringLiteral("7"));
    QTest::newRow("both campaigns the same")
        << TableRows{ana77} << members << QString() << one << success << TableRows()
        << TableRows{member(QStringLiteral("7"), QStringLiteral("bob")), member(QStringLiteral("8"), QStringLiteral("ana")),
                     member(QStringLiteral("9"), QStringLiteral("ana"))}
        << QStringList{QStringLiteral("/w3K/deleteDistributionRule: User ana extracted from campaigns 7 and 7"),
                       removed.arg(1)};
    const QStringList ana78second =
        rule(QStringLiteral("3"), QStringLiteral("ana"), QStringLiteral("7"), QStringLiteral("8"));
    QTest::newRow("another rule of the same user and campaigns loses its members too")
        << TableRows{ana78, ana78second} << members << QString() << one << success << TableRows{ana78second}
        << membersLeft << QStringList{extracted, removed.arg(1)};
    QTest::newRow("unknown id removes nothing")
        << TableRows{ana78} << members << QString() << request(op, {{QStringLiteral("id"), QStringLiteral("42")}})
        << success << TableRows{ana78} << members << QStringList{removed.arg(42)};
    QTest::newRow("no id removes nothing") << TableRows{ana78} << members << QString() << request(op, {}) << success
                                           << TableRows{ana78} << members << QStringList{removed.arg(QString())};

    QTest::newRow("select fails on an id that is no number")
        << TableRows{ana78} << members << QString() << request(op, {{QStringLiteral("id"), QStringLiteral("x1")}})
        << SoapReply::error(QStringLiteral("DeleteDistributionRule ERROR: Couldn't get Distribution Rule to delete"))
        << TableRows{ana78} << members
        << QStringList{QStringLiteral("/w3K/deleteDistributionRule ERROR: Couldn't get Distribution Rule x1 to "
                                      "delete: ERROR:  invalid input syntax for type integer: \"x1\"*")};
    QTest::newRow("member delete fails")
        << TableRows{ana78} << members
        << QStringLiteral("CREATE TRIGGER rules_test_members BEFORE DELETE ON merovantis_predictivedialer_members "
                          "FOR EACH ROW EXECUTE FUNCTION rules_test_refuse()")
        << one << SoapReply::error(QStringLiteral("DeleteDistributionRule ERROR: Couldn't extract user from campaigns"))
        << TableRows{ana78} << members
        << QStringList{QStringLiteral("/w3K/deleteDistributionRule ERROR: Couldn't extract user ana from campaigns "
                                      "7-8: ERROR:  refused by test*")};
    const QByteArray deleteFailed =
        SoapReply::error(QStringLiteral("DeleteDistributionRule ERROR: Couldn't delete Distribution Rule"));
    const QStringList deleteFailedLine{
        QStringLiteral("/w3K/deleteDistributionRule ERROR: Couldn't delete Distribution Rule 1: ERROR:  refused by test*")};
    QTest::newRow("rule delete fails, the members come back")
        << TableRows{ana78} << members
        << QStringLiteral("CREATE TRIGGER rules_test_delete BEFORE DELETE ON merovantis_lead_distribution_rules "
                          "FOR EACH ROW EXECUTE FUNCTION rules_test_refuse()")
        << one << deleteFailed << TableRows{ana78} << members << deleteFailedLine;
    QTest::newRow("commit fails, the members come back")
        << TableRows{ana78} << members
        << QStringLiteral("CREATE CONSTRAINT TRIGGER rules_test_commit AFTER DELETE ON "
                          "merovantis_lead_distribution_rules DEFERRABLE INITIALLY DEFERRED "
                          "FOR EACH ROW EXECUTE FUNCTION rules_test_refuse()")
        << one << deleteFailed << TableRows{ana78} << members << deleteFailedLine;
    QTest::newRow("wrong operation element")
        << TableRows{ana78} << members << QString() << QStringLiteral("<insertDistributionRule><id>1</id></insertDistributionRule>")
        << SoapReply::error(QStringLiteral("Wrong Service")) << TableRows{ana78} << members
        << QStringList{QStringLiteral("/w3K/deleteDistributionRule: Wrong Service")};
}

void TestDistributionRules::deleteDistributionRule()
{
    QFETCH(TableRows, rules);
    QFETCH(TableRows, members);
    QFETCH(QString, injection);
    QFETCH(QString, request);
    QFETCH(TableRows, rulesAfter);
    QFETCH(TableRows, membersAfter);
    QFETCH(QStringList, logLines);
    TestDatabase& db = m_fixture.database();
    QString error;
    QVERIFY2(TableRowsIo::load(db, QStringLiteral("merovantis_lead_distribution_rules"), ruleColumns, rules, &error),
             qPrintable(error));
    QVERIFY2(TableRowsIo::load(db, QStringLiteral("merovantis_predictivedialer_members"), memberColumns, members,
                               &error),
             qPrintable(error));
    if (!injection.isEmpty())
        QVERIFY(db.exec(injection));

    // An outcome that leaves the tables as they were is asked again under
    // the other directory: the same reply and line show nothing was half done.
    QStringList paths{QStringLiteral("/services/deleteDistributionRule")};
    if (rulesAfter == rules && membersAfter == members)
        paths.prepend(QStringLiteral("/w3k/deleteDistributionRule"));
    for (const QString& path : paths) {
        const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, request);
        QTEST(exchange.reply.body, "reply");
        QCOMPARE(TableRowsIo::lines(readRules(db)), TableRowsIo::lines(rulesAfter));
        QCOMPARE(TableRowsIo::lines(readMembers(db)), TableRowsIo::lines(membersAfter));
        QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines),
                 qPrintable(exchange.logLines.join(QLatin1Char('\n'))));
    }
}

} // namespace tst_distributionrules

KESTROVANE_TEST_GUILESS_MAIN(tst_distributionrules::TestDistributionRules)
#include "tst_distributionrules.moc"
