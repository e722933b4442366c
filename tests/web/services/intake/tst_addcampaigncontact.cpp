#include "web/basewebservice.h"

#include "support/db/testdbthread.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QScopeGuard>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

#include <memory>

namespace tst_addcampaigncontact {

// The campaign contact intake through real HTTP against the test database:
// a campaign 5 whose contact Eva (40) holds the landline 911 and the mobile
// 611, and a campaign 7 whose contact Luis (41) holds the same mobile 611.
// For each request: the contacts, numbers, attempts with their chain, the
// control rows, the last-status rows, the reply and the log lines.
class TestAddCampaignContact : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void intake_data();
    void intake();
    void refusesConfiguredAttributes_data();
    void refusesConfiguredAttributes();
    void failureLeavesNothing_data();
    void failureLeavesNothing();
    void idsOfThisRequestsRows();
    void columnAddedWhileRunningIsStored();
    void intakesOfOneNumberTakeTurns();
    void wrongOperationIsAnswered();

private:
    HttpReply post(const QString& operationXml)
    {
        SoapClient client(m_fixture.port());
        return client.post(QStringLiteral("/services/addCampaignContact"), operationXml);
    }
    bool sql(const QString& statements) { return m_fixture.database().exec(statements); }
    QStringList dump(const QString& select);
    QStringList contacts();
    QStringList phones();
    QStringList attempts();
    QStringList controls();
    QStringList lastStatuses();

    WebServiceFixture m_fixture;
    qsizetype m_mark = 0;
};

namespace {

const QString path = QStringLiteral("/services/addCampaignContact");
const QString refusedRow = QStringLiteral(
    "ERROR:  row refused\\nCONTEXT:  PL/pgSQL function refuse_row() line 1 at RAISE\\n(P0001)");

// The fixture's attempts, in phone id order: Luis's mobile, Eva's landline
// (two attempts, the last one ended) and Eva's mobile.
// number|campaign|sequence|status|firstincontact|next number
const QStringList fixtureAttempts{"611|7|1|noanswer|1|-", "911|5|1|noanswer|1|-", "911|5|2|busy|1|-",
                                  "611|5|1|busy|1|-"};

QString request(const QString& elements)
{
    return QStringLiteral("<addCampaignContact><campaignId>5</campaignId>") + elements
           + QStringLiteral("</addCampaignContact>");
}

QString text(const QVariant& value)
{
    return value.isNull() ? QStringLiteral("-") : value.toString();
}

} // namespace

QStringList TestAddCampaignContact::dump(const QString& select)
{
    QStringList lines;
    for (const QVariantList& row : selectRows(m_fixture.database(), select)) {
        QStringList texts;
        for (const QVariant& value : row)
            texts << text(value);
        lines << texts.join(QLatin1Char('|'));
    }
    return lines;
}

// The contacts other than the fixture's: campaign|name|phone|mobile|company.
QStringList TestAddCampaignContact::contacts()
{
    return dump(QStringLiteral("SELECT campaignid, name, phone, mobile, company FROM mv_contacts WHERE id NOT IN "
                               "(39, 40, 41) ORDER BY id"));
}

// The numbers other than the fixture's: owner|campaign|number|name|company.
QStringList TestAddCampaignContact::phones()
{
    return dump(QStringLiteral("SELECT c.name, n.campaignid, n.phonenumber, n.name, n.company FROM "
                               "merovantis_predictivedialer_phonenumbers n LEFT JOIN mv_contacts c ON c.id = "
                               "n.contactid WHERE n.phoneid < 98 ORDER BY n.phoneid"));
}

QStringList TestAddCampaignContact::attempts()
{
    return dump(QStringLiteral(
        "SELECT n.phonenumber, s.campaignid, s.sequenceid, s.status, s.firstincontact, next.phonenumber FROM "
        "merovantis_predictivedialer_phonestatus s LEFT JOIN merovantis_predictivedialer_phonenumbers n ON "
        "n.phoneid = s.phoneid LEFT JOIN merovantis_predictivedialer_phonenumbers next ON next.phoneid = "
        "s.nextphonetocall ORDER BY s.phoneid, s.sequenceid"));
}

