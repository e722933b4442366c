#include "web/basewebservice.h"
#include "web/soapelement.h"
#include "web/webdbconnection.h"

#include "support/ami/storefixture.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_callstatus {

// The call-status service over real HTTP against stored calls in mv_calls
// (the daemon's own table) and a live store: a live instance answers first,
// else the newest stored call of exactly that device to that number.
class TestCallStatus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void status_data();
    void status();
    void queryFailure();
    void lostConnection();

private:
    QByteArray post(const QString& arguments);

    WebServiceFixture m_fixture;
};

namespace {

QByteArray answer(const QString& status)
{
    SoapElement result(QStringLiteral("callStatus"));
    result.appendChild(QStringLiteral("status"), status);
    return SoapReply::document({result});
}

QByteArray answer(const QString& status, const QString& type)
{
    SoapElement result(QStringLiteral("callStatus"));
    result.appendChild(QStringLiteral("status"), status);
    result.appendChild(QStringLiteral("type"), type);
    return SoapReply::document({result});
}

} // namespace

void TestCallStatus::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    // In callid order: the later row of a device and number is the newer.
    QVERIFY(m_fixture.database().exec(QStringLiteral(
        "INSERT INTO mv_calls (sourcechannel, sourceuniqueid, dialednumber, disposition, type) VALUES"
        " ('SIP/100-00000010', '1.10', '555', '3', 'Outgoing'),"
        " ('SIP/100-00000011', '1.11', '555', '16', 'Incoming'),"
        " ('SIP/1000-00000012', '1.12', '555', '17', 'Missed'),"
        " ('SIP/100', '1.13', '666', '5', 'Outgoing'),"
        " ('SIP/100-00000014', '1.14', '777', NULL, 'Missed'),"
        " ('SIP/200-00000015', '1.15', '555', '3', 'Outgoing'),"
        " ('IAX2/100-00000016', '1.16', '555', '19', 'Outgoing')")));
    StoreFixture store(m_fixture.store());
    store.peer(QStringLiteral("SIP/200"));
    store.peer(QStringLiteral("SIP/201"));
    store.channel(QStringLiteral("SIP/200-00000020"), QStringLiteral("1.20"));
    store.channel(QStringLiteral("SIP/201-00000021"), QStringLiteral("1.21"), ChannelInstance::StateRinging);
}

QByteArray TestCallStatus::post(const QString& arguments)
{
    SoapClient client(m_fixture.port());
    return client.post(QStringLiteral("/services/callStatus"), QStringLiteral("<callStatus>%1</callStatus>").arg(arguments))
        .body;
}

void TestCallStatus::status_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("the newest call of SIP/100, not SIP/1000's")
        << "<extension>100</extension><phoneNumber>555</phoneNumber>" << answer("16", "Incoming");
    QTest::newRow("SIP/1000 has its own")
        << "<extension>1000</extension><protocol>SIP</protocol><phoneNumber>555</phoneNumber>" << answer("17", "Missed");
    QTest::newRow("a bare channel text") << "<extension>100</extension><phoneNumber>666</phoneNumber>"
                                         << answer("5", "Outgoing");
    QTest::newRow("a NULL disposition") << "<extension>100</extension><phoneNumber>777</phoneNumber>"
                                        << answer("", "Missed");
    QTest::newRow("over IAX2") << "<extension>100</extension><protocol>IAX2</protocol><phoneNumber>555</phoneNumber>"
                               << answer("19", "Outgoing");
    QTest::newRow("another number") << "<extension>100</extension><phoneNumber>999</phoneNumber>"
                                    << answer("call not found");
    QTest::newRow("no number") << "<extension>100</extension>" << answer("call not found");
    QTest::newRow("% is a plain character") << "<extension>1%0</extension><phoneNumber>555</phoneNumber>"
                                            << answer("call not found");
    QTest::newRow("_ is a plain character") << "<extension>1_0</extension><phoneNumber>555</phoneNumber>"
                                            << answer("call not found");
    QTest::newRow("an empty extension names no device") << "<phoneNumber>555</phoneNumber>" << answer("call not found");
    QTest::newRow("a live talking instance answers first")
        << "<extension>200</extension><phoneNumber>555</phoneNumber>" << answer("talking");
    QTest::newRow("a live ringing instance, any number") << "<extension>201</extension>" << answer("ringing");
    QTest::newRow("SIP/20 is not SIP/200") << "<extension>20</extension><phoneNumber>555</phoneNumber>"
                                           << answer("call not found");
}

void TestCallStatus::status()
{
    QFETCH(QString, arguments);
    QFETCH(QByteArray, reply);
    QCOMPARE(post(arguments), reply);
}

void TestCallStatus::queryFailure()
{
    QVERIFY(m_fixture.database().exec(QStringLiteral("ALTER TABLE mv_calls RENAME TO renamed_away")));
    const qsizetype from = WebServiceFixture::markWebLog(m_fixture.environment());
    const QByteArray body = post(QStringLiteral("<extension>100</extension><phoneNumber>555</phoneNumber>"));
    const QStringList log = m_fixture.webLogSince(from);
    QVERIFY(m_fixture.database().exec(QStringLiteral("ALTER TABLE renamed_away RENAME TO mv_calls")));
    QCOMPARE(body, answer(QStringLiteral("ERROR: Error getting call status")));
    QCOMPARE(log.size(), 1);
    // The driver's text follows: the statement names the table it misses.
    QVERIFY2(log.first().startsWith(QStringLiteral(
                 "/services/callStatus ERROR: Error getting call status for channel SIP/100 and phoneNumber 555: "))
                 && log.first().contains(QStringLiteral("mv_calls")),
             qPrintable(log.first()));
}

void TestCallStatus::lostConnection()
{
    // The workers' sessions end and no new one can open: a worker that held
    // one finds its query failing, one without cannot connect. Either way
    // the client is answered inside callStatus.
    const DbConnectionData data = WebDbConnection::connectionData();
    DbConnectionData unreachable = data;
    unreachable.hostName = QStringLiteral("/nonexistent");
    WebDbConnection::setConnectionData(unreachable);
    QVERIFY(m_fixture.database().exec(QStringLiteral(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database()"
        " AND pid <> pg_backend_pid() AND backend_type = 'client backend'")));
    const QByteArray body = post(QStringLiteral("<extension>100</extension><phoneNumber>555</phoneNumber>"));
    WebDbConnection::setConnectionData(data);
    const QList<QByteArray> expected{answer(QStringLiteral("ERROR: Error getting call status")),
                                     answer(QStringLiteral("/services/callStatusERROR: Internal error"))};
    QVERIFY2(expected.contains(body), body.constData());
}

} // namespace tst_callstatus

KESTROVANE_TEST_GUILESS_MAIN(tst_callstatus::TestCallStatus)
#include "tst_callstatus.moc"
