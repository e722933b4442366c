#include "web/soapelement.h"

#include "support/db/testdatabase.h"
#include "support/web/loggedexchange.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QCoreApplication>
#include <QHash>
#include <QTest>
#include <QTranslator>

namespace tst_productivityreports {

// getProductivityDay and getProductivityMonth over real HTTP against the
// test database: every figure from fixture rows, the time text and its
// rounding, the period in local time across day and summer-time
// boundaries, the marking of single failed figures, the strict dates and
// the failed connection, and the translated texts under the Spanish
// catalogue (the embedded one the daemon installs). The process and the database sessions run in
// Europe/Madrid (main() sets TZ and PGTZ before anything connects).
class TestProductivityReports : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void dayReport_data();
    void dayReport();
    void monthReport_data();
    void monthReport();
    void localDays_data();
    void localDays();
    void failedFigures_data();
    void failedFigures();
    void refusedDates_data();
    void refusedDates();
    void connectionFailure_data();
    void connectionFailure();
    void wrongService_data();
    void wrongService();

private:
    WebServiceFixture m_fixture;
    QTranslator m_spanish;
};

namespace {

const QString dayPath = QStringLiteral("/w3K/getProductivityDay");
const QString monthPath = QStringLiteral("/w3K/getProductivityMonth");

const QStringList dayTags = {
    "userName", "loginTime", "breakTime", "administrationTime", "downTime", "operatingTime", "talkTime",
    "outgoingCount", "missedCount", "salesCount", "eCount", "aCount", "bCount", "cCount", "mCount", "aRCount",
    "bRCount", "cRCount", "mRCount"};

const QStringList monthTags = {
    "userName", "loginTime", "breakTime", "administrationTime", "downTime", "operatingTime", "talkTime", "eCount",
    "aCount", "bCount", "cCount", "mCount", "aRCount", "bRCount", "cRCount", "mRCount", "eCountNetas",
    "aCountNetas", "bCountNetas", "cCountNetas", "mCountNetas", "aRCountNetas", "bRCountNetas", "cRCountNetas",
    "mRCountNetas", "totCountNetas", "totCountBrutas"};

// The whole reply: every figure of an empty period for "ana", with the
// figures named in `changes` ("tag=text") in place.
QByteArray report(const QString& operation, const QStringList& tags, const QStringList& changes,
                  const QString& userName = QStringLiteral("ana"))
{
    QHash<QString, QString> texts;
    for (const QString& change : changes) {
        const qsizetype equals = change.indexOf('=');
        texts.insert(change.left(equals), change.mid(equals + 1));
    }
    SoapElement element(operation);
    for (const QString& tag : tags) {
        QString text = tag.endsWith(QStringLiteral("Time")) ? QStringLiteral("00:00:00") : QStringLiteral("0");
        if (tag == QStringLiteral("userName"))
            text = userName;
        else if (tag == QStringLiteral("operatingTime"))
            text = QStringLiteral("--:--:--");
        element.appendChild(tag, texts.value(tag, text));
    }
    return SoapReply::document({element});
}

QByteArray dayReply(const QStringList& changes, const QString& userName = QStringLiteral("ana"))
{
    return report(QStringLiteral("getProductivityDay"), dayTags, changes, userName);
}

QByteArray monthReply(const QStringList& changes)
{
    return report(QStringLiteral("getProductivityMonth"), monthTags, changes);
}

QString request(const QString& operation, const QString& start, const QString& end,
                const QString& extra = QString())
{
    return QStringLiteral("<%1><username>ana</username><date_ini>%2</date_ini><date_end>%3</date_end>%4</%1>")
        .arg(operation, start, end, extra);
}

QString day(const QString& extra = QString())
{
    return request(QStringLiteral("getProductivityDay"), QStringLiteral("2024-01-10 00:00:00"),
                   QStringLiteral("2024-01-10 23:59:59"), extra);
}

QString month(const QString& extra = QString())
{
    return request(QStringLiteral("getProductivityMonth"), QStringLiteral("2024-01-01 00:00:00"),
                   QStringLiteral("2024-01-31 23:59:59"), extra);
}

// Campaigns: 1 plain, 2 recycling, 3 of M leads, 4 recycling of M leads,
// 5 tied to E leads of the source 'Web'. Leads 1 (A), 2 (B), 3 (C), 4 (LL)
// of 'Web', 5 (A) of 'Other', each with contact N and phone N (contact 1
// also has phone 6).
const QString catalogue = QStringLiteral(
    "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, recycled, leadtype) VALUES "
    "(1, 1, 'plain', false, 'A'), (2, 1, 'again', true, 'A'), (3, 1, 'm', false, 'M'), (4, 1, 'm again', true, 'M'), "
    "(5, 1, 'e', false, 'E');"
    "INSERT INTO merovantis_lead_rel_campaign (campaignid, type, source) VALUES (5, 'E', 'Web');"
    "INSERT INTO merovantis_lead_data (id, type, source) VALUES "
    "(1, 'A', 'Web'), (2, 'B', 'Web'), (3, 'C', 'Web'), (4, 'LL', 'Web'), (5, 'A', 'Other');"
    "INSERT INTO mv_contacts (id, leadid) VALUES (1, 1), (2, 2), (3, 3), (4, 4), (5, 5);"
    "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, contactid) VALUES "
    "(1, 1, '600000001', 1), (1, 2, '600000002', 2), (1, 3, '600000003', 3), (1, 4, '600000004', 4), "
    "(1, 5, '600000005', 5), (1, 6, '600000006', 1);");

QString attempt(int campaign, int phone, int sequence, const QString& status, const QString& agent,
                const QString& date, int pass = 0)
{
    return QStringLiteral("INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, "
                          "status, assignedto, assignationdate, insertdate, launchdate, recsequence) "
                          "VALUES (%1, %2, %3, '%4', '%5', '%6', '%6', '%6', %7);")
        .arg(campaign)
        .arg(phone)
        .arg(sequence)
        .arg(status, agent, date)
        .arg(pass);
}

QString session(const QString& date, const QString& action, const QString& length,
                const QString& user = QStringLiteral("ana"))
{
    return QStringLiteral("INSERT INTO merovantis_sessions (username, date, action, length) "
                          "VALUES ('%1', '%2', '%3', %4);")
        .arg(user, date, action, length);
}

QString call(const QString& answered, int seconds, const QString& xepid = QStringLiteral("NULL"))
{
    return QStringLiteral("INSERT INTO mv_calls (sourceuniqueid, username, ringtime, answertime, hanguptime, xepid) "
                          "VALUES ('u', 'ana', TIMESTAMPTZ '%1', TIMESTAMPTZ '%1', "
                          "TIMESTAMPTZ '%1' + interval '%2 seconds', %3);")
        .arg(answered)
        .arg(seconds)
        .arg(xepid);
}

QString answer(int campaign, int phone, const QString& day, const QString& extraColumns = QString(),
               const QString& extraValues = QString())
{
    return QStringLiteral("INSERT INTO merovantis_flow_answers (campaignid, phoneid, username, day%4) "
                          "VALUES (%1, %2, 'ana', '%3'%5);")
        .arg(campaign)
        .arg(phone)
        .arg(day, extraColumns, extraValues);
}

QStringList zeroCounts(const QStringList& tags)
{
    QStringList changes;
    for (const QString& tag : tags) {
        if (tag.endsWith(QStringLiteral("Count")) || tag.endsWith(QStringLiteral("Netas"))
            || tag.endsWith(QStringLiteral("Brutas")))
            changes << tag + QStringLiteral("=-1");
    }
    return changes;
}

} // namespace

