#include "base/clock.h"
#include "web/services/leads/agentsalesreport.h"
#include "web/soapelement.h"

#include "support/db/testdatabase.h"
#include "support/web/loggedexchange.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QTest>

namespace tst_salesreports {

// agentSalesReport, typologyReport, getSpreadLeads and getGeneratedCalls over
// real HTTP against the test database: each report from one fixture of rows
// against its whole reply and log lines, the marking of failed figures, the
// strict dates refused before any connection and the failed connection. The
// process and the database sessions run in Europe/Madrid (main() sets TZ and
// PGTZ before anything connects), so day boundaries are local ones.
class TestSalesReports : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void salesReport_data();
    void salesReport();
    void sourceElementNames_data();
    void sourceElementNames();
    void typologyReport_data();
    void typologyReport();
    void spreadCounts_data();
    void spreadCounts();
    void spreadStatementFailure();
    void generatedCounts_data();
    void generatedCounts();
    void refusedDates_data();
    void refusedDates();
    void connectionFailure_data();
    void connectionFailure();

private:
    void prepare(const QString& rows, const QString& renamed);
    void restore(const QString& renamed);
    LoggedExchange postWithoutConnections(const QString& path, const QString& operation);

    WebServiceFixture m_fixture;
};

namespace {

const QString salesPath = QStringLiteral("/w3K/agentSalesReport");
const QString typologyPath = QStringLiteral("/w3K/typologyReport");
const QString spreadPath = QStringLiteral("/w3K/getSpreadLeads");
const QString generatedPath = QStringLiteral("/w3K/getGeneratedCalls");

// Agents ana, bob and dora (carl is no agent); sources Web and Phone, whose
// categories are home and car. Sales of 2024-01-10:
// - ana: a gross and net sale of home; a net sale of car without a status,
//   net in the last second of the day; a sale not marked gross; a sale of
//   the next day;
// - bob: a sale gross the day before and net at the first instant of the
//   day, of home;
// - carl: a sale of home; dora: nothing.
const QString salesRows = QStringLiteral(
    "INSERT INTO merovantis_users (username, password, isagent) VALUES "
    "('ana', 'x', true), ('bob', 'x', true), ('carl', 'x', false), ('dora', 'x', true);"
    "INSERT INTO merovantis_lead_source (source) VALUES ('Web'), ('Phone');"
    "INSERT INTO merovantis_lead_categories (category, client) VALUES ('home', 'Web'), ('car', 'Phone');"
    "INSERT INTO mv_contacts_contracting (id, contactid, category) VALUES (1, 1, 'home'), (2, 2, 'car');"
    "INSERT INTO merovantis_flow_answers (username, grosssale, status, grosssaledate, netsaledate, contractingid) "
    "VALUES ('ana', true, 'ok', '2024-01-10 10:00', '2024-01-10 11:00', 1), "
    "('ana', true, NULL, '2024-01-10 12:00', '2024-01-10 23:59:59.5', 2), "
    "('ana', false, 'ok', '2024-01-10 12:00', '2024-01-10 12:00', 1), "
    "('ana', true, 'ok', '2024-01-11 00:00', '2024-01-11 00:00', 1), "
    "('bob', true, 'ok', '2024-01-09 23:59:59', '2024-01-10 00:00', 1), "
    "('carl', true, 'ok', '2024-01-10 12:00', '2024-01-10 12:00', 1);");

QString salesRequest(const QString& start, const QString& end)
{
    return QStringLiteral("<agentSalesReport><startDate>%1</startDate><endDate>%2</endDate></agentSalesReport>")
        .arg(start, end);
}

// The report: `sources` in header order ("@name" for a source whose count
// goes into a `source` element), then one row per agent: name, gross, net
// and the source counts.
QByteArray salesReply(const QStringList& sources, const QList<QStringList>& agents)
{
    SoapElement report(QStringLiteral("agentSalesReport"));
    SoapElement fields(QStringLiteral("fields"));
    for (const QString& field : QStringList{"Name", "Gross Total", "Net Total"} + sources)
        fields.appendChild(QStringLiteral("field"), field.startsWith(u'@') ? field.mid(1) : field);
    report.appendChild(fields);
    for (const QStringList& agent : agents) {
        SoapElement row(QStringLiteral("agent"));
        row.appendChild(QStringLiteral("name"), agent.at(0));
        row.appendChild(QStringLiteral("grossTotal"), agent.at(1));
        row.appendChild(QStringLiteral("netTotal"), agent.at(2));
        for (qsizetype i = 0; i < sources.size(); ++i) {
            if (sources.at(i).startsWith(u'@'))
                row.appendChild(QStringLiteral("source"), agent.at(3 + i))
                    .setAttribute(QStringLiteral("name"), sources.at(i).mid(1));
            else
                row.appendChild(sources.at(i), agent.at(3 + i));
        }
        report.appendChild(row);
    }
    return SoapReply::document({report});
}

// Types 5 (workflow 1, sub-types 3 of workflow 2 and 30), 50 (workflow 2,
// no sub-type) and 51 (workflow 2, sub-type 2). Campaigns 1 (workflow 1),
// 2 and -1 (workflow 2). Answers whose action ids a loose pattern would mix:
// T_5 and T_5--3 of ana in campaign 1 on the 10th, T_5--30 of bob in
// campaign 1 on the 12th, T_50 of ana and T_51--2 of o'neil in campaign 2 on
// the 10th, T_5--3 of o'neil in campaign 2 on the 5th, and an answer of
// another family.
const QString typologyRows = QStringLiteral(
    "INSERT INTO merovantis_predictivedialer_decisiontipology (id, name, idpadre, workflow) VALUES "
    "(5, 'Sale', 0, 1), (3, 'Cash', 5, 2), (30, 'Card', 5, 1), (50, 'Callback', 0, 2), (51, 'Refused', 0, 2), "
    "(2, 'Price', 51, 2);"
    "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, workflow) VALUES "
    "(1, 1, 'one', 1), (2, 1, 'two', 2), (-1, 1, 'minus', 2);"
    "INSERT INTO merovantis_flow_answers (actionid, username, campaignid, day) VALUES "
    "('T_5', 'ana', 1, '2024-01-10'), ('T_5--3', 'ana', 1, '2024-01-10'), ('T_5--30', 'bob', 1, '2024-01-12'), "
    "('T_50', 'ana', 2, '2024-01-10'), ('T_51--2', 'o''neil', 2, '2024-01-10'), "
    "('T_5--3', 'o''neil', 2, '2024-01-05'), ('X_5', 'ana', 1, '2024-01-10');");

// The tree: "Name=count" for a type, "-Name=count" for a sub-type of the
// type before it.
QByteArray typologyReply(const QStringList& tree)
{
    SoapElement report(QStringLiteral("typologyReport"));
    QList<SoapElement> types;
    for (const QString& entry : tree) {
        const qsizetype equals = entry.indexOf(u'=');
        const QString count = entry.mid(equals + 1);
        if (entry.startsWith(u'-')) {
            SoapElement subType(QStringLiteral("subType"));
            subType.appendChild(QStringLiteral("subTypeName"), entry.mid(1, equals - 1));
            subType.appendChild(QStringLiteral("subTypeResults"), count);
            types.last().appendChild(subType);
        } else {
            SoapElement type(QStringLiteral("type"));
            type.appendChild(QStringLiteral("typeName"), entry.left(equals));
            type.appendChild(QStringLiteral("typeResults"), count);
            types.append(type);
        }
    }
    for (const SoapElement& type : types)
        report.appendChild(type);
    return SoapReply::document({report});
}

QString typologyRequest(const QString& arguments)
{
    return QStringLiteral("<typologyReport>%1</typologyReport>").arg(arguments);
}

// Campaign 1 ordinary, 2 recycling. Leads 1, 2, 5 to 9 of type A and source
// Web, 3 of B, 4 with an empty type and source; contact N of lead N and its
// phone N, phone 10 a second phone of contact 8 only.
// - phone 1: assigned on the 10th, then waiting: spread and not spread in
//   pass 0 of the ordinary campaign;
// - phone 2, recycling: pass 1 assigned 23:30 local on the 10th, pass 2
//   assigned 00:10 local on the 11th, each then waiting;
// - phone 3 (B) and 4 (empty type and source) waiting;
// - phones 5 and 6: 'R_unassigned' and 'canceled'; phone 7 'rejected';
// - phone 8: no pass; phone 10 (contact 8): not its contact's first phone.
QString spreadRows()
{
    QString rows = QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, recycled) VALUES "
        "(1, 1, 'plain', false), (2, 1, 'again', true);"
        "INSERT INTO merovantis_lead_data (id, type, source) VALUES (1, 'A', 'Web'), (2, 'A', 'Web'), "
        "(3, 'B', 'Web'), (4, '', ''), (5, 'A', 'Web'), (6, 'A', 'Web'), (7, 'A', 'Web'), (8, 'A', 'Web'), "
        "(9, 'A', 'Web');"
        "INSERT INTO mv_contacts (id, leadid) SELECT g, g FROM generate_series(1, 9) g;"
        "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, contactid) "
        "SELECT 1, g, '60000000' || g, g FROM generate_series(1, 9) g;"
        "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, contactid) "
        "VALUES (1, 10, '600000010', 8);");
    const auto attempt = [](int phone, int sequence, int campaign, const QString& status, const QString& agent,
                            const QString& assigned, int first, const QString& pass) {
        return QStringLiteral("INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, campaignid, "
                              "status, assignedto, assignationdate, firstincontact, recsequence) "
                              "VALUES (%1, %2, %3, '%4', %5, %6, %7, %8);")
            .arg(phone)
            .arg(sequence)
            .arg(campaign)
            .arg(status, agent.isEmpty() ? QStringLiteral("NULL") : "'" + agent + "'",
                 assigned.isEmpty() ? QStringLiteral("NULL") : "TIMESTAMPTZ '" + assigned + "'")
            .arg(first)
            .arg(pass);
    };
    rows += attempt(1, 1, 1, "complete", "ana", "2024-01-10 10:00:00+01", 1, "0");
    rows += attempt(1, 2, 1, "unassigned", "", "", 1, "0");
    rows += attempt(2, 1, 2, "complete", "ana", "2024-01-10 23:30:00+01", 1, "1");
    rows += attempt(2, 2, 2, "unassigned", "", "", 1, "1");
    rows += attempt(2, 3, 2, "complete", "bob", "2024-01-11 00:10:00+01", 1, "2");
    rows += attempt(2, 4, 2, "unassigned", "", "", 1, "2");
    rows += attempt(3, 1, 1, "unassigned", "", "", 1, "0");
    rows += attempt(4, 1, 1, "unassigned", "", "", 1, "0");
    rows += attempt(5, 1, 1, "R_unassigned", "", "", 1, "0");
    rows += attempt(6, 1, 1, "canceled", "", "", 1, "0");
    rows += attempt(7, 1, 1, "rejected", "", "", 1, "0");
    rows += attempt(8, 1, 1, "unassigned", "", "", 1, "NULL");
    rows += attempt(10, 1, 1, "unassigned", "", "", 0, "0");
    return rows;
}

