#ifndef STOREFIXTURE_H
#define STOREFIXTURE_H

#include "model/agent.h"
#include "model/channelinstance.h"
#include "model/channelrelation.h"
#include "model/peer.h"
#include "model/queue.h"
#include "model/queuemember.h"

#include <QString>
#include <QStringList>

class AsteriskStatus;

// Fills a live status store with the devices, agents, queues, channels and
// relations a test starts from. Everything goes in through the store's own
// operations (under their locks, with their signals; queues under the queue
// write lock, as the queue extension stores them), on server 0, so ids and
// keys are the program's. Each call returns the value as stored, for the
// test to compare with or to change and store again.
//
//     ExtensionHarness h;
//     StoreFixture store(h.status());
//     store.peer("SIP/100", "\"Ann\" <100>");
//     store.agent("1001", "Ann", {"SIP/100"});
//     store.queue("sales", {"Agent/1001"});
//     const ChannelInstance caller = store.channel("SIP/trunk-00000001", "1700000000.1");
//     const ChannelInstance callee = store.channel("SIP/100-00000002", "1700000000.2", ChannelInstance::StateRinging);
//     const ChannelRelation call = store.relate(caller, callee, ChannelRelation::Ringing);
//
// Use it in the thread that owns the store's extensions (the test thread),
// never while holding one of the store's locks.
class StoreFixture
{
public:
    explicit StoreFixture(AsteriskStatus* status);

    // A SIP or IAX2 device from its channel text ("SIP/100", "IAX2/trunk"):
    // registered, internal, in `context`; a non-empty `callerId` is set as
    // Peer::setCallerId() reads it ("\"Ann\" <100>"), otherwise the caller id
    // number is the device's name.
    Peer peer(const QString& channel, const QString& callerId = QString(),
              const QString& context = QStringLiteral("default"));
    // Agent/<number> with its display name, logged in on the devices given
    // by channel text ("SIP/100"; none: logged out).
    Agent agent(const QString& number, const QString& name, const QStringList& loggedInOn = QStringList());
    // A queue with members given by channel text ("SIP/100", "Agent/1001"),
    // each not in use, not paused, without penalty.
    Queue queue(const QString& name, const QStringList& members = QStringList());
    // A live channel from its Asterisk text ("SIP/100-00000001"), completed
    // from its stored device or agent as the store completes new instances,
    // with its unique id and state.
    ChannelInstance channel(const QString& channel, const QString& uniqueId,
                            ChannelInstance::State state = ChannelInstance::StateUp);
    // Relates two channels as the call tracker does, through
    // AsteriskStatus::updateChannelRelation(): a new relation (both leave the
    // ones they had), or, for Ringing with a source already in a relation,
    // the destination joins it. Both channels are stored with the relation
    // id; the arguments are not changed. Returns the stored relation.
    ChannelRelation relate(const ChannelInstance& source, const ChannelInstance& destination,
                           ChannelRelation::Status status = ChannelRelation::Linked);

private:
    AsteriskStatus* m_status;
};

#endif // STOREFIXTURE_H
