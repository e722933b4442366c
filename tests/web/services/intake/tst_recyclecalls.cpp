#include "web/basewebservice.h"

#include "support/db/testdbthread.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_recyclecalls {

// The recycling of logged-out agents' call-backs through real HTTP against
// the test database: agent ana, logged out, holds a call-back on the
// landline 911 of contact 40 (lead 31) of campaign 5, whose calls recycle
// into campaign 12; the contact's mobile 611 has one ended attempt.
class TestRecycleCalls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void recycles_data();
    void recycles();
    void failedMoveLeavesTheCallBackAndTheRunGoesOn();
    void failedReadEndsTheRun();
    void wrongOperationIsAnswered();

private:
    HttpReply recycle(const QString& operation = QStringLiteral("recycleCalls"))
    {
        SoapClient client(m_fixture.port());
        return client.post(QStringLiteral("/services/recycleCalls"),
                           QStringLiteral("<%1/>").arg(operation));
    }
    bool sql(const QString& statements) { return m_fixture.database().exec(statements); }
    QStringList dump(const QString& select);
    // campaign of each contact: id|campaign
    QStringList contacts() { return dump(QStringLiteral("SELECT id, campaignid FROM mv_contacts ORDER BY id")); }
    // number|campaign
    QStringList phones()
    {
        return dump(QStringLiteral(
            "SELECT phonenumber, campaignid FROM merovantis_predictivedialer_phonenumbers ORDER BY phoneid"));
    }
    // number|sequence|campaign|status|agent|call-back date set|recsequence
    QStringList attempts()
    {
        return dump(QStringLiteral(
            "SELECT n.phonenumber, s.sequenceid, s.campaignid, s.status, s.assignedto, s.callbackdate IS NOT NULL, "
            "s.recsequence FROM merovantis_predictivedialer_phonestatus s JOIN "
            "merovantis_predictivedialer_phonenumbers n ON n.phoneid = s.phoneid ORDER BY s.phoneid, s.sequenceid"));
    }
    // lead|type|source|contact|recycled|action
    QStringList history()
    {
        return dump(QStringLiteral("SELECT leadid, leadtype, leadsource, contactid, recycled, action, date IS NOT NULL "
                                   "FROM merovantis_lead_log ORDER BY ctid"));
    }

    WebServiceFixture m_fixture;
    qsizetype m_mark = 0;
};

namespace {

const QString path = QStringLiteral("/w3K/recycleCalls");

const QStringList unmovedPhones{"911|5", "611|5"};
const QStringList unmovedAttempts{"911|1|5|noanswer|-|false|0", "911|2|5|assigned|ana|true|3",
                                  "611|1|5|busy|-|false|0"};

} // namespace

QStringList TestRecycleCalls::dump(const QString& select)
{
    QStringList lines;
    for (const QVariantList& row : selectRows(m_fixture.database(), select)) {
        QStringList texts;
        for (const QVariant& value : row)
            texts << (value.isNull() ? QStringLiteral("-") : value.toString());
        lines << texts.join(QLatin1Char('|'));
    }
    return lines;
}

void TestRecycleCalls::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    QVERIFY2(sql(QStringLiteral("CREATE FUNCTION refuse_row() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION "
                                "'row refused'; END $$ LANGUAGE plpgsql;\n"
                                // Another agent takes the call-back while the move runs.
                                "CREATE FUNCTION take_call_back() RETURNS trigger AS $$ BEGIN UPDATE "
                                "merovantis_predictivedialer_phonestatus SET assignedto = 'bob' WHERE phoneid = 100 "
                                "AND sequenceid = 2; RETURN NULL; END $$ LANGUAGE plpgsql")),
             qPrintable(m_fixture.database().lastError()));
}