QString spreadRequest(const QString& arguments)
{
    return QStringLiteral("<getSpreadLeads>%1</getSpreadLeads>").arg(arguments);
}

// The four counts in reply order: not spread ordinary, spread recycled,
// spread ordinary, not spread recycled.
QByteArray spreadReply(const QList<int>& counts)
{
    SoapElement element(QStringLiteral("getSpreadLeads"));
    const QStringList tags = {"suma_norep_norec", "suma_rep_rec", "suma_rep_norec", "suma_norep_rec"};
    for (qsizetype i = 0; i < tags.size(); ++i)
        element.appendChild(tags.at(i), QString::number(counts.at(i)));
    return SoapReply::document({element});
}

const QStringList spreadLabels = {"No Spread and No Recycled Leads", "Spread and Recycled Leads",
                                  "Spread and No Recycled Leads", "No Spread and Recycled Leads"};

QByteArray generatedReply(const QList<QPair<QString, QString>>& rows)
{
    QList<SoapElement> elements;
    for (const auto& row : rows) {
        SoapElement element(QStringLiteral("getGeneratedCalls"));
        element.appendChild(QStringLiteral("type"), row.first);
        element.appendChild(QStringLiteral("count"), row.second);
        elements << element;
    }
    return SoapReply::document(elements);
}