void TestProductivityReports::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_spanish.load(QStringLiteral(":/translations/kestrovane_es")));
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
}

void TestProductivityReports::cleanupTestCase()
{
    m_fixture.database().setConnectionsAllowed(true);
}

void TestProductivityReports::init()
{
    QVERIFY(m_fixture.database().exec(QStringLiteral(
        "TRUNCATE merovantis_sessions, mv_calls, merovantis_predictivedialer_phonestatus, "
        "merovantis_predictivedialer_campaigns, merovantis_predictivedialer_phonenumbers, mv_contacts, "
        "merovantis_lead_data, merovantis_lead_rel_campaign, merovantis_flow_answers, mv_contacts_contracting, "
        "merovantis_lead_categories, mv_typology_history")));
    QVERIFY2(m_fixture.database().exec(catalogue), qPrintable(m_fixture.database().lastError()));
}

void TestProductivityReports::dayReport_data()
{
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("reply");

    const QString in = QStringLiteral("2024-01-10 12:00:00");
    const QString after = QStringLiteral("2024-01-11 12:00:00");

    QTest::newRow("empty period") << QString() << day() << dayReply({});
    QTest::newRow("session times")
        << session(in, "login", "3600.25") + session(in, "break", "600") + session(in, "administration", "299.5")
               + session(in, "login", "NULL") + session(in, "login", "5000", "bob") + session(after, "login", "5000")
        << day()
        << dayReply({"loginTime=01:15:00", "breakTime=00:10:00", "administrationTime=00:05:00", "downTime=01:00:00"});
    QTest::newRow("sum below a second") << session(in, "login", "0.2") + session(in, "login", "0.2") << day()
                                        << dayReply({});
    QTest::newRow("half a second rounds up") << session(in, "login", "59") + session(in, "login", "0.5") << day()
                                             << dayReply({"loginTime=00:01:00", "downTime=00:01:00"});
    QTest::newRow("hours not wrapped") << session(in, "login", "360000") << day()
                                       << dayReply({"loginTime=100:00:00", "downTime=100:00:00"});
    QTest::newRow("negative down time")
        << session(in, "break", "0.5") + session(in, "administration", "0.5") << day()
        << dayReply({"loginTime=00:00:01", "breakTime=00:00:01", "administrationTime=00:00:01"});
    QTest::newRow("both ends of the period included")
        << session("2024-01-10 00:00:00", "login", "1") + session("2024-01-10 23:59:59", "login", "60")
               + session("2024-01-11 00:00:00", "login", "120") + session("2024-01-09 23:59:59", "login", "240")
               + call("2024-01-10 00:00:00", 5) + call("2024-01-10 23:59:59", 30) + call("2024-01-11 00:00:00", 90)
        << day() << dayReply({"loginTime=00:01:01", "downTime=00:01:01", "talkTime=00:00:35"});
    QTest::newRow("outgoing through the call identifier")
        << call("2024-01-10 10:00:00", 60, "'x1'") + call("2024-01-10 11:00:00", 60, "'x2'")
               + call("2024-01-10 12:00:00", 60)
               + "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, xepid) "
                 "VALUES (1, 1, 1, 'x1');"
        << day() << dayReply({"talkTime=00:03:00", "outgoingCount=1"});
    QTest::newRow("missed leads of type LL")
        << attempt(1, 4, 1, "complete", "ana", in) + attempt(1, 4, 2, "R_busy", "ana", in)
               + attempt(1, 4, 3, "assigned", "ana", in) + attempt(1, 4, 4, "unassigned", "ana", in)
               + attempt(1, 4, 5, "canceled", "ana", in) + attempt(1, 1, 1, "complete", "bob", in)
        << day() << dayReply({"missedCount=1"});
    QTest::newRow("missed: assigned, unassigned and canceled excluded")
        << attempt(1, 4, 3, "assigned", "ana", in) + attempt(1, 4, 4, "unassigned", "ana", in)
               + attempt(1, 4, 5, "canceled", "ana", in)
        << day() << dayReply({});

    const QString sales = QStringLiteral(
        "INSERT INTO merovantis_lead_categories (category, client) VALUES ('home', 'Web'), ('home', 'Web'), "
        "('car', 'Other');"
        "INSERT INTO mv_contacts_contracting (id, contactid, category) VALUES (1, 1, 'home'), (2, 2, 'car');"
        "INSERT INTO merovantis_flow_answers (username, grosssale, grosssaledate, status, contractingid) VALUES "
        "('ana', true, '2024-01-10 10:00', 'ok', 1), ('ana', true, '2024-01-10 11:00', NULL, 1), "
        "('ana', true, '2024-01-10 12:00', 'ok', 2), ('ana', false, '2024-01-10 12:00', 'ok', 1), "
        "('ana', true, '2024-01-11 12:00', 'ok', 1), ('bob', true, '2024-01-10 12:00', 'ok', 1);");
    QTest::newRow("sales without a source") << sales << day() << dayReply({"salesCount=2"});
    QTest::newRow("sales of a source by category")
        << sales << day("<source>Web</source>") << dayReply({"salesCount=2"});
    QTest::newRow("sales of another source") << sales << day("<source>Other</source>") << dayReply({"salesCount=1"});

    const QString answers = answer(5, 1, "2024-01-10") + answer(5, 1, "2024-01-11") + answer(3, 1, "2024-01-10")
                            + answer(3, 1, "2024-01-10") + answer(4, 1, "2024-01-10") + answer(1, 1, "2024-01-10");
    QTest::newRow("E, M and MR by answer day") << answers << day() << dayReply({"eCount=1", "mCount=2", "mRCount=1"});
    QTest::newRow("E, M and MR of a source")
        << answers + "INSERT INTO merovantis_lead_rel_campaign (campaignid, type, source) VALUES (3, 'M', 'Web');"
        << day("<source>Web</source>") << dayReply({"eCount=1", "mCount=2"});

    QTest::newRow("A, B, C on the first attempt of a phone")
        << attempt(1, 1, 1, "complete", "ana", in) + attempt(1, 6, 1, "R_busy", "ana", in)
               + attempt(1, 5, 1, "complete", "bob", in) + attempt(1, 5, 2, "complete", "ana", in)
               + attempt(1, 2, 1, "complete", "ana", in) + attempt(1, 3, 1, "canceled", "ana", in)
               + attempt(1, 3, 2, "complete", "ana", in) + attempt(2, 2, 2, "complete", "ana", in)
        << day() << dayReply({"aCount=1", "bCount=1"});
    QTest::newRow("A of a source") << attempt(1, 1, 1, "complete", "ana", in) + attempt(1, 5, 1, "complete", "ana", in)
                                   << day("<source>Other</source>") << dayReply({"aCount=1"});
    QTest::newRow("a contact in two recycling passes")
        << attempt(2, 1, 1, "complete", "ana", in, 1) + attempt(2, 1, 2, "complete", "ana", in, 1)
               + attempt(2, 1, 3, "complete", "ana", in, 2) + attempt(2, 2, 1, "complete", "ana", in, 1)
               + attempt(2, 3, 1, "complete", "ana", after, 1)
        << day() << dayReply({"aRCount=2", "bRCount=1"});

    const QString times = session(in, "login", "3600") + session(in, "break", "60") + call(in, 30)
                          + attempt(1, 1, 1, "complete", "ana", in);
    const QByteArray timesReply = dayReply({"loginTime=01:01:00", "breakTime=00:01:00", "downTime=01:00:00",
                                            "talkTime=00:00:30", "aCount=1"});
    QTest::newRow("empty source is no source") << times << day("<source></source>") << timesReply;
    QTest::newRow("times do not depend on the source")
        << times << day("<source>Nowhere</source>")
        << dayReply({"loginTime=01:01:00", "breakTime=00:01:00", "downTime=01:00:00", "talkTime=00:00:30"});
    QTest::newRow("no user name")
        << times
        << "<getProductivityDay><date_ini>2024-01-10 00:00:00</date_ini><date_end>2024-01-10 23:59:59</date_end>"
           "</getProductivityDay>"
        << dayReply({}, QString());
    QTest::newRow("no period") << times << "<getProductivityDay><username>ana</username><date_ini/></getProductivityDay>"
                               << dayReply({});
}

