#include "base/clock.h"
#include "web/basewebservice.h"

#include "support/db/testdbthread.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QSqlQuery>
#include <QTest>

namespace tst_registercallwebservice {

// Lead registration through real HTTP against the test database, with the
// recording telephony stand-in in place of the manager thread: what is stored
// for each combination of numbers, do-not-call list, earlier leads and type,
// and whether and how a call-me lead is called.
class TestRegisterCallWebService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void registersTheLead_data();
    void registersTheLead();
    void refusedContextStoresWithoutCalling_data();
    void refusedContextStoresWithoutCalling();
    void numberThatCannotBeDialledStoresWithoutCalling_data();
    void numberThatCannotBeDialledStoresWithoutCalling();
    void sameNumberAtOnceIsOneLeadAndOneDuplicate();
    void storesEveryArgument();
    void wrongOperationIsAnswered();

private:
    HttpReply post(const QString& operationXml)
    {
        SoapClient client(m_fixture.port());
        return client.post(QStringLiteral("/w3k/leadRegisterCall"), operationXml);
    }
    // <name>value</name> for each value that is not null.
    static QString elements(const QList<std::pair<const char*, QString>>& values);

    WebServiceFixture m_fixture;
    qsizetype m_mark = 0;
};

namespace {

// The database's text for a row that the test trigger refuse_row() refuses, as
// the log shows it: escaped onto its line.
const QString rowRefused =
    QStringLiteral("ERROR:  row refused\\nCONTEXT:  PL/pgSQL function refuse_row() line 1 at RAISE\\n(P0001)");

const QString today = QStringLiteral("%1 12:00:00");

QString success()
{
    return QStringLiteral("RegisterCall: Lead insertion successfully.");
}

QString arrival(const QString& type, const QString& phone, const QString& mobile)
{
    return QStringLiteral("RegisterCall: A lead arrives with this values: type=%1,source=web,name=Ana,phone=%2,mobile=%3")
        .arg(type, phone, mobile);
}

QStringList queueCall(const QString& number, const QString& context = QString())
{
    return {QStringLiteral("callQueue"), number, number, QStringLiteral("from-internal"),
            number + QStringLiteral("-c2c-web"), context, QStringLiteral("false")};
}

// An earlier lead of `source` stored today (by the test's clock) with `number`.
QString earlierLead(const QString& type, const QString& source, const QString& number)
{
    return QStringLiteral("INSERT INTO merovantis_lead_data (id, type, source, insertiontime) VALUES (900, '%1', '%2', "
                          "'%3');\nINSERT INTO merovantis_lead_phones (leadid, phone, mobile) VALUES (900, '%4', 't')")
        .arg(type, source, today.arg(Clock::currentDate().toString(QStringLiteral("yyyy-MM-dd"))), number);
}

} // namespace

QString TestRegisterCallWebService::elements(const QList<std::pair<const char*, QString>>& values)
{
    QString xml;
    for (const auto& [name, value] : values) {
        if (!value.isNull())
            xml += QStringLiteral("<%1>%2</%1>").arg(QLatin1String(name), value);
    }
    return xml;
}

void TestRegisterCallWebService::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    // Draws a second id from a sequence right after each insert, as another
    // client inserting at the same moment would.
    QVERIFY2(m_fixture.database().exec(QStringLiteral(
                 "CREATE FUNCTION draw_lead_id() RETURNS trigger AS $$ BEGIN PERFORM "
                 "nextval('merovantis_lead_data_id_seq'); RETURN NULL; END $$ LANGUAGE plpgsql;\n"
                 "CREATE FUNCTION refuse_row() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'row refused'; END $$ "
                 "LANGUAGE plpgsql")),
             qPrintable(m_fixture.database().lastError()));
}