QString generatedRequest(const QString& arguments)
{
    return QStringLiteral("<getGeneratedCalls>%1</getGeneratedCalls>").arg(arguments);
}

// Leads by type, source, tsource, how they left the pending leads and when
// they were registered.
const QString generatedRows = QStringLiteral(
    "INSERT INTO merovantis_lead_data (type, source, tsource, extracted_source, insertiontime) VALUES "
    "('A', 'Web', '', NULL, '2024-01-10 10:00'), ('A', 'Web', '', 'PROCESSED', '2024-01-10 23:59:59.5'), "
    "('A', 'Web', '', 'DUPLICATED', '2024-01-10 11:00'), ('B', 'Web', '', 'ROBINSON', '2024-01-10 11:00'), "
    "('B', 'Other', '', NULL, '2024-01-11 00:00'), ('A', 'Web', 'tv', NULL, '2024-01-10 11:00'), "
    "(NULL, 'Web', '', NULL, '2024-01-10 12:00');");

} // namespace

void TestSalesReports::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    QVERIFY(m_fixture.waitForWebLog(QStringLiteral("Webservice server started")) >= 0);
}

void TestSalesReports::cleanupTestCase()
{
    m_fixture.database().setConnectionsAllowed(true);
}

void TestSalesReports::init()
{
    QVERIFY(m_fixture.database().exec(QStringLiteral(
        "TRUNCATE merovantis_users, merovantis_lead_source, merovantis_lead_categories, mv_contacts_contracting, "
        "merovantis_flow_answers, merovantis_predictivedialer_decisiontipology, "
        "merovantis_predictivedialer_campaigns, merovantis_lead_data, mv_contacts, "
        "merovantis_predictivedialer_phonenumbers, merovantis_predictivedialer_phonestatus")));
}

