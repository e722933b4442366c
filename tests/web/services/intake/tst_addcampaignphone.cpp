#include "web/services/agents/agentavailability.h"
#include "web/services/intake/addcampaignphone.h"
#include "web/webcallmonitoring.h"

#include "base/clock.h"
#include "campaigns/campaignlist.h"
#include "cdr/callmonitoring.h"
#include "users/userlist.h"

#include "support/ami/storefixture.h"
#include "support/db/campaignreload.h"
#include "support/db/testdbthread.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QMutex>
#include <QSqlQuery>
#include <algorithm>
#include <QTest>

Q_DECLARE_METATYPE(TestUserRow)
namespace tst_addcampaignphone {

// Last hang-ups as the test sets them, in place of the calls monitor.
class SetHangups : public CallMonitoring
{
public:
    QDateTime lastAgentsHangup(const QString& userName) const override
    {
        QMutexLocker locker(&m_mutex);
        return m_hangups.value(userName);
    }
    void starRecord(const ChannelInstance&, const QString&, const QString&, int) override {}
    void set(const QHash<QString, QDateTime>& hangups)
    {
        QMutexLocker locker(&m_mutex);
        m_hangups = hangups;
    }

private:
    mutable QMutex m_mutex;
    QHash<QString, QDateTime> m_hangups;
};

namespace {

const QDateTime pinnedNow(QDate(2026, 3, 2), QTime(10, 0, 0));

QString text(const QVariant& value)
{
    return value.isNull() ? QStringLiteral("-") : value.toString();
}

QStringList rowsOf(const TestDatabase& db, const QString& sql)
{
    QStringList rows;
    for (const QVariantList& row : selectRows(db, sql)) {
        QStringList texts;
        for (const QVariant& value : row)
            texts << text(value);
        rows << texts.join(QLatin1Char('|'));
    }
    return rows;
}

} // namespace

// The campaign phone intake and the agent availability rule through real
// HTTP, against the test database, a campaign list read from its rows, the
// live store of the telephony stand-in and the real user list.
class TestAddCampaignPhone : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void availability_data();
    void availability();
    void availabilityArguments_data();
    void availabilityArguments();
    void agentChoice_data();
    void agentChoice();
    void intake_data();
    void intake();
    void failedTransactionLeavesNothing_data();
    void failedTransactionLeavesNothing();
    void refusedReportKeepsThePhone_data();
    void refusedReportKeepsThePhone();
    void sameNumberAtOnceLeavesOnePendingAttempt();
    void otherNumberIsNotHeldUp();

private:
    // Holds, from a session of the test's own, the lock that intakes of
    // `phoneNumber` in campaign 5 take, until release() or destruction.
    class HeldNumber
    {
    public:
        HeldNumber(const TestDatabase& db, const QString& phoneNumber);
        ~HeldNumber() { release(); }
        bool isHeld() const { return m_held; }
        void release();

    private:
        QString m_name = QStringLiteral("held-number");
        QString m_key;
        bool m_held = false;
    };
    // Sessions waiting for an advisory lock in this test's database (other
    // tests share the cluster).
    int advisoryWaiters()
    {
        return selectValue(m_fixture.database(),
                           QStringLiteral("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted "
                                          "AND database = (SELECT oid FROM pg_database WHERE "
                                          "datname = current_database())"))
            .toInt();
    }

    HttpReply post(const QString& service, const QString& operationXml)
    {
        SoapClient client(m_fixture.port());
        return client.post(QStringLiteral("/services/") + service, operationXml);
    }
    // `ttsfile` null: no such element.
    static QString intakeXml(const QString& campaignId, const QString& phoneNumber, const QString& grabar,
                             const QString& checkAlreadExists = QString(),
                             const QString& ttsfile = QStringLiteral("hola.wav"));
    bool sql(const QString& statements) { return m_fixture.database().exec(statements); }
    // Agents ana, bob, cris and dani at 100 to 103, logged in and available,
    // with registered phones when `phones`.
    bool readyAgents(bool phones);

    WebServiceFixture m_fixture;
    std::unique_ptr<CampaignList> m_campaigns;
    SetHangups m_hangups;
};

