// One writer thread changes the live status store the way the AMI extensions
// do while three reader threads take copies the way the dialers, the call
// recorder and the web services do, and the main thread runs the clean-up
// of hung-up channels meanwhile. Every copy a reader sees must be whole (no
// value of two writes) and stay as it was taken. Then the call tracker's
// writes and a second writer's single marks go to the same live channels at
// once: neither may undo the other's. Also built with AddressSanitizer as
// model_tst_asteriskstatusstress_asan.
#include "model/asteriskstatus.h"
#include "base/clock.h"
#include "support/testmain.h"

#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

namespace tst_asteriskstatusstress {

namespace {

constexpr int channelPool = 48;
constexpr int writerRounds = 12000;
// Readers stop when the writer is done, at the latest after this many rounds.
constexpr int readerRoundLimit = 400000;

// Every whole instance the writer stores carries the same number in three
// fields that the call tracker writes; a torn copy would mix two numbers.
// (The marks that other writers own, such as the record name, stay as
// stored when the tracker writes a channel whole.)
ChannelInstance versionedInstance(int slot, int version)
{
    ChannelInstance instance;
    instance.setServerId(0);
    instance.setChannel(QStringLiteral("SIP/%1-%2").arg(100 + slot).arg(slot, 8, 16, QLatin1Char('0')));
    const QString number = QString::number(version);
    instance.setUniqueId(number);
    instance.setAccountCode(number);
    instance.setInitialExtension(QStringLiteral("ext-") + number);
    instance.setSecondsRinging(version);
    return instance;
}

bool isWhole(const ChannelInstance& instance)
{
    // Entries made of single-field updates, and instances built from an id
    // the store does not hold, carry no version at all.
    if (instance.uniqueId().isNull())
        return instance.accountCode().isNull() && instance.initialExtension().isNull();
    return instance.accountCode() == instance.uniqueId()
        && instance.initialExtension() == QStringLiteral("ext-") + instance.uniqueId()
        && instance.secondsRinging() == instance.uniqueId().toInt();
}

Peer versionedPeer(int slot, int version)
{
    Peer peer(QString::number(100 + slot));
    peer.setServerId(0);
    peer.setChannelType(Channel::TypeSip);
    peer.setCallerIdName(QString::number(version));
    peer.setVoiceMailBox(QString::number(version));
    peer.setStatus(version % 2 ? Channel::StatusRegistered : Channel::StatusUnregistered);
    return peer;
}

bool isWhole(const Peer& peer)
{
    return peer.callerIdName() == peer.voiceMailBox() && peer.callerIdNumber() == peer.peerName();
}

Agent versionedAgent(int slot, int version)
{
    Agent agent;
    agent.setServerId(0);
    agent.setAgentNumber(QString::number(1000 + slot));
    agent.setAgentName(QStringLiteral("Agent %1").arg(1000 + slot));
    if (version % 3)
        agent.setLoggedInPeerIds({Channel::idFromChannel(0, QStringLiteral("SIP/%1").arg(100 + slot))});
    return agent;
}

void writeRound(AsteriskStatus& store, int round)
{
    const int slot = round % channelPool;
    ChannelInstance instance = versionedInstance(slot, round);
    store.updateChannelInstance(instance);
    store.updateChannelInstanceRecordingServer(instance, round % 2);
    store.updateChannelInstanceRingingDateTime(instance, Clock::currentDateTime());

    switch (round % 6) {
    case 0: {
        // Hang-up and call-detail record of the channel: the second one removes it.
        store.updateChannelInstanceHangupCause(instance, Channel::HangupNormalClearing);
        store.updateChannelInstanceHangupDateTime(instance, Clock::currentDateTime().addSecs(-5));
        store.updateChannelInstanceReceivedHangUpEvent(instance, true);
        store.tryRemoveChannel(instance);
        store.updateChannelInstanceReceivedCdrEvent(instance, true);
        store.tryRemoveChannel(instance);
        break;
    }
    case 1: {
        // A channel the store never held whole, hung up long ago: entered by
        // the keyed updates, left to the clean-up.
        ChannelInstance untracked;
        untracked.setServerId(0);
        untracked.setChannel(QStringLiteral("IAX2/trunk-%1").arg(round));
        store.updateChannelInstanceHangupDateTime(untracked, Clock::currentDateTime().addSecs(-5));
        break;
    }
    case 2: {
        ChannelInstance destination = versionedInstance((slot + 1) % channelPool, round);
        store.updateChannelRelation(instance, destination, ChannelRelation::Ringing);
        store.updateChannelRelation(instance, destination, ChannelRelation::Linked);
        break;
    }
    case 3:
        store.destroyChannelRelation(round / 6);
        break;
    case 4:
        store.updateChannelInstanceQueue(instance, instance.uniqueId());
        store.updateChannelInstanceQueueHangupDateTime(QString::number(round - 6),
                                                        Clock::currentDateTime().addSecs(-5));
        break;
    default:
        store.updatePeer(versionedPeer(slot, round));
        store.updateAgent(versionedAgent(slot, round));
        break;
    }
}

int lastQueueCallRound()
{
    int round = writerRounds - 1;
    while (round % 6 != 4)
        --round;
    return round;
}

struct ReaderResult {
    int rounds = 0;
    int faults = 0;
    QStringList firstFaults;

