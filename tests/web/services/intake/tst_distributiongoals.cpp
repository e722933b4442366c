#include "web/soapelement.h"

#include "support/db/tablerows.h"
#include "support/web/loggedexchange.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_distributiongoals {

// insertDistributionGoal over real HTTP against the call centre's goal
// table: the goals before, the request, then the exact reply, the goals after
// (their day told as "today" or "earlier") and the web-service log lines.
class TestDistributionGoals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void insertDistributionGoal_data();
    void insertDistributionGoal();

private:
    WebServiceFixture m_fixture;
};

namespace {

const QString null = TableRowsIo::nullText();

// Goal 1 of rule 4, dated two days back, and goal 2 of rule 5, dated today.
const QString loadGoals = QStringLiteral(
    "INSERT INTO merovantis_lead_distribution_goals (id, idrule, newcallsatt, recycledcallsatt, date) VALUES "
    "(1, 4, 10, 3, now()::date - 2), (2, 5, 20, 6, now()::date)");

TableRows readGoals(const TestDatabase& db)
{
    return TableRowsIo::read(db, QStringLiteral("SELECT id, idrule, newcallsatt, recycledcallsatt, "
                                                "CASE WHEN date = now()::date THEN 'today' ELSE 'earlier' END "
                                                "FROM merovantis_lead_distribution_goals ORDER BY id"));
}

// The request; a null value leaves its element out.
QString goalRequest(const QString& modify, const QString& id, const QString& idRule, const QString& newCalls,
                    const QString& recycledCalls)
{
    QString xml = QStringLiteral("<insertDistributionGoal>");
    const QList<QPair<QString, QString>> elements{{QStringLiteral("id"), id},
                                                  {QStringLiteral("idRule"), idRule},
                                                  {QStringLiteral("newCallsAtt"), newCalls},
                                                  {QStringLiteral("recycledCallsAtt"), recycledCalls},
                                                  {QStringLiteral("modify"), modify}};
    for (const auto& element : elements) {
        if (!element.second.isNull())
            xml += QStringLiteral("<%1>%2</%1>").arg(element.first, element.second);
    }
    return xml + QStringLiteral("</insertDistributionGoal>");
}

} // namespace

void TestDistributionGoals::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
}

void TestDistributionGoals::init()
{
    TestDatabase& db = m_fixture.database();
    QVERIFY(db.exec(QStringLiteral("TRUNCATE merovantis_lead_distribution_goals")));
    // New goals take ids from 101 on, clear of the loaded ones.
    QVERIFY(db.exec(QStringLiteral("SELECT setval('merovantis_lead_distribution_goals_id_seq', 100)")));
    QVERIFY(db.exec(loadGoals));
}