QString TestAddCampaignPhone::intakeXml(const QString& campaignId, const QString& phoneNumber, const QString& grabar,
                                        const QString& checkAlreadExists, const QString& ttsfile)
{
    QString xml = QStringLiteral("<addCampaignPhone>");
    if (!campaignId.isNull())
        xml += QStringLiteral("<campaignId>%1</campaignId>").arg(campaignId);
    xml += QStringLiteral("<phoneNumber>%1</phoneNumber><grabar>%2</grabar><nombre>Ana</nombre><ca>ACME</ca>"
                          "<checkAlreadExists>%3</checkAlreadExists>")
               .arg(phoneNumber, grabar, checkAlreadExists);
    if (!ttsfile.isNull())
        xml += QStringLiteral("<ttsfile>%1</ttsfile>").arg(ttsfile);
    return xml + QStringLiteral("</addCampaignPhone>");
}

bool TestAddCampaignPhone::readyAgents(bool phones)
{
    if (phones) {
        StoreFixture store(m_fixture.store());
        for (const char* channel : {"SIP/100", "SIP/101", "SIP/102", "SIP/103"})
            store.peer(QLatin1String(channel));
    }
    return m_fixture.loadUsers({{"ana", "x", "login", "100"},
                                {"bob", "x", "login", "101"},
                                {"cris", "x", "login", "102"},
                                {"dani", "x", "login", "103"}});
}

void TestAddCampaignPhone::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    m_campaigns = createQuietCampaignList();
    WebCallMonitoring::install(&m_hangups);
    Clock::setFixed(pinnedNow);
    QVERIFY2(sql(QStringLiteral("CREATE FUNCTION refuse_row() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION "
                                "'row refused'; END $$ LANGUAGE plpgsql")),
             qPrintable(m_fixture.database().lastError()));
}

void TestAddCampaignPhone::cleanupTestCase()
{
    WebCallMonitoring::install(nullptr);
    Clock::reset();
}

void TestAddCampaignPhone::init()
{
    QVERIFY(sql(QStringLiteral(
        "SET client_min_messages = warning;\n"
        "DROP TRIGGER IF EXISTS refused ON merovantis_predictivedialer_phonestatus;\n"
        "DROP TRIGGER IF EXISTS refused_at_commit ON merovantis_predictivedialer_phonestatus;\n"
        "DROP TRIGGER IF EXISTS refused ON mv_contacts;\n"
        "DROP TRIGGER IF EXISTS refused ON mv_contacts_laststatus;\n"
        "DROP TRIGGER IF EXISTS refused ON merovantis_predictivedialer_phonenumbers;\n"
        "DROP TRIGGER IF EXISTS refused ON mv_result_added_phone;\n"
        "TRUNCATE merovantis_predictivedialer_campaigns, merovantis_predictivedialer_members, mv_contacts, "
        "mv_contacts_laststatus, merovantis_predictivedialer_phonenumbers, merovantis_predictivedialer_phonestatus, "
        "mv_result_added_phone, merovantis_users, merovantis_sessions, mv_user_status RESTART IDENTITY;\n"
        "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode) VALUES "
        "(5, 1, 'Ventas', 'predictive'), (6, 1, 'Solo', 'predictive'), (8, 1, 'Aviso', 'auto'), "
        "(16, 1, 'Ping', 'auto-ping');\n"
        "INSERT INTO merovantis_predictivedialer_members VALUES (5, 'ana'), (5, 'bob'), (5, 'cris'), (5, 'dani'), "
        "(6, 'ana'), (8, 'ana'), (16, 'ana');")));
    QVERIFY(reloadCampaigns(m_fixture.runner()));
    QCOMPARE(m_campaigns->campaignAgents(5), (QStringList{"ana", "bob", "cris", "dani"}));
    m_fixture.store()->clear();
    m_fixture.userList()->clear();
    m_fixture.telephony().clear();
    m_hangups.set({});
}

void TestAddCampaignPhone::availability_data()
{
    QTest::addColumn<QString>("loginStatus");
    QTest::addColumn<QString>("userStatus");
    // A device by channel text; "~unregistered", or "~" and the state of a
    // live instance on it.
    QTest::addColumn<QStringList>("peers");
    QTest::addColumn<bool>("available");

    const QString login = QStringLiteral("login");
    const QString available = QStringLiteral("available");
    QTest::newRow("no device at the extension") << login << available << QStringList() << false;
    QTest::newRow("registered") << login << available << QStringList{"SIP/100"} << true;
    QTest::newRow("unregistered") << login << available << QStringList{"SIP/100~unregistered"} << false;
    QTest::newRow("one of two registered")
        << login << available << QStringList{"SIP/100~unregistered", "IAX2/100"} << true;
    QTest::newRow("instance Down") << login << available << QStringList{"SIP/100", "SIP/100~Down"} << true;
    QTest::newRow("instance Ringing") << login << available << QStringList{"SIP/100", "SIP/100~Ringing"} << false;
    QTest::newRow("instance Up") << login << available << QStringList{"SIP/100", "SIP/100~Up"} << false;
    QTest::newRow("call on the unregistered one of two")
        << login << available << QStringList{"SIP/100", "IAX2/100~unregistered", "IAX2/100~Up"} << false;
    QTest::newRow("on a break") << "break" << available << QStringList{"SIP/100"} << false;
    QTest::newRow("logged out") << "logout" << available << QStringList{"SIP/100"} << false;
    QTest::newRow("busy") << login << "busy" << QStringList{"SIP/100"} << false;
}