void TestRegisterCallWebService::init()
{
    Clock::reset();
    QVERIFY(m_fixture.database().exec(
        QStringLiteral("SET client_min_messages = warning;\n"
                       "ALTER TABLE IF EXISTS robinson_gone RENAME TO merovantis_robinson_list;\n"
                       "DROP TRIGGER IF EXISTS concurrent ON merovantis_lead_data;\n"
                       "DROP TRIGGER IF EXISTS refused ON merovantis_lead_phones;\n"
                       "DROP TRIGGER IF EXISTS refused ON merovantis_lead_log;\n"
                       "TRUNCATE merovantis_lead_data, merovantis_lead_phones, merovantis_lead_log, "
                       "merovantis_robinson_list")));
    m_fixture.telephony().clear();
    m_mark = WebServiceFixture::markWebLog(m_fixture.environment());
    QVERIFY(m_mark >= 0);
}

void TestRegisterCallWebService::cleanup()
{
    Clock::reset();
}

void TestRegisterCallWebService::registersTheLead_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("mobile");
    QTest::addColumn<QStringList>("listed");
    // Statements run before the request (earlier leads, triggers).
    QTest::addColumn<QString>("setup");
    // Days the clock moves forward before the request.
    QTest::addColumn<int>("days");
    QTest::addColumn<QString>("reply");
    // The stored lead: extracted_source (empty for NULL), processed, extracted
    // set; empty when no lead row may stay.
    QTest::addColumn<QString>("lead");
    QTest::addColumn<QStringList>("phones");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("call");
    QTest::addColumn<QStringList>("log");

    const QString none;
    const QString robinsonWarning = QStringLiteral("RegisterCall WARNING: Phone %1 not will be inserted due to is in Robinson List");
    const QString bothListed =
        QStringLiteral("RegisterCall WARNING: Couldn't insert Lead with phones %1,%2 because both phones are in Robinson List");
    const QString duplicate = QStringLiteral("RegisterCall WARNING: Couldn't insert Lead with phones %1,%2 because is duplicate");
    const QString duplicatedPhone = QStringLiteral("RegisterCall WARNING: Phone %1 not will be inserted due to is Duplicated");

    QTest::newRow("plain lead, both numbers clear")
        << "X" << "555" << "666" << QStringList() << none << 0 << success() << ",false,false"
        << QStringList{"555:f", "666:t"} << "Lead inserted with phone 555 and 666" << QStringList()
        << QStringList{arrival("X", "555", "666")};
    QTest::newRow("no type") << none << "555" << none << QStringList() << none << 0 << success() << ",false,false"
                             << QStringList{"555:f"} << "Lead inserted with phone 555 and " << QStringList()
                             << QStringList{arrival("", "555", "")};
    QTest::newRow("call-me lead dials the landline")
        << "M" << "555" << "666" << QStringList() << none << 0 << success() << ",true,false"
        << QStringList{"555:f", "666:t"} << "Lead inserted with phone 555 and 666" << queueCall("555")
        << QStringList{arrival("M", "555", "666")};
    QTest::newRow("lower-case m is no call-me lead")
        << "m" << "555" << "666" << QStringList() << none << 0 << success() << ",false,false"
        << QStringList{"555:f", "666:t"} << "Lead inserted with phone 555 and 666" << QStringList()
        << QStringList{arrival("m", "555", "666")};
    QTest::newRow("landline listed, mobile usable: the mobile is dialled")
        << "M" << "555" << "666" << QStringList{"555"} << none << 0 << success() << ",true,false"
        << QStringList{"666:t"} << "Lead inserted with phone  and 666" << queueCall("666")
        << QStringList{arrival("M", "555", "666"), robinsonWarning.arg("555")};
    QTest::newRow("mobile listed, landline usable")
        << "M" << "555" << "666" << QStringList{"666"} << none << 0 << success() << ",true,false"
        << QStringList{"555:f"} << "Lead inserted with phone 555 and " << queueCall("555")
        << QStringList{arrival("M", "555", "666"), robinsonWarning.arg("666")};
    QTest::newRow("both listed") << "M" << "555" << "666" << QStringList{"555", "666"} << none << 0 << success()
                                 << "ROBINSON,false,true" << QStringList{"555:f", "666:t"}
                                 << "Lead inserted with phone 555 and 666" << QStringList()
                                 << QStringList{arrival("M", "555", "666"), robinsonWarning.arg("555"),
                                                robinsonWarning.arg("666"), bothListed.arg("555", "666")};
    QTest::newRow("landline listed, mobile 0")
        << "M" << "555" << "0" << QStringList{"555"} << none << 0 << success() << "ROBINSON,false,true"
        << QStringList{"555:f"} << "Lead inserted with phone 555 and 0" << QStringList()
        << QStringList{arrival("M", "555", "0"), robinsonWarning.arg("555"), bothListed.arg("555", "0")};
    QTest::newRow("landline 0: the mobile is stored and dialled")
        << "M" << "0" << "666" << QStringList() << none << 0 << success() << ",true,false" << QStringList{"666:t"}
        << "Lead inserted with phone 0 and 666" << queueCall("666") << QStringList{arrival("M", "0", "666")};
    // The number is dialled as the dialability check read it: nothing after
    // a "/" may reach the extension, the caller id or the originate's id.
    const QString slashThenCommas = QStringLiteral("611222333/,,,,,,,evil-context^s^1");
    QTest::newRow("/-then-commas number: only the cleaned digits are dialled")
        << "M" << slashThenCommas << none << QStringList() << none << 0 << success() << ",true,false"
        << QStringList{slashThenCommas + ":f"} << "Lead inserted with phone " + slashThenCommas + " and "
        << queueCall("611222333") << QStringList{arrival("M", slashThenCommas, "")};
    QTest::newRow("separators are cleaned away")
        << "M" << "611 222-333" << none << QStringList() << none << 0 << success() << ",true,false"
        << QStringList{"611 222-333:f"} << "Lead inserted with phone 611 222-333 and " << queueCall("611222333")
        << QStringList{arrival("M", "611 222-333", "")};
    QTest::newRow("no number at all: the empty number is handed on")
        << "M" << none << none << QStringList() << none << 0 << success() << ",true,false" << QStringList()
        << "Lead inserted with phone  and " << queueCall("") << QStringList{arrival("M", "", "")};
    QTest::newRow("duplicate of today's lead of the source")
        << "M" << "555" << "666" << QStringList() << earlierLead("X", "web", "666") << 0 << success()
        << "DUPLICATED,false,true" << QStringList{"555:f", "666:t"} << "Lead inserted with phone 555 and 666"
        << QStringList()
        << QStringList{arrival("M", "555", "666"), duplicatedPhone.arg("666"), duplicate.arg("555", "666")};
    QTest::newRow("duplicate and listed: duplicate wins")
        << "M" << "555" << "666" << QStringList{"555", "666"} << earlierLead("X", "web", "555") << 0 << success()
        << "DUPLICATED,false,true" << QStringList{"555:f", "666:t"} << "Lead inserted with phone 555 and 666"
        << QStringList()
        << QStringList{arrival("M", "555", "666"), robinsonWarning.arg("555"), robinsonWarning.arg("666"),
                       duplicatedPhone.arg("555"), duplicate.arg("555", "666")};
    QTest::newRow("the next day is no duplicate")
        << "M" << "555" << "666" << QStringList() << earlierLead("X", "web", "666") << 1 << success()
        << ",true,false" << QStringList{"555:f", "666:t"} << "Lead inserted with phone 555 and 666"
        << queueCall("555") << QStringList{arrival("M", "555", "666")};
    QTest::newRow("another source is no duplicate")
        << "M" << "555" << "666" << QStringList() << earlierLead("X", "radio", "666") << 0 << success()
        << ",true,false" << QStringList{"555:f", "666:t"} << "Lead inserted with phone 555 and 666"
        << queueCall("555") << QStringList{arrival("M", "555", "666")};
    QTest::newRow("LL ignores call-me leads")
        << "LL" << "555" << none << QStringList() << earlierLead("M", "web", "555") << 0 << success()
        << ",false,false" << QStringList{"555:f"} << "Lead inserted with phone 555 and " << QStringList()
        << QStringList{arrival("LL", "555", "")};
    QTest::newRow("LL repeats another type")
        << "LL" << "555" << none << QStringList() << earlierLead("X", "web", "555") << 0 << success()
        << "DUPLICATED,false,true" << QStringList{"555:f"} << "Lead inserted with phone 555 and " << QStringList()
        << QStringList{arrival("LL", "555", ""), duplicatedPhone.arg("555"), duplicate.arg("555", "")};
    QTest::newRow("failed do-not-call lookup counts as listed")
        << "M" << "555" << "666" << QStringList()
        << "ALTER TABLE merovantis_robinson_list RENAME TO robinson_gone" << 0 << success() << "ROBINSON,false,true"
        << QStringList{"555:f", "666:t"} << "Lead inserted with phone 555 and 666" << QStringList()
        << QStringList{arrival("M", "555", "666"),
                       "RegisterCall ERROR: Couldn't verify Robinson List: ERROR:  relation \"merovantis_robinson_list\" does "
                       "not exist\\n(42P01)",
                       bothListed.arg("555", "666")};
    QTest::newRow("a phone row fails: nothing stays, no call")
        << "M" << "555" << "666" << QStringList()
        << "CREATE TRIGGER refused BEFORE INSERT ON merovantis_lead_phones FOR EACH ROW EXECUTE FUNCTION refuse_row()"
        << 0 << "RegisterCall ERROR: Couldn't insert Lead phones for register call" << "" << QStringList() << ""
        << QStringList()
        << QStringList{arrival("M", "555", "666"),
                       "RegisterCall ERROR: Couldn't insert Lead phones for register call: " + rowRefused};
    QTest::newRow("the history row fails: logged, the lead stands")
        << "M" << "555" << "666" << QStringList()
        << "CREATE TRIGGER refused BEFORE INSERT ON merovantis_lead_log FOR EACH ROW EXECUTE FUNCTION refuse_row()"
        << 0 << success() << ",true,false" << QStringList{"555:f", "666:t"} << "" << queueCall("555")
        << QStringList{arrival("M", "555", "666"), "/w3K/leadRegisterCall ERROR: Couldn't insert log: " + rowRefused};
    QTest::newRow("ids of this request's lead, whatever another client draws")
        << "X" << "555" << "666" << QStringList()
        << "CREATE TRIGGER concurrent AFTER INSERT ON merovantis_lead_data FOR EACH ROW EXECUTE FUNCTION "
           "draw_lead_id()"
        << 0 << success() << ",false,false" << QStringList{"555:f", "666:t"} << "Lead inserted with phone 555 and 666"
        << QStringList() << QStringList{arrival("X", "555", "666")};
}

