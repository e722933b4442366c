#include "base/clock.h"
#include "web/basewebservice.h"
#include "web/soapelement.h"

#include "support/db/testdatabase.h"
#include "support/web/loggedexchange.h"
#include "support/web/replyelements.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_getmissedcalls {

namespace {

const QString path = QStringLiteral("/services/getMissedCalls");
// The one object serves both directories; its own path is the w3k one.
const QString logPath = QStringLiteral("/w3K/getMissedCalls");
const QString request = QStringLiteral("<getMissedCalls/>");

// One row of mv_calls, `secondsAgo` before the database's now() for both its
// join and ring times.
struct CallRow {
    int callId;
    QString type;
    int campaignId;
    int secondsAgo;
    QString sourceCallerId;
    QString dialedNumber;
    QString callerId;
    QString sourceChannel;
    QString lastApplication;
};

QString sqlText(const QString& text)
{
    return text.isNull() ? QStringLiteral("NULL")
                         : QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QLatin1String("''"))
            + QLatin1Char('\'');
}

// A missed call of campaign 5 (tied to the source "WebX").
CallRow missed(int callId, int secondsAgo, const QString& sourceCallerId = QStringLiteral("600123123-1"))
{
    return {callId, QStringLiteral("Missed"), 5, secondsAgo, sourceCallerId, QString(), QString(),
            QStringLiteral("SIP/trunk-000001"), QStringLiteral("Queue")};
}

// A congested call-me call over `channel`.
CallRow callMe(int callId, int secondsAgo, const QString& channel,
               const QString& dialedNumber = QStringLiteral("600999888"),
               const QString& callerId = QStringLiteral("600999888-c2c-WebY"))
{
    return {callId, QStringLiteral("Outgoing"), 0, secondsAgo, QString(), dialedNumber, callerId, channel,
            QStringLiteral("Congestion")};
}

} // namespace

class TestGetMissedCalls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void windowEdges_data();
    void windowEdges();
    void windowStartsAtTheDaemonsClock();
    void registeredLeadsAreLeftOut();
    void oneElementPerSource();
    void sourceCallerId_data();
    void sourceCallerId();
    void callMeTexts_data();
    void callMeTexts();
    void channelPrefix_data();
    void channelPrefix();
    void missedBeforeCallMe();
    void emptyWindow();
    void statementFailure_data();
    void statementFailure();

private:
    bool insert(const QList<CallRow>& calls);
    LoggedExchange ask() { return LoggedExchange::post(m_fixture, path, request); }
    QStringList elements() { return ReplyElements::read(ask().reply.body, QStringLiteral("getMissedCalls")); }
    bool sql(const QString& statements)
    {
        return m_fixture.database().exec(statements);
    }

    WebServiceFixture m_fixture;
};

bool TestGetMissedCalls::insert(const QList<CallRow>& calls)
{
    QString statements;
    for (const CallRow& call : calls)
        statements += QStringLiteral("INSERT INTO mv_calls (callid, type, campaignid, jointime, ringtime, "
                                     "sourcecallerid, dialednumber, callerid, sourcechannel, lastapplication, "
                                     "sourceuniqueid) VALUES (%1, %2, %3, now() - interval '%4 seconds', "
                                     "now() - interval '%4 seconds', %5, %6, %7, %8, %9, 'u%1');\n")
                          .arg(QString::number(call.callId), sqlText(call.type), QString::number(call.campaignId),
                               QString::number(call.secondsAgo), sqlText(call.sourceCallerId),
                               sqlText(call.dialedNumber), sqlText(call.callerId), sqlText(call.sourceChannel),
                               sqlText(call.lastApplication));
    return sql(statements);
}

void TestGetMissedCalls::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
}

void TestGetMissedCalls::init()
{
    Clock::reset();
    QVERIFY2(sql(QStringLiteral("TRUNCATE mv_calls, merovantis_lead_rel_campaign, merovantis_lead_data "
                                "RESTART IDENTITY;\n"
                                "INSERT INTO merovantis_lead_rel_campaign (campaignid, type, source) VALUES "
                                "(5, 'web', 'WebX')")),
             qPrintable(m_fixture.database().lastError()));
}

void TestGetMissedCalls::cleanup()
{
    Clock::reset();
}

void TestGetMissedCalls::windowEdges_data()
{
    QTest::addColumn<bool>("callMeKind");
    QTest::addColumn<int>("secondsAgo");
    QTest::addColumn<bool>("listed");

    for (bool callMeKind : {false, true}) {
        const char* kind = callMeKind ? "call-me" : "missed";
        QTest::addRow("%s half an hour ago", kind) << callMeKind << 1800 << true;
        QTest::addRow("%s just inside", kind) << callMeKind << 7100 << true;
        QTest::addRow("%s just outside", kind) << callMeKind << 7300 << false;
    }
}