    void fault(const QString& what)
    {
        if (firstFaults.size() < 5)
            firstFaults.append(what);
        ++faults;
    }
};

void readRounds(const AsteriskStatus& store, const std::atomic<bool>& writerDone, ReaderResult& result, int seed)
{
    // A copy taken early must not change while the writer goes on.
    const QHash<QString, ChannelInstance> kept = store.channelInstances();
    QHash<QString, QString> keptVersions;
    for (auto it = kept.cbegin(); it != kept.cend(); ++it)
        keptVersions.insert(it.key(), it->uniqueId());

    for (int round = 0; round < readerRoundLimit && !writerDone.load(); ++round) {
        result.rounds = round + 1;
        const int slot = (round * 7 + seed) % channelPool;
        const ChannelInstance single = store.channelInstanceFromId(versionedInstance(slot, 0).id());
        if (!isWhole(single))
            result.fault(QStringLiteral("torn single instance ") + single.id());

        switch (round % 5) {
        case 0: {
            const QHash<QString, ChannelInstance> all = store.channelInstances();
            for (auto it = all.cbegin(); it != all.cend(); ++it) {
                if (!isWhole(it.value()) || (it->isValid() && it.key() != it->id()))
                    result.fault(QStringLiteral("torn instance under ") + it.key());
            }
            break;
        }
        case 1: {
            const QHash<int, ChannelRelation> relations = store.channelRelations();
            for (auto it = relations.cbegin(); it != relations.cend(); ++it) {
                if (it.key() != it->id() || it->sourceId().isEmpty() || it->destinationIdCount() != 1)
                    result.fault(QStringLiteral("inconsistent relation %1").arg(it.key()));
                // Resolution takes the channel read lock from a reader thread.
                if (!isWhole(it->source()) || !isWhole(it->destination()))
                    result.fault(QStringLiteral("torn party of relation %1").arg(it.key()));
            }
            break;
        }
        case 2: {
            const PeerList peers = store.peers();
            for (const Peer& peer : peers) {
                if (!isWhole(peer))
                    result.fault(QStringLiteral("torn peer ") + peer.id());
            }
            if (!isWhole(store.ownerPeer(single)))
                result.fault(QStringLiteral("torn owner peer"));
            break;
        }
        case 3: {
            ChannelInstance agentChannel;
            agentChannel.setServerId(0);
            agentChannel.setChannel(QStringLiteral("Agent/%1").arg(1000 + slot));
            const Peer owner = store.ownerPeer(agentChannel);
            if (owner.isValid() && !isWhole(owner))
                result.fault(QStringLiteral("torn agent owner"));
            const Agent agent = store.agentByNumber(0, QString::number(1000 + slot));
            if (agent.isValid() && agent.agentName() != QStringLiteral("Agent %1").arg(1000 + slot))
                result.fault(QStringLiteral("wrong agent ") + agent.id());
            break;
        }
        default: {
            const QHash<QString, ChannelInstance> queueCalls = store.channelInstancesQueue();
            for (auto it = queueCalls.cbegin(); it != queueCalls.cend(); ++it) {
                if (!isWhole(it.value()) || it.key() != it->uniqueId())
                    result.fault(QStringLiteral("torn queue call ") + it.key());
            }
            break;
        }
        }
    }

    for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
        if (it->uniqueId() != keptVersions.value(it.key()))
            result.fault(QStringLiteral("kept copy changed: ") + it.key());
    }
}

constexpr int callPool = 16;
constexpr int trackerRounds = 20000;
constexpr int markRounds = 20000;

ChannelInstance callChannel(int slot)
{
    ChannelInstance instance;
    instance.setServerId(0);
    instance.setChannel(QStringLiteral("SIP/%1-%2").arg(200 + slot).arg(slot + 1, 8, 16, QLatin1Char('0')));
    instance.setUniqueId(QStringLiteral("call.%1").arg(slot));
    return instance;
}

// What the call tracker does to a live channel, from a copy it read: it
// changes what it follows and writes the copy back whole, relates it to
// another one, takes it out of its relation again, and follows other
// channels that are renamed and hang up.
void trackerRound(AsteriskStatus& store, int round)
{
    const int slot = round % callPool;
    ChannelInstance channel = store.channelInstanceFromId(callChannel(slot).id());
    ChannelInstance partner = store.channelInstanceFromId(callChannel((slot + 1) % callPool).id());
    channel.setState(round % 2 ? ChannelInstance::StateUp : ChannelInstance::StateRinging);
    channel.setAccountCode(QString::number(round));
    store.trackChannel(channel);
    store.updateChannelInstanceRingingDateTime(channel, Clock::currentDateTime());

    switch (round % 4) {
    case 0:
        store.updateChannelRelation(channel, partner, ChannelRelation::Ringing);
        break;
    case 1:
        store.updateChannelRelation(channel, partner, ChannelRelation::Linked);
        break;
    case 2:
        store.leaveRelation(channel);
        break;
    default: {
        ChannelInstance passing;
        passing.setServerId(0);
        passing.setChannel(QStringLiteral("SIP/trunk-%1").arg(round));
        store.trackChannel(passing);
        ChannelInstance renamed = passing;
        renamed.setChannel(QStringLiteral("SIP/trunk-%1-moved").arg(round));
        store.renameChannel(passing.id(), renamed);
        store.channelHungUp(renamed, Channel::HangupNormalClearing, Clock::currentDateTime());
        store.updateChannelInstanceReceivedCdrEvent(renamed, true);
        store.tryRemoveChannel(renamed);
        break;
    }
    }
}

// The marks the last of the other writer's rounds left on each channel.
struct Marks {
    bool recording = false;
    int stops = 0;
    bool recordingServer = false;
    QString transferId;
};

// The other writers of a live channel (the call-record side, the calls
// monitor, a web request starting a recording) set single marks.
void markRound(AsteriskStatus& store, int round, std::vector<Marks>& marks)
{
    const int slot = round % callPool;
    const ChannelInstance channel = callChannel(slot);
    Marks& expected = marks[size_t(slot)];
    const bool recording = (round / callPool) % 2 == 0;
    store.setRecording(channel.id(), recording);
    expected.recording = recording;
    if (!recording)
        ++expected.stops;
    expected.recordingServer = round % 3 == 0;
    store.updateChannelInstanceRecordingServer(channel, expected.recordingServer);
    expected.transferId = QStringLiteral("xep-%1").arg(round);
    store.updateXepIdForTransferred(channel, expected.transferId);
    store.updateChannelInstanceReceivedCdrEvent(channel, true);
}

} // namespace