void TestRegisterCallWebService::registersTheLead()
{
    QFETCH(QString, type);
    QFETCH(QString, phone);
    QFETCH(QString, mobile);
    QFETCH(QStringList, listed);
    QFETCH(QString, setup);
    QFETCH(int, days);
    QFETCH(QString, reply);
    QFETCH(QString, lead);
    QFETCH(QStringList, phones);
    QFETCH(QString, action);
    QFETCH(QStringList, call);
    QFETCH(QStringList, log);
    TestDatabase& db = m_fixture.database();
    for (const QString& number : listed)
        QVERIFY(db.exec(QStringLiteral("INSERT INTO merovantis_robinson_list (phone) VALUES ('%1')").arg(number)));
    if (!setup.isEmpty())
        QVERIFY2(db.exec(setup), qPrintable(db.lastError()));
    if (days)
        Clock::setFixed(QDateTime(Clock::currentDate().addDays(days), QTime(12, 0)));

    const HttpReply answer = post(QStringLiteral("<registerCall>%1</registerCall>")
                                      .arg(elements({{"type", type},
                                                     {"source", QStringLiteral("web")},
                                                     {"name", QStringLiteral("Ana")},
                                                     {"phone", phone},
                                                     {"mobilePhone", mobile},
                                                     {"callid", QStringLiteral("77")}})));
    QCOMPARE(answer.body, BaseWebService::simpleResponse(QStringLiteral("registerCall"), reply));

    const QString thisLead = QStringLiteral("FROM merovantis_lead_data WHERE id <> 900");
    const QVariantList row = selectRows(db, QStringLiteral("SELECT coalesce(extracted_source, ''), processed, "
                                                           "extracted IS NOT NULL, id, callid ")
                                                + thisLead)
                                 .value(0);
    QCOMPARE(row.isEmpty() ? QString()
                           : QStringLiteral("%1,%2,%3").arg(row.at(0).toString(), row.at(1).toString(),
                                                            row.at(2).toString()),
             lead);
    const int leadId = row.value(3).toInt();
    if (!row.isEmpty())
        QCOMPARE(row.at(4).toInt(), type == QLatin1String("M") ? 0 : 77);
    QStringList storedPhones;
    for (const QVariantList& phoneRow :
         selectRows(db, QStringLiteral("SELECT leadid, phone, mobile FROM merovantis_lead_phones WHERE leadid <> 900 "
                                       "ORDER BY mobile"))) {
        QCOMPARE(phoneRow.at(0).toInt(), leadId);
        storedPhones << phoneRow.at(1).toString() + (phoneRow.at(2).toBool() ? QStringLiteral(":t") : QStringLiteral(":f"));
    }
    QCOMPARE(storedPhones, phones);
    const QList<QVariantList> history =
        selectRows(db, QStringLiteral("SELECT leadid, leadtype, leadsource, contactid, phoneid, username, action "
                                      "FROM merovantis_lead_log"));
    if (action.isEmpty()) {
        QCOMPARE(history.size(), 0);
    } else {
        QCOMPARE(history.size(), 1);
        QCOMPARE(history.first(), (QVariantList{leadId, type, QStringLiteral("web"), 0, 0, QString(), action}));
    }
    QList<QStringList> calls;
    if (!call.isEmpty())
        calls << call;
    QCOMPARE(m_fixture.telephony().callTexts(), calls);
    QCOMPARE(m_fixture.webLogSince(m_mark).join(QLatin1Char('\n')), log.join(QLatin1Char('\n')));
}