void TestGetMissedCalls::windowEdges()
{
    QFETCH(bool, callMeKind);
    QFETCH(int, secondsAgo);
    QFETCH(bool, listed);

    QVERIFY(insert({callMeKind ? callMe(7, secondsAgo, QStringLiteral("Local/600@c2c-1a2b;1"))
                               : missed(7, secondsAgo)}));
    const QString element = callMeKind ? QStringLiteral("callId=7|sourceCallerId=600999888|sourceDDI=WebY")
                                       : QStringLiteral("callId=7|sourceCallerId=600123123|sourceDDI=WebX");
    QCOMPARE(elements(), listed ? QStringList{element} : QStringList());
}

void TestGetMissedCalls::windowStartsAtTheDaemonsClock()
{
    // The daemon's clock an hour behind the database's: the window opens an
    // hour earlier, and the call of 7300 s ago is in it.
    QVERIFY(insert({missed(7, 7300), callMe(8, 7300, QStringLiteral("Local/600@c2c-1a2b;1"))}));
    Clock::setFixed(QDateTime::currentDateTime().addSecs(-3600));
    QCOMPARE(elements(), (QStringList{"callId=7|sourceCallerId=600123123|sourceDDI=WebX",
                                      "callId=8|sourceCallerId=600999888|sourceDDI=WebY"}));
}

void TestGetMissedCalls::registeredLeadsAreLeftOut()
{
    QVERIFY(insert({missed(7, 60), missed(8, 60), callMe(9, 60, QStringLiteral("Local/600@c2c-1a2b;1")),
                    callMe(10, 60, QStringLiteral("Local/601@c2c-3c4d;1"))}));
    QVERIFY(sql(QStringLiteral("INSERT INTO merovantis_lead_data (callid) VALUES (8), (10)")));
    QCOMPARE(elements(), (QStringList{"callId=7|sourceCallerId=600123123|sourceDDI=WebX",
                                      "callId=9|sourceCallerId=600999888|sourceDDI=WebY"}));
}

void TestGetMissedCalls::oneElementPerSource()
{
    CallRow abandoned = missed(8, 60, QStringLiteral("600777666"));
    abandoned.type = QStringLiteral("Abandoned");
    abandoned.campaignId = 6;
    CallRow sourceless = missed(9, 60);
    sourceless.campaignId = 7;
    QVERIFY(insert({missed(7, 60), abandoned, sourceless}));
    QVERIFY(sql(QStringLiteral("INSERT INTO merovantis_lead_rel_campaign (campaignid, type, source) VALUES "
                               "(6, 'web', 'WebA'), (6, 'web', 'WebB')")));
    QCOMPARE(ReplyElements::readSorted(ask().reply.body, QStringLiteral("getMissedCalls")),
             (QStringList{"callId=7|sourceCallerId=600123123|sourceDDI=WebX",
                          "callId=8|sourceCallerId=600777666|sourceDDI=WebA",
                          "callId=8|sourceCallerId=600777666|sourceDDI=WebB"}));
}

void TestGetMissedCalls::sourceCallerId_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("reported");

    QTest::newRow("with a suffix") << "600123123-1" << "600123123";
    QTest::newRow("whole") << "600123123" << "600123123";
    QTest::newRow("leading dash") << "-1" << "";
    QTest::newRow("two dashes") << "600-123-1" << "600";
}

void TestGetMissedCalls::sourceCallerId()
{
    QFETCH(QString, stored);
    QFETCH(QString, reported);

    QVERIFY(insert({missed(7, 60, stored)}));
    QCOMPARE(elements(), QStringList{"callId=7|sourceCallerId=" + reported + "|sourceDDI=WebX"});
}

void TestGetMissedCalls::callMeTexts_data()
{
    QTest::addColumn<QString>("dialedNumber");
    QTest::addColumn<QString>("callerId");
    QTest::addColumn<QString>("element");

    QTest::newRow("plain caller id") << "600999888" << "600999888-c2c-WebY"
                                     << "callId=7|sourceCallerId=600999888|sourceDDI=WebY";
    QTest::newRow("quoted caller id") << "600999888" << "\"600999888-c2c-WebY\" <600999888>"
                                      << "callId=7|sourceCallerId=600999888|sourceDDI=WebY";
    QTest::newRow("dash inside the number") << "600999888" << "600-999888-c2c-WebY"
                                            << "callId=7|sourceCallerId=600999888|sourceDDI=c2c";
    QTest::newRow("leading zeros kept") << "0034600999888" << "0034600999888-c2c-WebY"
                                        << "callId=7|sourceCallerId=0034600999888|sourceDDI=WebY";
    QTest::newRow("beyond 32 bits kept") << "34600999888" << "34600999888-c2c-WebY"
                                         << "callId=7|sourceCallerId=34600999888|sourceDDI=WebY";
}

void TestGetMissedCalls::callMeTexts()
{
    QFETCH(QString, dialedNumber);
    QFETCH(QString, callerId);
    QFETCH(QString, element);

    QVERIFY(insert({callMe(7, 60, QStringLiteral("Local/600@c2c-1a2b;1"), dialedNumber, callerId)}));
    QCOMPARE(elements(), QStringList{element});
}