void TestProductivityReports::dayReport()
{
    QFETCH(QString, rows);
    QFETCH(QString, operation);
    if (!rows.isEmpty())
        QVERIFY2(m_fixture.database().exec(rows), qPrintable(m_fixture.database().lastError()));
    for (const QString& path : {dayPath, QStringLiteral("/services/getProductivityDay")}) {
        const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, operation);
        QCOMPARE(exchange.reply.status, 200);
        QTEST(exchange.reply.body, "reply");
        QCOMPARE(exchange.logLines, QStringList());
    }
}

void TestProductivityReports::monthReport_data()
{
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("reply");

    const QString in = QStringLiteral("2024-01-10 12:00:00");

    QTest::newRow("empty period") << QString() << month() << monthReply({});
    QTest::newRow("times")
        << session(in, "login", "3600.25") + session(in, "break", "600") + session(in, "administration", "299.5")
               + session("2024-02-01 00:00:00", "login", "60") + call("2024-01-31 23:59:59", 30)
        << month()
        << monthReply({"loginTime=01:15:00", "breakTime=00:10:00", "administrationTime=00:05:00",
                       "downTime=01:00:00", "talkTime=00:00:30"});
    QTest::newRow("gross sale without a net date")
        << answer(5, 1, "2024-01-10", ", grosssale, grosssaledate", ", true, '2024-01-10 10:00'") << month()
        << monthReply({"eCount=1", "totCountBrutas=1"});

    // An A-lead net sale on phone 1 of contact 1, worked by ana on attempt 2.
    const QString netSale =
        attempt(1, 1, 1, "complete", "bob", in) + attempt(1, 1, 2, "complete", "ana", in)
        + answer(1, 1, "2024-01-10", ", answerid, grosssale, netsaledate", ", 7, true, '2024-01-20 10:00'");
    QTest::newRow("net sale tied by the typology history")
        << netSale + "INSERT INTO mv_typology_history (phoneid, sequenceid, answerid) VALUES (1, 2, 7);" << month()
        << monthReply({"aCountNetas=1", "totCountNetas=1"});
    QTest::newRow("net sale tied to another agent's attempt")
        << netSale + "INSERT INTO mv_typology_history (phoneid, sequenceid, answerid) VALUES (1, 1, 7);" << month()
        << monthReply({"totCountNetas=1"});
    QTest::newRow("net sale without typology history") << netSale << month() << monthReply({"totCountNetas=1"});
    QTest::newRow("recycled net sales")
        << attempt(2, 2, 1, "complete", "ana", in, 1) + attempt(2, 3, 1, "complete", "ana", in, 1)
               + answer(2, 2, "2024-01-10", ", answerid, grosssale, netsaledate", ", 8, true, '2024-01-20 10:00'")
               + answer(2, 3, "2024-01-10", ", answerid, grosssale, netsaledate", ", 9, true, '2024-01-20 10:00'")
               + "INSERT INTO mv_typology_history (phoneid, sequenceid, answerid) VALUES (2, 1, 8), (3, 1, 9);"
        << month()
        << monthReply({"aRCount=0", "bRCount=1", "cRCount=1", "bRCountNetas=1", "cRCountNetas=1",
                       "totCountNetas=2"});
    QTest::newRow("M net sales by contact through the contract")
        << QStringLiteral("INSERT INTO mv_contacts_contracting (id, contactid, category) VALUES (1, 1, 'home'), "
                          "(2, 1, 'car'), (3, 2, 'home');")
               + answer(3, 1, "2024-01-10", ", grosssale, netsaledate, contractingid", ", true, '2024-01-20', 1")
               + answer(3, 1, "2024-01-10", ", grosssale, netsaledate, contractingid", ", true, '2024-01-21', 2")
               + answer(4, 1, "2024-01-10", ", grosssale, netsaledate, contractingid", ", true, '2024-01-21', 3")
               + answer(3, 1, "2024-01-10", ", grosssale, netsaledate, contractingid", ", false, '2024-01-21', 3")
        << month()
        << monthReply({"mCount=3", "mRCount=1", "mCountNetas=1", "mRCountNetas=1", "totCountNetas=3"});
    QTest::newRow("leads launched complete, first of phone and pass")
        << attempt(1, 1, 1, "complete", "ana", in) + attempt(1, 2, 1, "R_busy", "ana", in)
               + attempt(1, 3, 1, "complete", "bob", in) + attempt(1, 3, 2, "complete", "ana", in)
               + attempt(2, 5, 1, "complete", "ana", in, 1) + attempt(2, 5, 2, "complete", "ana", in, 2)
        << month() << monthReply({"aCount=1", "aRCount=2"});
    QTest::newRow("source ignored") << attempt(1, 1, 1, "complete", "ana", in) << month("<source>Other</source>")
                                    << monthReply({"aCount=1"});
}