void TestRegisterCallWebService::refusedContextStoresWithoutCalling_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("incomingContext");
    QTest::addColumn<QStringList>("call");
    QTest::addColumn<QString>("refused");
    QTest::newRow("contexts given") << "to-customers" << "sales"
                                    << QStringList{"callQueue", "555", "555", "to-customers", "555-c2c-web", "sales",
                                                   "false"}
                                    << QString();
    QTest::newRow("dial context not allowed") << "out side" << "sales" << QStringList() << "out side";
    QTest::newRow("incoming context not allowed") << "to-customers" << "sales!" << QStringList() << "sales!";
}

void TestRegisterCallWebService::refusedContextStoresWithoutCalling()
{
    QFETCH(QString, context);
    QFETCH(QString, incomingContext);
    QFETCH(QStringList, call);
    QFETCH(QString, refused);
    const HttpReply answer =
        post(QStringLiteral("<registerCall><type>M</type><source>web</source><name>Ana</name><phone>555</phone>"
                            "<context>%1</context><incomingContext>%2</incomingContext></registerCall>")
                 .arg(context, incomingContext));
    QCOMPARE(answer.body, BaseWebService::simpleResponse(QStringLiteral("registerCall"), success()));
    const int leadId = selectValue(m_fixture.database(), QStringLiteral("SELECT id FROM merovantis_lead_data")).toInt();
    QVERIFY(leadId > 0);
    QCOMPARE(selectValue(m_fixture.database(), QStringLiteral("SELECT count(*) FROM merovantis_lead_phones")).toInt(), 1);
    QList<QStringList> calls;
    if (!call.isEmpty())
        calls << call;
    QCOMPARE(m_fixture.telephony().callTexts(), calls);
    QStringList log{arrival("M", "555", "")};
    if (!refused.isEmpty())
        log << QStringLiteral("RegisterCall ERROR: call-me lead %1 not called: context '%2' is not allowed")
                   .arg(QString::number(leadId), refused);
    QCOMPARE(m_fixture.webLogSince(m_mark).join(QLatin1Char('\n')), log.join(QLatin1Char('\n')));
}

