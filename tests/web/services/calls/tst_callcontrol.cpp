#include "model/asteriskstatus.h"
#include "web/basewebservice.h"
#include "web/webcallmonitoring.h"

#include "support/ami/storefixture.h"
#include "support/cdr/recordingcallmonitoring.h"
#include "support/web/soapclient.h"
#include "support/web/webservicefixture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_callcontrol {

// The call-control services over real HTTP against a live store of
// neighbouring device names (SIP/10, SIP/100, SIP/1000, IAX2/100): what they
// ask of the manager thread and of the calls monitor, in order, their reply
// and their log lines.
class TestCallControl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void callControl_data();
    void callControl();

private:
    // The ids given, in the order the store's copy walks them (the services
    // walk the same copy).
    QStringList inStoreOrder(const QStringList& ids) const;

    WebServiceFixture m_fixture;
    RecordingCallMonitoring m_monitoring;
};

namespace {

const QString sip100Ringing = QStringLiteral("0~SIP/100-00000001");
const QString sip100Talking = QStringLiteral("0~SIP/100-00000002");
const QString trunk = QStringLiteral("0~SIP/trunk-00000003");
const QString sip1000 = QStringLiteral("0~SIP/1000-00000004");
const QString sip10 = QStringLiteral("0~SIP/10-00000005");
const QString iax100 = QStringLiteral("0~IAX2/100-00000006");
const QString playback100 = QStringLiteral("0~Local/100@playback-00000007;1");
const QString listener300 = QStringLiteral("0~SIP/300-00000008");
const QString playback1000 = QStringLiteral("0~Local/1000@playback-00000009;1");

} // namespace

void TestCallControl::initTestCase()
{
    KV_REQUIRE_DATABASE(m_fixture.database());
    QVERIFY(m_fixture.start());
    WebCallMonitoring::install(&m_monitoring);

    StoreFixture store(m_fixture.store());
    store.peer(QStringLiteral("SIP/10"));
    store.peer(QStringLiteral("SIP/100"), QStringLiteral("\"Ann\" <100>"));
    store.peer(QStringLiteral("SIP/1000"));
    store.peer(QStringLiteral("SIP/200"));
    store.peer(QStringLiteral("SIP/300"));
    store.peer(QStringLiteral("IAX2/100"));
    store.channel(QStringLiteral("SIP/100-00000001"), QStringLiteral("1700000000.1"), ChannelInstance::StateRinging);
    const ChannelInstance talking = store.channel(QStringLiteral("SIP/100-00000002"), QStringLiteral("1700000000.2"));
    const ChannelInstance outside = store.channel(QStringLiteral("SIP/trunk-00000003"), QStringLiteral("1700000000.3"));
    store.relate(outside, talking);
    store.channel(QStringLiteral("SIP/1000-00000004"), QStringLiteral("1700000000.4"));
    store.channel(QStringLiteral("SIP/10-00000005"), QStringLiteral("1700000000.5"));
    store.channel(QStringLiteral("IAX2/100-00000006"), QStringLiteral("1700000000.6"));
    const ChannelInstance playback =
        store.channel(QStringLiteral("Local/100@playback-00000007;1"), QStringLiteral("1700000000.7"));
    const ChannelInstance listener = store.channel(QStringLiteral("SIP/300-00000008"), QStringLiteral("1700000000.8"));
    store.relate(playback, listener);
    store.channel(QStringLiteral("Local/1000@playback-00000009;1"), QStringLiteral("1700000000.9"));
    QCOMPARE(m_fixture.store()->channelInstances().size(), 9);
}

void TestCallControl::init()
{
    m_fixture.telephony().clear();
    m_monitoring.clear();
}

void TestCallControl::cleanupTestCase()
{
    WebCallMonitoring::install(nullptr);
}

QStringList TestCallControl::inStoreOrder(const QStringList& ids) const
{
    QStringList ordered;
    const QHash<QString, ChannelInstance> instances = m_fixture.store()->channelInstances();
    for (auto it = instances.cbegin(); it != instances.cend(); ++it) {
        if (ids.contains(it.key()))
            ordered.append(it.key());
    }
    return ordered;
}

