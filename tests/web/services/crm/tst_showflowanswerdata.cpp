#include "web/soapelement.h"

#include "support/web/loggedexchange.h"
#include "support/web/replyelements.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_showflowanswerdata {

// showFlowAnswerData over real HTTP against the test database: the answer's
// context through its contact's campaign or the campaign that recycles it,
// one element per lead source, and the refused actions.
class TestShowFlowAnswerData : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void oneAnswerBytes();
    void answer_data();
    void answer();
    void refusedConnection();

private:
    WebServiceFixture m_fixture;
};

namespace {

const QString url = QStringLiteral("/w3k/showFlowAnswerData");
const QString logged = QStringLiteral("/w3K/showFlowAnswerData");

QString noDataLine(const QString& answerId)
{
    return logged + QStringLiteral(" WARNING: No Show Flow Answer data could be retrieved with answer %1.").arg(answerId);
}

QString request(const QString& answerId, const QString& action)
{
    QString xml = QStringLiteral("<showFlowAnswerData>");
    if (!answerId.isNull())
        xml += QStringLiteral("<answerid>%1</answerid>").arg(answerId);
    if (!action.isNull())
        xml += QStringLiteral("<action>%1</action>").arg(action);
    return xml + QStringLiteral("</showFlowAnswerData>");
}

} // namespace

void TestShowFlowAnswerData::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
    // Campaign 4 has no row of its own: campaign 3 recycles it. Campaign 5
    // has two lead sources, campaign 6 none.
    QVERIFY2(m_fixture.database().exec(QStringLiteral(
                 "TRUNCATE merovantis_predictivedialer_campaigns, mv_contacts, mv_contacts_contracting, "
                 "merovantis_flow_answers, merovantis_lead_rel_campaign;\n"
                 "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, recycled, "
                 "recycledcampaignid, leadtype) VALUES (1, 1, 'Sales', false, NULL, 'A'), "
                 "(3, 1, 'Recycler', true, 4, 'M'), (5, 1, 'Two', false, NULL, 'B'), (6, 1, 'None', false, NULL, NULL);\n"
                 "INSERT INTO merovantis_lead_rel_campaign (campaignid, type, source) VALUES "
                 "(1, 'A', 'web'), (3, 'M', 'recycled-src'), (4, 'A', 'own-of-4'), (5, 'B', 'radio'), (5, 'B', 'tv');\n"
                 "INSERT INTO mv_contacts (id, campaignid, leadid) VALUES (11, 1, 100), (12, 4, 200), (13, 5, NULL), "
                 "(14, 6, 400);\n"
                 "INSERT INTO mv_contacts_contracting (id, contactid) VALUES (21, 11), (22, 12), (23, 13), (24, 14);\n"
                 "INSERT INTO merovantis_flow_answers (answerid, workflow, phoneid, contractingid, netsaledate) VALUES "
                 "(31, 7, 55, 21, '2026-01-02 03:04:05'), (32, 8, 0, 22, NULL), (33, 9, 56, 23, NULL), "
                 "(34, 10, 57, 24, NULL), (35, 11, 58, NULL, NULL), (36, 12, 59, 99, NULL)")),
             qPrintable(m_fixture.database().lastError()));
}

void TestShowFlowAnswerData::cleanup()
{
    QVERIFY(m_fixture.database().setConnectionsAllowed(true));
}

void TestShowFlowAnswerData::oneAnswerBytes()
{
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, url, request(QStringLiteral("31"), QStringLiteral("get")));
    SoapElement answer(QStringLiteral("showFlowAnswerData"));
    answer.appendChild(QStringLiteral("workflow"), QStringLiteral("7"));
    answer.appendChild(QStringLiteral("phoneid"), QStringLiteral("55"));
    answer.appendChild(QStringLiteral("contractingid"), QStringLiteral("21"));
    answer.appendChild(QStringLiteral("leadid"), QStringLiteral("100"));
    answer.appendChild(QStringLiteral("recycled"), QStringLiteral("false"));
    answer.appendChild(QStringLiteral("leadtype"), QStringLiteral("A"));
    answer.appendChild(QStringLiteral("leadsource"), QStringLiteral("web"));
    answer.appendChild(QStringLiteral("netsaledate"), QStringLiteral("2026-01-02T03:04:05"));
    QCOMPARE(exchange.reply.body, SoapReply::document({answer}));
    QCOMPARE(exchange.logLines, QStringList());
}