void TestRegisterCallWebService::numberThatCannotBeDialledStoresWithoutCalling_data()
{
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("mobile");
    QTest::addColumn<QString>("called");
    // The number becomes "Local/<number>@<context>/n" and the Exten of the
    // incoming context: special extensions, another context, channel
    // options and Queue's argument separator must not get there.
    QTest::newRow("start extension") << "s" << QString() << "s";
    QTest::newRow("hang-up extension") << "h" << QString() << "h";
    QTest::newRow("another context") << "123@evilcontext" << QString() << "123@evilcontext";
    QTest::newRow("Queue arguments") << "555,,,,,/path" << QString() << "555,,,,,/path";
    QTest::newRow("mobile with Queue's separator") << QString() << "600,1" << "600,1";
}

void TestRegisterCallWebService::numberThatCannotBeDialledStoresWithoutCalling()
{
    QFETCH(QString, phone);
    QFETCH(QString, mobile);
    QFETCH(QString, called);
    const HttpReply answer = post(QStringLiteral("<registerCall><type>M</type><source>web</source><name>Ana</name>")
                                  + elements({{"phone", phone}, {"mobilePhone", mobile}})
                                  + QStringLiteral("</registerCall>"));
    QCOMPARE(answer.body, BaseWebService::simpleResponse(QStringLiteral("registerCall"), success()));
    const int leadId = selectValue(m_fixture.database(), QStringLiteral("SELECT id FROM merovantis_lead_data")).toInt();
    QVERIFY(leadId > 0);
    QCOMPARE(m_fixture.telephony().callTexts(), QList<QStringList>());
    const QStringList log{arrival("M", phone, mobile),
                          QStringLiteral("RegisterCall ERROR: call-me lead %1 not called: '%2' is not a number that "
                                         "can be dialled")
                              .arg(QString::number(leadId), called)};
    QCOMPARE(m_fixture.webLogSince(m_mark).join(QLatin1Char('\n')), log.join(QLatin1Char('\n')));
}

