#include "web/soapelement.h"

#include "support/db/tablerows.h"
#include "support/web/loggedexchange.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_campaignmembers {

// actionCampaignMember and getCampaignMember over real HTTP against the
// daemon's members table: rows before, the request, then the exact reply,
// the rows after and the web-service log lines. Both URL directories reach
// one object whose log lines carry the path "/w3K/<key>".
class TestCampaignMembers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void actionCampaignMember_data();
    void actionCampaignMember();
    void getCampaignMember_data();
    void getCampaignMember();

private:
    WebServiceFixture m_fixture;
};

namespace {

const QString null = TableRowsIo::nullText();
const QStringList memberColumns{QStringLiteral("campaignid"), QStringLiteral("username"), QStringLiteral("priority")};

TableRows readMembers(const TestDatabase& db)
{
    return TableRowsIo::read(db, QStringLiteral("SELECT campaignid, username, priority "
                                                "FROM merovantis_predictivedialer_members ORDER BY campaignid, username"));
}

// The request of actionCampaignMember; a null text leaves its element out.
QString memberRequest(const QString& action, const QString& campaignId, const QString& userName,
                      const QString& priority = QString())
{
    QString xml = QStringLiteral("<actionCampaignMember>");
    const QList<QPair<QString, QString>> elements{{QStringLiteral("campaignId"), campaignId},
                                                  {QStringLiteral("username"), userName},
                                                  {QStringLiteral("priority"), priority},
                                                  {QStringLiteral("action"), action}};
    for (const auto& element : elements) {
        if (!element.second.isNull())
            xml += QStringLiteral("<%1>%2</%1>").arg(element.first, element.second);
    }
    return xml + QStringLiteral("</actionCampaignMember>");
}

SoapElement memberElement(const QString& campaignId, const QString& userName, const QString& priority)
{
    SoapElement element(QStringLiteral("getCampaignMember"));
    element.appendChild(QStringLiteral("campaignid"), campaignId);
    element.appendChild(QStringLiteral("username"), userName);
    element.appendChild(QStringLiteral("priority"), priority);
    return element;
}

} // namespace

void TestCampaignMembers::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
}

void TestCampaignMembers::init()
{
    QVERIFY(m_fixture.database().exec(QStringLiteral("TRUNCATE merovantis_predictivedialer_members")));
}

void TestCampaignMembers::actionCampaignMember_data()
{
    QTest::addColumn<TableRows>("before");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<TableRows>("after");
    QTest::addColumn<QStringList>("logLines");

    const QString w3k = QStringLiteral("/w3k/actionCampaignMember");
    const QString services = QStringLiteral("/services/actionCampaignMember");
    const QByteArray success = SoapReply::simple(QStringLiteral("Response"), QStringLiteral("Success"));
    const QByteArray insertFailed =
        SoapReply::error(QStringLiteral("ActionCampaignMember ERROR: Couldn't insert Member in campaign"));
    const QByteArray unknownAction =
        SoapReply::error(QStringLiteral("ActionCampaignMember ERROR: Unknow action in Campaign Member"));
    const QStringList ana7{QStringLiteral("7"), QStringLiteral("ana"), QStringLiteral("3")};
    const QStringList bob7{QStringLiteral("7"), QStringLiteral("bob"), QStringLiteral("1")};

    QTest::newRow("insert") << TableRows{bob7} << w3k << memberRequest("insert", "7", "ana", "3") << success
                            << TableRows{ana7, bob7} << QStringList();
    QTest::newRow("duplicate insert keeps the member, driver text in the log only")
        << TableRows{ana7} << services << memberRequest("insert", "7", "ana", "5") << insertFailed << TableRows{ana7}
        << QStringList{QStringLiteral("/w3K/actionCampaignMember ERROR: Couldn't insert Member ana in campaign 7: "
                                      "ERROR:  duplicate key value violates unique constraint*")};
    QTest::newRow("insert without priority stores none")
        << TableRows() << w3k << memberRequest("insert", "7", "ana") << success
        << TableRows{{QStringLiteral("7"), QStringLiteral("ana"), null}} << QStringList();
    QTest::newRow("insert with a campaignId that is no integer")
        << TableRows() << services << memberRequest("insert", "seven", "ana", "3") << insertFailed << TableRows()
        << QStringList{QStringLiteral("/w3K/actionCampaignMember ERROR: Couldn't insert Member ana in campaign seven: "
                                      "ERROR:  invalid input syntax for type integer: \"seven\"*")};
    QTest::newRow("insert without username")
        << TableRows() << w3k << memberRequest("insert", "7", QString(), "3") << insertFailed << TableRows()
        << QStringList{QStringLiteral("/w3K/actionCampaignMember ERROR: Couldn't insert Member  in campaign 7: "
                                      "ERROR:  null value in column \"username\"*")};
    QTest::newRow("delete a member") << TableRows{ana7, bob7} << services << memberRequest("delete", "7", "ana")
                                     << success << TableRows{bob7}
                                     << QStringList{QStringLiteral("/w3K/actionCampaignMember: Removed Member ana "
                                                                   "from campaign 7")};
    QTest::newRow("delete a non-member still succeeds")
        << TableRows{bob7} << w3k << memberRequest("delete", "8", "bob") << success << TableRows{bob7}
        << QStringList{QStringLiteral("/w3K/actionCampaignMember: Removed Member bob from campaign 8")};
    QTest::newRow("delete with a campaignId that is no integer")
        << TableRows{bob7} << w3k << memberRequest("delete", "x", "bob")
        << SoapReply::error(QStringLiteral("ActionCampaignMember ERROR: Couldn't remove Member from campaign"))
        << TableRows{bob7}
        << QStringList{QStringLiteral("/w3K/actionCampaignMember ERROR: Couldn't remove Member bob from campaign x:  "
                                      "ERROR:  invalid input syntax for type integer: \"x\"*")};
    QTest::newRow("action differing in case runs nothing")
        << TableRows{ana7} << w3k << memberRequest("Insert", "8", "bob", "1") << unknownAction << TableRows{ana7}
        << QStringList{QStringLiteral("/w3K/actionCampaignMember ERROR: Unknow action Insert in Campaign Member")};
    QTest::newRow("empty action runs nothing")
        << TableRows{ana7} << services << memberRequest(QStringLiteral(""), "7", "ana") << unknownAction << TableRows{ana7}
        << QStringList{QStringLiteral("/w3K/actionCampaignMember ERROR: Unknow action  in Campaign Member")};
    QTest::newRow("no action element runs nothing")
        << TableRows{ana7} << w3k << memberRequest(QString(), "7", "ana") << unknownAction << TableRows{ana7}
        << QStringList{QStringLiteral("/w3K/actionCampaignMember ERROR: Unknow action  in Campaign Member")};
}