class TestAsteriskStatusStress : public QObject
{
    Q_OBJECT

private slots:
    void oneWriterThreeReaders();
    void markWriterBesideTheTracker();
};

void TestAsteriskStatusStress::oneWriterThreeReaders()
{
    AsteriskStatus store;
    // The first round of writes, so that the readers' early copies hold values.
    for (int round = 0; round < channelPool; ++round)
        writeRound(store, round);

    std::atomic<bool> start{false};
    std::atomic<bool> writerDone{false};
    std::vector<ReaderResult> results(3);
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (!start.load()) {
        }
        for (int round = channelPool; round < writerRounds; ++round)
            writeRound(store, round);
        writerDone.store(true);
    });
    for (int reader = 0; reader < 3; ++reader) {
        threads.emplace_back([&, reader] {
            while (!start.load()) {
            }
            readRounds(store, writerDone, results[size_t(reader)], reader * 13);
        });
    }

    // The main thread runs the clean-up meanwhile, as its timer would.
    start.store(true);
    int cleanups = 0;
    while (!writerDone.load()) {
        store.removeInvalidChannels();
        ++cleanups;
        std::this_thread::yield();
    }
    for (std::thread& thread : threads)
        thread.join();
    store.removeInvalidChannels();

    for (const ReaderResult& result : results) {
        QVERIFY2(result.faults == 0, qPrintable(result.firstFaults.join(QLatin1String("; "))));
        QVERIFY(result.rounds > 0);
    }
    QVERIFY(cleanups > 0);

    // The end state is whole as well: the clean-up left no hung-up entry and
    // only the last queue call, whose hang-up never came.
    const QHash<QString, ChannelInstance> channels = store.channelInstances();
    for (auto it = channels.cbegin(); it != channels.cend(); ++it) {
        QVERIFY2(isWhole(it.value()), qPrintable(it.key()));
        QVERIFY2(!it->hangupDateTime().isValid(), qPrintable(it.key()));
    }
    QCOMPARE(store.channelInstancesQueue().keys(), QStringList({QString::number(lastQueueCallRound())}));
}

