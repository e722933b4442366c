#include "web/basewebservice.h"
#include "web/soapelement.h"

#include "support/db/testdatabase.h"
#include "support/db/testdbthread.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/web/soapclient.h"
#include "support/testmain.h"

#include <QTemporaryDir>
#include <QTest>

namespace tst_daemoncallctl {

// Call control and call recording in the built daemon against the simulated
// Asterisk, which also knows a device 103 that its list of peers leaves out
// (added on the PBX after the daemon logged in):
// - the automatic recording rule counts a call between two devices once,
//   although the call is announced as incoming and as outgoing;
// - spy and whisper answer an unknown listening device and a missing call
//   with an error, and send nothing to Asterisk;
// - a registration of device 103 makes the daemon ask for its details and
//   keep it, so that it can listen in at once;
// - the campaign phone intake refuses a speech file given as a path.
// The test functions are one story and run in order.
using E2e::callScript;
using E2e::stepTimeout;

class TestDaemonCallCtl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void recordingRateCountsEachCallOnce();
    void listenInFailuresAreAnswered_data();
    void listenInFailuresAreAnswered();
    void deviceAddedAfterLoginCanListenIn();
    void speechFileOutsideTheSoundsIsRefused();

private:
    QByteArray post(const QString& service, const QString& operation) const;
    bool playScript(const QString& name);
    bool play(const QString& name, const QByteArray& script);
    // The raw bytes of every action of that type the simulated Asterisk got.
    QStringList rawActions(const QString& type) const;
    // The daemon's main log lines that contain `text`.
    QStringList logLines(const QString& text) const;

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    QTemporaryDir m_scripts;
};

void TestDaemonCallCtl::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    QVERIFY(m_scripts.isValid());
    m_run = std::make_unique<DaemonRun>(
        m_db, QStringList{QStringLiteral("--pbx"), QStringLiteral("--raw"), QStringLiteral("--late-device"),
                          QStringLiteral("103")});
    QVERIFY(m_run->start(QStringLiteral("\n[%General]\nAutoRecordingRate=50\n"), DaemonRun::WithWebService));
    QVERIFY(m_run->daemon().waitForBothConnections({}));
    QVERIFY(m_run->waitForWebService());
}

void TestDaemonCallCtl::cleanupTestCase()
{
    m_run.reset();
}

QByteArray TestDaemonCallCtl::post(const QString& service, const QString& operation) const
{
    SoapClient client(m_run->webPort());
    return client.post(QStringLiteral("/services/") + service, operation).body;
}

bool TestDaemonCallCtl::playScript(const QString& name)
{
    const QString script = callScript(name);
    return m_run->asterisk().command(QStringLiteral("play ") + script)
           == QStringLiteral("played %1 to 1 connection(s)").arg(script);
}

bool TestDaemonCallCtl::play(const QString& name, const QByteArray& script)
{
    return m_run->asterisk().play(m_scripts.filePath(name), script);
}

QStringList TestDaemonCallCtl::rawActions(const QString& type) const
{
    return m_run->asterisk().lines().filter(QStringLiteral(": raw \"Action: %1\\r\\n").arg(type));
}

QStringList TestDaemonCallCtl::logLines(const QString& text) const
{
    return m_run->daemon().log().filter(text);
}

void TestDaemonCallCtl::recordingRateCountsEachCallOnce()
{
    // 100 calls 101 (announced as incoming and as outgoing), then 100 calls an
    // outside number (announced once): two answered calls, of which half are
    // to be recorded.
    QVERIFY(playScript(QStringLiteral("incoming-answered.txt")));
    QVERIFY(playScript(QStringLiteral("outgoing.txt")));
    const QString internalCall = QStringLiteral(
        "------------registerAnsweredCall. SIP/100-00000000. SIP/101-00000001. 1. 1.");
    const QString outsideCall = QStringLiteral(
        "------------registerAnsweredCall. SIP/100-00000011. Local/0612345678@trunk-sim-00000000;1. 1. 1.");
    const QString rule = QStringLiteral("Auto Recording: ");
    // The rule's lines follow the announcement in the same hold of the
    // monitor's lock: wait for the two of the last call.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QStringList log = m_run->daemon().log();
            const qsizetype last = log.indexOf(outsideCall);
            return last >= 0 && log.mid(last + 1).filter(rule).size() >= 2;
        }(),
        stepTimeout);
    QCOMPARE(logLines(internalCall).size(), 2);
    QCOMPARE(logLines(rule), (QStringList{"Auto Recording: Desired rate 50, real rate 0.",
                                          "Auto Recording: Starting automatic record",
                                          "Auto Recording: Desired rate 50, real rate 50.",
                                          "Auto Recording: Starting automatic record"}));
}