// owner|number|code|method|campaign|request number|grabar|agent
QStringList TestAddCampaignContact::controls()
{
    return dump(QStringLiteral(
        "SELECT c.name, n.phonenumber, r.status, r.method, r.campaignid, r.phonenumber, r.grabar, r.agent FROM "
        "mv_result_added_phone r LEFT JOIN mv_contacts c ON c.id = r.contactid LEFT JOIN "
        "merovantis_predictivedialer_phonenumbers n ON n.phoneid = r.phoneid ORDER BY r.ctid"));
}

// owner|campaign|last phone|last sequence|status
QStringList TestAddCampaignContact::lastStatuses()
{
    return dump(QStringLiteral("SELECT c.name, l.campaignid, l.lastphoneid, l.lastsequenceid, l.status FROM "
                               "mv_contacts_laststatus l LEFT JOIN mv_contacts c ON c.id = l.contactid ORDER BY "
                               "l.contactid"));
}

void TestAddCampaignContact::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    QVERIFY2(sql(QStringLiteral(
                 "CREATE FUNCTION refuse_row() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'row refused'; END $$ "
                 "LANGUAGE plpgsql;\n"
                 // Another client's rows of the same campaign, inserted between
                 // this request's insert and anything that reads ids back.
                 "CREATE FUNCTION intrude_contact() RETURNS trigger AS $$ BEGIN INSERT INTO mv_contacts "
                 "(campaignid, name) VALUES (5, 'intruso'); RETURN NULL; END $$ LANGUAGE plpgsql;\n"
                 "CREATE FUNCTION intrude_phone() RETURNS trigger AS $$ BEGIN INSERT INTO "
                 "merovantis_predictivedialer_phonenumbers (campaignid, phonenumber, name) VALUES (5, '000', "
                 "'intruso'); RETURN NULL; END $$ LANGUAGE plpgsql")),
             qPrintable(m_fixture.database().lastError()));
}

void TestAddCampaignContact::init()
{
    QVERIFY2(sql(QStringLiteral(
                 "SET client_min_messages = warning;\n"
                 "DROP TRIGGER IF EXISTS refused ON mv_result_added_phone;\n"
                 "DROP TRIGGER IF EXISTS refused ON merovantis_predictivedialer_phonestatus;\n"
                 "DROP TRIGGER IF EXISTS intruder ON mv_contacts;\n"
                 "DROP TRIGGER IF EXISTS intruder ON merovantis_predictivedialer_phonenumbers;\n"
                 "TRUNCATE merovantis_predictivedialer_campaigns, mv_contacts, mv_contacts_laststatus, "
                 "merovantis_predictivedialer_phonenumbers, merovantis_predictivedialer_phonestatus, "
                 "mv_result_added_phone, merovantis_robinson_list, "
                 "merovantis_predictivedialer_decisionconfigurecontact RESTART IDENTITY;\n"
                 "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name) VALUES "
                 "(5, 1, 'Ventas'), (7, 1, 'Otra');\n"
                 "INSERT INTO mv_contacts (id, campaignid, name, phone, mobile, company) VALUES "
                 "(40, 5, 'Eva', '911', '611', 'Lunas'), (41, 7, 'Luis', NULL, '611', 'Soles');\n"
                 // Luis's row comes first: a lookup of 611 by number alone finds it.
                 "INSERT INTO merovantis_predictivedialer_phonenumbers (phoneid, campaignid, phonenumber, name, "
                 "company, contactid) VALUES (99, 7, '611', 'Luis', 'Soles', 41), (100, 5, '911', 'Eva', 'Lunas', 40), "
                 "(101, 5, '611', 'Eva', 'Lunas', 40);\n"
                 "INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, status, campaignid) "
                 "VALUES (99, 1, 'noanswer', 7), (100, 1, 'noanswer', 5), (100, 2, 'busy', 5), (101, 1, 'busy', 5);\n"
                 "INSERT INTO merovantis_predictivedialer_decisionconfigurecontact VALUES (5, 'name', 'Nombre'), "
                 "(5, 'phone', 'Telefono'), (5, 'mobile', 'Movil'), (5, 'company', 'Empresa'), "
                 "(7, 'aux1', 'Otro')")),
             qPrintable(m_fixture.database().lastError()));
    m_mark = WebServiceFixture::markWebLog(m_fixture.environment());
    QVERIFY(m_mark >= 0);
}