void TestAddCampaignPhone::availability()
{
    QFETCH(QString, loginStatus);
    QFETCH(QString, userStatus);
    QFETCH(QStringList, peers);
    QFETCH(bool, available);

    StoreFixture store(m_fixture.store());
    int instance = 0;
    for (const QString& spec : peers) {
        const QStringList parts = spec.split(QLatin1Char('~'));
        if (parts.size() == 1) {
            store.peer(parts.first());
        } else if (parts.last() == QLatin1String("unregistered")) {
            Peer peer = store.peer(parts.first());
            peer.setStatus(Channel::StatusUnregistered);
            m_fixture.store()->updatePeer(peer);
        } else {
            const QHash<QString, ChannelInstance::State> states{{"Down", ChannelInstance::StateDown},
                                                                {"Ringing", ChannelInstance::StateRinging},
                                                                {"Up", ChannelInstance::StateUp}};
            ++instance;
            store.channel(parts.first() + QStringLiteral("-0000000%1").arg(instance),
                          QStringLiteral("1700000000.%1").arg(instance), states.value(parts.last()));
        }
    }
    QVERIFY(m_fixture.loadUsers({{"ana", "x", loginStatus, "100", "from-internal", userStatus}}));

    QCOMPARE(AgentAvailability::isAgentAvailable(QStringLiteral("ana")), available);
    const HttpReply reply = post(QStringLiteral("availabilityAgents"),
                                 QStringLiteral("<availabilityAgents><campaignId>6</campaignId></availabilityAgents>"));
    QCOMPARE(reply.body, available ? BaseWebService::okResponse()
                                   : BaseWebService::errorResponse(QStringLiteral("NODISPONIBLE")));

    // The intake refuses on the same rule.
    const HttpReply intake = post(QStringLiteral("addCampaignPhone"), intakeXml("6", "600111222", "N"));
    QCOMPARE(intake.body, available ? BaseWebService::okResponse()
                                    : BaseWebService::errorResponse(QStringLiteral("NODISPONIBLE")));
}

void TestAddCampaignPhone::availabilityArguments_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("reply");

    const auto error = [](const char* text) { return BaseWebService::errorResponse(QLatin1String(text)); };
    QTest::newRow("not an integer") << "<availabilityAgents><campaignId>12a</campaignId></availabilityAgents>"
                                    << error("Bad formatted integer");
    QTest::newRow("empty") << "<availabilityAgents><campaignId></campaignId></availabilityAgents>"
                           << error("General Error");
    QTest::newRow("absent") << "<availabilityAgents/>" << error("General Error");
    QTest::newRow("unknown campaign") << "<availabilityAgents><campaignId>99</campaignId></availabilityAgents>"
                                      << error("NODISPONIBLE");
    QTest::newRow("only the last agent available")
        << "<availabilityAgents><campaignId>5</campaignId></availabilityAgents>" << BaseWebService::okResponse();
    QTest::newRow("wrong operation") << "<availability><campaignId>5</campaignId></availability>"
                                     << error("Wrong Service");
}

void TestAddCampaignPhone::availabilityArguments()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, reply);
    StoreFixture(m_fixture.store()).peer(QStringLiteral("SIP/103"));
    QVERIFY(readyAgents(false));
    QCOMPARE(post(QStringLiteral("availabilityAgents"), operation).body, reply);
}