void TestProductivityReports::monthReport()
{
    QFETCH(QString, rows);
    QFETCH(QString, operation);
    if (!rows.isEmpty())
        QVERIFY2(m_fixture.database().exec(rows), qPrintable(m_fixture.database().lastError()));
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, QStringLiteral("/services/getProductivityMonth"),
                                                         operation);
    QCOMPARE(exchange.reply.status, 200);
    QTEST(exchange.reply.body, "reply");
    QCOMPARE(exchange.logLines, QStringList());
}

void TestProductivityReports::localDays_data()
{
    QTest::addColumn<QString>("calls");
    QTest::addColumn<QString>("day");
    QTest::addColumn<QString>("talkTime");

    // Each call lasts a minute; the times are written in UTC.
    QTest::newRow("late evening in, after midnight out")
        << call("2024-01-10 22:30:00+00", 60) + call("2024-01-10 23:10:00+00", 60) << "2024-01-10" << "00:01:00";
    QTest::newRow("23-hour day")
        << call("2024-03-30 22:59:59+00", 60) + call("2024-03-30 23:00:00+00", 60)
               + call("2024-03-31 00:59:00+00", 60) + call("2024-03-31 01:00:00+00", 60)
               + call("2024-03-31 21:59:59+00", 60) + call("2024-03-31 22:00:00+00", 60)
        << "2024-03-31" << "00:04:00";
    QTest::newRow("25-hour day, 02:30 twice")
        << call("2024-10-26 21:59:59+00", 60) + call("2024-10-26 22:00:00+00", 60)
               + call("2024-10-27 00:30:00+00", 60) + call("2024-10-27 01:30:00+00", 60)
               + call("2024-10-27 22:59:59+00", 60) + call("2024-10-27 23:00:00+00", 60)
        << "2024-10-27" << "00:04:00";
}