void TestAddCampaignContact::intake_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("elements");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("contacts");
    QTest::addColumn<QStringList>("phones");
    QTest::addColumn<QStringList>("attempts");
    QTest::addColumn<QStringList>("controls");
    QTest::addColumn<QStringList>("lastStatuses");
    QTest::addColumn<QStringList>("log");

    const QString none;
    const QByteArray ok = BaseWebService::okResponse();
    const QByteArray refused = BaseWebService::errorResponse(QStringLiteral("Contact will not be inserted"));
    const QString ana = QStringLiteral("<name>Ana</name><company>Acme</company>");
    const QString inserted = path + QStringLiteral(": Contact inserted successfully in campaign 5");
    const QString found = path + QStringLiteral(": Phone 911 filled with one or more contacts ");
    const QString pending = path + QStringLiteral(": Contact with pending calls. Don't insert");
    const QString ended = path + QStringLiteral(": New calls will be inserted.");
    const QStringList anaPending{"Ana|5|0|1|pending"};

    QTest::newRow("new contact with both numbers")
        << none << ana + "<phone>922</phone><mobile>622</mobile>" << ok << QStringList{"5|Ana|922|622|Acme"}
        << QStringList{"Ana|5|622|Ana|Acme", "Ana|5|922|Ana|Acme"}
        << QStringList{"622|5|1|unassigned|0|-", "922|5|1|unassigned|1|622"} + fixtureAttempts
        << QStringList{"Ana|922|0|webservice|5|922|-|-"} << anaPending << QStringList{inserted};
    // The attribute phone reads the absent element as the empty text.
    QTest::newRow("mobile only") << none << ana + "<mobile>622</mobile>" << ok << QStringList{"5|Ana||622|Acme"}
                                 << QStringList{"Ana|5|622|Ana|Acme"}
                                 << QStringList{"622|5|1|unassigned|1|-"} + fixtureAttempts << QStringList()
                                 << anaPending << QStringList{inserted};
    QTest::newRow("landline only") << none << ana + "<phone>922</phone>" << ok << QStringList{"5|Ana|922||Acme"}
                                   << QStringList{"Ana|5|922|Ana|Acme"}
                                   << QStringList{"922|5|1|unassigned|1|-"} + fixtureAttempts
                                   << QStringList{"Ana|922|0|webservice|5|922|-|-"} << anaPending
                                   << QStringList{inserted};
    QTest::newRow("no configured attributes")
        << "DELETE FROM merovantis_predictivedialer_decisionconfigurecontact WHERE campaignid = 5"
        << ana + "<phone>922</phone><mobile>622</mobile>" << ok << QStringList{"5|-|-|-|-"} << QStringList()
        << fixtureAttempts << QStringList() << QStringList{"-|5|0|1|pending"} << QStringList{inserted};
    QTest::newRow("listed numbers")
        << "INSERT INTO merovantis_robinson_list VALUES ('622'), ('922')"
        << ana + "<phone>922</phone><mobile>622</mobile>" << ok << QStringList{"5|Ana|922|622|Acme"}
        << QStringList{"Ana|5|622|Ana|Acme", "Ana|5|922|Ana|Acme"}
        << QStringList{"622|5|1|R_unassigned|0|-", "922|5|1|R_unassigned|1|622"} + fixtureAttempts
        << QStringList{"Ana|922|0|webservice|5|922|-|-"} << anaPending << QStringList{inserted};
    QTest::newRow("quotes and backslashes stored as sent")
        << none << "<name>O'Neil \"la\" \\x\\'); --</name><company>a\\\\b</company><phone>922</phone>" << ok
        << QStringList{"5|O'Neil \"la\" \\x\\'); --|922||a\\\\b"}
        << QStringList{"O'Neil \"la\" \\x\\'); --|5|922|O'Neil \"la\" \\x\\'); --|a\\\\b"}
        << QStringList{"922|5|1|unassigned|1|-"} + fixtureAttempts
        << QStringList{"O'Neil \"la\" \\x\\'); --|922|0|webservice|5|922|-|-"}
        << QStringList{"O'Neil \"la\" \\x\\'); --|5|0|1|pending"} << QStringList{inserted};
    QTest::newRow("number with an assigned attempt in the campaign")
        << "UPDATE merovantis_predictivedialer_phonestatus SET status = 'assigned' WHERE phoneid = 100 AND "
           "sequenceid = 2"
        << ana + "<phone>911</phone><mobile>622</mobile>" << refused << QStringList() << QStringList()
        << QStringList{"611|7|1|noanswer|1|-", "911|5|1|noanswer|1|-", "911|5|2|assigned|1|-", "611|5|1|busy|1|-"}
        << QStringList{"Eva|911|2|webservice|5|911|-|-"} << QStringList() << QStringList{found, pending};
    QTest::newRow("number with an unassigned attempt in the campaign")
        << "UPDATE merovantis_predictivedialer_phonestatus SET status = 'unassigned' WHERE phoneid = 100 AND "
           "sequenceid = 2"
        << ana + "<phone>911</phone>" << refused << QStringList() << QStringList()
        << QStringList{"611|7|1|noanswer|1|-", "911|5|1|noanswer|1|-", "911|5|2|unassigned|1|-",
                       "611|5|1|busy|1|-"}
        << QStringList{"Eva|911|2|webservice|5|911|-|-"} << QStringList() << QStringList{found, pending};
    // Eva's own mobile row is chosen, not Luis's of campaign 7; the
    // sequence follows the found attempt's.
    QTest::newRow("number ended: new attempts for the found contact")
        << none << ana + "<phone>911</phone><mobile>622</mobile>" << ok << QStringList() << QStringList()
        << QStringList{"611|7|1|noanswer|1|-", "911|5|1|noanswer|1|-", "911|5|2|canceled|1|-",
                       "911|5|3|unassigned|1|611", "611|5|1|busy|1|-", "611|5|3|unassigned|0|-"}
        << QStringList{"Eva|911|1|webservice|5|911|-|-"} << QStringList() << QStringList{found, ended, inserted};
    QTest::newRow("number ended, found contact without a mobile")
        << "UPDATE mv_contacts SET mobile = NULL WHERE id = 40" << ana + "<phone>911</phone>" << ok
        << QStringList() << QStringList()
        << QStringList{"611|7|1|noanswer|1|-", "911|5|1|noanswer|1|-", "911|5|2|busy|1|-", "911|5|3|unassigned|1|-",
                       "611|5|1|busy|1|-"}
        << QStringList{"Eva|911|1|webservice|5|911|-|-"} << QStringList() << QStringList{found, ended, inserted};
    QTest::newRow("the highest contact holding the number decides")
        << "INSERT INTO mv_contacts (id, campaignid, name) VALUES (39, 5, 'Old');\n"
           "INSERT INTO merovantis_predictivedialer_phonenumbers (phoneid, campaignid, phonenumber, contactid) "
           "VALUES (98, 5, '911', 39);\n"
           "INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, status, campaignid) VALUES "
           "(98, 1, 'assigned', 5)"
        << ana + "<phone>911</phone>" << ok << QStringList() << QStringList()
        << QStringList{"911|5|1|assigned|1|-", "611|7|1|noanswer|1|-", "911|5|1|noanswer|1|-",
                       "911|5|2|canceled|1|-", "911|5|3|unassigned|1|611", "611|5|1|busy|1|-",
                       "611|5|3|unassigned|0|-"}
        << QStringList{"Eva|911|1|webservice|5|911|-|-"} << QStringList() << QStringList{found, ended, inserted};
    QTest::newRow("the number of another campaign is no duplicate")
        << none << ana + "<phone>933</phone><mobile>611</mobile>" << ok << QStringList{"5|Ana|933|611|Acme"}
        << QStringList{"Ana|5|611|Ana|Acme", "Ana|5|933|Ana|Acme"}
        << QStringList{"611|5|1|unassigned|0|-", "933|5|1|unassigned|1|611"} + fixtureAttempts
        << QStringList{"Ana|933|0|webservice|5|933|-|-"} << anaPending << QStringList{inserted};
}