void TestRecycleCalls::init()
{
    QVERIFY2(sql(QStringLiteral(
                 "SET client_min_messages = warning;\n"
                 "ALTER TABLE IF EXISTS contracting_gone RENAME TO mv_contacts_contracting;\n"
                 "DROP TRIGGER IF EXISTS refused ON merovantis_predictivedialer_phonenumbers;\n"
                 "DROP TRIGGER IF EXISTS taken ON mv_contacts;\n"
                 "TRUNCATE merovantis_predictivedialer_campaigns, merovantis_users, merovantis_sessions, mv_contacts, "
                 "merovantis_predictivedialer_phonenumbers, merovantis_predictivedialer_phonestatus, "
                 "mv_contacts_contracting, merovantis_lead_data, merovantis_lead_log RESTART IDENTITY;\n"
                 "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, recycled, "
                 "recycledcampaignid) VALUES (5, 1, 'Ventas', false, 12), (12, 1, 'Reciclado', true, NULL);\n"
                 "INSERT INTO merovantis_users (username, password, isagent) VALUES ('ana', 'x', true), "
                 "('jefe', 'x', false);\n"
                 "INSERT INTO merovantis_sessions (username, date, action) VALUES ('ana', now(), 'login'), "
                 "('ana', now(), 'logout');\n"
                 "INSERT INTO merovantis_lead_data (id, type, source) VALUES (31, 'X', 'web');\n"
                 "INSERT INTO mv_contacts (id, campaignid, leadid, name) VALUES (40, 5, 31, 'Eva');\n"
                 "INSERT INTO merovantis_predictivedialer_phonenumbers (phoneid, campaignid, phonenumber, contactid) "
                 "VALUES (100, 5, '911', 40), (101, 5, '611', 40);\n"
                 "INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, status, campaignid, "
                 "assignedto, callbackdate, maximumcontrol, recsequence) VALUES (100, 1, 'noanswer', 5, NULL, NULL, "
                 "0, 0), (100, 2, 'assigned', 5, 'ana', now(), 1, 3), (101, 1, 'busy', 5, NULL, NULL, 0, 0)")),
             qPrintable(m_fixture.database().lastError()));
    m_mark = WebServiceFixture::markWebLog(m_fixture.environment());
    QVERIFY(m_mark >= 0);
}

