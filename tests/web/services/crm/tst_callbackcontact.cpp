#include "web/basewebservice.h"

#include "campaigns/campaignlist.h"

#include "support/db/campaignreload.h"
#include "support/db/tablerows.h"
#include "support/web/loggedexchange.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

#include <memory>
#include <time.h>

namespace tst_callbackcontact {

// The call-back service over real HTTP against the test database and a
// campaign list loaded from its campaign rows: exact replies, the rows after,
// and the lines of the web-service and main logs. The process and every
// database session run in Europe/Madrid (see main()), so that the call-back
// date is checked across the daylight-saving changes.
class TestCallBackContact : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void ownCampaign_data();
    void ownCampaign();
    void refusedSecondPhoneWritesNothing();
    void failedCountIsNoRefusal();
    void nothingToCallBack_data();
    void nothingToCallBack();
    void campaignMissingFromTheList_data();
    void campaignMissingFromTheList();
    void move_data();
    void move();
    void numberAlreadyInCallBackCampaign();
    void failedWriteLeavesNothing_data();
    void failedWriteLeavesNothing();
    void callBackDateInLocalTime_data();
    void callBackDateInLocalTime();

private:
    struct Outcome
    {
        QByteArray reply;
        QStringList webLines;
        QStringList mainLines;
    };
    Outcome request(const QString& contactId, const QString& campaignId, const QString& user,
                    const QString& date = QStringLiteral("2030-05-06"), const QString& time = QStringLiteral("10:30:00"));
    bool sql(const QString& statements);
    bool setMaximum(int campaignId, int maximum);
    TableRows rows(const QString& select) { return TableRowsIo::read(m_fixture.database(), select); }
    // Every row of every table the service writes.
    QList<TableRows> snapshot();

    WebServiceFixture m_fixture;
    std::unique_ptr<CampaignList> m_campaigns;
};

namespace {

const QString path = QStringLiteral("/services/callBackContact");
const QString null = TableRowsIo::nullText();
const QString date = QStringLiteral("2030-05-06 10:30:00");

const QString attemptsSelect = QStringLiteral(
    "SELECT phoneid, sequenceid, campaignid, status, assignedto, to_char(callbackdate, 'YYYY-MM-DD HH24:MI:SS'), "
    "firstincontact, nextphonetocall, maximumcontrol FROM merovantis_predictivedialer_phonestatus");
const QString linksSelect = QStringLiteral("SELECT * FROM merovantis_callback_sequence ORDER BY 1, 2, 3, 4");
const QString lastStatusSelect = QStringLiteral(
    "SELECT contactid, campaignid, lastphoneid, lastsequenceid, status FROM mv_contacts_laststatus ORDER BY 1, 2");

QString web(const QString& text)
{
    return path + QStringLiteral(": ") + text;
}

QString complete(const QString& contactId, const QString& campaignId)
{
    return web(QStringLiteral("Request for ContactId '%1', campaignId '%2' complete.").arg(contactId, campaignId));
}

QString registered(int phoneId, int sequenceId, int contactId)
{
    return web(QStringLiteral("Registered a new callback phone with id %1 and sequence id %2 from the contactid %3. ")
                   .arg(phoneId)
                   .arg(sequenceId)
                   .arg(contactId));
}

QString copied(int phoneId, int contactId)
{
    return web(QStringLiteral("Registered a new phone with id '%1' and sequence id '1' from the contactid %2. ")
                   .arg(phoneId)
                   .arg(contactId));
}

QString statusLine(int phoneId, int sequenceId, int contactId, int campaignId)
{
    return QStringLiteral("Status: 'callback' - PhoneId: '%1' - SequenceId '%2' updated for the contact '%3' and "
                          "campaignid '%4'.")
        .arg(phoneId)
        .arg(sequenceId)
        .arg(contactId)
        .arg(campaignId);
}

QByteArray error(const char* text)
{
    return BaseWebService::errorResponse(QLatin1String(text));
}

// Contact 1 of campaign 5 with phones 11 (dialled first, then 12) and 12,
// two attempts each; the latest attempt of phone 11 is `firstStatus`.
QString ownContact(const QString& firstStatus, const QString& firstAssignee)
{
    return QStringLiteral(
               "INSERT INTO mv_contacts (id, campaignid, name, status) VALUES (1, 5, 'Ana', 'pending');\n"
               "INSERT INTO mv_contacts_laststatus VALUES (1, 5, 11, 2, '2030-01-01 08:00', 'pending');\n"
               "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, contactid) "
               "VALUES (5, 11, '600000011', 1), (5, 12, '600000012', 1);\n"
               "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, "
               "assignedto, firstincontact, nextphonetocall) VALUES (5, 11, 1, 'hungup', NULL, 1, 12), "
               "(5, 11, 2, '%1', %2, 1, 12), (5, 12, 1, 'hungup', NULL, 0, NULL), (5, 12, 2, 'hungup', NULL, 0, NULL);")
        .arg(firstStatus, firstAssignee.isEmpty() ? QStringLiteral("NULL") : QLatin1Char('\'') + firstAssignee + QLatin1Char('\''));
}

// Contacts 4 (phones A 41 first, B 42, C 43 chained A, B, C; A's second
// attempt still waiting) and 5 (one phone 51, dialled) of campaign 7, whose
// call-backs move to campaign 9. New contacts are numbered from 101, new
// phones from 201.
const QString movingContacts = QStringLiteral(
    "INSERT INTO mv_contacts (id, campaignid, name, leadid, status, email, groupid, aux1, aux23, referenceid) VALUES "
    "(4, 7, 'Eva', NULL, 'pending', NULL, 3, 'vip', 'z', NULL), (5, 7, 'Luis', 8, 'pending', 'l@x', NULL, NULL, NULL, 2);\n"
    "INSERT INTO mv_contacts_laststatus VALUES (4, 7, 41, 2, NULL, 'pending'), (5, 7, 51, 1, NULL, 'pending');\n"
    "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, name, company, notes, "
    "type, contactid) VALUES (7, 41, '600000041', 'Eva', 'ACME', 'n', 'mobile', 4), "
    "(7, 42, '600000042', NULL, NULL, NULL, NULL, 4), (7, 43, '600000043', NULL, NULL, NULL, NULL, 4), "
    "(7, 51, '600000051', NULL, NULL, NULL, NULL, 5);\n"
    "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, firstincontact, "
    "nextphonetocall) VALUES (7, 41, 1, 'hungup', 1, 42), (7, 41, 2, 'unassigned', 1, 42), (7, 42, 1, 'hungup', 0, 43), "
    "(7, 43, 1, 'hungup', 0, NULL), (7, 51, 1, 'hungup', 1, NULL);\n"
    "SELECT setval('mv_contacts_id_seq', 100);\n"
    "SELECT setval('merovantis_predictivedialer_phonenumbers_phoneid_seq', 200);");

} // namespace