void TestCampaignMembers::actionCampaignMember()
{
    QFETCH(TableRows, before);
    QFETCH(QString, path);
    QFETCH(QString, request);
    QFETCH(TableRows, after);
    QFETCH(QStringList, logLines);
    TestDatabase& db = m_fixture.database();
    QString error;
    QVERIFY2(TableRowsIo::load(db, QStringLiteral("merovantis_predictivedialer_members"), memberColumns, before,
                               &error),
             qPrintable(error));

    const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, request);
    QTEST(exchange.reply.body, "reply");
    QCOMPARE(TableRowsIo::lines(readMembers(db)), TableRowsIo::lines(after));
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines),
             qPrintable(exchange.logLines.join(QLatin1Char('\n'))));
}

void TestCampaignMembers::getCampaignMember_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("logLines");

    const QString w3k = QStringLiteral("/w3k/getCampaignMember");
    const QString services = QStringLiteral("/services/getCampaignMember");
    // The rows of init(), in key order (the order of the heap and of the
    // key's index alike).
    const SoapElement ana7 = memberElement(QStringLiteral("7"), QStringLiteral("ana"), QStringLiteral("3"));
    const SoapElement bob7 = memberElement(QStringLiteral("7"), QStringLiteral("bob"), QStringLiteral("0"));
    const SoapElement ana8 = memberElement(QStringLiteral("8"), QStringLiteral("ana"), QStringLiteral("1"));

    QTest::newRow("no filter lists every member, no priority as 0")
        << w3k << "<getCampaignMember/>" << SoapReply::document({ana7, bob7, ana8}) << QStringList();
    QTest::newRow("campaign alone") << services << "<getCampaignMember><campaignId>7</campaignId></getCampaignMember>"
                                    << SoapReply::document({ana7, bob7}) << QStringList();
    QTest::newRow("user alone") << w3k << "<getCampaignMember><username>ana</username></getCampaignMember>"
                                << SoapReply::document({ana7, ana8}) << QStringList();
    QTest::newRow("both") << services
                          << "<getCampaignMember><username>ana</username><campaignId>8</campaignId></getCampaignMember>"
                          << SoapReply::document({ana8}) << QStringList();
    QTest::newRow("empty elements filter nothing")
        << w3k << "<getCampaignMember><campaignId></campaignId><username/></getCampaignMember>"
        << SoapReply::document({ana7, bob7, ana8}) << QStringList();
    QTest::newRow("campaign without members logs nothing")
        << services << "<getCampaignMember><campaignId>9</campaignId></getCampaignMember>"
        << SoapReply::error(QStringLiteral("GetCampaignMemberWARNING: No Campaign members could be retrieved"))
        << QStringList();
    QTest::newRow("campaignId that is no number")
        << w3k << "<getCampaignMember><campaignId>x'7</campaignId></getCampaignMember>"
        << SoapReply::error(QStringLiteral("GetCampaignMemberERROR: Error getting Campaign members"))
        << QStringList{QStringLiteral("/w3K/getCampaignMember ERROR: Error getting Campaign x'7 members : "
                                      "ERROR:  invalid input syntax for type integer: \"x'7\"*")};
}

void TestCampaignMembers::getCampaignMember()
{
    QFETCH(QString, path);
    QFETCH(QString, request);
    QFETCH(QStringList, logLines);
    QString error;
    QVERIFY2(TableRowsIo::load(m_fixture.database(), QStringLiteral("merovantis_predictivedialer_members"),
                               memberColumns,
                               {{QStringLiteral("7"), QStringLiteral("ana"), QStringLiteral("3")},
                                {QStringLiteral("7"), QStringLiteral("bob"), null},
                                {QStringLiteral("8"), QStringLiteral("ana"), QStringLiteral("1")}},
                               &error),
             qPrintable(error));

    const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, request);
    QTEST(exchange.reply.body, "reply");
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines),
             qPrintable(exchange.logLines.join(QLatin1Char('\n'))));
}

} // namespace tst_campaignmembers

KESTROVANE_TEST_GUILESS_MAIN(tst_campaignmembers::TestCampaignMembers)
#include "tst_campaignmembers.moc"