void TestRegisterCallWebService::sameNumberAtOnceIsOneLeadAndOneDuplicate()
{
    // The test holds the number's lock so that both requests are inside the
    // service, past the do-not-call check, before either may check for
    // duplicates.
    const QString lockName = QStringLiteral("number-lock");
    {
        QSqlDatabase holder = m_fixture.database().open(lockName);
        const QString key = QStringLiteral("1279607108, hashtext('web' || chr(31) || '555')");
        QSqlQuery lock(holder);
        QVERIFY(lock.exec(QStringLiteral("SELECT pg_advisory_lock(%1)").arg(key)));
        const QByteArray request = SoapClient::postRequest(
            QStringLiteral("/w3k/leadRegisterCall"),
            SoapClient::envelope(QStringLiteral("<registerCall><type>M</type><source>web</source><phone>555</phone>"
                                                "</registerCall>")));
        SoapClient first(m_fixture.port());
        SoapClient second(m_fixture.port());
        QVERIFY(first.send(request));
        QVERIFY(second.send(request));
        QTRY_COMPARE_WITH_TIMEOUT(selectValue(m_fixture.database(),
                                              QStringLiteral("SELECT count(*) FROM pg_locks WHERE locktype = "
                                                             "'advisory' AND NOT granted AND database = (SELECT "
                                                             "oid FROM pg_database WHERE datname = "
                                                             "current_database())"))
                                      .toInt(),
                                  2, 30000);
        QVERIFY(lock.exec(QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(key)));
        const QByteArray stored = BaseWebService::simpleResponse(QStringLiteral("registerCall"), success());
        QCOMPARE(first.readReply().body, stored);
        QCOMPARE(second.readReply().body, stored);
    }
    QSqlDatabase::removeDatabase(lockName);
    QCOMPARE(selectRows(m_fixture.database(), QStringLiteral("SELECT coalesce(extracted_source, 'pending') FROM "
                                                             "merovantis_lead_data ORDER BY id")),
             (QList<QVariantList>{{"pending"}, {"DUPLICATED"}}));
    QCOMPARE(m_fixture.telephony().callTexts(), QList<QStringList>{queueCall("555")});
}