void TestAddCampaignPhone::agentChoice_data()
{
    // Seconds before now of each agent's last hang-up (ana, bob, cris, dani);
    // "null" for none seen, "busy" for an agent not available.
    QTest::addColumn<QStringList>("hangups");
    QTest::addColumn<QString>("chosen");

    QTest::newRow("no hang-up seen: the first") << QStringList{"null", "null", "null", "null"} << "ana";
    QTest::newRow("no hang-up wins over hours of idle")
        << QStringList{"7200", "null", "10", "10"} << "bob";
    QTest::newRow("longest idle") << QStringList{"10", "30", "20", "5"} << "bob";
    QTest::newRow("a tie keeps the earlier") << QStringList{"10", "10", "0", "-5"} << "ana";
    QTest::newRow("now and the future are never chosen") << QStringList{"0", "-5", "0", "-60"} << "";
    QTest::newRow("an unavailable agent is skipped") << QStringList{"busy", "10", "null", "20"} << "cris";
}

void TestAddCampaignPhone::agentChoice()
{
    QFETCH(QStringList, hangups);
    QFETCH(QString, chosen);

    QVERIFY(readyAgents(true));
    const QStringList agents{"ana", "bob", "cris", "dani"};
    QHash<QString, QDateTime> times;
    for (int i = 0; i < agents.size(); ++i) {
        if (hangups.at(i) == QLatin1String("busy")) {
            Peer peer = m_fixture.store()->peerFromId(QStringLiteral("0~SIP/10%1").arg(i));
            peer.setStatus(Channel::StatusUnregistered);
            m_fixture.store()->updatePeer(peer);
        } else if (hangups.at(i) != QLatin1String("null"))
            times.insert(agents.at(i), pinnedNow.addSecs(-hangups.at(i).toInt()));
    }
    m_hangups.set(times);

    const HttpReply reply = post(QStringLiteral("addCampaignPhone"), intakeXml("5", "600111222", "S"));
    QCOMPARE(reply.body, BaseWebService::okResponse());
    QList<QStringList> events;
    if (!chosen.isEmpty())
        events << QStringList{"sendUserEvent", "0", "KestrovaneChanged", "ReceiverUserName=" + chosen};
    QCOMPARE(m_fixture.telephony().callTexts(), events);
    QCOMPARE(rowsOf(m_fixture.database(), QStringLiteral("SELECT status, agent FROM mv_result_added_phone")),
             QStringList{"3|" + (chosen.isEmpty() ? QStringLiteral("-") : chosen)});
}