void TestDaemonCallCtl::listenInFailuresAreAnswered_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("line"); // the web-service log's line

    QTest::newRow("spy from a device the PBX does not have")
        << "spyCall" << "<spyCall><victimChannel>SIP/100-00000000</victimChannel><spyChannel>SIP/999</spyChannel></spyCall>"
        << "Unknown listening device" << "/services/spyCall: The listening device SIP/999 is not known.";
    QTest::newRow("whisper from a device the PBX does not have")
        << "wishperCall"
        << "<wishperCall><victimChannel>SIP/100-00000000</victimChannel><wishperChannel>SIP/999</wishperChannel></wishperCall>"
        << "Unknown listening device" << "/services/wishperCall: The listening device SIP/999 is not known.";
    QTest::newRow("spy on a call that ended")
        << "spyCall" << "<spyCall><victimChannel>SIP/101-000000ff</victimChannel><spyChannel>SIP/102</spyChannel></spyCall>"
        << "Invalid channel" << "/services/spyCall: There isn't call to spy";
    QTest::newRow("whisper to a device without a call")
        << "wishperCall"
        << "<wishperCall><victimChannel>SIP/101</victimChannel><wishperChannel>SIP/102</wishperChannel></wishperCall>"
        << "Invalid channel" << "/services/wishperCall: There is no call to spy";
}

void TestDaemonCallCtl::listenInFailuresAreAnswered()
{
    QFETCH(QString, service);
    QFETCH(QString, operation);
    QFETCH(QString, error);
    QFETCH(QString, line);

    const qsizetype before = m_run->webLog().size();
    QCOMPARE(post(service, operation), BaseWebService::errorResponse(error));
    QTRY_VERIFY_WITH_TIMEOUT(m_run->webLog().mid(before).contains(line), stepTimeout);
    QVERIFY(rawActions(QStringLiteral("Originate")).isEmpty());
}

void TestDaemonCallCtl::deviceAddedAfterLoginCanListenIn()
{
    const QString spy = QStringLiteral("<spyCall><victimChannel>SIP/100-00000000</victimChannel>"
                                       "<spyChannel>SIP/103</spyChannel></spyCall>");
    QCOMPARE(post(QStringLiteral("spyCall"), spy),
             BaseWebService::errorResponse(QStringLiteral("Unknown listening device")));

    // 103 registers; the daemon learns it from Asterisk.
    QVERIFY(play(QStringLiteral("registered-103.txt"),
                 "Event: PeerStatus\nPrivilege: system,all\nChannelType: SIP\nPeer: SIP/103\n"
                 "PeerStatus: Registered\nAddress: 127.0.0.1:25103\n\n"));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("SIP peer '103' is not known yet: requesting its details."),
                                        QStringLiteral("SIP peer '103' status read (103@from-internal, status OK (4 ms)).")}));
    QTRY_COMPARE_WITH_TIMEOUT(rawActions(QStringLiteral("SIPshowPeer")).filter(QStringLiteral("\\r\\nPeer: 103\\r\\n")).size(),
                              1, stepTimeout);

    // A call to listen to: 100 talks to 101, once the daemon's store has it.
    QVERIFY(playScript(QStringLiteral("incoming-talking.txt")));
    const QString status = QStringLiteral("<callStatus><extension>100</extension><phoneNumber>101</phoneNumber></callStatus>");
    SoapElement talking(QStringLiteral("callStatus"));
    talking.appendChild(QStringLiteral("status"), QStringLiteral("talking"));
    QTRY_COMPARE_WITH_TIMEOUT(post(QStringLiteral("callStatus"), status), SoapReply::document({talking}), stepTimeout);
    QCOMPARE(post(QStringLiteral("spyCall"), spy), BaseWebService::okResponse());
    QTRY_COMPARE_WITH_TIMEOUT(rawActions(QStringLiteral("Originate")).size(), 1, stepTimeout);
    const QString originate = rawActions(QStringLiteral("Originate")).constFirst();
    for (const char* header : {"\\r\\nChannel: SIP/103\\r\\n", "\\r\\nApplication: ChanSpy\\r\\n",
                               "\\r\\nData: SIP/100-00000000,"})
        QVERIFY2(originate.contains(QLatin1String(header)), qPrintable(originate));
}

void TestDaemonCallCtl::speechFileOutsideTheSoundsIsRefused()
{
    QVERIFY2(m_db.exec(QStringLiteral("INSERT INTO merovantis_predictivedialer_campaigns (campaignid, priority, name, "
                                      "dialingmode) VALUES (5, 1, 'Ventas', 'auto')")),
             qPrintable(m_db.lastError()));
    const QString intake = QStringLiteral("<addCampaignPhone><campaignId>5</campaignId><phoneNumber>600111222"
                                          "</phoneNumber><ttsfile>%1</ttsfile></addCampaignPhone>");
    QCOMPARE(post(QStringLiteral("addCampaignPhone"), intake.arg(QStringLiteral("../../../../etc/passwd"))),
             BaseWebService::errorResponse(QStringLiteral("Invalid audio file")));
    QCOMPARE(selectValue(m_db, QStringLiteral("SELECT count(*) FROM merovantis_predictivedialer_phonenumbers")).toInt(),
             0);
    QCOMPARE(post(QStringLiteral("addCampaignPhone"), intake.arg(QStringLiteral("hola"))), BaseWebService::okResponse());
    QCOMPARE(selectRows(m_db, QStringLiteral("SELECT phonenumber, tts_file FROM "
                                             "merovantis_predictivedialer_phonenumbers")),
             (QList<QVariantList>{{"600111222", "hola"}}));
}

} // namespace tst_daemoncallctl

KESTROVANE_TEST_GUILESS_MAIN(tst_daemoncallctl::TestDaemonCallCtl)
#include "tst_daemoncallctl.moc"
