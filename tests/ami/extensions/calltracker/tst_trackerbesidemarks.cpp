// The call tracker follows calls through their events while another thread
// sets the marks that the other writers of the live status store own (the
// call-record side's received Cdr, the calls monitor's transfer call
// identifier, a recording started and stopped): every handler that writes
// its view of a channel back must leave those marks as the other thread set
// them.
#include "ami/extensions/calltracker/callstatusextension.h"
#include "model/asteriskstatus.h"

#include "support/ami/extensionharness.h"
#include "support/ami/storefixture.h"
#include "support/testmain.h"

#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

namespace tst_trackerbesidemarks {

namespace {

constexpr int calls = 8;
constexpr int eventRounds = 150;

QString phoneChannel(int call)
{
    return QStringLiteral("SIP/100-%1").arg(call + 1, 8, 16, QLatin1Char('0'));
}

QString trunkChannel(int call)
{
    return QStringLiteral("SIP/trunk-%1").arg(call + 1, 8, 16, QLatin1Char('0'));
}

struct Marks {
    bool recording = false;
    int stops = 0;
    QString transferId;
};

} // namespace

class TestTrackerBesideMarks : public QObject
{
    Q_OBJECT

private slots:
    void marksSurviveTheTrackersWrites();
};

void TestTrackerBesideMarks::marksSurviveTheTrackersWrites()
{
    ExtensionHarness h;
    StoreFixture store(h.status());
    store.peer(QStringLiteral("SIP/100"), QStringLiteral("\"Ann\" <100>"), QStringLiteral("from-internal"));
    auto* tracker = h.add<CallStatusExtension>();
    QVERIFY(tracker);
    AsteriskStatus* status = h.status();

    // Calls from an outside line answered by the phone.
    for (int call = 0; call < calls; ++call) {
        const QString trunkId = QStringLiteral("1.%1").arg(call);
        const QString phoneId = QStringLiteral("2.%1").arg(call);
        h.event("Newchannel", {{"Channel", trunkChannel(call)}, {"ChannelStateDesc", "Ring"}, {"Uniqueid", trunkId},
                               {"CallerIDNum", "612345678"}});
        h.event("Newchannel", {{"Channel", phoneChannel(call)}, {"ChannelStateDesc", "Down"}, {"Uniqueid", phoneId}});
        h.event("Dial", {{"SubEvent", "Begin"}, {"Channel", trunkChannel(call)}, {"Destination", phoneChannel(call)},
                         {"UniqueID", trunkId}, {"DestUniqueID", phoneId}});
        h.event("Bridge", {{"Bridgestate", "Link"}, {"Channel1", trunkChannel(call)},
                           {"Channel2", phoneChannel(call)}, {"Uniqueid1", trunkId}, {"Uniqueid2", phoneId}});
    }
    std::vector<QString> ids;
    for (int call = 0; call < calls; ++call) {
        ids.push_back(Channel::idFromChannel(0, phoneChannel(call)));
        ids.push_back(Channel::idFromChannel(0, trunkChannel(call)));
    }
    for (const QString& id : ids)
        QVERIFY2(status->containsChannelInstanceFromId(id), qPrintable(id));

    std::atomic<bool> markerStarted{false};
    std::atomic<bool> trackerDone{false};
    std::vector<Marks> marks(ids.size());
    int markRounds = 0;
    std::thread marker([&] {
        for (int round = 0; !trackerDone.load(); ++round) {
            const size_t slot = size_t(round) % ids.size();
            const ChannelInstance channel = status->channelInstanceFromId(ids[slot]);
            const bool recording = (round / int(ids.size())) % 2 == 0;
            status->setRecording(ids[slot], recording);
            marks[slot].recording = recording;
            if (!recording)
                ++marks[slot].stops;
            marks[slot].transferId = QStringLiteral("xep-%1").arg(round);
            status->updateXepIdForTransferred(channel, marks[slot].transferId);
            status->updateChannelInstanceReceivedCdrEvent(channel, true);
            markRounds = round + 1;
            markerStarted.store(true);
        }
    });
    while (!markerStarted.load())
        std::this_thread::yield();

    // Each of these reads a channel, changes what the tracker follows and
    // stores it whole again.
    for (int round = 0; round < eventRounds; ++round) {
        for (int call = 0; call < calls; ++call) {
            const QString phoneId = QStringLiteral("2.%1").arg(call);
            h.event("Newstate", {{"Channel", phoneChannel(call)}, {"ChannelStateDesc", round % 2 ? "Up" : "Busy"},
                                 {"Uniqueid", phoneId}});
            h.event("Newcallerid", {{"Channel", trunkChannel(call)}, {"CallerIDNum", QString::number(600000000 + round)},
                                    {"Uniqueid", QStringLiteral("1.%1").arg(call)}});
            h.event("NewAccountCode", {{"Channel", phoneChannel(call)}, {"AccountCode", QString::number(round)},
                                       {"Uniqueid", phoneId}});
            h.event("Newexten", {{"Channel", trunkChannel(call)}, {"Context", round % 2 ? "from-trunk" : "ivr"},
                                 {"Extension", "s"}, {"Application", "Answer"}, {"AppData", ""},
                                 {"Uniqueid", QStringLiteral("1.%1").arg(call)}});
            h.event("Bridge", {{"Bridgestate", "Link"}, {"Channel1", trunkChannel(call)},
                               {"Channel2", phoneChannel(call)}, {"Uniqueid1", QStringLiteral("1.%1").arg(call)},
                               {"Uniqueid2", phoneId}});
        }
    }
    trackerDone.store(true);
    marker.join();
    QVERIFY(markRounds > 0);

    for (size_t slot = 0; slot < ids.size(); ++slot) {
        const ChannelInstance stored = status->channelInstanceFromId(ids[slot]);
        const QByteArray where = ids[slot].toUtf8();
        QVERIFY2(stored.isRecording() == marks[slot].recording, where.constData());
        QVERIFY2(stored.recordingSequence() == marks[slot].stops, where.constData());
        QVERIFY2(stored.xepIdForTransferred() == marks[slot].transferId, where.constData());
        QVERIFY2(stored.receivedCdrEvent(), where.constData());
    }
    // The tracker's own last writes are in as well.
    for (int call = 0; call < calls; ++call) {
        const ChannelInstance phone = status->channelInstanceFromId(Channel::idFromChannel(0, phoneChannel(call)));
        QCOMPARE(phone.accountCode(), QString::number(eventRounds - 1));
        QCOMPARE(phone.state(), ChannelInstance::StateUp);
    }
}

} // namespace tst_trackerbesidemarks

KESTROVANE_TEST_GUILESS_MAIN(tst_trackerbesidemarks::TestTrackerBesideMarks)
#include "tst_trackerbesidemarks.moc"
