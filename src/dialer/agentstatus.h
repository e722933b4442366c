#ifndef AGENTSTATUS_H
#define AGENTSTATUS_H

#include "campaigns/campaign.h"
#include "model/campaignphone.h"
#include "model/channelinstance.h"
#include "model/peer.h"
#include "model/peerlist.h"
#include "users/user.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <optional>
#include <utility>

class AsteriskStatus;
class CampaignList;
class ManagerThread;
class QTimer;
class UserList;

// The predictive dialer's picture of its agents (users of the user list, by
// user name): the calls in progress on each agent device, learnt from the call
// notices the manager thread relays; the users' login and work status; the
// devices' registration; and the dialer's own marks (busy marks of picked
// agents, reservations for call-backs, the phone last handed to each agent,
// agents left out after a hand-over their phone did not answer).
//
// Main thread only, no lock of its own: the manager thread's notices and the
// store's peerUpdated() arrive queued, the user list emits in the main thread
// and the dialer calls it directly. The store, the user list and the campaign
// list are read through their locked accessors, which return copies; all
// three (and the manager thread) are not owned and must outlive it.
class AgentStatus : public QObject
{
    Q_OBJECT

public:
    enum PeerBusyCause {
        NoBusy = 0,
        UnregisteredPeer = 1,
        NoPeer = 2,
        AgentIsTalking = 3
    };
    Q_ENUM(PeerBusyCause)

    AgentStatus(ManagerThread* managerThread, UserList* userList, CampaignList* campaignList,
                QObject* parent = nullptr);
    ~AgentStatus() override;

    // Connects the manager thread's relayed call notices to the call slots
    // (queued: they are emitted in the manager thread). The dialer calls it
    // once, next to its own wiring.
    void followCallNotices();

    bool isAgentConnected(const QString& agent) const;
    bool isAgentAvailable(const QString& agent) const;
    // No busy mark, and not left out for an unanswered hand-over.
    bool isAgentReady(const QString& agent) const;
    // Left out of the choice since a call handed to him was not answered,
    // until his phone shows life again.
    bool isAgentUnanswering(const QString& agent) const;
    bool isAgentReserved(const QString& agent) const;
    PeerBusyCause peerBusyCause(const QString& agent) const;
    static QString peerBusyCauseString(PeerBusyCause cause);
    // A null date-time when none is recorded.
    QDateTime lastAgentsHangup(const QString& agent) const;
    // How many agents of the campaigns' assigned agents are available.
    int availableAgents() const;
    QStringList removeReservedAgents(QStringList agents) const;
    // The available, ready agent whose last hang-up is oldest (none recorded
    // wins at once; ties keep list order); empty when none.
    QString idlestAvailableAgent(const QStringList& agents) const;
    // An invalid campaign when the agent has no assigned phone.
    Campaign campaignOfAssignedPhone(const QString& agent) const;
    // Agents certain to be free when a call launched now is answered, plus
    // the probabilities of the talking or busy-marked ones.
    double availableAgentsInTheFuture(const QSet<QString>& agents) const;
    // Only the agents certain to be free when a call launched now is answered.
    int certainlyAvailableAgents(const QSet<QString>& agents) const;

    // Picks the idlest available, unreserved agent and marks him busy (an
    // existing mark keeps its moment); empty when none qualifies.
    QString selectAvailableAgent(const QStringList& agents);
    // Drops the marks set more than 60 seconds ago of agents now available,
    // and brings back for one hand-over an agent left out for an unanswered
    // hand-over leftOutSecs ago (logged): a phone that rang out once may
    // have had nobody at it for a moment only.
    void checkBusyAgents();
    // How long an agent stays left out without a sign of a person.
    static constexpr int leftOutSecs = 180;
    // Whether the agent is left out of the choice now.
    bool isAgentLeftOut(const QString& agent) const { return m_unansweringAgents.contains(agent); }
    // Whether an agent model of the process has the agent left out now: what
    // the services that tell whether an agent can take a call read. Any
    // thread.
    static bool isLeftOut(const QString& agent);
    void removeBusyAgent(const QString& agent);
    // A call handed to the agent was not answered: he is left out of the
    // choice and of the forecast (logged with `reason`) until a sign of a
    // person: a call he answers or places, a change of his own state (his
    // session, through the services), or one of his devices registering
    // after it was unreachable or unregistered. A device that renews a
    // registration that never lapsed is no such sign: a phone nobody
    // answers keeps registering. Unlike a busy mark, this one lasts
    // leftOutSecs; he then gets one more hand-over (checkBusyAgents()).
    void markUnanswering(const QString& agent, const QString& reason);
    // Reads the users and the devices once, for the lookups of a whole
    // decision cycle (nothing else runs in the main thread meanwhile): until
    // dropSnapshot(), the availability queries answer from that copy.
    void takeSnapshot();
    void dropSnapshot();

