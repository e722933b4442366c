#include "web/basewebservice.h"

#include "support/db/testdbthread.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_insertleadincampaign {

// A stored lead made a campaign contact, through real HTTP against the test
// database: the contact, its numbers with their first attempts and chain,
// the history lines and the last status, for each mix of numbers and
// do-not-call entries; and what a failure leaves.
class TestInsertLeadInCampaign : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void insertsTheLead_data();
    void insertsTheLead();
    void failureLeavesNothing_data();
    void failureLeavesNothing();
    void wrongOperationIsAnswered();

private:
    HttpReply post(const QString& operationXml)
    {
        SoapClient client(m_fixture.port());
        return client.post(QStringLiteral("/w3k/insertLeadInCampaign"), operationXml);
    }
    static QString request(const QString& phone, const QString& mobile, const QString& name = QStringLiteral("Ana"));
    int rowsLeft();

    WebServiceFixture m_fixture;
    qsizetype m_mark = 0;
};

namespace {

// The database's text for a row that the test trigger refuse_row() refuses, as
// the log shows it: escaped onto its line.
const QString rowRefused =
    QStringLiteral("ERROR:  row refused\\nCONTEXT:  PL/pgSQL function refuse_row() line 1 at RAISE\\n(P0001)");

QString column(const QVariant& value)
{
    return value.isNull() ? QStringLiteral("-") : value.toString();
}

QString row(const QVariantList& values)
{
    QStringList texts;
    for (const QVariant& value : values)
        texts << column(value);
    return texts.join(QLatin1Char('|'));
}

QStringList rows(const QList<QVariantList>& values)
{
    QStringList texts;
    for (const QVariantList& value : values)
        texts << row(value);
    return texts;
}

} // namespace

QString TestInsertLeadInCampaign::request(const QString& phone, const QString& mobile, const QString& name)
{
    QString xml = QStringLiteral("<insertLeadInCampaign><leadid>31</leadid><leadtype>X</leadtype>"
                                 "<leadsource>web</leadsource><campaignid>5</campaignid>");
    if (!phone.isNull())
        xml += QStringLiteral("<telefono>%1</telefono>").arg(phone);
    if (!mobile.isNull())
        xml += QStringLiteral("<mobile>%1</mobile>").arg(mobile);
    if (!name.isNull())
        xml += QStringLiteral("<name>%1</name>").arg(name);
    return xml + QStringLiteral("</insertLeadInCampaign>");
}

int TestInsertLeadInCampaign::rowsLeft()
{
    return selectValue(m_fixture.database(),
                       QStringLiteral("SELECT (SELECT count(*) FROM mv_contacts) + (SELECT count(*) FROM "
                                      "merovantis_predictivedialer_phonenumbers) + (SELECT count(*) FROM "
                                      "merovantis_predictivedialer_phonestatus) + (SELECT count(*) FROM "
                                      "merovantis_lead_log) + (SELECT count(*) FROM mv_contacts_laststatus)"))
        .toInt();
}

void TestInsertLeadInCampaign::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    QVERIFY2(m_fixture.database().exec(QStringLiteral(
                 "CREATE FUNCTION draw_ids() RETURNS trigger AS $$ BEGIN PERFORM nextval('mv_contacts_id_seq'); "
                 "PERFORM nextval('merovantis_predictivedialer_phonenumbers_phoneid_seq'); RETURN NULL; END $$ "
                 "LANGUAGE plpgsql;\n"
                 "CREATE FUNCTION refuse_row() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'row refused'; END $$ "
                 "LANGUAGE plpgsql")),
             qPrintable(m_fixture.database().lastError()));
}