void TestProductivityReports::localDays()
{
    QFETCH(QString, calls);
    QFETCH(QString, day);
    QFETCH(QString, talkTime);
    QVERIFY2(m_fixture.database().exec(calls), qPrintable(m_fixture.database().lastError()));
    const LoggedExchange exchange = LoggedExchange::post(
        m_fixture, dayPath,
        request(QStringLiteral("getProductivityDay"), day + QStringLiteral(" 00:00:00"),
                day + QStringLiteral(" 23:59:59")));
    QCOMPARE(exchange.reply.body, dayReply({"talkTime=" + talkTime}));
}

void TestProductivityReports::failedFigures_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("logLines");

    const auto lines = [](const QString& path, const QStringList& messages) {
        QStringList result;
        for (const QString& message : messages)
            result << path + " ERROR: Error getting " + message + ": ERROR:  relation*";
        return result;
    };
    const QStringList sessionLines = {"Login Time", "Break Time", "Administration Time"};

    QTest::newRow("day: sessions")
        << "merovantis_sessions" << day()
        << dayReply({"loginTime=--:--:--", "breakTime=--:--:--", "administrationTime=--:--:--", "talkTime=00:01:00",
                     "salesCount=1", "aCount=1"})
        << lines(dayPath, sessionLines);
    QTest::newRow("day: calls")
        << "mv_calls" << day()
        << dayReply({"loginTime=01:00:00", "downTime=01:00:00", "talkTime=--:--:--", "outgoingCount=-1",
                     "salesCount=1", "aCount=1"})
        << lines(dayPath, {"Talk Time", "Outgoing Calls count"});
    QTest::newRow("day: flow answers")
        << "merovantis_flow_answers" << day()
        << dayReply({"loginTime=01:00:00", "downTime=01:00:00", "talkTime=00:01:00", "salesCount=-1", "eCount=-1",
                     "mCount=-1", "mRCount=-1", "aCount=1"})
        << lines(dayPath,
                 {"Sales count", "E Lead Calls count", "M lead Calls count", "M Rec. lead Calls count"});
    QTest::newRow("month: sessions")
        << "merovantis_sessions" << month()
        << monthReply({"loginTime=--:--:--", "breakTime=--:--:--", "administrationTime=--:--:--",
                       "talkTime=00:01:00", "aCount=1", "totCountBrutas=1"})
        << lines(monthPath, sessionLines);
    QStringList monthAnswerLines = {"E Leads count", "M Leads count", "M Rec. Leads count"};
    for (const char* letter : {"E", "A", "B", "C", "M"})
        monthAnswerLines << QString::fromLatin1(letter) + " Leads sales count";
    for (const char* letter : {"A", "B", "C", "M"})
        monthAnswerLines << QString::fromLatin1(letter) + " Rec. Leads sales count";
    monthAnswerLines << "Total sales count" << "Total sales count";
    QStringList monthAnswerFigures = {"loginTime=01:00:00", "downTime=01:00:00", "talkTime=00:01:00", "aCount=1"};
    for (const QString& tag : zeroCounts(monthTags)) {
        if (!tag.startsWith(QStringLiteral("aCount=")) && !tag.startsWith(QStringLiteral("bCount="))
            && !tag.startsWith(QStringLiteral("cCount=")) && !tag.contains(QStringLiteral("RCount=")))
            monthAnswerFigures << tag;
    }
    monthAnswerFigures << "mRCount=-1";
    QTest::newRow("month: flow answers")
        << "merovantis_flow_answers" << month() << monthReply(monthAnswerFigures) << lines(monthPath, monthAnswerLines);
}