void TestRecycleCalls::recycles_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("contacts");
    QTest::addColumn<QStringList>("phones");
    QTest::addColumn<QStringList>("attempts");
    QTest::addColumn<QStringList>("history");
    QTest::addColumn<QStringList>("log");

    const QString none;
    const QStringList nothing;
    const QStringList moved12{"911|12", "611|12"};
    const QStringList attempts12{"911|1|5|noanswer|-|false|0", "911|2|12|unassigned|-|false|4",
                                 "611|1|12|busy|-|false|0"};
    const QStringList history12{"31|X|web|40|true|Lead recycled from campaign 5 to campaign 12|true"};
    const QStringList log12{"Contact 40 phones moved from campaing 5 to campaign 12"};
    const QStringList releasedIn5{"911|1|5|noanswer|-|false|0", "911|2|5|unassigned|-|false|4",
                                  "611|1|5|busy|-|false|0"};
    const QStringList history5{"31|X|web|40|true|Lead recycled from campaign 5 to campaign 5|true"};
    const QStringList log5{"Contact 40 phones moved from campaing 5 to campaign 5"};
    const QStringList kept{"Contact 40 not recycled: campaign 5 has no recycled campaign"};

    QTest::newRow("logged out: moved to the recycled campaign")
        << none << QStringList{"40|12"} << moved12 << attempts12 << history12 << log12;
    QTest::newRow("recycled campaign: released where it is")
        << "UPDATE merovantis_predictivedialer_campaigns SET recycled = true WHERE campaignid = 5"
        << QStringList{"40|5"} << unmovedPhones << releasedIn5 << history5 << log5;
    QTest::newRow("recycled campaign without recycledcampaignid")
        << "UPDATE merovantis_predictivedialer_campaigns SET recycled = true, recycledcampaignid = NULL WHERE "
           "campaignid = 5"
        << QStringList{"40|5"} << unmovedPhones << releasedIn5 << history5 << log5;
    QTest::newRow("recycled campaign with recycledcampaignid 0")
        << "UPDATE merovantis_predictivedialer_campaigns SET recycled = true, recycledcampaignid = 0 WHERE "
           "campaignid = 5"
        << QStringList{"40|5"} << unmovedPhones << releasedIn5 << history5 << log5;
    QTest::newRow("recycledcampaignid NULL: kept")
        << "UPDATE merovantis_predictivedialer_campaigns SET recycledcampaignid = NULL WHERE campaignid = 5"
        << QStringList{"40|5"} << unmovedPhones << unmovedAttempts << nothing << kept;
    QTest::newRow("recycledcampaignid 0: kept")
        << "UPDATE merovantis_predictivedialer_campaigns SET recycledcampaignid = 0 WHERE campaignid = 5"
        << QStringList{"40|5"} << unmovedPhones << unmovedAttempts << nothing << kept;
    QTest::newRow("campaign row missing: kept")
        << "DELETE FROM merovantis_predictivedialer_campaigns WHERE campaignid = 5" << QStringList{"40|5"}
        << unmovedPhones << unmovedAttempts << nothing << kept;
    QTest::newRow("a sale: left alone")
        << "INSERT INTO mv_contacts_contracting (contactid, category) VALUES (40, 'venta')" << QStringList{"40|5"}
        << unmovedPhones << unmovedAttempts << nothing << nothing;
    QTest::newRow("last action login") << "INSERT INTO merovantis_sessions (username, date, action) VALUES "
                                          "('ana', now(), 'login')"
                                       << QStringList{"40|5"} << unmovedPhones << unmovedAttempts << nothing
                                       << nothing;
    QTest::newRow("last action break") << "INSERT INTO merovantis_sessions (username, date, action) VALUES "
                                          "('ana', now(), 'break')"
                                       << QStringList{"40|5"} << unmovedPhones << unmovedAttempts << nothing
                                       << nothing;
    QTest::newRow("last action logout in another case") << "INSERT INTO merovantis_sessions (username, date, "
                                                           "action) VALUES ('ana', now(), 'Logout')"
                                                        << QStringList{"40|5"} << unmovedPhones << unmovedAttempts
                                                        << nothing << nothing;
    QTest::newRow("no session") << "DELETE FROM merovantis_sessions" << QStringList{"40|5"} << unmovedPhones
                                << unmovedAttempts << nothing << nothing;
    QTest::newRow("not an agent") << "UPDATE merovantis_users SET isagent = false" << QStringList{"40|5"}
                                  << unmovedPhones << unmovedAttempts << nothing << nothing;
    QTest::newRow("assigned without call-back date")
        << "UPDATE merovantis_predictivedialer_phonestatus SET callbackdate = NULL WHERE sequenceid = 2"
        << QStringList{"40|5"} << unmovedPhones
        << QStringList{"911|1|5|noanswer|-|false|0", "911|2|5|assigned|ana|false|3", "611|1|5|busy|-|false|0"}
        << nothing << nothing;
    QTest::newRow("maximumcontrol 0")
        << "UPDATE merovantis_predictivedialer_phonestatus SET maximumcontrol = 0 WHERE sequenceid = 2"
        << QStringList{"40|5"} << unmovedPhones << unmovedAttempts << nothing << nothing;
    QTest::newRow("contact without a lead")
        << "UPDATE mv_contacts SET leadid = NULL" << QStringList{"40|12"} << moved12 << attempts12
        << QStringList{"-1|||40|true|Lead recycled from campaign 5 to campaign 12|true"} << log12;
    QTest::newRow("call-back taken by another agent during the move: not moved")
        << "CREATE TRIGGER taken AFTER UPDATE ON mv_contacts FOR EACH ROW EXECUTE FUNCTION take_call_back()"
        << QStringList{"40|5"} << unmovedPhones << unmovedAttempts << nothing
        << QStringList{path + "ERROR: Error updating phonenumbers with a recycled campaign"};
    QTest::newRow("second call-back of the same contact")
        << "INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, status, campaignid, assignedto, "
           "callbackdate, maximumcontrol, recsequence) VALUES (101, 2, 'assigned', 5, 'ana', now(), 1, 0)"
        << QStringList{"40|12"} << moved12
        << QStringList{"911|1|5|noanswer|-|false|0", "911|2|12|unassigned|-|false|4", "611|1|5|busy|-|false|0",
                       "611|2|12|unassigned|-|false|1"}
        << history12 + history12 << log12 + log12;
}