void TestAddCampaignPhone::intake_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("agentsReady");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("reports");  // status|phonenumber|campaignid|grabar|agent
    QTest::addColumn<QStringList>("contacts"); // id|campaignid|phone|name|company + last status
    QTest::addColumn<QStringList>("phones");   // phoneid|campaignid|phonenumber|name|company|tts_file|contactid
    QTest::addColumn<QStringList>("attempts"); // phoneid|sequenceid|status|campaignid

    const QByteArray ok = BaseWebService::okResponse();
    const QByteArray refused =
        BaseWebService::errorResponse(QStringLiteral("Error al insertar el registro en la plataforma."));
    const QStringList contact{"1|5|600111222|Ana|ACME|1|5|0|1|pending"};
    const QStringList phone{"1|5|600111222|Ana|ACME|hola.wav|1"};
    const QStringList attempt{"1|1|unassigned|5"};
    const QStringList none;

    QTest::newRow("no check asked: code 3")
        << "" << false << intakeXml("5", "600111222", "") << ok << QStringList{"3|600111222|5|-|-"} << contact
        << phone << attempt;
    QTest::newRow("grabar X: no check, code 3")
        << "" << false << intakeXml("5", "600111222", "X") << ok << QStringList{"3|600111222|5|X|-"} << contact
        << phone << attempt;
    QTest::newRow("grabar N with an agent: code 3 and the agent")
        << "" << true << intakeXml("5", "600111222", "N") << ok << QStringList{"3|600111222|5|N|ana"} << contact
        << phone << attempt;
    QTest::newRow("grabar S without agent: inserted, code 4")
        << "" << false << intakeXml("5", "600111222", "S")
        << BaseWebService::errorResponse(QStringLiteral("OK-NODISPONIBLE")) << QStringList{"4|600111222|5|S|-"}
        << contact << phone << attempt;
    QTest::newRow("grabar N without agent: code 5, nothing inserted")
        << "" << false << intakeXml("5", "600111222", "N")
        << BaseWebService::errorResponse(QStringLiteral("NODISPONIBLE")) << QStringList{"5|600111222|5|N|-"} << none
        << none << none;
    // Blanks alone are no text to the XML reader: the number reads as null.
    QTest::newRow("number of blanks: code 6")
        << "" << true << intakeXml("5", "   ", "N") << refused << QStringList{"6|-|5|N|-"} << none << none << none;
    QTest::newRow("no campaign: code 7")
        << "" << true << intakeXml(QString(), "600111222", "N") << refused << QStringList{"7|600111222|0|N|-"}
        << none << none << none;
    QTest::newRow("campaign id not a number: code 7")
        << "" << true << intakeXml("5x", "600111222", "N") << refused << QStringList{"7|600111222|0|N|-"} << none
        << none << none;
    QTest::newRow("campaign unknown everywhere: code 7")
        << "" << true << intakeXml("77", "600111222", "N") << refused << QStringList{"7|600111222|77|N|-"} << none
        << none << none;
    QTest::newRow("campaign not yet in the list: its row decides")
        << "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode) VALUES "
           "(9, 1, 'Nueva', 'predictive')"
        << true << intakeXml("9", "600111222", "") << ok << QStringList{"3|600111222|9|-|-"}
        << QStringList{"1|9|600111222|Ana|ACME|1|9|0|1|pending"} << QStringList{"1|9|600111222|Ana|ACME|hola.wav|1"}
        << QStringList{"1|1|unassigned|9"};
    QTest::newRow("automatic campaign not yet in the list")
        << "INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, dialingmode) VALUES "
           "(9, 1, 'Nueva', 'auto')"
        << true << intakeXml("9", "600111222", "") << ok << none << none
        << QStringList{"1|9|600111222|Ana|ACME|hola.wav|0"} << QStringList{"1|1|unassigned|9"};
    QTest::newRow("mode 8: no contact, contactid 0, no report")
        << "" << true << intakeXml("8", "600111222", "N") << ok << none << none
        << QStringList{"1|8|600111222|Ana|ACME|hola.wav|0"} << QStringList{"1|1|unassigned|8"};
    QTest::newRow("mode 16 refused: no report either")
        << "" << false << intakeXml("16", "600111222", "N")
        << BaseWebService::errorResponse(QStringLiteral("NODISPONIBLE")) << none << none << none << none;
    // The automatic dialer plays the file to the person called.
    const QByteArray invalidFile = BaseWebService::errorResponse(QStringLiteral("Invalid audio file"));
    QTest::newRow("speech file up the folders: refused, nothing stored")
        << "" << true << intakeXml("8", "600111222", "", "", "../../../../etc/passwd") << invalidFile << none << none
        << none << none;
    QTest::newRow("another mailbox's message: refused, nothing stored")
        << "" << true << intakeXml("5", "600111222", "", "", "/var/spool/asterisk/voicemail/default/100/INBOX/msg0000")
        << invalidFile << none << none << none << none;
    QTest::newRow("without a speech file: stored without one")
        << "" << false << intakeXml("5", "600111222", "", "", QString()) << ok << QStringList{"3|600111222|5|-|-"}
        << contact << QStringList{"1|5|600111222|Ana|ACME|-|1"} << attempt;
    QTest::newRow("mode 16: no contact, contactid 0")
        << "" << true << intakeXml("16", "600111222", "S") << ok << none << none
        << QStringList{"1|16|600111222|Ana|ACME|hola.wav|0"} << QStringList{"1|1|unassigned|16"};

    const QString pending = QStringLiteral(
        "INSERT INTO merovantis_predictivedialer_phonenumbers (phoneid, campaignid, phonenumber, contactid) VALUES "
        "(50, 5, '600111222', 0), (51, 5, '600111222', 0), (52, 6, '600111222', 0);\n"
        "INSERT INTO merovantis_predictivedialer_phonestatus (phoneid, sequenceid, status, campaignid) VALUES "
        "(50, 1, 'complete', 5), (50, 2, 'assigned', 5), (51, 1, 'unassigned', 5), (52, 1, 'unassigned', 6)");
    const QStringList earlier{"50|5|600111222|-|-|-|0", "51|5|600111222|-|-|-|0", "52|6|600111222|-|-|-|0"};
    QTest::newRow("t cancels the pending attempts of the number in the campaign")
        << pending << true << intakeXml("5", "600111222", "", "t") << ok << QStringList{"3|600111222|5|-|-"}
        << contact << (phone + earlier)
        << QStringList{"1|1|unassigned|5", "50|1|complete|5", "50|2|canceled|5", "51|1|canceled|5",
                       "52|1|unassigned|6"};
    QTest::newRow("true cancels nothing")
        << pending << true << intakeXml("5", "600111222", "", "true") << ok << QStringList{"3|600111222|5|-|-"}
        << contact << (phone + earlier)
        << QStringList{"1|1|unassigned|5", "50|1|complete|5", "50|2|assigned|5", "51|1|unassigned|5",
                       "52|1|unassigned|6"};
    QTest::newRow("number with blanks stored as sent")
        << "" << false << intakeXml("5", " 600111222 ", "") << ok << QStringList{"3| 600111222 |5|-|-"}
        << QStringList{"1|5| 600111222 |Ana|ACME|1|5|0|1|pending"}
        << QStringList{"1|5| 600111222 |Ana|ACME|hola.wav|1"} << attempt;
    QTest::newRow("rows of other writers with higher ids do not change the ids used")
        << "INSERT INTO mv_contacts (id, campaignid, phone) VALUES (500, 5, '999');\n"
           "INSERT INTO merovantis_predictivedialer_phonenumbers (phoneid, campaignid, phonenumber, contactid) "
           "VALUES (500, 5, '999', 500)"
        << false << intakeXml("5", "600111222", "") << ok << QStringList{"3|600111222|5|-|-"}
        << (contact + QStringList{"500|5|999|-|-|-|-|-|-|-"})
        << (phone + QStringList{"500|5|999|-|-|-|500"}) << attempt;
}