void TestProductivityReports::failedFigures()
{
    QFETCH(QString, table);
    QFETCH(QString, operation);
    QFETCH(QStringList, logLines);
    const QString in = QStringLiteral("2024-01-10 12:00:00");
    TestDatabase& db = m_fixture.database();
    QVERIFY2(db.exec(session(in, "login", "3600") + call(in, 60) + attempt(1, 1, 1, "complete", "ana", in)
                     + "INSERT INTO merovantis_flow_answers (username, grosssale, grosssaledate, status) "
                       "VALUES ('ana', true, '2024-01-10 10:00', 'ok');"),
             qPrintable(db.lastError()));
    QVERIFY2(db.exec(QStringLiteral("ALTER TABLE %1 RENAME TO away").arg(table)), qPrintable(db.lastError()));
    const LoggedExchange exchange =
        LoggedExchange::post(m_fixture, operation.startsWith(QStringLiteral("<getProductivityDay")) ? dayPath : monthPath,
                             operation);
    QVERIFY2(db.exec(QStringLiteral("ALTER TABLE away RENAME TO %1").arg(table)), qPrintable(db.lastError()));
    QCOMPARE(exchange.reply.status, 200);
    QTEST(exchange.reply.body, "reply");
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines), qPrintable(exchange.logLines.join('\n')));
}