void TestCallBackContact::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    m_campaigns = createQuietCampaignList();
    QVERIFY2(sql(QStringLiteral("CREATE FUNCTION refuse_row() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION "
                                "'row refused'; END $$ LANGUAGE plpgsql")),
             qPrintable(m_fixture.database().lastError()));
    // Without this the time-zone rows would prove nothing.
    QCOMPARE(rows(QStringLiteral("SHOW timezone")), TableRows{{QStringLiteral("Europe/Madrid")}});
}

void TestCallBackContact::init()
{
    QVERIFY2(sql(QStringLiteral(
                 "SET client_min_messages = warning;\n"
                 "DROP TRIGGER IF EXISTS refused ON merovantis_predictivedialer_phonenumbers;\n"
                 "DROP TRIGGER IF EXISTS refused ON merovantis_predictivedialer_phonestatus;\n"
                 "DROP TRIGGER IF EXISTS refused ON merovantis_callback_sequence;\n"
                 "DROP TRIGGER IF EXISTS refused ON mv_contacts_laststatus;\n"
                 "DROP TRIGGER IF EXISTS refused ON mv_contacts;\n"
                 "DO $$ BEGIN ALTER TABLE merovantis_predictivedialer_phonestatus RENAME COLUMN hidden_control TO "
                 "maximumcontrol; EXCEPTION WHEN undefined_column THEN NULL; END $$;\n"
                 "TRUNCATE merovantis_predictivedialer_campaigns, mv_contacts, mv_contacts_laststatus, "
                 "merovantis_predictivedialer_phonenumbers, merovantis_predictivedialer_phonestatus, "
                 "merovantis_callback_sequence RESTART IDENTITY;\n"
                 "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode, enabled, "
                 "maxagentcallback, campaigncallback) VALUES (5, 1, 'Own', 'predictive', true, 2, NULL), "
                 "(6, 1, 'Off', 'predictive', false, 5, NULL), (7, 1, 'Moving', 'predictive', true, 0, 9), "
                 "(9, 1, 'Later', 'predictive', true, 0, 0);")),
             qPrintable(m_fixture.database().lastError()));
    QVERIFY(reloadCampaigns(m_fixture.runner()));
    QCOMPARE(m_campaigns->campaign(7).campaignCallBack(), 9);
}

bool TestCallBackContact::sql(const QString& statements)
{
    return m_fixture.database().exec(statements);
}