void TestAddCampaignPhone::intake()
{
    QFETCH(QString, setup);
    QFETCH(bool, agentsReady);
    QFETCH(QString, operation);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, reports);
    QFETCH(QStringList, contacts);
    QFETCH(QStringList, phones);
    QFETCH(QStringList, attempts);

    if (!setup.isEmpty())
        QVERIFY2(sql(setup), qPrintable(m_fixture.database().lastError()));
    QVERIFY(readyAgents(agentsReady));

    QCOMPARE(post(QStringLiteral("addCampaignPhone"), operation).body, reply);
    const TestDatabase& db = m_fixture.database();
    QCOMPARE(rowsOf(db, QStringLiteral("SELECT status, phonenumber, campaignid, grabar, agent FROM "
                                       "mv_result_added_phone")),
             reports);
    QCOMPARE(rowsOf(db, QStringLiteral("SELECT c.id, c.campaignid, c.phone, c.name, c.company, l.contactid, "
                                       "l.campaignid, l.lastphoneid, l.lastsequenceid, l.status FROM mv_contacts c "
                                       "LEFT JOIN mv_contacts_laststatus l ON l.contactid = c.id ORDER BY c.id")),
             contacts);
    QCOMPARE(rowsOf(db, QStringLiteral("SELECT phoneid, campaignid, phonenumber, name, company, tts_file, contactid "
                                       "FROM merovantis_predictivedialer_phonenumbers ORDER BY phoneid")),
             phones);
    QCOMPARE(rowsOf(db, QStringLiteral("SELECT phoneid, sequenceid, status, campaignid FROM "
                                       "merovantis_predictivedialer_phonestatus ORDER BY phoneid, sequenceid")),
             attempts);
}

void TestAddCampaignPhone::failedTransactionLeavesNothing_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("logged");

    // Each statement of the transaction in turn: a later one, sent in the
    // same round trip as the refused one, must leave nothing either.
    QTest::newRow("contact insert refused")
        << "CREATE TRIGGER refused BEFORE INSERT ON mv_contacts FOR EACH ROW EXECUTE FUNCTION refuse_row()"
        << "/services/addCampaignPhone ERROR: Couldn't insert the contact in campaign '5': ERROR:  row refused";
    QTest::newRow("last-status insert refused")
        << "CREATE TRIGGER refused BEFORE INSERT ON mv_contacts_laststatus FOR EACH ROW EXECUTE FUNCTION refuse_row()"
        << "/services/addCampaignPhone ERROR: Cannot insert in mv_contacts_laststatus for contact 1: ERROR:  row "
           "refused";
    QTest::newRow("phone insert refused")
        << "CREATE TRIGGER refused BEFORE INSERT ON merovantis_predictivedialer_phonenumbers FOR EACH ROW EXECUTE "
           "FUNCTION refuse_row()"
        << "ERROR: Couldn't insert the phonenumber '600111222' in campaign '5'. ERROR:  row refused";
    QTest::newRow("attempt insert refused")
        << "CREATE TRIGGER refused BEFORE INSERT ON merovantis_predictivedialer_phonestatus FOR EACH ROW EXECUTE "
           "FUNCTION refuse_row()"
        << "ERROR: Couldn't insert phoneid '1' in phonestatus. ERROR:  row refused";
    QTest::newRow("commit refused")
        << "CREATE CONSTRAINT TRIGGER refused_at_commit AFTER INSERT ON merovantis_predictivedialer_phonestatus "
           "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION refuse_row()"
        << QString();
}