void TestAddCampaignContact::intake()
{
    QFETCH(QString, setup);
    QFETCH(QString, elements);
    QFETCH(QByteArray, reply);
    if (!setup.isEmpty())
        QVERIFY2(sql(setup), qPrintable(m_fixture.database().lastError()));

    QCOMPARE(post(request(elements)).body, reply);

    QTEST(contacts(), "contacts");
    QTEST(phones(), "phones");
    QTEST(attempts(), "attempts");
    QTEST(controls(), "controls");
    QTEST(lastStatuses(), "lastStatuses");
    QTEST(m_fixture.webLogSince(m_mark), "log");
}

void TestAddCampaignContact::refusesConfiguredAttributes_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("refused");

    QTest::newRow("no such column") << "('name'), ('nosuchcolumn')" << "nosuchcolumn";
    QTest::newRow("id") << "('name'), ('id')" << "id";
    QTest::newRow("campaignid") << "('campaignid')" << "campaignid";
    QTest::newRow("named twice") << "('name'), ('phone'), ('name')" << "name";
    QTest::newRow("named twice in two cases") << "('company'), ('Company')" << "Company";
    QTest::newRow("quote and semicolon") << "('name''); DROP TABLE mv_contacts; --')"
                                         << "name'); DROP TABLE mv_contacts; --";
}

