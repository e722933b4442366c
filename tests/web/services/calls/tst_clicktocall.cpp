#include "base/clock.h"
#include "model/asteriskstatus.h"
#include "phone/phonetools.h"
#include "web/basewebservice.h"

#include "support/ami/storefixture.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QSqlQuery>
#include <QTest>

namespace tst_clicktocall {

// Click-to-call over real HTTP: which device or queue call it asks of the
// telephony stand-in, with which arguments, its reply, its log lines and
// the CRM rows it stores.
class TestClickToCall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void clickToCall_data();
    void clickToCall();

private:
    QStringList crmRows();

    WebServiceFixture m_fixture;
};

namespace {

const QDateTime now(QDate(2026, 3, 2), QTime(10, 20, 30));

} // namespace

void TestClickToCall::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    Clock::setFixed(now);
    QVERIFY(m_fixture.start(QStringLiteral("AllowedContexts=sales,queues")));
    StoreFixture store(m_fixture.store());
    store.peer(QStringLiteral("SIP/100"));
    store.peer(QStringLiteral("SIP/500"), QStringLiteral("\"Bob\" <500>"));
    store.peer(QStringLiteral("IAX2/500"), QStringLiteral("<500>"));
    Peer away = store.peer(QStringLiteral("SIP/600"));
    away.setStatus(Channel::StatusUnregistered);
    m_fixture.store()->updatePeer(away);
    QVERIFY(m_fixture.loadUsers({{"ana", "x", "login", "100"},
                                 {"bob", "x", "login", "500"},
                                 {"carl", "x", "login", "600"},
                                 {"dora", "x", "login", "700"}}));
}

void TestClickToCall::init()
{
    m_fixture.telephony().clear();
    QVERIFY(m_fixture.database().exec(QStringLiteral("DELETE FROM mv_salesforce_ctc")));
}

void TestClickToCall::cleanupTestCase()
{
    Clock::reset();
}