void TestGetMissedCalls::channelPrefix_data()
{
    QTest::addColumn<QString>("ownChannel");
    QTest::addColumn<QString>("otherChannel"); // null: no other call
    QTest::addColumn<int>("otherSecondsAgo");
    QTest::addColumn<bool>("listed");

    QTest::newRow("alone") << "Local/600@c2c-1a2b;1" << QString() << 0 << true;
    QTest::newRow("comma halves") << "Local/600@c2c-1a2b,1" << "Local/600@c2c-1a2b,2" << 60 << false;
    QTest::newRow("semicolon halves") << "Local/600@c2c-1a2b;1" << "Local/600@c2c-1a2b;2" << 60 << false;
    QTest::newRow("other half before the window")
        << "Local/600@c2c-1a2b;1" << "Local/600@c2c-1a2b;2" << 7300 << true;
    QTest::newRow("another call") << "Local/600@c2c-1a2b;1" << "Local/601@c2c-9f9f;2" << 60 << true;
    QTest::newRow("underscore is literal") << "Local/600@my_ctx-1a2b;1" << "Local/600@myXctx-1a2b;2" << 60 << true;
    QTest::newRow("percent is literal") << "Local/600@a%b-1a2b;1" << "Local/600@aXYb-1a2b;2" << 60 << true;
    QTest::newRow("underscore context, same call")
        << "Local/600@my_ctx-1a2b;1" << "Local/600@my_ctx-1a2b;2" << 60 << false;
}

void TestGetMissedCalls::channelPrefix()
{
    QFETCH(QString, ownChannel);
    QFETCH(QString, otherChannel);
    QFETCH(int, otherSecondsAgo);
    QFETCH(bool, listed);

    QList<CallRow> calls{callMe(7, 60, ownChannel)};
    if (!otherChannel.isNull()) {
        CallRow other = callMe(8, otherSecondsAgo, otherChannel);
        other.lastApplication = QStringLiteral("Dial");
        calls << other;
    }
    QVERIFY(insert(calls));
    QCOMPARE(elements(), listed ? QStringList{"callId=7|sourceCallerId=600999888|sourceDDI=WebY"} : QStringList());
}

void TestGetMissedCalls::missedBeforeCallMe()
{
    QVERIFY(insert({callMe(3, 60, QStringLiteral("Local/600@c2c-1a2b;1")), missed(9, 60)}));
    QCOMPARE(elements(), (QStringList{"callId=9|sourceCallerId=600123123|sourceDDI=WebX",
                                      "callId=3|sourceCallerId=600999888|sourceDDI=WebY"}));
}

void TestGetMissedCalls::emptyWindow()
{
    QVERIFY(insert({missed(7, 7300)}));
    const LoggedExchange exchange = ask();
    QCOMPARE(exchange.reply.body, SoapReply::document({}));
    QCOMPARE(exchange.logLines,
             (QStringList{logPath + QStringLiteral(": No Missed calls."), logPath + QStringLiteral(": No M Missed calls.")}));
}

void TestGetMissedCalls::statementFailure_data()
{
    QTest::addColumn<QString>("breakSql");
    QTest::addColumn<QString>("repairSql");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("missed calls") << "ALTER TABLE merovantis_lead_rel_campaign RENAME TO lead_rel_campaign_away"
                                  << "ALTER TABLE lead_rel_campaign_away RENAME TO merovantis_lead_rel_campaign"
                                  << "GetMissedCalls ERROR: Error getting Missed calls id"
                                  << logPath + " ERROR: Error getting Missed calls: *";
    QTest::newRow("call-me calls") << "ALTER TABLE mv_calls RENAME COLUMN lastapplication TO lastapplication_away"
                                   << "ALTER TABLE mv_calls RENAME COLUMN lastapplication_away TO lastapplication"
                                   << "GetMissedCalls ERROR: Error getting M Missed calls id"
                                   << logPath + " ERROR: Error getting M Missed calls: *";
}

void TestGetMissedCalls::statementFailure()
{
    QFETCH(QString, breakSql);
    QFETCH(QString, repairSql);
    QFETCH(QString, error);
    QFETCH(QString, logLine);

    // Rows for both statements: a failure drops the elements already found.
    QVERIFY(insert({missed(7, 60), callMe(8, 60, QStringLiteral("Local/600@c2c-1a2b;1"))}));
    LoggedExchange exchange;
    QString failure;
    QVERIFY2(LoggedExchange::postAround(m_fixture, path, request, breakSql, repairSql, false, &exchange, &failure),
             qPrintable(failure));
    QCOMPARE(exchange.reply.body, BaseWebService::errorResponse(error));
    QVERIFY2(LoggedExchange::linesMatch(exchange.logLines, {logLine}), qPrintable(exchange.logLines.join('\n')));
}

} // namespace tst_getmissedcalls

KESTROVANE_TEST_GUILESS_MAIN(tst_getmissedcalls::TestGetMissedCalls)
#include "tst_getmissedcalls.moc"