void TestRegisterCallWebService::storesEveryArgument()
{
    const HttpReply answer = post(QStringLiteral(
        "<registerCall><type>X</type><creation>2026-12-01</creation><source>web</source><subsource>form</subsource>"
        "<tsource>banner</tsource><name>Ana</name><surname>Ruiz</surname><eMail>ana@example.com</eMail>"
        "<address>Calle 1</address><city>Vigo</city><province>Pontevedra</province><cp>36201</cp>"
        "<product>fibra</product><ip>10.0.0.9</ip><family>hogar</family><callid>abc</callid></registerCall>"));
    QCOMPARE(answer.body, BaseWebService::simpleResponse(QStringLiteral("registerCall"), success()));
    QCOMPARE(selectRows(m_fixture.database(),
                        QStringLiteral("SELECT type, creation, source, subsource, tsource, name, surname, email, address, "
                                       "city, province, cp, product, ip, family, callid, "
                                       "insertiontime > now() - interval '1 hour' FROM merovantis_lead_data")),
             (QList<QVariantList>{{"X", "2026-12-01", "web", "form", "banner", "Ana", "Ruiz", "ana@example.com",
                                   "Calle 1", "Vigo", "Pontevedra", "36201", "fibra", "10.0.0.9", "hogar", 0, true}}));
    // Absent texts are stored empty; an absent type stays NULL.
    QVERIFY(post(QStringLiteral("<registerCall><phone>1</phone></registerCall>")).isValid());
    QCOMPARE(selectRows(m_fixture.database(),
                        QStringLiteral("SELECT type IS NULL, source, name, email, family, callid FROM "
                                       "merovantis_lead_data WHERE type IS DISTINCT FROM 'X'")),
             (QList<QVariantList>{{true, "", "", "", "", 0}}));
}

void TestRegisterCallWebService::wrongOperationIsAnswered()
{
    QCOMPARE(post(QStringLiteral("<registerLead><type>M</type><phone>555</phone></registerLead>")).body,
             BaseWebService::errorResponse(QStringLiteral("Wrong Service")));
    QCOMPARE(m_fixture.webLogSince(m_mark), QStringList{QStringLiteral("/w3K/leadRegisterCall: Wrong Service")});
    QCOMPARE(selectValue(m_fixture.database(), QStringLiteral("SELECT count(*) FROM merovantis_lead_data")).toInt(), 0);
    QVERIFY(m_fixture.telephony().callTexts().isEmpty());
}

} // namespace tst_registercallwebservice

KESTROVANE_TEST_GUILESS_MAIN(tst_registercallwebservice::TestRegisterCallWebService)
#include "tst_registercallwebservice.moc"