void TestSalesReports::cleanup()
{
    Clock::reset();
}

void TestSalesReports::prepare(const QString& rows, const QString& renamed)
{
    TestDatabase& db = m_fixture.database();
    if (!rows.isEmpty())
        QVERIFY2(db.exec(rows), qPrintable(db.lastError()));
    if (!renamed.isEmpty())
        QVERIFY2(db.exec(QStringLiteral("ALTER TABLE %1 RENAME TO away").arg(renamed)), qPrintable(db.lastError()));
}

void TestSalesReports::restore(const QString& renamed)
{
    TestDatabase& db = m_fixture.database();
    if (!renamed.isEmpty())
        QVERIFY2(db.exec(QStringLiteral("ALTER TABLE away RENAME TO %1").arg(renamed)), qPrintable(db.lastError()));
}

// One request to a fresh server whose workers hold no connection, with new
// connections refused.
LoggedExchange TestSalesReports::postWithoutConnections(const QString& path, const QString& operation)
{
    LoggedExchange exchange;
    if (!m_fixture.restartServer() || !m_fixture.database().setConnectionsAllowed(false))
        return exchange;
    exchange = LoggedExchange::post(m_fixture, path, operation);
    m_fixture.database().setConnectionsAllowed(true);
    return exchange;
}

void TestSalesReports::salesReport_data()
{
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("renamed");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("logLines");

    const QString day = salesRequest("2024-01-10", "2024-01-10");
    const QStringList sources = {"Web", "Phone"};
    const QList<QStringList> dayRows = {{"ana", "1", "2", "1", "1"}, {"bob", "0", "1", "1", "0"},
                                        {"dora", "0", "0", "0", "0"}};

    QTest::newRow("one whole day") << salesRows << QString() << day << salesReply(sources, dayRows) << QStringList();
    QTest::newRow("two days")
        << salesRows << QString() << salesRequest("2024-01-09", "2024-01-11")
        << salesReply(sources, {{"ana", "2", "3", "2", "1"}, {"bob", "1", "1", "1", "0"}, {"dora", "0", "0", "0", "0"}})
        << QStringList();
    QTest::newRow("start after end")
        << salesRows << QString() << salesRequest("2024-01-11", "2024-01-10")
        << salesReply(sources, {{"ana", "0", "0", "0", "0"}, {"bob", "0", "0", "0", "0"}, {"dora", "0", "0", "0", "0"}})
        << QStringList();
    QTest::newRow("no sources")
        << salesRows + "DELETE FROM merovantis_lead_source;" << QString() << day
        << salesReply({}, {{"ana", "1", "2"}, {"bob", "0", "1"}, {"dora", "0", "0"}})
        << QStringList{salesPath + " WARNING: No sources retrieved."};
    QTest::newRow("source statement failing")
        << salesRows << "merovantis_lead_source" << day
        << salesReply({}, {{"ana", "1", "2"}, {"bob", "0", "1"}, {"dora", "0", "0"}})
        << QStringList{salesPath + " ERROR: Error retrieving Sources: ERROR:  relation*"};
    QTest::newRow("source that is no XML name")
        << salesRows + "INSERT INTO merovantis_lead_source (source) VALUES ('Web Leads'), ('a><b');"
               "INSERT INTO merovantis_lead_categories (category, client) VALUES ('van', 'Web Leads');"
               "UPDATE mv_contacts_contracting SET category = 'van' WHERE id = 2;"
        << QString() << day
        << salesReply({"Web", "Phone", "@Web Leads", "@a><b"},
                      {{"ana", "1", "2", "1", "0", "1", "0"}, {"bob", "0", "1", "1", "0", "0", "0"},
                       {"dora", "0", "0", "0", "0", "0", "0"}})
        << QStringList{
               salesPath + " WARNING: Source name 'Web Leads' is not an XML name; its count is sent in a source element",
               salesPath + " WARNING: Source name 'a><b' is not an XML name; its count is sent in a source element"};
    // Letters and digits to Qt, but not to XML: one of them in an element
    // name made the whole reply unparseable.
    QTest::newRow("sources with letters XML refuses in names")
        << salesRows + "INSERT INTO merovantis_lead_source (source) VALUES ('Nº1'), ('1ª llamada'), ('µ'), ('xmlWeb');"
        << QString() << day
        << salesReply({"Web", "Phone", "@Nº1", "@1ª llamada", "@µ", "@xmlWeb"},
                      {{"ana", "1", "2", "1", "1", "0", "0", "0", "0"}, {"bob", "0", "1", "1", "0", "0", "0", "0", "0"},
                       {"dora", "0", "0", "0", "0", "0", "0", "0", "0"}})
        << QStringList{
               salesPath + " WARNING: Source name 'Nº1' is not an XML name; its count is sent in a source element",
               salesPath + " WARNING: Source name '1ª llamada' is not an XML name; its count is sent in a source "
                           "element",
               salesPath + " WARNING: Source name 'µ' is not an XML name; its count is sent in a source element",
               salesPath + " WARNING: Source name 'xmlWeb' is not an XML name; its count is sent in a source element"};
    QStringList sourceFailures;
    for (const char* agent : {"ana", "bob", "dora"}) {
        for (const QString& source : sources)
            sourceFailures << salesPath + " ERROR: Counting source sales agent " + agent + ", source " + source
                                  + ": ERROR:  relation*";
    }
    QTest::newRow("source counts failing")
        << salesRows << "merovantis_lead_categories" << day
        << salesReply(sources, {{"ana", "1", "2", "0", "0"}, {"bob", "0", "1", "0", "0"}, {"dora", "0", "0", "0", "0"}})
        << sourceFailures;
    QStringList totalFailures;
    for (const char* agent : {"ana", "ana", "bob", "bob", "dora", "dora"})
        totalFailures << salesPath + " ERROR: Counting grossSales agent " + agent + ": ERROR:  relation*";
    QTest::newRow("totals failing with the answers")
        << salesRows << "merovantis_flow_answers" << day
        << salesReply(sources, {{"ana", "0", "0", "0", "0"}, {"bob", "0", "0", "0", "0"}, {"dora", "0", "0", "0", "0"}})
        << totalFailures + sourceFailures;
    QTest::newRow("no agent")
        << salesRows + "UPDATE merovantis_users SET isagent = false;" << QString() << day
        << SoapReply::error("AgentSalesReport WARNING: No agents retrieved")
        << QStringList{salesPath + " WARNING: No agents retrieved."};
    QTest::newRow("agent statement failing")
        << salesRows << "merovantis_users" << day << SoapReply::error("AgentSalesReport ERROR: Error retrieving Agents")
        << QStringList{salesPath + " ERROR: Error retrieving Agents: ERROR:  relation*"};
}