void TestProductivityReports::refusedDates_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("spanish");

    QTest::newRow("es, day, date_ini garbage")
        << dayPath << request("getProductivityDay", "garbage", "2024-01-10 23:59:59") << "GetProductivityDay"
        << "date_ini" << "garbage" << true;
    QTest::newRow("es, month, date_end 10/01/2024")
        << monthPath << request("getProductivityMonth", "2024-01-01", "10/01/2024") << "GetProductivityMonth"
        << "date_end" << "10/01/2024" << true;
    for (const QString& text : {QStringLiteral("garbage"), QStringLiteral("10/01/2024")}) {
        QTest::addRow("day, date_ini %s", qPrintable(text))
            << dayPath << request("getProductivityDay", text, "2024-01-10 23:59:59") << "GetProductivityDay"
            << "date_ini" << text << false;
        QTest::addRow("day, date_end %s", qPrintable(text))
            << dayPath << request("getProductivityDay", "2024-01-10", text) << "GetProductivityDay" << "date_end"
            << text << false;
        QTest::addRow("month, date_ini %s", qPrintable(text))
            << monthPath << request("getProductivityMonth", text, "2024-01-31") << "GetProductivityMonth"
            << "date_ini" << text << false;
        QTest::addRow("month, date_end %s", qPrintable(text))
            << monthPath << request("getProductivityMonth", "2024-01-01", text) << "GetProductivityMonth"
            << "date_end" << text << false;
    }
}

