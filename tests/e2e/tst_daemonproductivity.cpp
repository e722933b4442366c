#include "web/soapelement.h"

#include "support/db/sidetables.h"
#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testmain.h"

#include <QTest>

#include <csignal>

namespace tst_daemonproductivity {

// The agent productivity reports in the built daemon, over HTTP with the
// operators' indexes in place: one agent's day (through both directories,
// once for a lead source) and month from rows of every kind the reports
// read, each figure where the rows put it; a refused date answered before
// any database work. The test functions are one story and run in order.
using E2e::startTimeout;
using E2e::stepTimeout;

class TestDaemonProductivity : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void reportsTheDay_data();
    void reportsTheDay();
    void reportsTheMonth();
    void refusesAnUnreadableDate();
    void terminateEndsCleanly();

private:
    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
};

namespace {

// One report element holding `figures` ("tag=text") in their order.
QByteArray reportReply(const QString& operation, const QStringList& figures)
{
    SoapElement report(operation);
    for (const QString& figure : figures) {
        const qsizetype equals = figure.indexOf('=');
        report.appendChild(figure.left(equals), figure.mid(equals + 1));
    }
    return SoapReply::document({report});
}

// Ana's day: a login session of an hour and a break of ten minutes, one
// outgoing call answered for two minutes, tied to an attempt of an A lead of
// the source 'Web' (the first attempt on its phone), and a gross sale of that
// lead, made net ten days later. Beside them, rows of another agent and of
// the next day that no figure counts.
const QString agentDay = QStringLiteral(
    "INSERT INTO merovantis_sessions (username, date, action, length) VALUES "
    "('ana', '2024-01-10 09:00:00', 'login', 3600), ('ana', '2024-01-10 11:00:00', 'break', 600), "
    "('bea', '2024-01-10 09:00:00', 'login', 7200), ('ana', '2024-01-11 09:00:00', 'login', 3600);\n"
    "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, recycled, leadtype) VALUES "
    "(1, 1, 'plain', false, 'A');\n"
    "INSERT INTO merovantis_lead_data (id, type, source) VALUES (1, 'A', 'Web');\n"
    "INSERT INTO mv_contacts (id, leadid) VALUES (1, 1);\n"
    "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, contactid) VALUES "
    "(1, 1, '600000001', 1);\n"
    "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, assignedto, "
    "assignationdate, insertdate, launchdate, xepid) VALUES (1, 1, 1, 'complete', 'ana', '2024-01-10 10:00:00', "
    "'2024-01-10 10:00:00', '2024-01-10 10:00:00', 'x1');\n"
    "INSERT INTO mv_calls (sourceuniqueid, username, ringtime, answertime, hanguptime, xepid) VALUES "
    "('u1', 'ana', '2024-01-10 10:00:00', '2024-01-10 10:00:05', '2024-01-10 10:02:05', 'x1'), "
    "('u2', 'bea', '2024-01-10 10:00:00', '2024-01-10 10:00:05', '2024-01-10 11:00:05', 'x1');\n"
    "INSERT INTO merovantis_lead_categories (category, client) VALUES ('fibre', 'Web');\n"
    "INSERT INTO mv_contacts_contracting (id, contactid, category) VALUES (1, 1, 'fibre');\n"
    "INSERT INTO merovantis_flow_answers (answerid, phoneid, contractingid, campaignid, username, status, day, "
    "grosssale, grosssaledate, netsaledate) VALUES (1, 1, 1, 1, 'ana', 'done', '2024-01-10', true, "
    "'2024-01-10 10:03:00', '2024-01-20 12:00:00');\n"
    "INSERT INTO mv_typology_history (phoneid, sequenceid, answerid) VALUES (1, 1, 1)");

const QStringList dayFigures = {
    "userName=ana", "loginTime=01:10:00", "breakTime=00:10:00", "administrationTime=00:00:00",
    "downTime=01:00:00", "operatingTime=--:--:--", "talkTime=00:02:00", "outgoingCount=1", "missedCount=0",
    "salesCount=1", "eCount=0", "aCount=1", "bCount=0", "cCount=0", "mCount=0", "aRCount=0", "bRCount=0",
    "cRCount=0", "mRCount=0"};

} // namespace