void TestSalesReports::salesReport()
{
    QFETCH(QString, rows);
    QFETCH(QString, renamed);
    QFETCH(QString, operation);
    QFETCH(QStringList, logLines);
    prepare(rows, renamed);
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, salesPath, operation);
    restore(renamed);
    QCOMPARE(exchange.reply.status, 200);
    QTEST(exchange.reply.body, "reply");
    QVERIFY(QDomDocument().setContent(exchange.reply.body));
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines), qPrintable(exchange.logLines.join('\n')));
}

void TestSalesReports::sourceElementNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("elementName");
    QTest::newRow("letters") << "Web" << true;
    QTest::newRow("underscore first, digits, dot and hyphen") << "_a1.b-c" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("digit first") << "1Web" << false;
    QTest::newRow("hyphen first") << "-Web" << false;
    QTest::newRow("dot first") << ".Web" << false;
    QTest::newRow("blank") << "Web Leads" << false;
    QTest::newRow("colon") << "a:b" << false;
    QTest::newRow("masculine ordinal") << "Nº1" << false;
    QTest::newRow("feminine ordinal") << "1ª llamada" << false;
    QTest::newRow("micro sign") << "µ" << false;
    QTest::newRow("accented letter") << "Campaña" << false;
    QTest::newRow("reserved xml") << "xmlWeb" << false;
    QTest::newRow("reserved XML in capitals") << "XMLWeb" << false;
    QTest::newRow("xm is not reserved") << "xmWeb" << true;
}

// Every name the check lets through must make a reply any XML parser reads.
void TestSalesReports::sourceElementNames()
{
    QFETCH(QString, name);
    QFETCH(bool, elementName);
    QCOMPARE(AgentSalesReport::isElementName(name), elementName);
    if (elementName) {
        QDomDocument document;
        QVERIFY(document.setContent(QStringLiteral("<%1>1</%1>").arg(name)));
    }
}