void TestAddCampaignPhone::failedTransactionLeavesNothing()
{
    QFETCH(QString, trigger);
    QFETCH(QString, logged);
    QVERIFY2(sql(trigger), qPrintable(m_fixture.database().lastError()));
    QVERIFY(readyAgents(true));
    const qsizetype mark = WebServiceFixture::markWebLog(m_fixture.environment());

    const HttpReply reply = post(QStringLiteral("addCampaignPhone"), intakeXml("5", "600111222", "N"));
    QCOMPARE(reply.body, BaseWebService::errorResponse(QStringLiteral("Error al insertar el registro en la plataforma.")));
    const TestDatabase& db = m_fixture.database();
    QCOMPARE(rowsOf(db, QStringLiteral("SELECT status, agent FROM mv_result_added_phone")), QStringList{"8|-"});
    QCOMPARE(selectValue(db, QStringLiteral("SELECT (SELECT count(*) FROM mv_contacts) + (SELECT count(*) FROM "
                                            "mv_contacts_laststatus) + (SELECT count(*) FROM "
                                            "merovantis_predictivedialer_phonenumbers) + (SELECT count(*) FROM "
                                            "merovantis_predictivedialer_phonestatus)"))
                 .toInt(),
             0);
    QVERIFY(m_fixture.telephony().calls().isEmpty());
    const QStringList lines = m_fixture.webLogSince(mark);
    if (!logged.isEmpty()) {
        QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.startsWith(logged); }),
                 qPrintable(lines.join(QLatin1Char('\n'))));
    }
    QVERIFY2(lines.contains(QStringLiteral("ERROR: Phone '600111222' haven't inserted.")),
             qPrintable(lines.join(QLatin1Char('\n'))));
}

void TestAddCampaignPhone::refusedReportKeepsThePhone_data()
{
    QTest::addColumn<bool>("agentsReady");
    QTest::addColumn<QString>("grabar");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("outcomeLine");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("events");

    QTest::newRow("agent woken: code 3")
        << true << "N" << BaseWebService::okResponse()
        << "/services/addCampaignPhone: OK: Phone '600111222' in campaignId '5' inserted successfully. Event for "
           "'ana'."
        << 3 << 1;
    QTest::newRow("no agent: code 4") << false << "S" << BaseWebService::errorResponse(QStringLiteral("OK-NODISPONIBLE"))
                                      << "/services/addCampaignPhone: OK-NODISPONIBLE: Phone '600111222' in "
                                         "campaignId '5' inserted but there aren't available agents."
                                      << 4 << 0;
}