bool TestCallBackContact::setMaximum(int campaignId, int maximum)
{
    return sql(QStringLiteral("UPDATE merovantis_predictivedialer_campaigns SET maxagentcallback = %1 "
                              "WHERE campaignid = %2")
                   .arg(maximum)
                   .arg(campaignId))
        && reloadCampaigns(m_fixture.runner()) && m_campaigns->campaign(campaignId).maxAgentCallBack() == maximum;
}

TestCallBackContact::Outcome TestCallBackContact::request(const QString& contactId, const QString& campaignId,
                                                          const QString& user, const QString& date,
                                                          const QString& time)
{
    const qsizetype mainFrom = m_fixture.mainLog().size();
    const QString xml = QStringLiteral("<callBackContact><contactid>%1</contactid><campaignid>%2</campaignid>"
                                       "<user>%3</user><time>%4</time><date>%5</date></callBackContact>")
                            .arg(contactId, campaignId, user, time, date);
    const LoggedExchange exchange = LoggedExchange::post(m_fixture, path, xml, complete(contactId, campaignId));
    // The logger writes in the order of the appends: once the closing line is
    // in the web-service log, every earlier line of the main log is written.
    QStringList mainLines;
    for (const QString& line : m_fixture.mainLog().mid(mainFrom)) {
        if (line.startsWith(QLatin1String("Status: ")) || line.contains(QLatin1String("Unable update")))
            mainLines << line;
    }
    return {exchange.reply.body, exchange.logLines, mainLines};
}

QList<TableRows> TestCallBackContact::snapshot()
{
    return {rows(QStringLiteral("SELECT * FROM mv_contacts ORDER BY id")),
            rows(QStringLiteral("SELECT * FROM mv_contacts_laststatus ORDER BY 1, 2")),
            rows(QStringLiteral("SELECT * FROM merovantis_predictivedialer_phonenumbers ORDER BY phoneid")),
            rows(QStringLiteral("SELECT * FROM merovantis_predictivedialer_phonestatus ORDER BY phoneid, sequenceid")),
            rows(linksSelect)};
}

void TestCallBackContact::ownCampaign_data()
{
    QTest::addColumn<QString>("firstStatus");
    QTest::addColumn<QString>("firstAssignee");
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<TableRows>("attempts");
    QTest::addColumn<TableRows>("links");
    QTest::addColumn<QString>("contactStatus");
    QTest::addColumn<TableRows>("lastStatus");
    QTest::addColumn<QStringList>("webLines");
    QTest::addColumn<QStringList>("mainLines");

    const TableRows phone12Before{{"12", "1", "5", "hungup", null, null, "0", null, "0"},
                                  {"12", "2", "5", "hungup", null, null, "0", null, "0"}};
    const QStringList phone11First{"11", "1", "5", "hungup", null, null, "1", "12", "0"};
    const QString done = complete(QStringLiteral("1"), QStringLiteral("5"));

    struct Latest
    {
        const char* name;
        QString status;
        QString assignee;
    };
    const QList<Latest> latests{{"waiting unassigned", "unassigned", QString()},
                                {"waiting assigned", "assigned", "agent9"},
                                {"dialled", "hungup", QString()}};
    // The count of phone 11 and of phone 12 (attempts with maximumcontrol 0) is 2.
    const QList<QPair<const char*, int>> maximums{{"maximum 0", 0}, {"maximum equal to the count", 2},
                                                  {"maximum below the count", 1}};
    for (const Latest& latest : latests) {
        for (const QString& user : {QStringLiteral("agent1"), QString()}) {
            for (const auto& [maximumName, maximum] : maximums) {
                const QString name = QStringLiteral("%1, %2, %3")
                                         .arg(QLatin1String(latest.name),
                                              user.isEmpty() ? QStringLiteral("no user") : QStringLiteral("user"),
                                              QLatin1String(maximumName));
                const QString newStatus = user.isEmpty() ? QStringLiteral("unassigned") : QStringLiteral("assigned");
                const QString newAssignee = user.isEmpty() ? null : user;
                const QStringList phone11Latest{"11", "2", "5", latest.status,
                                                latest.assignee.isNull() ? null : latest.assignee,
                                                null, "1", "12", "0"};
                if (latest.status != QLatin1String("hungup")) {
                    // The waiting attempts of the latest sequence move to the new date in place.
                    QTest::newRow(qPrintable(name))
                        << latest.status << latest.assignee << user << maximum << BaseWebService::okResponse()
                        << TableRows{phone11First,
                                     {"11", "2", "5", newStatus, newAssignee, date, "1", "12", "0"},
                                     phone12Before.at(0),
                                     {"12", "2", "5", "unassigned", null, date, "0", "0", "0"}}
                        << TableRows() << "callback" << TableRows{{"1", "5", "12", "2", "callback"}}
                        << QStringList{registered(11, 2, 1), registered(12, 2, 1), done}
                        << QStringList{statusLine(12, 2, 1, 5)};
                } else if (maximum == 2) {
                    QTest::newRow(qPrintable(name))
                        << latest.status << latest.assignee << user << maximum << BaseWebService::okResponse()
                        << TableRows{phone11First,
                                     phone11Latest,
                                     {"11", "3", "5", newStatus, newAssignee, date, "1", "12", "0"},
                                     phone12Before.at(0),
                                     phone12Before.at(1),
                                     {"12", "3", "5", "unassigned", null, date, "0", "0", "0"}}
                        << TableRows{{"11", "2", "11", "3"}} << "callback"
                        << TableRows{{"1", "5", "12", "3", "callback"}}
                        << QStringList{registered(11, 3, 1), registered(12, 3, 1), done}
                        << QStringList{statusLine(12, 3, 1, 5)};
                } else {
                    QTest::newRow(qPrintable(name))
                        << latest.status << latest.assignee << user << maximum
                        << error("ERROR: Maximum callback reached.")
                        << TableRows{phone11First, phone11Latest, phone12Before.at(0), phone12Before.at(1)}
                        << TableRows() << "pending" << TableRows{{"1", "5", "11", "2", "pending"}}
                        << QStringList{web(QStringLiteral("Maximum callback reached. Contact '1'.")), done}
                        << QStringList();
                }
            }
        }
    }
}