void TestInsertLeadInCampaign::init()
{
    QVERIFY(m_fixture.database().exec(QStringLiteral(
        "SET client_min_messages = warning;\n"
        "ALTER TABLE IF EXISTS robinson_gone RENAME TO merovantis_robinson_list;\n"
        "DROP TRIGGER IF EXISTS concurrent ON mv_contacts;\n"
        "DROP TRIGGER IF EXISTS concurrent ON merovantis_predictivedialer_phonenumbers;\n"
        "DROP TRIGGER IF EXISTS refused ON merovantis_predictivedialer_phonenumbers;\n"
        "DROP TRIGGER IF EXISTS refused ON merovantis_lead_log;\n"
        "TRUNCATE mv_contacts, mv_contacts_laststatus, merovantis_predictivedialer_phonenumbers, "
        "merovantis_predictivedialer_phonestatus, merovantis_lead_data, merovantis_lead_log, merovantis_robinson_list;\n"
        "INSERT INTO merovantis_lead_data (id, type, source, surname, address, city, province, cp, email, product) "
        "VALUES (31, 'X', 'web', 'Ruiz', 'Calle 1', 'Vigo', 'Pontevedra', '36201', 'ana@example.com', 'fibra')")));
    m_mark = WebServiceFixture::markWebLog(m_fixture.environment());
    QVERIFY(m_mark >= 0);
}

void TestInsertLeadInCampaign::insertsTheLead_data()
{
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("mobile");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QByteArray>("reply");
    // name|aux1..aux10|status
    QTest::addColumn<QString>("contact");
    // Per phone, in insertion order: number|name|campaign|sequence|status|firstincontact|next number
    QTest::addColumn<QStringList>("phones");
    // The history lines' phone numbers, in order.
    QTest::addColumn<QStringList>("history");
    // campaign|last phone's number|sequence|status
    QTest::addColumn<QString>("lastStatus");
    QTest::addColumn<QStringList>("log");

    const QString none;
    const QString leadData = QStringLiteral("Calle 1|Vigo|Pontevedra|36201|ana@example.com|fibra|web");
    const QByteArray ok = BaseWebService::okResponse();
    QTest::newRow("both numbers clear")
        << "555" << "666" << "Ana" << QStringList() << none << ok
        << "Ana|Ruiz|555|666|" + leadData + "|-"
        << QStringList{"666|Ana|5|1|unassigned|0|-", "555|Ana|5|1|unassigned|1|666"} << QStringList{"666", "555"}
        << "5|555|1|pending" << QStringList();
    QTest::newRow("mobile only") << none << "666" << "Ana" << QStringList() << none << ok
                                 << "Ana|Ruiz|-|666|" + leadData + "|-"
                                 << QStringList{"666|Ana|5|1|unassigned|1|-"} << QStringList{"666"}
                                 << "5|666|1|pending" << QStringList();
    QTest::newRow("landline only") << "555" << none << "Ana" << QStringList() << none << ok
                                   << "Ana|Ruiz|555|-|" + leadData + "|-"
                                   << QStringList{"555|Ana|5|1|unassigned|1|-"} << QStringList{"555"}
                                   << "5|555|1|pending" << QStringList();
    QTest::newRow("mobile listed") << "555" << "666" << "Ana" << QStringList{"666"} << none << ok
                                   << "Ana|Ruiz|555|666|" + leadData + "|-"
                                   << QStringList{"666|Ana|5|1|R_unassigned|0|-", "555|Ana|5|1|unassigned|1|666"}
                                   << QStringList{"666", "555"} << "5|555|1|pending" << QStringList();
    QTest::newRow("landline listed") << "555" << "666" << "Ana" << QStringList{"555"} << none << ok
                                     << "Ana|Ruiz|555|666|" + leadData + "|-"
                                     << QStringList{"666|Ana|5|1|unassigned|0|-", "555|Ana|5|1|R_unassigned|1|666"}
                                     << QStringList{"666", "555"} << "5|555|1|pending" << QStringList();
    QTest::newRow("both listed") << "555" << "666" << "Ana" << QStringList{"555", "666"} << none << ok
                                 << "Ana|Ruiz|555|666|" + leadData + "|robinson"
                                 << QStringList{"666|Ana|5|1|R_unassigned|0|-", "555|Ana|5|1|R_unassigned|1|666"}
                                 << QStringList{"666", "555"} << "5|555|1|robinson" << QStringList();
    // The request parser reads a text of blanks only as absent.
    QTest::newRow("blank landline, padded mobile") << "   " << " 666 " << "Ana" << QStringList() << none << ok
                                    << "Ana|Ruiz|-| 666 |" + leadData + "|-"
                                    << QStringList{"666|Ana|5|1|unassigned|1|-"} << QStringList{"666"}
                                    << "5|666|1|pending" << QStringList();
    QTest::newRow("no name") << "555" << none << none << QStringList() << none << ok
                             << "NULL|Ruiz|555|-|" + leadData + "|-" << QStringList{"555|NULL|5|1|unassigned|1|-"}
                             << QStringList{"555"} << "5|555|1|pending" << QStringList();
    QTest::newRow("history line fails: logged, the rest stands")
        << "555" << "666" << "Ana" << QStringList()
        << "CREATE TRIGGER refused BEFORE INSERT ON merovantis_lead_log FOR EACH ROW EXECUTE FUNCTION refuse_row()"
        << ok << "Ana|Ruiz|555|666|" + leadData + "|-"
        << QStringList{"666|Ana|5|1|unassigned|0|-", "555|Ana|5|1|unassigned|1|666"} << QStringList()
        << "5|555|1|pending"
        << QStringList{"/w3K/insertLeadInCampaign ERROR: Couldn't insert log: " + rowRefused,
                       "/w3K/insertLeadInCampaign ERROR: Couldn't insert log: " + rowRefused};
    QTest::newRow("ids of this request's rows, whatever another client draws")
        << "555" << "666" << "Ana" << QStringList()
        << "CREATE TRIGGER concurrent AFTER INSERT ON mv_contacts FOR EACH ROW EXECUTE FUNCTION draw_ids();\n"
           "CREATE TRIGGER concurrent AFTER INSERT ON merovantis_predictivedialer_phonenumbers FOR EACH ROW "
           "EXECUTE FUNCTION draw_ids()"
        << ok << "Ana|Ruiz|555|666|" + leadData + "|-"
        << QStringList{"666|Ana|5|1|unassigned|0|-", "555|Ana|5|1|unassigned|1|666"} << QStringList{"666", "555"}
        << "5|555|1|pending" << QStringList();
}