void TestDaemonProductivity::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY2(E2e::createSchema(m_db), qPrintable(m_db.lastError()));
    QVERIFY2(createShippedIndexes(m_db), qPrintable(m_db.lastError()));
    QVERIFY2(m_db.exec(agentDay), qPrintable(m_db.lastError()));
    m_run = std::make_unique<DaemonRun>(m_db);
    QVERIFY(m_run->start(QString(), DaemonRun::WithWebService));
    QVERIFY(m_run->daemon().waitForBothConnections({}));
    QVERIFY(m_run->waitForWebService());
}

void TestDaemonProductivity::reportsTheDay_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("figures");
    QTest::newRow("w3k") << QStringLiteral("/w3k/getProductivityDay") << QString() << dayFigures;
    QTest::newRow("services") << QStringLiteral("/services/getProductivityDay") << QString() << dayFigures;
    QTest::newRow("source of the lead") << QStringLiteral("/w3k/getProductivityDay")
                                        << QStringLiteral("<source>Web</source>") << dayFigures;
    // The times do not depend on the source; no count finds a lead of it.
    QStringList otherSource = dayFigures;
    for (QString& figure : otherSource) {
        if (figure.endsWith(QStringLiteral("=1")))
            figure.replace(QStringLiteral("=1"), QStringLiteral("=0"));
    }
    QTest::newRow("another source") << QStringLiteral("/w3k/getProductivityDay")
                                    << QStringLiteral("<source>Other</source>") << otherSource;
}

void TestDaemonProductivity::reportsTheDay()
{
    QFETCH(QString, path);
    QFETCH(QString, source);
    QFETCH(QStringList, figures);
    QCOMPARE(m_run->post(path, QStringLiteral("<getProductivityDay><username>ana</username>"
                                              "<date_ini>2024-01-10 00:00:00</date_ini>"
                                              "<date_end>2024-01-10 23:59:59</date_end>%1</getProductivityDay>")
                                   .arg(source))
                 .body,
             reportReply(QStringLiteral("getProductivityDay"), figures));
}

void TestDaemonProductivity::reportsTheMonth()
{
    // The month counts the attempt as launched and complete, the sale as net
    // (through the typology history) and as gross; the source is ignored.
    QCOMPARE(m_run->post(QStringLiteral("/w3k/getProductivityMonth"),
                         QStringLiteral("<getProductivityMonth><username>ana</username>"
                                        "<date_ini>2024-01-01</date_ini><date_end>2024-01-31 23:59:59</date_end>"
                                        "<source>Other</source></getProductivityMonth>"))
                 .body,
             reportReply(QStringLiteral("getProductivityMonth"),
                         {"userName=ana", "loginTime=02:10:00", "breakTime=00:10:00", "administrationTime=00:00:00",
                          "downTime=02:00:00", "operatingTime=--:--:--", "talkTime=00:02:00", "eCount=0",
                          "aCount=1", "bCount=0", "cCount=0", "mCount=0", "aRCount=0", "bRCount=0", "cRCount=0",
                          "mRCount=0", "eCountNetas=0", "aCountNetas=1", "bCountNetas=0", "cCountNetas=0",
                          "mCountNetas=0", "aRCountNetas=0", "bRCountNetas=0", "cRCountNetas=0",
                          "mRCountNetas=0", "totCountNetas=1", "totCountBrutas=1"}));
    // Every figure ran: no failure line in the log.
    const QStringList failures = m_run->webLog().filter(QStringLiteral("ERROR"));
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
}

void TestDaemonProductivity::refusesAnUnreadableDate()
{
    QCOMPARE(m_run->post(QStringLiteral("/services/getProductivityMonth"),
                         QStringLiteral("<getProductivityMonth><username>ana</username>"
                                        "<date_ini>10/01/2024</date_ini><date_end>2024-01-31</date_end>"
                                        "</getProductivityMonth>"))
                 .body,
             SoapReply::error(QStringLiteral("GetProductivityMonth ERROR: Invalid date in date_ini")));
    QTRY_VERIFY_WITH_TIMEOUT(m_run->webLog().contains(QStringLiteral(
                                 "/w3K/getProductivityMonth ERROR: Invalid date in date_ini: '10/01/2024'")),
                             stepTimeout);
}

void TestDaemonProductivity::terminateEndsCleanly()
{
    m_run->daemon().signal(SIGTERM);
    QVERIFY(m_run->daemon().process().waitForFinished(startTimeout));
    QCOMPARE(m_run->daemon().process().exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(E2e::databaseSessions(m_db), 0, stepTimeout);
}

} // namespace tst_daemonproductivity

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonproductivity::TestDaemonProductivity)
#include "tst_daemonproductivity.moc"