void TestSalesReports::typologyReport_data()
{
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("renamed");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("logLines");

    const QStringList noSubTypes = {typologyPath + " WARNING: No SubTypes retrieved."};
    const QStringList all = {"Sale=4", "-Cash=2", "-Card=1", "Callback=1", "Refused=1", "-Price=1"};

    QTest::newRow("all answers, ids matched exactly")
        << typologyRows << QString() << typologyRequest(QString()) << typologyReply(all) << noSubTypes;
    QTest::newRow("campaign: its workflow's types with all their sub-types")
        << typologyRows << QString() << typologyRequest("<campaignid>1</campaignid>")
        << typologyReply({"Sale=3", "-Cash=1", "-Card=1"}) << QStringList();
    QTest::newRow("negative campaign filters the types only")
        << typologyRows << QString() << typologyRequest("<campaignid>-1</campaignid>")
        << typologyReply({"Callback=1", "Refused=1", "-Price=1"}) << noSubTypes;
    QTest::newRow("campaign without a workflow's types")
        << typologyRows << QString() << typologyRequest("<campaignid>9</campaignid>")
        << SoapReply::error("This configuration doesn't have any typology associated")
        << QStringList{typologyPath + " WARNING: No types retrieved."};
    QTest::newRow("no campaigns at all, no campaign asked")
        << typologyRows + "DELETE FROM merovantis_predictivedialer_campaigns;" << QString()
        << typologyRequest("<campaignid></campaignid>") << typologyReply(all) << noSubTypes;
    QTest::newRow("start without an end ends today")
        << typologyRows << QString() << typologyRequest("<startDate>2024-01-10</startDate>")
        << typologyReply({"Sale=2", "-Cash=1", "-Card=0", "Callback=1", "Refused=1", "-Price=1"}) << noSubTypes;
    QTest::newRow("both days")
        << typologyRows << QString() << typologyRequest("<startDate>2024-01-12</startDate><endDate>2024-01-12</endDate>")
        << typologyReply({"Sale=1", "-Cash=0", "-Card=1", "Callback=0", "Refused=0", "-Price=0"}) << noSubTypes;
    QTest::newRow("an end without a start is no day filter")
        << typologyRows << QString() << typologyRequest("<endDate>2024-01-01</endDate>") << typologyReply(all)
        << noSubTypes;
    QTest::newRow("agent with a quote")
        << typologyRows << QString() << typologyRequest("<agent>o'neil</agent>")
        << typologyReply({"Sale=1", "-Cash=1", "-Card=0", "Callback=0", "Refused=1", "-Price=1"}) << noSubTypes;
    QTest::newRow("agent and campaign")
        << typologyRows << QString() << typologyRequest("<agent>ana</agent><campaignid>2</campaignid>")
        << typologyReply({"Callback=1", "Refused=0", "-Price=0"}) << noSubTypes;
    QStringList valueFailures = noSubTypes;
    for (int figure = 0; figure < 6; ++figure)
        valueFailures << typologyPath + " ERROR: Error retrieving Values: ERROR:  relation*";
    QTest::newRow("counts failing")
        << typologyRows << "merovantis_flow_answers" << typologyRequest(QString())
        << typologyReply({"Sale=0", "-Cash=0", "-Card=0", "Callback=0", "Refused=0", "-Price=0"}) << valueFailures;
    QTest::newRow("types failing")
        << typologyRows << "merovantis_predictivedialer_decisiontipology" << typologyRequest(QString())
        << SoapReply::error("This configuration doesn't have any typology associated")
        << QStringList{typologyPath + " ERROR: Error retrieving Types: ERROR:  relation*"};
}

void TestSalesReports::typologyReport()
{
    QFETCH(QString, rows);
    QFETCH(QString, renamed);
    QFETCH(QString, operation);
    QFETCH(QStringList, logLines);
    // Today is the 11th: a report without an end leaves out the 12th.
    Clock::setFixed(QDateTime(QDate(2024, 1, 11), QTime(23, 0)));
    prepare(rows, renamed);
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, typologyPath, operation);
    restore(renamed);
    QCOMPARE(exchange.reply.status, 200);
    QTEST(exchange.reply.body, "reply");
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines), qPrintable(exchange.logLines.join('\n')));
}

