#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_requestlogging {

// What a client writes into the web-service log, through real HTTP: a value
// with a line feed stays on its line (escaped), so it can never forge a
// time-stamped line of its own, and a value of hundreds of kilobytes is cut
// to a readable line that says it was cut.
class TestRequestLogging : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void forgedLineStaysOnItsLine_data();
    void forgedLineStaysOnItsLine();
    void longValueIsCut_data();
    void longValueIsCut();

private:
    void addServiceRows();
    // The web-service log from before the request, once it holds `expected`.
    QStringList logOf(const QString& url, const QString& operation, const QString& expected);

    WebServiceFixture m_fixture;
};

namespace {

// After the escaping, the time stamp of a line of its own.
const QString forged = QStringLiteral("[2030-01-01 00:00:00] FORGED");

} // namespace

void TestRequestLogging::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
}

void TestRequestLogging::addServiceRows()
{
    // Every request puts `%1` into a line it logs.
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("operation");
    QTest::newRow("addCampaignPhone")
        << "/services/addCampaignPhone"
        << "<addCampaignPhone><campaignId>1</campaignId><phoneNumber>%1</phoneNumber><grabar>N</grabar>"
           "</addCampaignPhone>";
    QTest::newRow("registerCall") << "/w3k/leadRegisterCall"
                                  << "<registerCall><type>X</type><source>web</source><name>%1</name>"
                                     "<phone>555</phone></registerCall>";
    QTest::newRow("setCampaignPriority")
        << "/w3k/setCampaignPriority"
        << "<setCampaignPriority><campaignId>%1</campaignId><priority>1</priority></setCampaignPriority>";
    QTest::newRow("agents") << "/services/agents" << "<agentCampaigns><userName>%1</userName></agentCampaigns>";
    QTest::newRow("cancelCampaignPhone") << "/services/cancelCampaignPhone"
                                         << "<cancelCampaignPhone><phoneId>%1</phoneId></cancelCampaignPhone>";
    QTest::newRow("insertLeadInCampaign")
        << "/w3k/insertLeadInCampaign"
        << "<insertLeadInCampaign><leadid>%1</leadid><campaignid>1</campaignid></insertLeadInCampaign>";
    QTest::newRow("login") << "/services/userListService"
                           << "<login><userName>%1</userName><password>x</password><extension>100</extension></login>";
    QTest::newRow("actionCampaignMember")
        << "/w3k/actionCampaignMember"
        << "<actionCampaignMember><campaignId>1</campaignId><username>ana</username><action>%1</action>"
           "</actionCampaignMember>";
    QTest::newRow("answerStatus") << "/w3k/answerStatus"
                                  << "<answerStatus><answerid>%1</answerid><status>open</status><action>zz</action>"
                                     "</answerStatus>";
    QTest::newRow("getContacts, quoted by the database too") << "/services/getContacts"
                                                             << "<getContacts><id>%1</id></getContacts>";
    QTest::newRow("configureProducts") << "/w3k/configureProducts" << "<configureProducts><act>%1</act></configureProducts>";
    QTest::newRow("webMutex") << "/w3k/webMutex" << "<webMutex><action>%1</action><file>F</file><id>7</id></webMutex>";
    QTest::newRow("updateAnsweringMachine")
        << "/services/updateAnsweringMachine" << "<updateAnsweringMachine><phoneId>%1</phoneId></updateAnsweringMachine>";
    QTest::newRow("availabilityAgents") << "/services/availabilityAgents"
                                        << "<availabilityAgents><campaignId>%1</campaignId></availabilityAgents>";
}

QStringList TestRequestLogging::logOf(const QString& url, const QString& operation, const QString& expected)
{
    const qsizetype mark = WebServiceFixture::markWebLog(m_fixture.environment());
    if (mark < 0)
        return {};
    SoapClient client(m_fixture.port());
    if (client.post(url, operation).status != 200)
        return {};
    // Some services log after their reply: wait for the expected text (the
    // caller compares what came, so a time-out needs no answer of its own).
    QStringList lines;
    (void)QTest::qWaitFor(
        [&] {
            lines = m_fixture.webLog().mid(mark);
            return lines.join(QLatin1Char('\n')).contains(expected);
        },
        30000);
    return lines;
}

void TestRequestLogging::forgedLineStaysOnItsLine_data()
{
    addServiceRows();
}

void TestRequestLogging::forgedLineStaysOnItsLine()
{
    QFETCH(QString, url);
    QFETCH(QString, operation);
    const QString escaped = QStringLiteral("v\\n") + forged;
    const QStringList lines = logOf(url, operation.arg(QStringLiteral("v&#10;") + forged), escaped);
    const QString joined = lines.join(QLatin1Char('\n'));
    QVERIFY2(joined.contains(escaped), qPrintable(joined));
    for (const QString& line : lines)
        QVERIFY2(!line.startsWith(QLatin1String("FORGED")), qPrintable(joined));
}

void TestRequestLogging::longValueIsCut_data()
{
    addServiceRows();
}

void TestRequestLogging::longValueIsCut()
{
    QFETCH(QString, url);
    QFETCH(QString, operation);
    const qsizetype length = 900 * 1024;
    const QString cut =
        QString(200, QLatin1Char('7')) + QStringLiteral("\u2026 (%1 more characters)").arg(length - 200);
    const QStringList lines = logOf(url, operation.arg(QString(length, QLatin1Char('7'))), cut);
    QVERIFY(!lines.isEmpty());
    bool found = false;
    for (const QString& line : lines) {
        // The database's own text may quote the value as well: cut later.
        QVERIFY2(line.size() < 2000, qPrintable(line.left(300)));
        found = found || line.contains(cut);
    }
    QVERIFY2(found, qPrintable(lines.join(QLatin1Char('\n')).left(2000)));
}

} // namespace tst_requestlogging

KESTROVANE_TEST_GUILESS_MAIN(tst_requestlogging::TestRequestLogging)
#include "tst_requestlogging.moc"