void TestRecycleCalls::recycles()
{
    QFETCH(QString, setup);
    if (!setup.isEmpty())
        QVERIFY2(sql(setup), qPrintable(m_fixture.database().lastError()));

    QCOMPARE(recycle().body, BaseWebService::okResponse());

    QTEST(contacts(), "contacts");
    QTEST(phones(), "phones");
    QTEST(attempts(), "attempts");
    QTEST(history(), "history");
    QTEST(m_fixture.webLogSince(m_mark), "log");
}

// Contact 50's call-back comes second; contact 40's numbers refuse the move
// half-way: its contact row, already moved inside the move, is moved back.
void TestRecycleCalls::failedMoveLeavesTheCallBackAndTheRunGoesOn()
{
    QVERIFY2(sql(QStringLiteral(
                 "INSERT INTO mv_contacts (id, campaignid, name) VALUES (50, 5, 'Leo');\n"
                 "INSERT INTO merovantis_predictivedialer_phonenumbers (phoneid, campaignid, phonenumber, contactid) "
                 "VALUES (200, 5, '922', 50);\n"
                 "INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, status, campaignid, "
                 "assignedto, callbackdate, maximumcontrol, recsequence) VALUES (200, 1, 'assigned', 5, 'ana', now(), "
                 "1, 0);\n"
                 "CREATE TRIGGER refused BEFORE UPDATE ON merovantis_predictivedialer_phonenumbers FOR EACH ROW WHEN "
                 "(OLD.contactid = 40) EXECUTE FUNCTION refuse_row()")),
             qPrintable(m_fixture.database().lastError()));

    QCOMPARE(recycle().body, BaseWebService::okResponse());

    QCOMPARE(contacts(), (QStringList{"40|5", "50|12"}));
    QCOMPARE(phones(), (QStringList{"911|5", "611|5", "922|12"}));
    QCOMPARE(attempts(), unmovedAttempts + QStringList{"922|1|12|unassigned|-|false|1"});
    QCOMPARE(history(), QStringList{"-1|||50|true|Lead recycled from campaign 5 to campaign 12|true"});
    QCOMPARE(m_fixture.webLogSince(m_mark),
             (QStringList{path + "ERROR: Error updating phonenumbers with a recycled campaign",
                          "Contact 50 phones moved from campaing 5 to campaign 12"}));
}

void TestRecycleCalls::failedReadEndsTheRun()
{
    QVERIFY(sql(QStringLiteral("ALTER TABLE mv_contacts_contracting RENAME TO contracting_gone")));

    QCOMPARE(recycle().body, BaseWebService::errorResponse(QStringLiteral("RecycleCalls ERROR: Internal Error")));

    QCOMPARE(contacts(), QStringList{"40|5"});
    QCOMPARE(attempts(), unmovedAttempts);
    QCOMPARE(m_fixture.webLogSince(m_mark),
             QStringList{path + "ERROR: Error selecting if exist any sale for this contactId '40'"});
}

void TestRecycleCalls::wrongOperationIsAnswered()
{
    QCOMPARE(recycle(QStringLiteral("recycleCall")).body,
             BaseWebService::errorResponse(QStringLiteral("Wrong Service")));
    QCOMPARE(m_fixture.webLogSince(m_mark), QStringList{path + QStringLiteral(": Wrong Service")});
    QCOMPARE(attempts(), unmovedAttempts);
}

} // namespace tst_recyclecalls

KESTROVANE_TEST_GUILESS_MAIN(tst_recyclecalls::TestRecycleCalls)
#include "tst_recyclecalls.moc"