void TestSalesReports::spreadCounts_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QList<int>>("counts");

    const auto request = [](const QString& type, const QString& source, const QString& start, const QString& end) {
        return spreadRequest(QStringLiteral("<type>%1</type><source>%2</source><fecha_st>%3</fecha_st>"
                                            "<fecha_ed>%4</fecha_ed>")
                                 .arg(type, source, start, end));
    };
    QTest::newRow("one day: 23:30 local in, 00:10 local next day out")
        << request("A", "Web", "2024-01-10", "2024-01-10") << QList<int>{2, 1, 1, 2};
    QTest::newRow("two days: both passes spread")
        << request("A", "Web", "2024-01-10", "2024-01-11") << QList<int>{2, 2, 1, 2};
    QTest::newRow("the next day") << request("A", "Web", "2024-01-11", "2024-01-11") << QList<int>{2, 1, 0, 2};
    QTest::newRow("another type") << request("B", "Web", "2024-01-10", "2024-01-10") << QList<int>{1, 0, 0, 0};
    QTest::newRow("nothing matches") << request("Z", "Web", "2024-01-10", "2024-01-10") << QList<int>{0, 0, 0, 0};
    QTest::newRow("absent type and source are empty texts")
        << spreadRequest("<fecha_st>2024-01-10</fecha_st><fecha_ed>2024-01-10</fecha_ed>") << QList<int>{1, 0, 0, 0};
}

void TestSalesReports::spreadCounts()
{
    QFETCH(QString, operation);
    QFETCH(QList<int>, counts);
    prepare(spreadRows(), QString());
    // An empty count logs its warning, under the object's own path whichever
    // directory served it, and the run goes on.
    QStringList warnings;
    for (qsizetype i = 0; i < counts.size(); ++i) {
        if (counts.at(i) == 0)
            warnings << spreadPath + " WARNING: " + spreadLabels.at(i) + ": ";
    }
    for (const QString& path : {spreadPath, QStringLiteral("/services/getSpreadLeads")}) {
        const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, operation);
        QCOMPARE(exchange.reply.status, 200);
        QCOMPARE(exchange.reply.body, spreadReply(counts));
        QCOMPARE(exchange.logLines, warnings);
    }
}

void TestSalesReports::spreadStatementFailure()
{
    // The first statement fails: the run ends there, no later statement
    // logs its own line.
    prepare(spreadRows(), QStringLiteral("merovantis_predictivedialer_campaigns"));
    const LoggedExchange exchange = LoggedExchange::post(
        m_fixture, spreadPath,
        spreadRequest("<type>A</type><source>Web</source><fecha_st>2024-01-10</fecha_st><fecha_ed>2024-01-10</fecha_ed>"));
    restore(QStringLiteral("merovantis_predictivedialer_campaigns"));
    QCOMPARE(exchange.reply.body, SoapReply::error("GetSpreadLeads ERROR: Error No Spread and No Recycled Leads"));
    QVERIFY2(LoggedExchange::linesMatch(
                 exchange.logLines,
                 {spreadPath + " ERROR: Error getting No Spread and No Recycled Leads: ERROR:  relation*"}),
             qPrintable(exchange.logLines.join('\n')));
}

void TestSalesReports::generatedCounts_data()
{
    QTest::addColumn<QString>("renamed");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("logLines");

    using Rows = QList<QPair<QString, QString>>;
    QTest::newRow("no tSource is the empty tsource")
        << QString() << generatedRequest(QString()) << generatedReply(Rows{{"A", "2"}, {"B", "1"}, {"", "1"}})
        << QStringList();
    QTest::newRow("a source") << QString() << generatedRequest("<source>Web</source>")
                              << generatedReply(Rows{{"A", "2"}, {"", "1"}}) << QStringList();
    QTest::newRow("a whole day's range")
        << QString() << generatedRequest("<iDateRange>2024-01-10</iDateRange><fDateRange>2024-01-10</fDateRange>")
        << generatedReply(Rows{{"A", "2"}, {"", "1"}}) << QStringList();
    QTest::newRow("one day of the range is no range")
        << QString() << generatedRequest("<iDateRange>2024-01-11</iDateRange>")
        << generatedReply(Rows{{"A", "2"}, {"B", "1"}, {"", "1"}}) << QStringList();
    QTest::newRow("a tSource") << QString() << generatedRequest("<tSource>tv</tSource>")
                               << generatedReply(Rows{{"A", "1"}}) << QStringList();
    QTest::newRow("no lead") << QString() << generatedRequest("<tSource>radio</tSource>") << generatedReply({})
                             << QStringList();
    QTest::newRow("statement failing")
        << "merovantis_lead_data" << generatedRequest(QString())
        << SoapReply::simple("getGeneratedCalls", "GetGeneratedCalls ERROR: Error getting generatedCalls.")
        << QStringList{"GetGeneratedCalls ERROR: Error getting generatedCalls: ERROR:  relation*"};
}