void TestAddCampaignPhone::refusedReportKeepsThePhone()
{
    // The report of a stored phone travels with the commit: its refusal must
    // neither undo the phone nor change the reply, and its line follows the
    // outcome's.
    QFETCH(bool, agentsReady);
    QFETCH(QString, grabar);
    QFETCH(QByteArray, reply);
    QFETCH(QString, outcomeLine);
    QFETCH(int, code);
    QFETCH(int, events);
    QVERIFY2(sql(QStringLiteral("CREATE TRIGGER refused BEFORE INSERT ON mv_result_added_phone FOR EACH ROW EXECUTE "
                                "FUNCTION refuse_row()")),
             qPrintable(m_fixture.database().lastError()));
    QVERIFY(readyAgents(agentsReady));
    const qsizetype mark = WebServiceFixture::markWebLog(m_fixture.environment());

    QCOMPARE(post(QStringLiteral("addCampaignPhone"), intakeXml("5", "600111222", grabar)).body, reply);
    const TestDatabase& db = m_fixture.database();
    QCOMPARE(rowsOf(db, QStringLiteral("SELECT p.phonenumber, s.status FROM merovantis_predictivedialer_phonenumbers p "
                                       "JOIN merovantis_predictivedialer_phonestatus s USING (phoneid)")),
             QStringList{"600111222|unassigned"});
    QCOMPARE(selectValue(db, QStringLiteral("SELECT count(*) FROM mv_result_added_phone")).toInt(), 0);
    QCOMPARE(m_fixture.telephony().calls().size(), events);
    QStringList lines = m_fixture.webLogSince(mark);
    const QString reportLine =
        QStringLiteral("/services/addCampaignPhone: ERROR: Couldn't insert report to added_phone phoneNumber: "
                       "'600111222'. CampaignId: '5' Message: '%1'. ERROR:  row refused")
            .arg(code);
    const qsizetype outcomeAt = lines.indexOf(outcomeLine);
    QVERIFY2(outcomeAt >= 0, qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY2(lines.value(outcomeAt + 1).startsWith(reportLine), qPrintable(lines.join(QLatin1Char('\n'))));
    // The database's text runs over more lines; the closing line comes last.
    QCOMPARE(lines.last(),
             QStringLiteral("/services/addCampaignPhone: Request for CampaignId '5', phoneNumber '600111222' Grabar "
                            "'%1' complete.")
                 .arg(grabar));
}

TestAddCampaignPhone::HeldNumber::HeldNumber(const TestDatabase& db, const QString& phoneNumber)
    // The service's key: its lock space, then the campaign id and the number
    // joined by a unit separator.
    : m_key(QStringLiteral("%1, hashtext('5' || chr(31) || '%2')").arg(0x50484f4e).arg(phoneNumber))
{
    QSqlDatabase holder = db.open(m_name);
    QSqlQuery lock(holder);
    m_held = lock.exec(QStringLiteral("SELECT pg_advisory_lock(%1)").arg(m_key));
}

void TestAddCampaignPhone::HeldNumber::release()
{
    if (m_name.isEmpty())
        return;
    {
        QSqlDatabase holder = QSqlDatabase::database(m_name, false);
        QSqlQuery unlock(holder);
        unlock.exec(QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(m_key));
    }
    QSqlDatabase::removeDatabase(m_name);
    m_name.clear();
}

void TestAddCampaignPhone::sameNumberAtOnceLeavesOnePendingAttempt()
{
    // Both intakes wait on the number's lock, inside the service, before
    // either looks for pending attempts: once it is free, one inserts and
    // the other cancels that attempt and inserts its own.
    QByteArray replies[2];
    {
        HeldNumber held(m_fixture.database(), QStringLiteral("600111222"));
        QVERIFY(held.isHeld());
        const QByteArray request = SoapClient::postRequest(
            QStringLiteral("/services/addCampaignPhone"),
            SoapClient::envelope(intakeXml("5", "600111222", "X", "t")));
        SoapClient first(m_fixture.port());
        SoapClient second(m_fixture.port());
        QVERIFY(first.send(request));
        QVERIFY(second.send(request));
        QTRY_COMPARE_WITH_TIMEOUT(advisoryWaiters(), 2, 30000);
        QCOMPARE(selectValue(m_fixture.database(),
                             QStringLiteral("SELECT count(*) FROM merovantis_predictivedialer_phonestatus"))
                     .toInt(),
                 0);
        held.release();
        replies[0] = first.readReply().body;
        replies[1] = second.readReply().body;
    }
    QCOMPARE(replies[0], BaseWebService::okResponse());
    QCOMPARE(replies[1], BaseWebService::okResponse());
    QCOMPARE(rowsOf(m_fixture.database(), QStringLiteral("SELECT phoneid, sequenceid, status FROM "
                                                         "merovantis_predictivedialer_phonestatus ORDER BY phoneid")),
             (QStringList{"1|1|canceled", "2|1|unassigned"}));
}

void TestAddCampaignPhone::otherNumberIsNotHeldUp()
{
    HeldNumber held(m_fixture.database(), QStringLiteral("600111222"));
    QVERIFY(held.isHeld());
    SoapClient waiting(m_fixture.port());
    QVERIFY(waiting.send(SoapClient::postRequest(QStringLiteral("/services/addCampaignPhone"),
                                                 SoapClient::envelope(intakeXml("5", "600111222", "X")))));
    QTRY_COMPARE_WITH_TIMEOUT(advisoryWaiters(), 1, 30000);

    // Another number of the same campaign is stored while the first waits.
    QCOMPARE(post(QStringLiteral("addCampaignPhone"), intakeXml("5", "600333444", "X")).body,
             BaseWebService::okResponse());
    QCOMPARE(rowsOf(m_fixture.database(),
                    QStringLiteral("SELECT phonenumber FROM merovantis_predictivedialer_phonenumbers")),
             QStringList{"600333444"});
    QCOMPARE(advisoryWaiters(), 1);
    held.release();
    QCOMPARE(waiting.readReply().body, BaseWebService::okResponse());
}

} // namespace tst_addcampaignphone

KESTROVANE_TEST_GUILESS_MAIN(tst_addcampaignphone::TestAddCampaignPhone)
#include "tst_addcampaignphone.moc"