void TestProductivityReports::refusedDates()
{
    QFETCH(QString, path);
    QFETCH(QString, operation);
    QFETCH(QString, className);
    QFETCH(QString, tag);
    QFETCH(QString, text);
    QFETCH(bool, spanish);
    // A fresh server whose workers hold no connection, with new connections
    // refused: the date error can only come before any connection.
    QVERIFY(m_fixture.restartServer());
    QVERIFY(m_fixture.database().setConnectionsAllowed(false));
    if (spanish)
        QVERIFY(QCoreApplication::installTranslator(&m_spanish));
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, operation);
    QCoreApplication::removeTranslator(&m_spanish);
    QVERIFY(m_fixture.database().setConnectionsAllowed(true));
    const QString invalid =
        spanish ? QStringLiteral(" ERROR: Fecha no válida en ") : QStringLiteral(" ERROR: Invalid date in ");
    QCOMPARE(exchange.reply.body, SoapReply::error(className + invalid + tag));
    QCOMPARE(exchange.logLines, QStringList{path + invalid + tag + ": '" + text + "'"});
}

void TestProductivityReports::connectionFailure_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("className");
    QTest::newRow("day") << dayPath << day() << "GetProductivityDay";
    QTest::newRow("month") << monthPath << month() << "GetProductivityMonth";
}

void TestProductivityReports::connectionFailure()
{
    QFETCH(QString, path);
    QFETCH(QString, operation);
    QFETCH(QString, className);
    QVERIFY(m_fixture.restartServer());
    QVERIFY(m_fixture.database().setConnectionsAllowed(false));
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, operation);
    QVERIFY(m_fixture.database().setConnectionsAllowed(true));
    QCOMPARE(exchange.reply.body, SoapReply::error(className + " ERROR: Internal error"));
    QCOMPARE(exchange.logLines, QStringList{path + " ERROR: Error connecting database"});
}

void TestProductivityReports::wrongService_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("spanish");
    QTest::addColumn<QString>("logLine");
    for (const bool spanish : {false, true}) {
        const QString text = spanish ? QStringLiteral(": Servicio incorrecto") : QStringLiteral(": Wrong Service");
        QTest::addRow("%s, day", spanish ? "es" : "C") << dayPath << spanish << dayPath + text;
        QTest::addRow("%s, month", spanish ? "es" : "C") << monthPath << spanish << monthPath + text;
    }
}

void TestProductivityReports::wrongService()
{
    QFETCH(QString, path);
    QFETCH(bool, spanish);
    QFETCH(QString, logLine);
    if (spanish)
        QVERIFY(QCoreApplication::installTranslator(&m_spanish));
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, QStringLiteral("<getTypes/>"));
    QCoreApplication::removeTranslator(&m_spanish);
    // The answer keeps its fixed text in every language; the log line follows
    // the catalogue.
    QCOMPARE(exchange.reply.body, SoapReply::error(QStringLiteral("Wrong Service")));
    QCOMPARE(exchange.logLines, QStringList{logLine});
}

int testMain(int argc, char* argv[])
{
    // Before the first connection and the first local-time conversion.
    qputenv("TZ", "Europe/Madrid");
    qputenv("PGTZ", "Europe/Madrid");
    QCoreApplication app(argc, argv);
    TestProductivityReports test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace tst_productivityreports

KESTROVANE_TEST_MAIN_FUNCTION(tst_productivityreports::testMain)
#include "tst_productivityreports.moc"