void TestCallBackContact::ownCampaign()
{
    QFETCH(QString, firstStatus);
    QFETCH(QString, firstAssignee);
    QFETCH(QString, user);
    QFETCH(int, maximum);
    QVERIFY(sql(ownContact(firstStatus, firstAssignee)));
    QVERIFY(setMaximum(5, maximum));

    const Outcome outcome = request(QStringLiteral("1"), QStringLiteral("5"), user);

    QTEST(outcome.reply, "reply");
    QTEST(rows(attemptsSelect + QStringLiteral(" ORDER BY phoneid, sequenceid")), "attempts");
    QTEST(rows(linksSelect), "links");
    QTEST(rows(QStringLiteral("SELECT status FROM mv_contacts WHERE id = 1")).value(0).value(0), "contactStatus");
    QTEST(rows(lastStatusSelect), "lastStatus");
    QTEST(outcome.webLines, "webLines");
    QTEST(outcome.mainLines, "mainLines");
}

void TestCallBackContact::refusedSecondPhoneWritesNothing()
{
    // Phone 11 has one counted attempt and may have one more; phone 12 has two.
    QVERIFY(sql(ownContact(QStringLiteral("hungup"), QString())
                + QStringLiteral("UPDATE merovantis_predictivedialer_phonestatus SET maximumcontrol = 1 "
                                 "WHERE phoneid = 11 AND sequenceid = 1;")));
    QVERIFY(setMaximum(5, 1));
    const QList<TableRows> before = snapshot();

    const Outcome outcome = request(QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("agent1"));

    QCOMPARE(outcome.reply, error("ERROR: Maximum callback reached."));
    QCOMPARE(snapshot(), before);
    QCOMPARE(outcome.webLines, (QStringList{web(QStringLiteral("Maximum callback reached. Contact '1'.")),
                                            complete(QStringLiteral("1"), QStringLiteral("5"))}));
    QCOMPARE(outcome.mainLines, QStringList());
}

void TestCallBackContact::failedCountIsNoRefusal()
{
    QVERIFY(sql(ownContact(QStringLiteral("hungup"), QString())));
    const QList<TableRows> before = snapshot();
    // The count is the only statement of the way that names the column.
    QVERIFY(sql(QStringLiteral("ALTER TABLE merovantis_predictivedialer_phonestatus RENAME COLUMN maximumcontrol TO "
                               "hidden_control")));

    const Outcome outcome = request(QStringLiteral("1"), QStringLiteral("5"), QString());

    QVERIFY(sql(QStringLiteral("ALTER TABLE merovantis_predictivedialer_phonestatus RENAME COLUMN hidden_control TO "
                               "maximumcontrol")));
    QCOMPARE(outcome.reply, error("Query Failed."));
    QVERIFY2(LoggedExchange::linesMatch(
                 outcome.webLines,
                 {web(QStringLiteral("ERROR: Unable to select the count of attempts for the phoneid 11. ERROR:  *")),
                  complete(QStringLiteral("1"), QStringLiteral("5"))}),
             qPrintable(outcome.webLines.join(QLatin1Char('\n'))));
    QCOMPARE(snapshot(), before);
}