QStringList TestClickToCall::crmRows()
{
    QStringList rows;
    {
        QSqlDatabase db = m_fixture.database().open(QStringLiteral("crm-rows"));
        QSqlQuery query(db);
        if (query.exec(QStringLiteral("SELECT phone, sfuser, sfuser IS NULL, time FROM mv_salesforce_ctc")))
            while (query.next())
                rows << QStringLiteral("%1|%2|%3|%4").arg(query.value(0).toString(), query.value(1).toString(),
                                                          query.value(2).toBool() ? "null" : "text",
                                                          query.value(3).toDateTime().toString("yyyy-MM-dd hh:mm:ss"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("crm-rows"));
    return rows;
}

void TestClickToCall::clickToCall_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QList<QStringList>>("calls");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("rows");

    const QByteArray ok = BaseWebService::okResponse();
    const QString p = QStringLiteral("/services/clickToCall");
    const QString number = QStringLiteral("<phoneNumber>555</phoneNumber><callerId>900</callerId><userData>u1</userData>");
    auto deviceCall = [](const QString& peer, const QString& context) {
        return QList<QStringList>{{"call", "555", peer, "900", "u1", context}};
    };
    auto queueCall = [](const QString& context, const QString& incoming) {
        return QList<QStringList>{{"callQueue", "555", "8000", context, "900", incoming, "true"}};
    };
    const QString launched = p + ": Launching call : phonenumber = 555 callerID = 900. UserData = u1";
    const QString queued = p + ": launching call : phonenumber = 555 queueNumber = 8000";
    const QString failed = p + ": failed to launch the call because the peer isn't valid and queueNumber is also invalid";
    const QString noContext = p + "Warning in call to queue: No context specified, call may fail";

    QTest::newRow("peerName, device context chosen")
        << number + "<peerName>100</peerName><context>sales</context>" << deviceCall("0~SIP/100", "sales") << ok
        << QStringList{p + " Peer Channel: 'SIP/100'. Context 'sales'.", launched} << QStringList();
    QTest::newRow("peerName wins over userName")
        << number + "<userName>bob</userName><peerName>100</peerName>" << deviceCall("0~SIP/100", "") << ok
        << QStringList{p + " Peer Channel: 'SIP/100'. Context ''.", launched} << QStringList();
    QTest::newRow("empty peerName falls to the queue, not to userName")
        << number + "<peerName></peerName><userName>ana</userName><queueNumber>8000</queueNumber>"
        << queueCall("No_Context_Specified", "") << ok << QStringList{noContext, queued} << QStringList();
    QTest::newRow("unknown peerName without queue")
        << number + "<peerName>999</peerName>" << QList<QStringList>() << ok << QStringList{failed} << QStringList();
    QTest::newRow("peerId") << number + "<peerId>0~SIP/100</peerId>" << deviceCall("0~SIP/100", "") << ok
                            << QStringList{p + " Peer Channel: 'SIP/100'. Context ''.", launched} << QStringList();
    QTest::newRow("peerId without server, queue with contexts")
        << number + "<peerId>SIP/100</peerId><queueNumber>8000</queueNumber><context>sales</context>"
                    "<incomingContext>queues</incomingContext>"
        << queueCall("sales", "queues") << ok << QStringList{queued} << QStringList();
    QTest::newRow("userName")
        << number + "<userName>ana</userName>" << deviceCall("0~SIP/100", "") << ok
        << QStringList{p + " UserName: 'ana'. Extension: '100'.", p + " Peer Channel: 'SIP/100'. Context ''.", launched}
        << QStringList();
    const PeerList bobs = m_fixture.store()->peersAtExtension(QStringLiteral("500"));
    QCOMPARE(bobs.count(), 2);
    Peer lastOfBob;
    for (const Peer& peer : bobs)
        lastOfBob = peer;
    QTest::newRow("userName, the last registered device wins")
        << number + "<userName>bob</userName>" << deviceCall(lastOfBob.id(), "") << ok
        << QStringList{p + " UserName: 'bob'. Extension: '500'.",
                       p + " Peer Channel: '" + lastOfBob.channel() + "'. Context ''.", launched}
        << QStringList();
    QTest::newRow("userName, no device at the extension, queue not called")
        << number + "<userName>dora</userName><queueNumber>8000</queueNumber>" << QList<QStringList>()
        << BaseWebService::errorResponse(QStringLiteral("Error retrieving the peer by username: dora"))
        << QStringList{p + " UserName: 'dora'. Extension: '700'.", p + " Error retrieving the peer by username."}
        << QStringList();
    QTest::newRow("unknown userName")
        << number + "<userName>zed</userName>" << QList<QStringList>()
        << BaseWebService::errorResponse(QStringLiteral("Error retrieving the peer by username: zed"))
        << QStringList{p + " UserName: 'zed'. Extension: ''.", p + " Error retrieving the peer by username."}
        << QStringList();
    QTest::newRow("userName, device unregistered, queue")
        << number + "<userName>carl</userName><queueNumber>8000</queueNumber>" << queueCall("No_Context_Specified", "")
        << ok << QStringList{p + " UserName: 'carl'. Extension: '600'.", noContext, queued} << QStringList();
    QTest::newRow("userName, device unregistered, no queue")
        << number + "<userName>carl</userName>" << QList<QStringList>() << ok
        << QStringList{p + " UserName: 'carl'. Extension: '600'.", failed} << QStringList();
    QTest::newRow("no device named, no queue") << number << QList<QStringList>() << ok << QStringList{failed}
                                               << QStringList();
    QTest::newRow("CRM device call")
        << number + "<peerName>100</peerName><salesforce>sf1</salesforce>" << deviceCall("0~SIP/100", "") << ok
        << QStringList{p + " Peer Channel: 'SIP/100'. Context ''.",
                       p + ": Click to call from salesforce: phonenumber = 555 callerID = 900 to peer 100 (from sf1 on "
                           "salesforce)"}
        << QStringList{"555|sf1|text|2026-03-02 10:20:30"};
    QTest::newRow("CRM queue call from an empty element")
        << number + "<queueNumber>8000</queueNumber><context>sales</context><salesforce/>"
        << queueCall("sales", "") << ok
        << QStringList{p + ": Warning in call to queue: No 'from' specified. This field in DB will be empty",
                       p + ": click to call from salesforce: phonenumber = 555 callerID = 900 to queue 8000 (from  on "
                           "salesforce)"}
        << QStringList{"555||text|2026-03-02 10:20:30"};
    QTest::newRow("CRM element without any call")
        << number + "<salesforce>sf1</salesforce>" << QList<QStringList>() << ok << QStringList{failed} << QStringList();
    QTest::newRow("wrong element") << QStringLiteral("WRONG") << QList<QStringList>()
                                   << BaseWebService::errorResponse(QStringLiteral("Wrong Service"))
                                   << QStringList{"Wrong Service"} << QStringList();

    // Refusals: nothing is called, nothing stored.
    const QByteArray invalid = BaseWebService::errorResponse(QStringLiteral("Invalid argument"));
    const QString device = QStringLiteral("<peerName>100</peerName><salesforce>sf1</salesforce>");
    const QList<std::pair<QString, QString>> texts{{"phoneNumber", "555&#13;Action: Hangup"},
                                                   {"callerId", "900&#10;"},
                                                   {"userData", "u&#13;&#10;1"},
                                                   {"queueNumber", "80&#10;00"},
                                                   {"context", "sales&#10;"},
                                                   {"incomingContext", "queues&#13;"}};
    for (const auto& [name, value] : texts)
        QTest::addRow("CR or LF in %s", qPrintable(name))
            << device + "<" + name + ">" + value + "</" + name + ">" << QList<QStringList>() << invalid
            << QStringList{p + ": invalid argument " + name} << QStringList();
    // A queue call rings "Local/<number>@<context>/n" and then runs
    // Queue(${EXTEN}) with the queue as the Exten: only a number and a plain
    // queue name may reach them.
    const QList<std::pair<QString, QString>> queueArguments{
        {"<phoneNumber>s</phoneNumber><queueNumber>8000</queueNumber>", "phoneNumber"},
        {"<phoneNumber>h</phoneNumber><queueNumber>8000</queueNumber>", "phoneNumber"},
        {"<phoneNumber>123@evilcontext</phoneNumber><queueNumber>8000</queueNumber>", "phoneNumber"},
        {"<phoneNumber>i</phoneNumber><queueNumber>8000</queueNumber>", "phoneNumber"},
        {"<phoneNumber>555#</phoneNumber><queueNumber>8000</queueNumber>", "phoneNumber"},
        {"<phoneNumber></phoneNumber><queueNumber>8000</queueNumber>", "phoneNumber"},
        {"<phoneNumber>555</phoneNumber><queueNumber>sales,,,,,,,evil^s^1</queueNumber>", "queueNumber"},
        {"<phoneNumber>555</phoneNumber><queueNumber>sales,,,,,/path</queueNumber>", "queueNumber"},
        {"<phoneNumber>555</phoneNumber><queueNumber>sales|t</queueNumber>", "queueNumber"},
        {"<phoneNumber>555</phoneNumber><queueNumber>8000@evil</queueNumber>", "queueNumber"}};
    for (const auto& [arguments, name] : queueArguments)
        QTest::addRow("queue call refused: %s", qPrintable(arguments))
            << arguments + "<context>sales</context><salesforce>sf1</salesforce>" << QList<QStringList>() << invalid
            << QStringList{p + ": invalid argument " + name} << QStringList();
    QTest::newRow("queue call with a cleaned international number")
        << "<phoneNumber>+34 555-12</phoneNumber><queueNumber>sales_2.b-c</queueNumber><context>sales</context>"
        << QList<QStringList>{{"callQueue", PhoneTools::defaultInternationalPrefix() + "3455512", "sales_2.b-c", "sales",
                               "", "", "true"}}
        << ok
        << QStringList{p + ": launching call : phonenumber = +34 555-12 queueNumber = sales_2.b-c"} << QStringList();
    // What the check read is what is dialled: nothing after the "/".
    QTest::newRow("queue call with a /-then-commas number dials the cleaned digits")
        << "<phoneNumber>611222333/,,,,,,,evil^s^1</phoneNumber><queueNumber>8000</queueNumber><context>sales</context>"
        << QList<QStringList>{{"callQueue", "611222333", "8000", "sales", "", "", "true"}} << ok
        << QStringList{p + ": launching call : phonenumber = 611222333/,,,,,,,evil^s^1 queueNumber = 8000"}
        << QStringList();
    QTest::newRow("context not allowed")
        << number + "<peerName>100</peerName><context>from-trunk</context>" << QList<QStringList>()
        << BaseWebService::errorResponse(QStringLiteral("Invalid context")) << QStringList{p + ": invalid context context"}
        << QStringList();
    QTest::newRow("incoming context not allowed")
        << number + "<queueNumber>8000</queueNumber><incomingContext>from-trunk</incomingContext>"
        << QList<QStringList>() << BaseWebService::errorResponse(QStringLiteral("Invalid context"))
        << QStringList{p + ": invalid context incomingContext"} << QStringList();
}

void TestClickToCall::clickToCall()
{
    QFETCH(QString, arguments);
    QFETCH(QList<QStringList>, calls);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, rows);

    const QString operation = arguments == QLatin1String("WRONG")
                                  ? QStringLiteral("<clicktocall><peerName>100</peerName></clicktocall>")
                                  : QStringLiteral("<clickToCall>%1</clickToCall>").arg(arguments);
    const qsizetype from = WebServiceFixture::markWebLog(m_fixture.environment());
    SoapClient client(m_fixture.port());
    QCOMPARE(client.post(QStringLiteral("/services/clickToCall"), operation).body, reply);
    QCOMPARE(m_fixture.telephony().callTexts(), calls);
    QCOMPARE(m_fixture.webLogSince(from), lines);
    QCOMPARE(crmRows(), rows);
}

} // namespace tst_clicktocall

KESTROVANE_TEST_GUILESS_MAIN(tst_clicktocall::TestClickToCall)
#include "tst_clicktocall.moc"