void TestAsteriskStatusStress::markWriterBesideTheTracker()
{
    AsteriskStatus store;
    for (int slot = 0; slot < callPool; ++slot)
        store.trackChannel(callChannel(slot));

    std::atomic<bool> start{false};
    std::vector<Marks> marks(callPool);
    std::thread tracker([&] {
        while (!start.load()) {
        }
        for (int round = 0; round < trackerRounds; ++round)
            trackerRound(store, round);
    });
    std::thread marker([&] {
        while (!start.load()) {
        }
        for (int round = 0; round < markRounds; ++round)
            markRound(store, round, marks);
    });
    start.store(true);
    tracker.join();
    marker.join();

    // Every mark as its writer left it, and the tracker's own last write too.
    for (int slot = 0; slot < callPool; ++slot) {
        const std::optional<ChannelInstance> stored = store.storedChannelInstance(callChannel(slot).id());
        QVERIFY(stored);
        const Marks& expected = marks[size_t(slot)];
        const QByteArray where = stored->id().toUtf8();
        QVERIFY2(stored->isRecording() == expected.recording, where.constData());
        QVERIFY2(stored->recordingSequence() == expected.stops, where.constData());
        QVERIFY2(stored->isRecordingServer() == expected.recordingServer, where.constData());
        QVERIFY2(stored->xepIdForTransferred() == expected.transferId, where.constData());
        QVERIFY2(stored->receivedCdrEvent(), where.constData());
        int lastTrackerRound = trackerRounds - 1;
        while (lastTrackerRound % callPool != slot)
            --lastTrackerRound;
        QCOMPARE(stored->accountCode(), QString::number(lastTrackerRound));
    }
    // The passing channels are gone: both halves of their end met.
    QCOMPARE(store.channelInstances().size(), qsizetype(callPool));
}

} // namespace tst_asteriskstatusstress

KESTROVANE_TEST_GUILESS_MAIN(tst_asteriskstatusstress::TestAsteriskStatusStress)
#include "tst_asteriskstatusstress.moc"