void TestCallBackContact::nothingToCallBack_data()
{
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("contactId");
    QTest::addColumn<QString>("campaignId");
    const QString withoutAttempts = QStringLiteral(
        "INSERT INTO mv_contacts (id, campaignid, status) VALUES (2, %1, 'pending');\n"
        "INSERT INTO mv_contacts_laststatus VALUES (2, %1, 0, 0, NULL, 'pending');");
    QTest::newRow("contact without attempts") << withoutAttempts.arg(5) << "2" << "5";
    // A client's wrong campaign id: the contact's attempts are in campaign 5.
    QTest::newRow("attempts in another campaign")
        << ownContact(QStringLiteral("hungup"), QString()) << "1" << "6";
    QTest::newRow("no phone to move to the call-back campaign") << withoutAttempts.arg(7) << "2" << "7";
}

// The agent would be told of a call-back that no dialer will make: nothing
// is written, and the refusal names the contact and the campaign.
void TestCallBackContact::nothingToCallBack()
{
    QFETCH(QString, rows);
    QFETCH(QString, contactId);
    QFETCH(QString, campaignId);
    QVERIFY(sql(rows));
    const QList<TableRows> before = snapshot();

    const Outcome outcome = request(contactId, campaignId, QStringLiteral("agent1"));

    QCOMPARE(outcome.reply, error("Nothing to call back."));
    QCOMPARE(snapshot(), before);
    QCOMPARE(outcome.webLines,
             (QStringList{web(QStringLiteral("ERROR: Nothing to call back: the contact '%1' has no phone attempt in "
                                             "the campaign '%2'.")
                                  .arg(contactId, campaignId)),
                          complete(contactId, campaignId)}));
    QCOMPARE(outcome.mainLines, QStringList());
}

void TestCallBackContact::campaignMissingFromTheList_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<TableRows>("attempts");
    // Campaign 6 is disabled: the list does not hold it, so its maximum of 5
    // is not seen and counts as 0.
    QTest::newRow("first attempt waiting: rescheduled")
        << "assigned" << BaseWebService::okResponse()
        << TableRows{{"31", "1", "6", "unassigned", null, date, "1", "0", "0"}};
    QTest::newRow("first attempt dialled: refused")
        << "hungup" << error("ERROR: Maximum callback reached.")
        << TableRows{{"31", "1", "6", "hungup", null, null, "1", null, "0"}};
}

void TestCallBackContact::campaignMissingFromTheList()
{
    QFETCH(QString, status);
    QVERIFY(!m_campaigns->campaign(6).isValid());
    QVERIFY(sql(QStringLiteral("INSERT INTO mv_contacts (id, campaignid, status) VALUES (3, 6, 'pending');\n"
                               "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, "
                               "contactid) VALUES (6, 31, '600000031', 3);\n"
                               "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, "
                               "status, firstincontact) VALUES (6, 31, 1, '%1', 1);")
                    .arg(status)));

    const Outcome outcome = request(QStringLiteral("3"), QStringLiteral("6"), QString());

    QTEST(outcome.reply, "reply");
    QTEST(rows(attemptsSelect), "attempts");
}

