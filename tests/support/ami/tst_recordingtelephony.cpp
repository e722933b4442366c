#include "shell/metatypes.h"

#include "support/ami/recordingtelephony.h"
#include "support/ami/telephonyvalues.h"
#include "support/testmain.h"

#include <QTest>
#include <QThread>

#include <functional>

namespace tst_recordingtelephony {

typedef std::function<bool(Telephony&)> Request;
} // namespace tst_recordingtelephony
Q_DECLARE_METATYPE(tst_recordingtelephony::Request)
namespace tst_recordingtelephony {

// The stand-in that the users of the telephony operations are tested with:
// what it records is what they asked, defaults included.
class TestRecordingTelephony : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void recordsEachRequest_data();
    void recordsEachRequest();
    void answersAsSetFromAnyThread();
};

void TestRecordingTelephony::initTestCase()
{
    registerMetaTypes();
}

void TestRecordingTelephony::recordsEachRequest_data()
{
    const ChannelInstance a = liveChannel("SIP/100-00000001");
    const ChannelInstance b = liveChannel("SIP/200-00000002");
    const Peer peer = sipPeer("100");
    QTest::addColumn<Request>("request");
    QTest::addColumn<QStringList>("recorded");

    QTest::newRow("call, defaults") << Request([=](Telephony& t) { return t.call("5551234", peer); })
                                    << QStringList{"call", "5551234", "0~SIP/100", "", "", ""};
    QTest::newRow("originateCall, defaults")
        << Request([](Telephony& t) { return t.originateCall("5551234", "kestrovane-local"); })
        << QStringList{"originateCall", "5551234", "kestrovane-local", "-1", "-1", "", "0", "", "", ""};
    QTest::newRow("callQueue, default")
        << Request([](Telephony& t) { return t.callQueue("5551234", "sales", "local-ctx", "Ana", ""); })
        << QStringList{"callQueue", "5551234", "sales", "local-ctx", "Ana", "", "false"};
    QTest::newRow("transferToAttendant, default") << Request([=](Telephony& t) {
        return t.transferToAttendant(a, peer, CampaignPhone(512, 3, 9, "5551234"));
    }) << QStringList{"transferToAttendant", "0~SIP/100-00000001", "0~SIP/100", "512/3", "0"};
    QTest::newRow("park transfer") << Request([=](Telephony& t) { return t.transfer(a, b); })
                                   << QStringList{"transfer", "0~SIP/100-00000001", "0~SIP/200-00000002"};
    QTest::newRow("spy, whisper") << Request([=](Telephony& t) { return t.spy(a, peer, Telephony::Whisper); })
                                  << QStringList{"spy", "0~SIP/100-00000001", "0~SIP/100", "1"};
    QTest::newRow("setQueueMemberPaused, all queues")
        << Request([](Telephony& t) { return t.setQueueMemberPaused(QueueMember("0~SIP/200"), true); })
        << QStringList{"setQueueMemberPaused", "0~SIP/200", "true", Queue().id()};
    QTest::newRow("sendUserEvent") << Request([](Telephony& t) {
        return t.sendUserEvent(0, "KestrovaneChanged", QStringHash{{"Phone", "512"}, {"Campaign", "4"}});
    }) << QStringList{"sendUserEvent", "0", "KestrovaneChanged", "Campaign=4,Phone=512"};
}

void TestRecordingTelephony::recordsEachRequest()
{
    QFETCH(Request, request);
    QFETCH(QStringList, recorded);
    RecordingTelephony telephony;
    QVERIFY(request(telephony));
    QCOMPARE(telephony.callTexts(), QList<QStringList>{recorded});
}

void TestRecordingTelephony::answersAsSetFromAnyThread()
{
    RecordingTelephony telephony;
    QVERIFY(!telephony.isConnected());
    QCOMPARE(telephony.minorVersion(), -1);
    telephony.setConnected(true);
    telephony.setVersion("1.6.2.24", 1, 6);
    QVERIFY(telephony.isConnected());
    QCOMPARE(telephony.minorVersion(), 6);
    QVERIFY(telephony.supportsWhisperSpy());

    // A refusal is answered and still recorded, with the caller's thread.
    telephony.setAnswer(false);
    QThread* caller = QThread::create([&telephony] { telephony.hangUp(liveChannel("SIP/100-00000001")); });
    caller->start();
    QVERIFY(caller->wait(10000));
    QVERIFY(!telephony.stopRecord(liveChannel("SIP/100-00000001")));
    const QList<RecordingTelephony::Call> calls = telephony.calls();
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls.at(0).text(), QStringList({"hangUp", "0~SIP/100-00000001"}));
    QCOMPARE(calls.at(0).thread, caller);
    QCOMPARE(calls.at(1).thread, QThread::currentThread());
    delete caller;
}

} // namespace tst_recordingtelephony

KESTROVANE_TEST_GUILESS_MAIN(tst_recordingtelephony::TestRecordingTelephony)
#include "tst_recordingtelephony.moc"