// Refused before anything is written: the number 911 has ended, so any write
// would have left its code-1 control row.
void TestAddCampaignContact::refusesConfiguredAttributes()
{
    QFETCH(QString, attributes);
    QFETCH(QString, refused);
    QVERIFY(sql(QStringLiteral("DELETE FROM merovantis_predictivedialer_decisionconfigurecontact;\n"
                               "INSERT INTO merovantis_predictivedialer_decisionconfigurecontact (atribute) VALUES ")
                + attributes + QStringLiteral(";\nUPDATE merovantis_predictivedialer_decisionconfigurecontact SET "
                                              "campaignid = 5")));

    QCOMPARE(post(request(QStringLiteral("<name>Ana</name><phone>911</phone><id>7</id><campaignid>9</campaignid>"
                                         "<nosuchcolumn>x</nosuchcolumn><Company>A</Company>")))
                 .body,
             BaseWebService::errorResponse(QStringLiteral("Contact will not be inserted")));

    QCOMPARE(selectValue(m_fixture.database(), QStringLiteral("SELECT count(*) FROM mv_contacts")).toInt(), 2);
    QCOMPARE(phones(), QStringList());
    QCOMPARE(attempts(), fixtureAttempts);
    QCOMPARE(controls(), QStringList());
    QCOMPARE(m_fixture.webLogSince(m_mark),
             QStringList{path
                         + QStringLiteral(" ERROR: contact field '%1' of campaign 5 is not a column of mv_contacts")
                               .arg(refused)});
}