void TestCallControl::callControl_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QList<QStringList>>("calls");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("lines");

    const QByteArray ok = BaseWebService::okResponse();
    const QByteArray invalidChannel = BaseWebService::errorResponse(QStringLiteral("Invalid channel"));
    const QByteArray wrongService = BaseWebService::errorResponse(QStringLiteral("Wrong Service"));
    const QByteArray invalidArgument = BaseWebService::errorResponse(QStringLiteral("Invalid argument"));
    const QByteArray unknownListener = BaseWebService::errorResponse(QStringLiteral("Unknown listening device"));

    const QStringList sip100 = inStoreOrder({sip100Ringing, sip100Talking});
    QList<QStringList> hangUps100;
    QStringList hangUpLines100;
    for (const QString& id : sip100) {
        hangUps100.append({"hangUp", id});
        hangUpLines100.append("/services/callHangUp: Hang Up sent to channel " + id);
    }
    QTest::newRow("hang-up of SIP/100 leaves SIP/1000")
        << "callHangUp" << "<callHangUp><extension>100</extension></callHangUp>" << hangUps100 << ok << hangUpLines100;
    QTest::newRow("hang-up of SIP/10 leaves SIP/100")
        << "callHangUp" << "<callHangUp><extension>10</extension><protocol>SIP</protocol></callHangUp>"
        << QList<QStringList>{{"hangUp", sip10}} << ok
        << QStringList{"/services/callHangUp: Hang Up sent to channel " + sip10};
    QTest::newRow("hang-up over IAX2")
        << "callHangUp" << "<callHangUp><extension>100</extension><protocol>IAX2</protocol></callHangUp>"
        << QList<QStringList>{{"hangUp", iax100}} << ok
        << QStringList{"/services/callHangUp: Hang Up sent to channel " + iax100};
    QTest::newRow("hang-up of an empty extension names no device")
        << "callHangUp" << "<callHangUp><extension></extension></callHangUp>" << QList<QStringList>()
        << invalidChannel
        << QStringList{"/services/callHangUp: The channel SIP/ is invalid or does not have active calls."};
    QTest::newRow("hang-up of a device without calls")
        << "callHangUp" << "<callHangUp><extension>200</extension></callHangUp>" << QList<QStringList>()
        << invalidChannel
        << QStringList{"/services/callHangUp: The channel SIP/200 is invalid or does not have active calls."};
    QTest::newRow("hang-up with a wrong element")
        << "callHangUp" << "<callHangup><extension>100</extension></callHangup>" << QList<QStringList>()
        << wrongService << QStringList{"/services/callHangUp: Wrong Service"};

    QTest::newRow("spy on a live instance")
        << "spyCall" << "<spyCall><victimChannel>SIP/100-00000002</victimChannel><spyChannel>SIP/200</spyChannel></spyCall>"
        << QList<QStringList>{{"spy", sip100Talking, "0~SIP/200", "0"}} << ok
        << QStringList{"/services/spyCall: Launching spy from 200 to 100"};
    QTest::newRow("spy on a victim given without suffix")
        << "spyCall" << "<spyCall><victimChannel>SIP/100</victimChannel><spyChannel>SIP/200</spyChannel></spyCall>"
        << QList<QStringList>{{"spy", "0~SIP/100", "0~SIP/200", "0"}} << ok
        << QStringList{"/services/spyCall: Launching spy from 200 to 100"};
    // Failures are answered as such: nothing reaches Asterisk.
    QTest::newRow("spy from an unknown listener")
        << "spyCall" << "<spyCall><victimChannel>SIP/100-00000002</victimChannel><spyChannel>SIP/999</spyChannel></spyCall>"
        << QList<QStringList>() << unknownListener
        << QStringList{"/services/spyCall: The listening device SIP/999 is not known."};
    QTest::newRow("spy from a listener given as a live instance")
        << "spyCall"
        << "<spyCall><victimChannel>SIP/100-00000002</victimChannel><spyChannel>SIP/300-00000008</spyChannel></spyCall>"
        << QList<QStringList>() << unknownListener
        << QStringList{"/services/spyCall: The listening device SIP/300-00000008 is not known."};
    QTest::newRow("spy on an unknown channel")
        << "spyCall" << "<spyCall><victimChannel>SIP/777-00000001</victimChannel><spyChannel>SIP/200</spyChannel></spyCall>"
        << QList<QStringList>() << invalidChannel << QStringList{"/services/spyCall: There isn't call to spy"};
    QTest::newRow("spy on an instance gone from a known device")
        << "spyCall" << "<spyCall><victimChannel>SIP/100-000000ff</victimChannel><spyChannel>SIP/200</spyChannel></spyCall>"
        << QList<QStringList>() << invalidChannel << QStringList{"/services/spyCall: There isn't call to spy"};
    QTest::newRow("spy on a known device without a call")
        << "spyCall" << "<spyCall><victimChannel>SIP/200</victimChannel><spyChannel>SIP/300</spyChannel></spyCall>"
        << QList<QStringList>() << invalidChannel << QStringList{"/services/spyCall: There isn't call to spy"};
    QTest::newRow("spy with a wrong element")
        << "spyCall" << "<wishperCall><victimChannel>SIP/100</victimChannel></wishperCall>" << QList<QStringList>()
        << wrongService << QStringList{"/services/spyCall: Wrong Service."};
    QTest::newRow("whisper on a live instance")
        << "wishperCall"
        << "<wishperCall><victimChannel>SIP/100-00000002</victimChannel><wishperChannel>SIP/200</wishperChannel></wishperCall>"
        << QList<QStringList>{{"spy", sip100Talking, "0~SIP/200", "1"}} << ok
        << QStringList{"/services/wishperCall: Launching action wishper from Peer 200 to Channel 100"};
    QTest::newRow("whisper on an unknown channel")
        << "wishperCall"
        << "<wishperCall><victimChannel>SIP/777-00000001</victimChannel><wishperChannel>SIP/200</wishperChannel></wishperCall>"
        << QList<QStringList>() << invalidChannel << QStringList{"/services/wishperCall: There is no call to spy"};
    QTest::newRow("whisper from an unknown listener")
        << "wishperCall"
        << "<wishperCall><victimChannel>SIP/100-00000002</victimChannel><wishperChannel>SIP/999</wishperChannel></wishperCall>"
        << QList<QStringList>() << unknownListener
        << QStringList{"/services/wishperCall: The listening device SIP/999 is not known."};
    QTest::newRow("whisper without a listener")
        << "wishperCall" << "<wishperCall><victimChannel>SIP/100-00000002</victimChannel></wishperCall>"
        << QList<QStringList>() << unknownListener
        << QStringList{"/services/wishperCall: The listening device  is not known."};
    QTest::newRow("whisper with a wrong element")
        << "wishperCall" << "<spyCall><victimChannel>SIP/100</victimChannel></spyCall>" << QList<QStringList>()
        << wrongService << QStringList{"/services/wishperCall: Wrong Service"};

    QTest::newRow("playback to both legs of the talking call")
        << "startPlayback"
        << "<startPlayback><extension>100</extension><protocol>IAX2</protocol><audioFile>welcome</audioFile></startPlayback>"
        << QList<QStringList>{{"playback", iax100, "", "welcome"}} << ok
        << QStringList{"/services/startPlayback: Playback started on channel " + iax100 + " and "};
    QTest::newRow("playback takes the other leg of its relation")
        << "startPlayback" << "<startPlayback><extension>trunk</extension><audioFile>notice-2</audioFile></startPlayback>"
        << QList<QStringList>{{"playback", trunk, sip100Talking, "notice-2"}} << ok
        << QStringList{"/services/startPlayback: Playback started on channel " + trunk + " and " + sip100Talking};
    const QString lastOf100 = sip100.last();
    const QString otherOfLast = lastOf100 == sip100Talking ? trunk : QString();
    QTest::newRow("playback on the last instance of SIP/100")
        << "startPlayback" << "<startPlayback><extension>100</extension><audioFile>welcome</audioFile></startPlayback>"
        << QList<QStringList>{{"playback", lastOf100, otherOfLast, "welcome"}} << ok
        << QStringList{"/services/startPlayback: Playback started on channel " + lastOf100 + " and " + otherOfLast};
    QTest::newRow("playback on an empty extension")
        << "startPlayback" << "<startPlayback><audioFile>welcome</audioFile></startPlayback>" << QList<QStringList>()
        << invalidChannel
        << QStringList{"/services/startPlayback: The channel SIP/ is invalid or does not have active calls."};
    QTest::newRow("playback without a file")
        << "startPlayback" << "<startPlayback><extension>100</extension></startPlayback>" << QList<QStringList>()
        << BaseWebService::errorResponse(QStringLiteral("Invalid audio file"))
        << QStringList{"/services/startPlayback: Invalid audio file ."};
    QTest::newRow("playback with a wrong element")
        << "startPlayback" << "<stopPlayback><extension>100</extension></stopPlayback>" << QList<QStringList>()
        << wrongService << QStringList{"/services/startPlayback: Wrong Service"};
    QTest::newRow("stop playback of 100 leaves 1000's")
        << "stopPlayback" << "<stopPlayback><extension>100</extension></stopPlayback>"
        << QList<QStringList>{{"hangUp", playback100}, {"hangUp", listener300}} << ok
        << QStringList{"/services/stopPlayback: Playback stop on channel " + playback100 + " and " + listener300};
    QTest::newRow("stop playback of 1000")
        << "stopPlayback" << "<stopPlayback><extension>1000</extension></stopPlayback>"
        << QList<QStringList>{{"hangUp", playback1000}, {"hangUp", ""}} << ok
        << QStringList{"/services/stopPlayback: Playback stop on channel " + playback1000 + " and "};
    QTest::newRow("stop playback of an empty extension")
        << "stopPlayback" << "<stopPlayback><extension></extension></stopPlayback>" << QList<QStringList>() << ok
        << QStringList{"/services/stopPlayback: Playback stop on channel  and "};
    QTest::newRow("stop playback with a wrong element")
        << "stopPlayback" << "<startPlayback><extension>100</extension></startPlayback>" << QList<QStringList>()
        << wrongService << QStringList{"/services/stopPlayback: Wrong Service"};

    QList<QStringList> records100;
    QStringList recordLines100{"/services/startRecording: Start Recording Webservice Channel: 'SIP/100'. CallerId: ''."};
    for (qsizetype i = 0; i < sip100.size(); ++i) {
        records100.append({"starRecord", sip100.at(i), "-1", "rec_" + QString::number(i), "1"});
        recordLines100.append("/services/startRecording: Start record channel " + sip100.at(i));
    }
    QTest::newRow("record both instances of SIP/100")
        << "startRecording"
        << "<startRecording><channel>SIP/100</channel><fileName>rec</fileName></startRecording>" << records100 << ok
        << recordLines100;
    QTest::newRow("record by extension with the client's id and mix")
        << "startRecording"
        << "<startRecordingExtension><extension>1000</extension><id>77</id><fileName>rec</fileName><mix>0</mix></startRecordingExtension>"
        << QList<QStringList>{{"starRecord", sip1000, "77", "rec_0", "0"}} << ok
        << QStringList{"/services/startRecording: Start Recording Webservice Channel: 'SIP/1000'. CallerId: ''.",
                       "/services/startRecording: Start record channel " + sip1000};
    QTest::newRow("record by caller id whatever the device")
        << "startRecording"
        << "<startRecording><channel>SIP/200</channel><callerId>10</callerId><mix>x</mix></startRecording>"
        << QList<QStringList>{{"starRecord", sip10, "-1", "_0", "0"}} << ok
        << QStringList{"/services/startRecording: Start Recording Webservice Channel: 'SIP/200'. CallerId: '10'.",
                       "/services/startRecording: Start record channel " + sip10};
    QTest::newRow("record by extension without live channel")
        << "startRecording" << "<startRecordingExtension><extension>200</extension></startRecordingExtension>"
        << QList<QStringList>() << BaseWebService::errorResponse(QStringLiteral("Channel not available"))
        << QStringList{"/services/startRecording: Start Recording Webservice Channel: 'SIP/200'. CallerId: ''."};
    QTest::newRow("record on the plain key without live channel")
        << "startRecording" << "<startRecording><channel>SIP/200</channel></startRecording>" << QList<QStringList>()
        << ok << QStringList{"/services/startRecording: Start Recording Webservice Channel: 'SIP/200'. CallerId: ''."};
    QTest::newRow("record with a wrong element")
        << "startRecording" << "<endRecording><channel>SIP/100</channel></endRecording>" << QList<QStringList>()
        << wrongService << QStringList{"/services/startRecording: Wrong Service."};

    QList<QStringList> stops100;
    QStringList stopLines100;
    for (const QString& id : sip100) {
        stops100.append({"stopRecord", id});
        stopLines100.append("/services/endRecording: Record Stopped on channel " + id);
    }
    QTest::newRow("stop recording of SIP/100 leaves SIP/1000")
        << "endRecording" << "<endRecording><channel>SIP/100</channel></endRecording>" << stops100 << ok
        << stopLines100;
    QTest::newRow("stop recording of one instance")
        << "endRecording" << "<endRecording><channel>SIP/100-00000002</channel></endRecording>"
        << QList<QStringList>{{"stopRecord", sip100Talking}} << ok
        << QStringList{"/services/endRecording: Record Stopped on channel " + sip100Talking};
    QTest::newRow("stop recording by extension over IAX2")
        << "endRecording"
        << "<endRecordingExtension><extension>100</extension><protocol>IAX2</protocol><id>5</id></endRecordingExtension>"
        << QList<QStringList>{{"stopRecord", iax100}} << ok
        << QStringList{"/services/endRecording: Record Stopped on channel " + iax100};
    QTest::newRow("stop recording of an empty extension")
        << "endRecording" << "<endRecordingExtension><extension></extension></endRecordingExtension>"
        << QList<QStringList>() << ok << QStringList();
    QTest::newRow("stop recording with a wrong element")
        << "endRecording" << "<startRecording><channel>SIP/100</channel></startRecording>" << QList<QStringList>()
        << wrongService << QStringList{"/services/endRecording: Wrong Service"};

    // Refusals: nothing is asked of the manager thread or the calls monitor.
    QTest::newRow("CR in the victim")
        << "spyCall" << "<spyCall><victimChannel>SIP/100&#13;</victimChannel><spyChannel>SIP/200</spyChannel></spyCall>"
        << QList<QStringList>() << invalidArgument << QStringList{"/services/spyCall: invalid argument victimChannel"};
    QTest::newRow("a victim that is no channel text")
        << "spyCall" << "<spyCall><victimChannel>SIP/100,q</victimChannel><spyChannel>SIP/200</spyChannel></spyCall>"
        << QList<QStringList>() << invalidArgument << QStringList{"/services/spyCall: invalid argument victimChannel"};
    QTest::newRow("LF in the whisper victim")
        << "wishperCall"
        << "<wishperCall><victimChannel>SIP/100&#10;</victimChannel><wishperChannel>SIP/200</wishperChannel></wishperCall>"
        << QList<QStringList>() << invalidArgument
        << QStringList{"/services/wishperCall: invalid argument victimChannel"};
    QTest::newRow("LF in the audio file")
        << "startPlayback" << "<startPlayback><extension>100</extension><audioFile>a&#10;b</audioFile></startPlayback>"
        << QList<QStringList>() << invalidArgument << QStringList{"/services/startPlayback: invalid argument audioFile"};
    QTest::newRow("a folder in the audio file")
        << "startPlayback" << "<startPlayback><extension>100</extension><audioFile>../etc/x</audioFile></startPlayback>"
        << QList<QStringList>() << BaseWebService::errorResponse(QStringLiteral("Invalid audio file"))
        << QStringList{"/services/startPlayback: Invalid audio file ../etc/x."};
    QTest::newRow("dots in the recording name")
        << "startRecording" << "<startRecording><channel>SIP/100</channel><fileName>..</fileName></startRecording>"
        << QList<QStringList>() << BaseWebService::errorResponse(QStringLiteral("Invalid file name"))
        << QStringList{"/services/startRecording: Invalid file name ..."};
    QTest::newRow("a folder in the recording name by extension")
        << "startRecording"
        << "<startRecordingExtension><extension>100</extension><fileName>a/b</fileName></startRecordingExtension>"
        << QList<QStringList>() << BaseWebService::errorResponse(QStringLiteral("Invalid file name"))
        << QStringList{"/services/startRecording: Invalid file name a/b."};
    QTest::newRow("CR in the recording name")
        << "startRecording" << "<startRecording><channel>SIP/100</channel><fileName>a&#13;</fileName></startRecording>"
        << QList<QStringList>() << invalidArgument << QStringList{"/services/startRecording: invalid argument fileName"};
}

void TestCallControl::callControl()
{
    QFETCH(QString, service);
    QFETCH(QString, operation);
    QFETCH(QList<QStringList>, calls);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, lines);

    const qsizetype from = WebServiceFixture::markWebLog(m_fixture.environment());
    SoapClient client(m_fixture.port());
    QCOMPARE(client.post("/services/" + service, operation).body, reply);
    QCOMPARE(m_fixture.telephony().callTexts() + m_monitoring.callTexts(), calls);
    QCOMPARE(m_fixture.webLogSince(from), lines);
}

} // namespace tst_callcontrol

KESTROVANE_TEST_GUILESS_MAIN(tst_callcontrol::TestCallControl)
#include "tst_callcontrol.moc"