void TestShowFlowAnswerData::answer_data()
{
    QTest::addColumn<QString>("answerId");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("elements");
    QTest::addColumn<QStringList>("logLines");

    const auto error = [](const QString& text) { return QStringList{text}; };
    const QString noData = QStringLiteral("ShowFlowAnswerData WARNING: No Show Flow Answer data could be retrieved");
    QTest::newRow("the recycling campaign's flags and source, one warning")
        << "32" << "get"
        << QStringList{"workflow=8|phoneid=0|contractingid=22|leadid=200|recycled=true|leadtype=M|"
                       "leadsource=recycled-src|netsaledate="}
        << QStringList{noDataLine("32")};
    QTest::newRow("two sources: two elements")
        << "33" << "get"
        << QStringList{"workflow=9|phoneid=56|contractingid=23|leadid=|recycled=false|leadtype=B|leadsource=radio|netsaledate=",
                       "workflow=9|phoneid=56|contractingid=23|leadid=|recycled=false|leadtype=B|leadsource=tv|netsaledate="}
        << QStringList();
    QTest::newRow("no source: an empty leadsource")
        << "34" << "get"
        << QStringList{"workflow=10|phoneid=57|contractingid=24|leadid=400|recycled=false|leadtype=|leadsource=|netsaledate="}
        << QStringList();
    QTest::newRow("no contracting record") << "35" << "get" << error(noData)
                                           << QStringList{noDataLine("35"), noDataLine("35")};
    QTest::newRow("a contracting record that does not exist")
        << "36" << "get" << error(noData) << QStringList{noDataLine("36"), noDataLine("36")};
    QTest::newRow("no answer id") << QString() << "get" << error(noData) << QStringList{noDataLine(""), noDataLine("")};
    QTest::newRow("a statement that fails")
        << "x" << "get" << error(QStringLiteral("ShowFlowAnswerData ERROR: Error getting Show Flow Answer data"))
        << QStringList{logged + " ERROR: Error getting Show Flow Answer data with answer x: ERROR:  invalid input syntax*"};
    QTest::newRow("update") << "31" << "update" << error(QStringLiteral("Action not implemented")) << QStringList();
    QTest::newRow("Get") << "31" << "Get" << error(QStringLiteral("ShowFlowAnswerData ERROR: Unknow action"))
                         << QStringList{logged + " ERROR: Unknow action Get"};
    QTest::newRow("no action") << "31" << QString() << error(QStringLiteral("ShowFlowAnswerData ERROR: Unknow action"))
                               << QStringList{logged + " ERROR: Unknow action "};
}

void TestShowFlowAnswerData::answer()
{
    QFETCH(QString, answerId);
    QFETCH(QString, action);
    QFETCH(QStringList, elements);
    QFETCH(QStringList, logLines);
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, url, request(answerId, action));
    QCOMPARE(exchange.reply.status, 200);
    elements.sort();
    const bool isError = !exchange.reply.body.contains("<showFlowAnswerData>");
    QCOMPARE(ReplyElements::readSorted(exchange.reply.body,
                                       isError ? QStringLiteral("ERROR") : QStringLiteral("showFlowAnswerData")),
             elements);
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines), qPrintable(exchange.logLines.join('\n')));
}

void TestShowFlowAnswerData::refusedConnection()
{
    QVERIFY(m_fixture.restartServer());
    QVERIFY(m_fixture.database().setConnectionsAllowed(false));
    const LoggedExchange exchange =
        LoggedExchange::post(m_fixture, url, request(QStringLiteral("31"), QStringLiteral("update")));
    QVERIFY(m_fixture.database().setConnectionsAllowed(true));
    QCOMPARE(exchange.reply.body, SoapReply::error(QStringLiteral("ShowFlowAnswerData ERROR: Internal error")));
    QCOMPARE(exchange.logLines, QStringList{logged + QStringLiteral(" ERROR: Error connecting database")});
}

} // namespace tst_showflowanswerdata

KESTROVANE_TEST_GUILESS_MAIN(tst_showflowanswerdata::TestShowFlowAnswerData)
#include "tst_showflowanswerdata.moc"