void TestSalesReports::generatedCounts()
{
    QFETCH(QString, renamed);
    QFETCH(QString, operation);
    QFETCH(QStringList, logLines);
    prepare(generatedRows, renamed);
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, generatedPath, operation);
    restore(renamed);
    QCOMPARE(exchange.reply.status, 200);
    QTEST(exchange.reply.body, "reply");
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, logLines), qPrintable(exchange.logLines.join('\n')));
}

void TestSalesReports::refusedDates_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("reply");

    const auto error = [](const QString& className, const QString& tag) {
        return SoapReply::error(className + " ERROR: Invalid date in " + tag);
    };
    QTest::newRow("sales: start missing") << salesPath << "<agentSalesReport><endDate>2024-01-10</endDate></agentSalesReport>"
                                          << "startDate" << "" << error("AgentSalesReport", "startDate");
    QTest::newRow("sales: end with a time")
        << salesPath << salesRequest("2024-01-10", "2024-01-10 23:59:59") << "endDate" << "2024-01-10 23:59:59"
        << error("AgentSalesReport", "endDate");
    QTest::newRow("typology: start malformed")
        << typologyPath << typologyRequest("<startDate>10/01/2024</startDate>") << "startDate" << "10/01/2024"
        << error("TypologyReport", "startDate");
    QTest::newRow("typology: end malformed")
        << typologyPath << typologyRequest("<startDate>2024-01-10</startDate><endDate>today</endDate>") << "endDate"
        << "today" << error("TypologyReport", "endDate");
    QTest::newRow("spread: first day missing")
        << spreadPath << spreadRequest("<type>A</type><fecha_ed>2024-01-10</fecha_ed>") << "fecha_st" << ""
        << error("GetSpreadLeads", "fecha_st");
    QTest::newRow("spread: last day missing")
        << spreadPath << spreadRequest("<fecha_st>2024-01-10</fecha_st>") << "fecha_ed" << ""
        << error("GetSpreadLeads", "fecha_ed");
    QTest::newRow("generated: malformed first day")
        << generatedPath << generatedRequest("<iDateRange>2024-02-30</iDateRange><fDateRange>2024-03-01</fDateRange>")
        << "iDateRange" << "2024-02-30"
        << SoapReply::simple("getGeneratedCalls", "GetGeneratedCalls ERROR: Invalid date in iDateRange");
}

void TestSalesReports::refusedDates()
{
    QFETCH(QString, path);
    QFETCH(QString, operation);
    QFETCH(QString, tag);
    QFETCH(QString, text);
    // No connection can open: the date error comes before any.
    const LoggedExchange exchange = postWithoutConnections(path, operation);
    QTEST(exchange.reply.body, "reply");
    QCOMPARE(exchange.logLines, QStringList{path + " ERROR: Invalid date in " + tag + ": '" + text + "'"});
}

void TestSalesReports::connectionFailure_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("sales") << salesPath << salesRequest("2024-01-10", "2024-01-10")
                           << SoapReply::error("AgentSalesReport ERROR: Internal error")
                           << salesPath + " ERROR: Error connecting database";
    QTest::newRow("typology") << typologyPath << typologyRequest(QString())
                              << SoapReply::error("TypologyReport ERROR: Internal error")
                              << typologyPath + " ERROR: Error connecting database";
    QTest::newRow("spread") << spreadPath
                            << spreadRequest("<fecha_st>2024-01-10</fecha_st><fecha_ed>2024-01-10</fecha_ed>")
                            << SoapReply::simple("getSpreadLeads", "GetSpreadLeads ERROR: Internal error")
                            << "GetSpreadLeads ERROR: Error connecting database";
    QTest::newRow("generated") << generatedPath << generatedRequest(QString())
                               << SoapReply::simple("getGeneratedCalls", "GetGeneratedCalls ERROR: Internal error")
                               << "GetGeneratedCalls ERROR: Error connecting database";
}

void TestSalesReports::connectionFailure()
{
    QFETCH(QString, path);
    QFETCH(QString, operation);
    QFETCH(QString, logLine);
    const LoggedExchange exchange = postWithoutConnections(path, operation);
    QTEST(exchange.reply.body, "reply");
    QCOMPARE(exchange.logLines, QStringList{logLine});
}

int testMain(int argc, char* argv[])
{
    // Before the first connection and the first local-time conversion.
    qputenv("TZ", "Europe/Madrid");
    qputenv("PGTZ", "Europe/Madrid");
    QCoreApplication app(argc, argv);
    TestSalesReports test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace tst_salesreports

KESTROVANE_TEST_MAIN_FUNCTION(tst_salesreports::testMain)
#include "tst_salesreports.moc"