void TestInsertLeadInCampaign::insertsTheLead()
{
    QFETCH(QString, phone);
    QFETCH(QString, mobile);
    QFETCH(QString, name);
    QFETCH(QStringList, listed);
    QFETCH(QString, setup);
    QFETCH(QByteArray, reply);
    QFETCH(QString, contact);
    QFETCH(QStringList, phones);
    QFETCH(QStringList, history);
    QFETCH(QString, lastStatus);
    QFETCH(QStringList, log);
    TestDatabase& db = m_fixture.database();
    for (const QString& number : listed)
        QVERIFY(db.exec(QStringLiteral("INSERT INTO merovantis_robinson_list (phone) VALUES ('%1')").arg(number)));
    if (!setup.isEmpty())
        QVERIFY2(db.exec(setup), qPrintable(db.lastError()));

    QCOMPARE(post(request(phone, mobile, name)).body, reply);

    const QList<QVariantList> contacts = selectRows(
        db, QStringLiteral("SELECT id, campaignid, leadid, name, aux1, aux2, aux3, aux4, aux5, aux6, aux7, aux8, aux9, "
                           "aux10, status FROM mv_contacts"));
    QCOMPARE(contacts.size(), 1);
    const QVariant contactId = contacts.first().first();
    QCOMPARE(contacts.first().at(1).toInt(), 5);
    QCOMPARE(contacts.first().at(2).toInt(), 31);
    QCOMPARE(row(contacts.first().mid(3)), contact);

    // Every phone belongs to this contact; the chain and the attempts name this request's phones.
    QCOMPARE(selectValue(db, QStringLiteral("SELECT count(*) FROM merovantis_predictivedialer_phonenumbers WHERE "
                                            "contactid IS DISTINCT FROM %1")
                                 .arg(contactId.toInt()))
                 .toInt(),
             0);
    QCOMPARE(rows(selectRows(db, QStringLiteral(
                                     "SELECT n.phonenumber, n.name, s.campaignid, s.sequenceid, s.status, "
                                     "s.firstincontact, next.phonenumber FROM merovantis_predictivedialer_phonenumbers n "
                                     "JOIN merovantis_predictivedialer_phonestatus s ON s.phoneid = n.phoneid LEFT JOIN "
                                     "merovantis_predictivedialer_phonenumbers next ON next.phoneid = s.nextphonetocall "
                                     "ORDER BY n.phoneid"))),
             phones);
    QCOMPARE(selectValue(db, QStringLiteral("SELECT count(*) FROM merovantis_predictivedialer_phonestatus")).toInt(),
             phones.size());
    const QList<QVariantList> lines = selectRows(
        db, QStringLiteral("SELECT l.leadid, l.leadtype, l.leadsource, l.contactid, n.phonenumber, l.callid, "
                           "l.contractingid, l.username, l.action FROM merovantis_lead_log l LEFT JOIN "
                           "merovantis_predictivedialer_phonenumbers n ON n.phoneid = l.phoneid ORDER BY l.ctid"));
    QStringList expectedLines;
    for (const QString& number : history)
        expectedLines << QStringLiteral("31|X|web|%1|%2|0|0||Lead phone inserted in campaign 5")
                             .arg(contactId.toString(), number);
    QCOMPARE(rows(lines), expectedLines);
    QCOMPARE(rows(selectRows(db, QStringLiteral("SELECT ls.contactid, ls.campaignid, n.phonenumber, ls.lastsequenceid, "
                                                "ls.status FROM mv_contacts_laststatus ls LEFT JOIN "
                                                "merovantis_predictivedialer_phonenumbers n ON n.phoneid = "
                                                "ls.lastphoneid"))),
             QStringList{contactId.toString() + QLatin1Char('|') + lastStatus});
    QCOMPARE(m_fixture.webLogSince(m_mark).join(QLatin1Char('\n')), log.join(QLatin1Char('\n')));
}