void TestCallBackContact::move_data()
{
    QTest::addColumn<QString>("contactId");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("extraRows");
    QTest::addColumn<TableRows>("phones");
    QTest::addColumn<TableRows>("attempts");
    QTest::addColumn<QString>("oldFirstStatus");
    QTest::addColumn<TableRows>("contacts");
    QTest::addColumn<TableRows>("lastStatus");
    QTest::addColumn<QStringList>("webLines");
    QTest::addColumn<QStringList>("mainLines");

    const TableRows chainPhones{{"201", "9", "600000041", "Eva", "ACME", "101", "n", "mobile"},
                                {"202", "9", "600000042", null, null, "101", null, null},
                                {"203", "9", "600000043", null, null, "101", null, null}};
    const TableRows chainAttempts{{"201", "1", "9", "assigned", "agent7", date, "1", "202", "0"},
                                  {"202", "1", "9", "unassigned", null, date, "0", "203", "0"},
                                  {"203", "1", "9", "unassigned", null, date, "0", "0", "0"}};
    const QStringList chainLines{web(QStringLiteral("Callback canceled: PhoneId '41'. SequenceId '2'.")),
                                 copied(201, 101), copied(202, 101), copied(203, 101),
                                 complete(QStringLiteral("4"), QStringLiteral("7"))};
    const QStringList eva{"101", "9", "Eva", "0", "callback", null, "3", "vip", "z", "0"};

    QTest::newRow("three phones chained, with a user")
        << "4" << "agent7" << QString() << chainPhones << chainAttempts << "canceled" << TableRows{eva}
        << TableRows{{"101", "9", "203", "1", "callback"}} << chainLines << QStringList{statusLine(203, 1, 101, 9)};
    QTest::newRow("one phone, no user")
        << "5" << QString() << QString() << TableRows{{"201", "9", "600000051", null, null, "101", null, null}}
        << TableRows{{"201", "1", "9", "unassigned", null, date, "1", "0", "0"}} << "unassigned"
        << TableRows{{"101", "9", "Luis", "8", "callback", "l@x", "0", null, null, "2"}}
        << TableRows{{"101", "9", "201", "1", "callback"}}
        << QStringList{copied(201, 101), complete(QStringLiteral("5"), QStringLiteral("7"))}
        << QStringList{statusLine(201, 1, 101, 9)};
    // Rows with higher ids than the ones this request inserts: the copies
    // still refer to their own contact and phones.
    const QString highIds = QStringLiteral(
        "INSERT INTO mv_contacts (id, campaignid, name, status) VALUES (900000, 9, 'Zoe', 'pending');\n"
        "INSERT INTO mv_contacts_laststatus VALUES (900000, 9, 900000, 1, NULL, 'pending');\n"
        "INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, phonenumber, contactid) "
        "VALUES (9, 900000, '699999999', 900000);\n"
        "INSERT INTO merovantis_predictivedialer_phonestatus (campaignid, phoneid, sequenceid, status, "
        "firstincontact) VALUES (9, 900000, 1, 'unassigned', 1);");
    QTest::newRow("the call-back campaign holds higher ids")
        << "4" << "agent7" << highIds
        << (chainPhones + TableRows{{"900000", "9", "699999999", null, null, "900000", null, null}})
        << (chainAttempts + TableRows{{"900000", "1", "9", "unassigned", null, null, "1", null, "0"}}) << "canceled"
        << TableRows{eva, {"900000", "9", "Zoe", null, "pending", null, null, null, null, null}}
        << TableRows{{"101", "9", "203", "1", "callback"}, {"900000", "9", "900000", "1", "pending"}} << chainLines
        << QStringList{statusLine(203, 1, 101, 9)};
}

void TestCallBackContact::move()
{
    QFETCH(QString, contactId);
    QFETCH(QString, user);
    QFETCH(QString, extraRows);
    QVERIFY(sql(movingContacts + extraRows));
    const TableRows oldAttempts = rows(attemptsSelect + QStringLiteral(" WHERE campaignid = 7 AND phoneid <> 41 ORDER BY 1, 2"));

    const Outcome outcome = request(contactId, QStringLiteral("7"), user);

    QCOMPARE(outcome.reply, BaseWebService::okResponse());
    QTEST(rows(QStringLiteral("SELECT phoneid, campaignid, phonenumber, name, company, contactid, notes, type "
                              "FROM merovantis_predictivedialer_phonenumbers WHERE campaignid = 9 ORDER BY phoneid")),
          "phones");
    QTEST(rows(attemptsSelect + QStringLiteral(" WHERE campaignid = 9 ORDER BY phoneid, sequenceid")), "attempts");
    QTEST(rows(QStringLiteral("SELECT status FROM merovantis_predictivedialer_phonestatus "
                              "WHERE phoneid = 41 AND sequenceid = 2")).value(0).value(0), "oldFirstStatus");
    // Nothing else of the old campaign changes.
    QCOMPARE(rows(attemptsSelect + QStringLiteral(" WHERE campaignid = 7 AND phoneid <> 41 ORDER BY 1, 2")), oldAttempts);
    QCOMPARE(rows(QStringLiteral("SELECT id, status FROM mv_contacts WHERE campaignid = 7 ORDER BY id")),
             (TableRows{{"4", "pending"}, {"5", "pending"}}));
    QTEST(rows(QStringLiteral("SELECT id, campaignid, name, leadid, status, email, groupid, aux1, aux23, referenceid "
                              "FROM mv_contacts WHERE campaignid = 9 ORDER BY id")),
          "contacts");
    QTEST(rows(QStringLiteral("SELECT contactid, campaignid, lastphoneid, lastsequenceid, status "
                              "FROM mv_contacts_laststatus WHERE campaignid = 9 ORDER BY 1")),
          "lastStatus");
    QTEST(outcome.webLines, "webLines");
    QTEST(outcome.mainLines, "mainLines");
}

void TestCallBackContact::numberAlreadyInCallBackCampaign()
{
    // Phone C of contact 4 is already in campaign 9, under another contact.
    QVERIFY(sql(movingContacts
                + QStringLiteral("INSERT INTO merovantis_predictivedialer_phonenumbers (campaignid, phoneid, "
                                 "phonenumber, contactid) VALUES (9, 900000, '600000043', 77);")));
    const QList<TableRows> before = snapshot();

    const Outcome outcome = request(QStringLiteral("4"), QStringLiteral("7"), QStringLiteral("agent7"));

    QCOMPARE(outcome.reply, error("Query Failed."));
    QCOMPARE(snapshot(), before);
    QCOMPARE(outcome.webLines,
             (QStringList{web(QStringLiteral("WARNING: Cannot change campaign contact '4'. Already exists in campaign "
                                             "'9'.")),
                          complete(QStringLiteral("4"), QStringLiteral("7"))}));
    QCOMPARE(outcome.mainLines, QStringList());
}