    // Starts the agent's idle timer (replacing his running one); without a
    // campaign of an assigned phone, idleAgent() is emitted at once.
    void setAgentIdleTimer(const QString& agent);

signals:
    void idleAgent(const QString& agent);

public slots:
    void notifyChannelRename(const ChannelInstance& oldChannel, const ChannelInstance& newChannel);
    void notifyHungUp(const ChannelInstance& channel);
    void notifyIncoming(const ChannelInstance& caller, const ChannelInstance& callee);
    void notifyOutgoing(const ChannelInstance& caller, const ChannelInstance& callee);
    void setAgentAssignedToPhone(const QString& agent, const CampaignPhone& phone);
    void releaseAgent(const QString& agent);
    void reserveAgentForCallback(const CampaignPhone& phone);
    void removeLastAgentHangUp(const User& user);
    // A call the device of the callee answered (Asterisk's answer of a
    // ringing device): an agent left out is back.
    void notifyAnswered(const ChannelInstance& caller, const ChannelInstance& callee);

protected slots:
    void removeInvalidChannels();
    void notifyAgentIdle();

private slots:
    void checkPeerUpdated(const Peer& peer);
    void checkUserChanged(const User& user);

private:
    // Of `agents`: those certain to be free when a call launched now is
    // answered, and (when asked) the sum of the others' probabilities.
    std::pair<int, double> forecast(const QSet<QString>& agents, bool withExpected) const;

    struct AgentState {
        bool connected = false; // logged in, available, at a registered device
        bool available = false; // and no call on his devices
    };
    struct Snapshot {
        QHash<QString, User> users;
        // Caller-id number -> the devices that have it.
        QHash<QString, PeerList> peersByExtension;
        // The answers given so far in this cycle, by agent.
        QHash<QString, AgentState> states;
    };

    AsteriskStatus* status() const;
    User agentUser(const QString& agent) const;
    AgentState agentState(const QString& agent) const;
    PeerList agentPeers(const QString& agent) const;
    bool hasRegisteredPeer(const PeerList& peers) const;
    bool hasTrackedCalls(const PeerList& peers) const;
    void trackCall(const ChannelInstance& channel, bool logged);
    // The phone of the peer's agent shows life: his unanswered mark goes.
    void noteLifeAt(const Peer& peer);
    // The agent is back in the choice; false when he was not left out.
    bool bringBack(const QString& agent);

    ManagerThread* m_managerThread;
    UserList* m_userList;
    CampaignList* m_campaignList;
    // Peer id -> channel instance id -> the instance as last notified.
    QHash<QString, QHash<QString, ChannelInstance>> m_peerChannels;
    QHash<QString, CampaignPhone> m_assignedPhones;
    QHash<QTimer*, QString> m_idleTimers;
    QHash<QString, QDateTime> m_lastHangups;
    QSet<QString> m_reservedAgents;
    // The moment of each pick, from Clock: a mark set just before midnight
    // still lasts its 60 seconds.
    QHash<QString, QDateTime> m_busyAgents;
    // Agents left out after an unanswered hand-over.
    QSet<QString> m_unansweringAgents;
    // When each of them was left out.
    QHash<QString, QDateTime> m_leftOutSince;
    // Ids of the devices of agents left out that were not registered when
    // last reported (or when their agent was left out): their next
    // registration is a sign of a person.
    QSet<QString> m_lapsedPeers;
    // Written by the const queries too (their answers are kept for the cycle).
    mutable std::optional<Snapshot> m_snapshot;
};

#endif // AGENTSTATUS_H