void TestAddCampaignContact::failureLeavesNothing_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QStringList>("log");

    const QString found = path + QStringLiteral(": Phone 911 filled with one or more contacts ");
    QTest::newRow("code-0 control row refused")
        << "CREATE TRIGGER refused BEFORE INSERT ON mv_result_added_phone FOR EACH ROW EXECUTE FUNCTION refuse_row()"
        << "922"
        << QStringList{path + " ERROR: Couldn't insert the duplicated control for contactId 1: " + refusedRow};
    QTest::newRow("code-1 control row refused")
        << "CREATE TRIGGER refused BEFORE INSERT ON mv_result_added_phone FOR EACH ROW EXECUTE FUNCTION refuse_row()"
        << "911"
        << QStringList{found, path + ": New calls will be inserted.",
                       path + " ERROR: Couldn't insert the duplicated control for contactId 40: " + refusedRow};
    QTest::newRow("landline attempt refused")
        << "CREATE TRIGGER refused BEFORE INSERT ON merovantis_predictivedialer_phonestatus FOR EACH ROW WHEN "
           "(NEW.nextphonetocall IS NOT NULL) EXECUTE FUNCTION refuse_row()"
        << "922" << QStringList{path + " ERROR: Couldn't insert phoneid '2' in phonestatus. " + refusedRow + "."};
    QTest::newRow("new attempt of the found contact refused")
        << "CREATE TRIGGER refused BEFORE INSERT ON merovantis_predictivedialer_phonestatus FOR EACH ROW WHEN "
           "(NEW.nextphonetocall IS NOT NULL) EXECUTE FUNCTION refuse_row()"
        << "911"
        << QStringList{found, path + ": New calls will be inserted.",
                       path + " ERROR: Couldn't insert phoneid '100' in phonestatus. " + refusedRow + "."};
    QTest::newRow("found contact missing")
        << "DELETE FROM mv_contacts WHERE id = 40" << "911"
        << QStringList{found, path + ": New calls will be inserted.",
                       path + " ERROR: Couldn't get contactId 40. no such contact"};
    QTest::newRow("found contact's mobile row missing")
        << "UPDATE mv_contacts SET mobile = '699' WHERE id = 40" << "911"
        << QStringList{found, path + ": New calls will be inserted.",
                       path + " ERROR: Couldn't select the mobile phoneid. no such phone"};
}

void TestAddCampaignContact::failureLeavesNothing()
{
    QFETCH(QString, setup);
    QFETCH(QString, phone);
    QFETCH(QStringList, log);
    QVERIFY2(sql(setup), qPrintable(m_fixture.database().lastError()));
    const QStringList contactsBefore =
        dump(QStringLiteral("SELECT id, name, phone, mobile FROM mv_contacts ORDER BY id"));

    QCOMPARE(post(request(QStringLiteral("<name>Ana</name><phone>%1</phone><mobile>622</mobile>").arg(phone))).body,
             BaseWebService::errorResponse(QStringLiteral("Contact will not be inserted")));

    QCOMPARE(dump(QStringLiteral("SELECT id, name, phone, mobile FROM mv_contacts ORDER BY id")), contactsBefore);
    QCOMPARE(phones(), QStringList());
    QCOMPARE(attempts(), fixtureAttempts);
    QCOMPARE(controls(), QStringList());
    QCOMPARE(lastStatuses(), QStringList());
    QCOMPARE(m_fixture.webLogSince(m_mark), log);
}

// Rows of the same campaign inserted by another client between this
// request's inserts and their use: the chain, the attempts and the control
// row still name this request's own rows.
void TestAddCampaignContact::idsOfThisRequestsRows()
{
    QVERIFY2(sql(QStringLiteral(
                 "CREATE TRIGGER intruder AFTER INSERT ON mv_contacts FOR EACH ROW WHEN (NEW.name IS DISTINCT FROM "
                 "'intruso') EXECUTE FUNCTION intrude_contact();\n"
                 "CREATE TRIGGER intruder AFTER INSERT ON merovantis_predictivedialer_phonenumbers FOR EACH ROW WHEN "
                 "(NEW.name IS DISTINCT FROM 'intruso') EXECUTE FUNCTION intrude_phone()")),
             qPrintable(m_fixture.database().lastError()));

    QCOMPARE(post(request(QStringLiteral("<name>Ana</name><phone>922</phone><mobile>622</mobile>"))).body,
             BaseWebService::okResponse());

    QCOMPARE(contacts(), (QStringList{"5|Ana|922|622|", "5|intruso|-|-|-"}));
    QCOMPARE(phones(), (QStringList{"Ana|5|622|Ana|", "-|5|000|intruso|-", "Ana|5|922|Ana|", "-|5|000|intruso|-"}));
    QCOMPARE(attempts(), QStringList({"622|5|1|unassigned|0|-", "922|5|1|unassigned|1|622"}) + fixtureAttempts);
    QCOMPARE(controls(), QStringList{"Ana|922|0|webservice|5|922|-|-"});
    QCOMPARE(lastStatuses(), QStringList{"Ana|5|0|1|pending"});
}