void TestCallBackContact::failedWriteLeavesNothing_data()
{
    QTest::addColumn<QString>("rowsSql");
    QTest::addColumn<QString>("contactId");
    QTest::addColumn<QString>("campaignId");
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("webLines");
    QTest::addColumn<QStringList>("mainLines");

    // Contact 1's first phone was dialled: both phones get a new attempt.
    const QString own = ownContact(QStringLiteral("hungup"), QString());
    const QString ownDone = complete(QStringLiteral("1"), QStringLiteral("5"));
    const QString moveDone = complete(QStringLiteral("4"), QStringLiteral("7"));

    QTest::newRow("attempt insert")
        << own << "1" << "5" << "BEFORE INSERT" << "merovantis_predictivedialer_phonestatus WHEN (NEW.phoneid = 12)"
        << QStringList{web(QStringLiteral("ERROR: Unable to reinsert the phone with id 12 and sequence id 3 from the "
                                          "contact with id 1. Insert mode 1. ERROR:  row refused*")),
                       ownDone}
        << QStringList();
    QTest::newRow("call-back link")
        << own << "1" << "5" << "BEFORE INSERT" << "merovantis_callback_sequence"
        << QStringList{web(QStringLiteral("Unable to insert the callback sequence with phoneid 11 and sequenceid 2. "
                                          "Error: ERROR:  row refused*")),
                       ownDone}
        << QStringList();
    QTest::newRow("last-status update")
        << own << "1" << "5" << "BEFORE UPDATE" << "mv_contacts_laststatus" << QStringList{ownDone}
        << QStringList{QStringLiteral("ERROR: Unable update the status 'callback', phoneId '12', sequenceId '3' for "
                                      "the contact '1', campaignId '5'. ERROR:  row refused*")};
    QTest::newRow("contact status")
        << own << "1" << "5" << "BEFORE UPDATE" << "mv_contacts" << QStringList{ownDone}
        << QStringList{QStringLiteral("ERROR: Unable update the status 'callback' for the contact '1'. "
                                      "ERROR:  row refused*")};
    QTest::newRow("commit") << own << "1" << "5" << "AFTER UPDATE" << "mv_contacts_laststatus"
                            << QStringList{web(QStringLiteral("ERROR: Unable to commit the call-back of the contact "
                                                              "'1'. ERROR:  row refused*")),
                                           ownDone}
                            << QStringList();
    QTest::newRow("contact copy")
        << movingContacts << "4" << "7" << "BEFORE INSERT" << "mv_contacts"
        << QStringList{web(QStringLiteral("ERROR: Unable to insert new contact in campaignid 9 from contactid 4. "
                                          "ERROR:  row refused*")),
                       moveDone}
        << QStringList();
    QTest::newRow("last-status row of the copy")
        << movingContacts << "4" << "7" << "BEFORE INSERT" << "mv_contacts_laststatus"
        << QStringList{path + QStringLiteral(" ERROR: Cannot insert in mv_contacts_laststatus for contact 101: "
                                             "ERROR:  row refused*"),
                       moveDone}
        << QStringList();
    QTest::newRow("cancel of the old first attempt")
        << movingContacts << "4" << "7" << "BEFORE UPDATE"
        << "merovantis_predictivedialer_phonestatus WHEN (OLD.campaignid = 7)"
        << QStringList{web(QStringLiteral("ERROR: Unable to cancel the phoneid '41' and sequenceid '2'. ERROR:  row refused*")),
                       moveDone}
        << QStringList();
    QTest::newRow("phone copy")
        << movingContacts << "4" << "7" << "BEFORE INSERT"
        << "merovantis_predictivedialer_phonenumbers WHEN (NEW.phonenumber = '600000043')"
        << QStringList{web(QStringLiteral("ERROR: Unable to insert the phonenumber '600000043'' for the contact "
                                          "'101''. ERROR:  row refused*")),
                       moveDone}
        << QStringList();
    QTest::newRow("re-pointing")
        << movingContacts << "4" << "7" << "BEFORE UPDATE"
        << "merovantis_predictivedialer_phonestatus WHEN (OLD.campaignid = 9 AND OLD.nextphonetocall = 43)"
        << QStringList{web(QStringLiteral("ERROR: Unable to fix nextphonetocall oldPhoneId '43' - newPhoneId '203'. "
                                          "ERROR:  row refused*")),
                       moveDone}
        << QStringList();
    QTest::newRow("commit of a move") << movingContacts << "4" << "7" << "AFTER UPDATE" << "mv_contacts_laststatus"
                                      << QStringList{web(QStringLiteral("ERROR: Unable to commit the call-back of the "
                                                                        "contact '4'. ERROR:  row refused*")),
                                                     moveDone}
                                      << QStringList();
}