void TestInsertLeadInCampaign::failureLeavesNothing_data()
{
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("mobile");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("log");
    QTest::newRow("neither number") << " " << QString() << QString() << " ERROR: No phone or mobile present"
                                    << QStringList{"/w3K/insertLeadInCampaign ERROR: No phone or mobile present. Lead 31."};
    QTest::newRow("the mobile's phone row fails after the contact")
        << "555" << "666"
        << "CREATE TRIGGER refused BEFORE INSERT ON merovantis_predictivedialer_phonenumbers FOR EACH ROW EXECUTE "
           "FUNCTION refuse_row()"
        << " ERROR inserting mobile phone number"
        << QStringList{"/w3K/insertLeadInCampaign ERROR inserting mobile phone number 666 for lead 31 in campaign 5: "
                           + rowRefused};
    QTest::newRow("the do-not-call lookup fails")
        << "555" << "666" << "ALTER TABLE merovantis_robinson_list RENAME TO robinson_gone"
        << " ERROR checking the do-not-call list"
        << QStringList{"/w3K/insertLeadInCampaign ERROR: Couldn't check phone 666 in Robinson list: ERROR:  relation "
                       "\"merovantis_robinson_list\" does not exist\\n(42P01)"};
}

void TestInsertLeadInCampaign::failureLeavesNothing()
{
    QFETCH(QString, phone);
    QFETCH(QString, mobile);
    QFETCH(QString, setup);
    QFETCH(QString, answer);
    QFETCH(QStringList, log);
    if (!setup.isEmpty())
        QVERIFY2(m_fixture.database().exec(setup), qPrintable(m_fixture.database().lastError()));
    QCOMPARE(post(request(phone, mobile)).body,
             BaseWebService::errorResponse(QStringLiteral("InsertLeadInCampaign") + answer));
    QCOMPARE(rowsLeft(), 0);
    QCOMPARE(m_fixture.webLogSince(m_mark).join(QLatin1Char('\n')), log.join(QLatin1Char('\n')));
}

void TestInsertLeadInCampaign::wrongOperationIsAnswered()
{
    QCOMPARE(post(QStringLiteral("<insertLead><leadid>31</leadid><telefono>555</telefono></insertLead>")).body,
             BaseWebService::errorResponse(QStringLiteral("Wrong Service")));
    QCOMPARE(m_fixture.webLogSince(m_mark), QStringList{QStringLiteral("/w3K/insertLeadInCampaign: Wrong Service")});
    QCOMPARE(rowsLeft(), 0);
}

} // namespace tst_insertleadincampaign

KESTROVANE_TEST_GUILESS_MAIN(tst_insertleadincampaign::TestInsertLeadInCampaign)
#include "tst_insertleadincampaign.moc"