void TestDistributionGoals::insertDistributionGoal_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<TableRows>("after");
    QTest::addColumn<QStringList>("logLines");

    const QString w3k = QStringLiteral("/w3k/insertDistributionGoal");
    const QString services = QStringLiteral("/services/insertDistributionGoal");
    const QByteArray success = SoapReply::simple(QStringLiteral("Response"), QStringLiteral("Success"));
    const QStringList old1{QStringLiteral("1"), QStringLiteral("4"), QStringLiteral("10"), QStringLiteral("3"),
                           QStringLiteral("earlier")};
    const QStringList today2{QStringLiteral("2"), QStringLiteral("5"), QStringLiteral("20"), QStringLiteral("6"),
                             QStringLiteral("today")};
    const QStringList inserted{QStringLiteral("101"), QStringLiteral("5"), QStringLiteral("7"), QStringLiteral("1"),
                               QStringLiteral("today")};

    const QList<std::pair<const char*, QString>> inserting{{"T", QStringLiteral("T")},
                                                           {"true", QStringLiteral("true")},
                                                           {"1", QStringLiteral("1")},
                                                           {"empty", QStringLiteral("")},
                                                           {"absent", QString()}};
    for (const auto& [name, modify] : inserting) {
        QTest::addRow("modify %s inserts a second goal of the day, the id ignored", name)
            << w3k << goalRequest(modify, QStringLiteral("1"), "5", "7", "1") << success
            << TableRows{old1, today2, inserted} << QStringList();
    }
    QTest::newRow("rewrite moves an earlier goal to today")
        << services << goalRequest("t", "1", "4", "8", "2") << success
        << TableRows{{QStringLiteral("1"), QStringLiteral("4"), QStringLiteral("8"), QStringLiteral("2"),
                      QStringLiteral("today")},
                     today2}
        << QStringList();
    QTest::newRow("rewrite without newCallsAtt stores NULL")
        << w3k << goalRequest("t", "2", "5", QString(), "4") << success
        << TableRows{old1, {QStringLiteral("2"), QStringLiteral("5"), null, QStringLiteral("4"), QStringLiteral("today")}}
        << QStringList();
    QTest::newRow("insert without newCallsAtt stores NULL")
        << services << goalRequest(QString(), QString(), "5", QString(), "1") << success
        << TableRows{old1, today2,
                     {QStringLiteral("101"), QStringLiteral("5"), null, QStringLiteral("1"), QStringLiteral("today")}}
        << QStringList();
    QTest::newRow("rewrite of an unknown id changes nothing")
        << w3k << goalRequest("t", "99", "5", "7", "1") << success << TableRows{old1, today2} << QStringList();
    const QByteArray missingId = SoapReply::error(QStringLiteral("InsertDistributionGoal ERROR: Id empty in modify action"));
    const QStringList missingIdLine{QStringLiteral("/w3K/insertDistributionGoal ERROR : Id empty in modify action")};
    QTest::newRow("modify t without id runs nothing")
        << services << goalRequest("t", QString(), "5", "7", "1") << missingId << TableRows{old1, today2}
        << missingIdLine;
    QTest::newRow("modify t with an empty id runs nothing")
        << w3k << goalRequest("t", QStringLiteral(""), "5", "7", "1") << missingId << TableRows{old1, today2}
        << missingIdLine;
    QTest::newRow("insert with a figure that is no integer")
        << w3k << goalRequest(QString(), QString(), "5", "seven", "1")
        << SoapReply::error(QStringLiteral("InsertDistributionGoal ERROR: Couldn't insert Distribution Goal"))
        << TableRows{old1, today2}
        << QStringList{QStringLiteral("/w3K/insertDistributionGoal ERROR: Couldn't insert Distribution Goal for rule 5: "
                                      "ERROR:  invalid input syntax for type integer: \"seven\"*")};
    QTest::newRow("rewrite with an id that is no integer")
        << services << goalRequest("t", "x", QString(), "7", "1")
        << SoapReply::error(QStringLiteral("InsertDistributionGoal ERROR: Couldn't update Distribution Goal"))
        << TableRows{old1, today2}
        << QStringList{QStringLiteral("/w3K/insertDistributionGoal ERROR: Couldn't update Distribution Goal for rule : "
                                      "ERROR:  invalid input syntax for type integer: \"x\"*")};
    QTest::newRow("wrong operation element")
        << w3k << QStringLiteral("<getDistributionGoals/>") << SoapReply::error(QStringLiteral("Wrong Service"))
        << TableRows{old1, today2} << QStringList{QStringLiteral("/w3K/insertDistributionGoal: Wrong Service")};
}

void TestDistributionGoals::insertDistributionGoal()
{
    QFETCH(QString, path);
    QFETCH(QString, request);
    QFETCH(TableRows, after);
    QFETCH(QStringList, logLines);

    const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, request);
    QTEST(exchange.reply.body, "reply");
    QCOMPARE(TableRowsIo::lines(readGoals(m_fixture.database())), TableRowsIo::lines(after));
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines),
             qPrintable(exchange.logLines.join(QLatin1Char('\n'))));
}

} // namespace tst_distributiongoals

KESTROVANE_TEST_GUILESS_MAIN(tst_distributiongoals::TestDistributionGoals)
#include "tst_distributiongoals.moc"
