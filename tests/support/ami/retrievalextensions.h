#ifndef RETRIEVALEXTENSIONS_H
#define RETRIEVALEXTENSIONS_H

#include "ami/retrieval/agentabstractextension.h"
#include "ami/retrieval/parkabstractextension.h"
#include "ami/retrieval/peerabstractextension.h"
#include "ami/retrieval/previouscallsabstractextension.h"
#include "ami/retrieval/queueabstractextension.h"
#include "ami/retrieval/versionabstractextension.h"

#include <QList>
#include <QMutex>
#include <QStringList>

class AmiExtensionFactory;
class AmiExtensionManager;

// Test doubles of the extensions the status retrieval asks, registered under
// the standard registry names. Each sends one plain AMI action per query and
// turns the answer into the signal the retrieval waits for, so a test drives
// the retrieval from the simulated Asterisk:
//
//   query                   action sent                        ends with
//   queryAsteriskVersion    CoreSettings                       asteriskVersionFound (from AsteriskVersion
//                                                              "a.b.c"), couldntGetAsteriskVersion (none)
//   queryPeerList           SIPpeers / IAXpeerlist (events)    peerNamesRead (ObjectName of each PeerEntry,
//                                                              at PeerlistComplete)
//   queryPeerInfo(name)     SIPshowpeer Peer=name /            peerRead (ObjectName of the answer, else
//                           Command "iax2 show peer name"      the name asked)
//   queryQueues             QueueStatus (events)               queuesRead at QueueStatusComplete
//   queryPreviousCalls      Status (events)                    previousCallsRead at StatusComplete
//   queryParkedCalls        ParkedCalls (events)               parkedCallsRead at ParkedCallsComplete
//   queryAgentList          Agents (events)                    agentsRead at AgentsComplete
//   queryAgentPasswords     GetConfig Filename=agents.conf     nothing
//
// A refused action ("Response: Error") gives errorHappened() with Asterisk's
// message, except for QueueStatus (queuesReadFailed) and Status
// (warningHappened, then previousCallsReadFailed), as the contracts say.
// FakeCallStatusExtension only records the names of the events it receives.

class FakeVersionExtension : public VersionAbstractExtension
{
    Q_OBJECT

public:
    explicit FakeVersionExtension(AmiExtensionManager* manager);

    QString name() const override { return QStringLiteral("VersionExtension"); }
    void actionFailed(const AmiResponse& response) override;
    void attendResponse(const AmiResponse& response) override;

    QString asteriskVersion() const override;
    int asteriskMajorVersion() const override;
    int asteriskMinorVersion() const override;
    int asteriskMicroVersion() const override;
    bool supportsAgents() const override;
    // Sets the version as if found; false (and cleared) for a text without "a.b.c".
    bool setVersion(const QString& version);

public slots:
    void queryAsteriskVersion() override;

private:
    mutable QMutex m_mutex;
    QString m_version;
    int m_major = 0;
    int m_minor = 0;
    int m_micro = 0;
};

class FakePeerExtension : public PeerAbstractExtension
{
    Q_OBJECT

public:
    FakePeerExtension(AmiExtensionManager* manager, Channel::ChannelType type);

    QString name() const override;
    Channel::ChannelType channelType() const override { return m_type; }
    QStringList eventsAttended() const override;
    void attendEvent(const AmiEvent& event) override;
    void attendResponse(const AmiResponse& response) override;
    void actionFailed(const AmiResponse& response) override;
    void attendPeerEntryEvent(const AmiEvent& event) override;

    // Peers handed to savePeer(), in order.
    QList<Peer> savedPeers() const { return m_saved; }

public slots:
    void queryPeerInfo(const QString& peerName) override;
    void queryPeerList() override;
    void savePeer(const Peer& peer) override;

private:
    QString listActionType() const;

    Channel::ChannelType m_type;
    QStringList m_names;
    QList<Peer> m_saved;
};

class FakeSipPeerExtension : public FakePeerExtension
{
    Q_OBJECT

public:
    explicit FakeSipPeerExtension(AmiExtensionManager* manager);
};

class FakeIax2PeerExtension : public FakePeerExtension
{
    Q_OBJECT

public:
    explicit FakeIax2PeerExtension(AmiExtensionManager* manager);
};

class FakeQueueExtension : public QueueAbstractExtension
{
    Q_OBJECT

public:
    explicit FakeQueueExtension(AmiExtensionManager* manager);

    QString name() const override { return QStringLiteral("QueueExtension"); }
    QStringList eventsAttended() const override { return {QStringLiteral("QueueStatusComplete")}; }
    void attendEvent(const AmiEvent& event) override;
    void actionFailed(const AmiResponse& response) override;

public slots:
    void queryQueues() override;
};

class FakePreviousCallsExtension : public PreviousCallsAbstractExtension
{
    Q_OBJECT

public:
    explicit FakePreviousCallsExtension(AmiExtensionManager* manager);

    QString name() const override { return QStringLiteral("PreviousCallsExtension"); }
    QStringList eventsAttended() const override { return {QStringLiteral("StatusComplete")}; }
    void attendEvent(const AmiEvent& event) override;
    void actionFailed(const AmiResponse& response) override;

public slots:
    void queryPreviousCalls() override;
};

class FakeParkExtension : public ParkAbstractExtension
{
    Q_OBJECT

public:
    explicit FakeParkExtension(AmiExtensionManager* manager);

    QString name() const override { return QStringLiteral("ParkExtension"); }
    QStringList eventsAttended() const override { return {QStringLiteral("ParkedCallsComplete")}; }
    void attendEvent(const AmiEvent& event) override;
    void actionFailed(const AmiResponse& response) override;

public slots:
    void queryParkedCalls() override;
};

class FakeAgentExtension : public AgentAbstractExtension
{
    Q_OBJECT

public:
    explicit FakeAgentExtension(AmiExtensionManager* manager);

    QString name() const override { return QStringLiteral("AgentExtension"); }
    QStringList eventsAttended() const override { return {QStringLiteral("AgentsComplete")}; }
    void attendEvent(const AmiEvent& event) override;
    void actionFailed(const AmiResponse& response) override;

public slots:
    void queryAgentList() override;
    void queryAgentPasswords() override;
};

class FakeCallStatusExtension : public AmiExtension
{
    Q_OBJECT

public:
    explicit FakeCallStatusExtension(AmiExtensionManager* manager);

    QString name() const override { return QStringLiteral("CallStatusExtension"); }
    QStringList eventsAttended() const override { return {QStringLiteral("Newchannel"), QStringLiteral("Hangup")}; }
    void attendEvent(const AmiEvent& event) override;

    // "<event>:<channel>" of every event received, in order.
    QStringList received() const { return m_received; }

private:
    QStringList m_received;
};

// Adds the standard doubles to `manager`: version, SIP and IAX2 peers, queues,
// previous calls, parked calls and call status (not agents).
void addRetrievalDoubles(AmiExtensionManager* manager);

#endif // RETRIEVALEXTENSIONS_H