void TestCallBackContact::failedWriteLeavesNothing()
{
    QFETCH(QString, rowsSql);
    QFETCH(QString, contactId);
    QFETCH(QString, campaignId);
    QFETCH(QString, trigger);
    QFETCH(QString, table);
    QFETCH(QStringList, webLines);
    QFETCH(QStringList, mainLines);
    QVERIFY(sql(rowsSql));
    QVERIFY(setMaximum(5, 2));
    // "table" is the table, then the trigger's condition. An AFTER trigger is
    // a deferred constraint trigger: it raises at COMMIT.
    const QString tableName = table.section(QLatin1Char(' '), 0, 0);
    const QString statement =
        trigger.startsWith(QLatin1String("AFTER"))
            ? QStringLiteral("CREATE CONSTRAINT TRIGGER refused %1 ON %2 DEFERRABLE INITIALLY DEFERRED FOR EACH ROW "
                             "EXECUTE FUNCTION refuse_row()")
                  .arg(trigger, tableName)
            : QStringLiteral("CREATE TRIGGER refused %1 ON %2 FOR EACH ROW %3 EXECUTE FUNCTION refuse_row()")
                  .arg(trigger, tableName, table.section(QLatin1Char(' '), 1));
    QVERIFY2(sql(statement), qPrintable(m_fixture.database().lastError()));
    const QList<TableRows> before = snapshot();

    const Outcome failed = request(contactId, campaignId, QStringLiteral("agent7"));

    QCOMPARE(failed.reply, error("Query Failed."));
    QVERIFY2(LoggedExchange::linesMatch(failed.webLines, webLines), qPrintable(failed.webLines.join(QLatin1Char('\n'))));
    QVERIFY2(LoggedExchange::linesMatch(failed.mainLines, mainLines),
             qPrintable(failed.mainLines.join(QLatin1Char('\n'))));
    QCOMPARE(snapshot(), before);

    QVERIFY(sql(QStringLiteral("DROP TRIGGER refused ON %1").arg(tableName)));
    const Outcome retried = request(contactId, campaignId, QStringLiteral("agent7"));
    QCOMPARE(retried.reply, BaseWebService::okResponse());
    QCOMPARE(rows(QStringLiteral("SELECT status FROM mv_contacts_laststatus WHERE status = 'callback'")),
             TableRows{{QStringLiteral("callback")}});
}

void TestCallBackContact::callBackDateInLocalTime_data()
{
    QTest::addColumn<QString>("day");
    QTest::addColumn<QString>("time");
    QTest::newRow("summer") << "2030-05-06" << "10:30:00";
    QTest::newRow("winter") << "2030-01-15" << "23:59:59";
    QTest::newRow("clocks go forward, before") << "2030-03-31" << "01:30:00";
    QTest::newRow("clocks go forward, after") << "2030-03-31" << "03:30:00";
    QTest::newRow("clocks go back, morning") << "2030-10-27" << "10:30:00";
    QTest::newRow("clocks go back, just before") << "2030-10-27" << "01:59:59";
}

void TestCallBackContact::callBackDateInLocalTime()
{
    QFETCH(QString, day);
    QFETCH(QString, time);
    QVERIFY(sql(ownContact(QStringLiteral("unassigned"), QString())));

    QCOMPARE(request(QStringLiteral("1"), QStringLiteral("5"), QString(), day, time).reply,
             BaseWebService::okResponse());
    QCOMPARE(rows(QStringLiteral("SELECT to_char(callbackdate, 'YYYY-MM-DD HH24:MI:SS') FROM "
                                 "merovantis_predictivedialer_phonestatus WHERE phoneid = 11 AND sequenceid = 2")),
             TableRows{{day + QLatin1Char(' ') + time}});
}

int testMain(int argc, char** argv)
{
    // The daemon and its database share one time zone; here one with
    // daylight-saving changes, for the process and for every session it opens.
    qputenv("TZ", "Europe/Madrid");
    qputenv("PGTZ", "Europe/Madrid");
    tzset();
    QCoreApplication app(argc, argv);
    TestCallBackContact test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

} // namespace tst_callbackcontact

KESTROVANE_TEST_MAIN_FUNCTION(tst_callbackcontact::testMain)
#include "tst_callbackcontact.moc"