// The contact table's columns are read once and kept; a column an operator
// adds afterwards for a new attribute is found on the next intake.
void TestAddCampaignContact::columnAddedWhileRunningIsStored()
{
    QCOMPARE(post(request(QStringLiteral("<name>Ana</name><phone>922</phone>"))).body, BaseWebService::okResponse());
    QVERIFY2(sql(QStringLiteral("ALTER TABLE mv_contacts ADD COLUMN region text;\n"
                                "INSERT INTO merovantis_predictivedialer_decisionconfigurecontact VALUES "
                                "(5, 'region', 'Region')")),
             qPrintable(m_fixture.database().lastError()));
    const auto dropRegion = qScopeGuard([this] { sql(QStringLiteral("ALTER TABLE mv_contacts DROP COLUMN region")); });

    QCOMPARE(post(request(QStringLiteral("<name>Luz</name><phone>933</phone><region>Norte</region>"))).body,
             BaseWebService::okResponse());

    QCOMPARE(dump(QStringLiteral("SELECT name, region FROM mv_contacts WHERE id NOT IN (40, 41) ORDER BY id")),
             (QStringList{"Ana|-", "Luz|Norte"}));
}

// An intake of a number waits for another intake of the same number in the
// same campaign: here the test holds that turn while the other intake's rows
// (a pending attempt) commit, so the waiting one must then refuse.
void TestAddCampaignContact::intakesOfOneNumberTakeTurns()
{
    const QString holderName = QStringLiteral("turn-holder");
    {
        QSqlDatabase holder = m_fixture.database().open(holderName);
        QVERIFY(holder.isOpen());
        QSqlQuery turn(holder);
        QVERIFY(turn.exec(QStringLiteral("SELECT pg_advisory_lock(5, hashtext('922'))")));

        HttpReply reply;
        std::unique_ptr<QThread> client(QThread::create(
            [&] { reply = post(request(QStringLiteral("<name>Ana</name><phone>922</phone>"))); }));
        client->start();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return selectValue(m_fixture.database(),
                                   QStringLiteral("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT "
                                                  "granted AND database = (SELECT oid FROM pg_database WHERE "
                                                  "datname = current_database())"))
                           .toInt()
                       == 1;
            },
            30000));
        QVERIFY2(sql(QStringLiteral(
                     "INSERT INTO mv_contacts (id, campaignid, name) VALUES (42, 5, 'Primero');\n"
                     "INSERT INTO merovantis_predictivedialer_phonenumbers (phoneid, campaignid, phonenumber, "
                     "contactid) VALUES (102, 5, '922', 42);\n"
                     "INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, status, campaignid) "
                     "VALUES (102, 1, 'unassigned', 5)")),
                 qPrintable(m_fixture.database().lastError()));
        QVERIFY(turn.exec(QStringLiteral("SELECT pg_advisory_unlock(5, hashtext('922'))")));
        QVERIFY(client->wait(60000));
        QCOMPARE(reply.body, BaseWebService::errorResponse(QStringLiteral("Contact will not be inserted")));
    }
    QSqlDatabase::removeDatabase(holderName);

    QCOMPARE(contacts(), QStringList{"5|Primero|-|-|-"});
    QCOMPARE(controls(), QStringList{"Primero|922|2|webservice|5|922|-|-"});
}

void TestAddCampaignContact::wrongOperationIsAnswered()
{
    SoapClient client(m_fixture.port());
    QCOMPARE(client.post(path, QStringLiteral("<addCampaignPhone><campaignId>5</campaignId><phone>922</phone>"
                                              "</addCampaignPhone>"))
                 .body,
             BaseWebService::errorResponse(QStringLiteral("Wrong Service")));
    QCOMPARE(m_fixture.webLogSince(m_mark), QStringList{path + QStringLiteral(": Wrong Service")});
    QCOMPARE(contacts(), QStringList());
    QCOMPARE(controls(), QStringList());
}

} // namespace tst_addcampaigncontact

KESTROVANE_TEST_GUILESS_MAIN(tst_addcampaigncontact::TestAddCampaignContact)
#include "tst_addcampaigncontact.moc"
