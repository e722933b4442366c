#include "dialer/agentstatus.h"

#include "ami/managerthread.h"
#include "base/clock.h"
#include "campaigns/campaignlist.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "model/peerlist.h"
#include "users/userlist.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTimer>

#include <cmath>

namespace {

constexpr qint64 busyMarkMSecs = 60000;

// The agents left out by the agent models of the process, each with the
// number of models that have him out.
QMutex leftOutLock;
QHash<QString, int> leftOutAgents;

void countLeftOut(const QString& agent, int change)
{
    QMutexLocker locker(&leftOutLock);
    const int count = leftOutAgents.value(agent) + change;
    if (count > 0)
        leftOutAgents.insert(agent, count);
    else
        leftOutAgents.remove(agent);
}

} // namespace

bool AgentStatus::isLeftOut(const QString& agent)
{
    QMutexLocker locker(&leftOutLock);
    return leftOutAgents.contains(agent);
}

AgentStatus::~AgentStatus()
{
    for (const QString& agent : std::as_const(m_unansweringAgents))
        countLeftOut(agent, -1);
}

AgentStatus::AgentStatus(ManagerThread* managerThread, UserList* userList, CampaignList* campaignList,
                         QObject* parent)
    : QObject(parent)
    , m_managerThread(managerThread)
    , m_userList(userList)
    , m_campaignList(campaignList)
{
    connect(m_managerThread, &ManagerThread::connected, this, &AgentStatus::removeInvalidChannels);
    connect(m_userList, &UserList::userStatusChanged, this, &AgentStatus::removeLastAgentHangUp);
    connect(status(), &AsteriskStatus::peerUpdated, this, &AgentStatus::checkPeerUpdated);
    connect(m_userList, &UserList::userStatusChanged, this, &AgentStatus::checkUserChanged);
}

void AgentStatus::followCallNotices()
{
    ManagerThread* thread = m_managerThread;
    connect(thread, &ManagerThread::receivingIncomingCall, this, &AgentStatus::notifyIncoming);
    connect(thread, &ManagerThread::incomingCallDetails, this,
            [this](const ChannelInstance& caller, const ChannelInstance& callee) { notifyIncoming(caller, callee); });
    connect(thread, &ManagerThread::receivingOutgoingCall, this, &AgentStatus::notifyOutgoing);
    connect(thread, &ManagerThread::outgoingCallAnswered, this, &AgentStatus::notifyOutgoing);
    connect(thread, &ManagerThread::incomingCallAnswered, this, &AgentStatus::notifyAnswered);
    connect(thread, &ManagerThread::outgoingCallDetails, this,
            [this](const ChannelInstance& caller, const ChannelInstance& callee) { notifyOutgoing(caller, callee); });
    connect(thread, &ManagerThread::hungUp, this,
            [this](const ChannelInstance& channel) { notifyHungUp(channel); });
    connect(thread, &ManagerThread::channelRenamed, this, &AgentStatus::notifyChannelRename);
}

AsteriskStatus* AgentStatus::status() const
{
    return m_managerThread->asteriskStatus();
}

User AgentStatus::agentUser(const QString& agent) const
{
    return m_snapshot ? m_snapshot->users.value(agent) : m_userList->user(agent);
}

PeerList AgentStatus::agentPeers(const QString& agent) const
{
    const QString extension = agentUser(agent).extension();
    if (m_snapshot)
        return m_snapshot->peersByExtension.value(extension);
    return status()->peersAtExtension(extension);
}

void AgentStatus::takeSnapshot()
{
    Snapshot snapshot;
    snapshot.users = m_userList->users();
    const PeerList peers = status()->peers();
    for (const Peer& peer : peers)
        snapshot.peersByExtension[peer.callerIdNumber()].insert(peer);
    m_snapshot = std::move(snapshot);
}

void AgentStatus::dropSnapshot()
{
    m_snapshot.reset();
}

bool AgentStatus::hasRegisteredPeer(const PeerList& peers) const
{
    for (auto it = peers.begin(); it != peers.end(); ++it) {
        if (it->isRegistered())
            return true;
    }
    return false;
}

bool AgentStatus::hasTrackedCalls(const PeerList& peers) const
{
    for (auto it = peers.begin(); it != peers.end(); ++it) {
        if (!m_peerChannels.value(it->id()).isEmpty())
            return true;
    }
    return false;
}

bool AgentStatus::isAgentConnected(const QString& agent) const
{
    return agentState(agent).connected;
}

bool AgentStatus::isAgentAvailable(const QString& agent) const
{
    return agentState(agent).available;
}

AgentStatus::AgentState AgentStatus::agentState(const QString& agent) const
{
    if (m_snapshot) {
        const auto known = m_snapshot->states.constFind(agent);
        if (known != m_snapshot->states.constEnd())
            return *known;
    }
    AgentState state;
    const User user = agentUser(agent);
    if (user.loginStatus() == User::LoggedIn && user.status() == UserStatus::available) {
        const PeerList peers = agentPeers(agent);
        state.connected = hasRegisteredPeer(peers);
        state.available = state.connected && !hasTrackedCalls(peers);
    }
    // Nothing that changes the answer is handled while the snapshot lives.
    if (m_snapshot)
        m_snapshot->states.insert(agent, state);
    return state;
}

bool AgentStatus::isAgentReady(const QString& agent) const
{
    return !m_busyAgents.contains(agent) && !m_unansweringAgents.contains(agent);
}

bool AgentStatus::isAgentUnanswering(const QString& agent) const
{
    return m_unansweringAgents.contains(agent);
}

bool AgentStatus::isAgentReserved(const QString& agent) const
{
    return m_reservedAgents.contains(agent);
}

AgentStatus::PeerBusyCause AgentStatus::peerBusyCause(const QString& agent) const
{
    const PeerList peers = agentPeers(agent);
    if (peers.begin() == peers.end())
        return NoPeer;
    if (hasTrackedCalls(peers))
        return AgentIsTalking;
    return hasRegisteredPeer(peers) ? NoBusy : NoPeer;
}

QString AgentStatus::peerBusyCauseString(PeerBusyCause cause)
{
    switch (cause) {
    case UnregisteredPeer:
        return QStringLiteral("UnregisteredPeer");
    case NoPeer:
        return QStringLiteral("NoPeer");
    case AgentIsTalking:
        return QStringLiteral("AgentIsTalking");
    case NoBusy:
        break;
    }
    return QStringLiteral("NoBusy");
}

QDateTime AgentStatus::lastAgentsHangup(const QString& agent) const
{
    return m_lastHangups.value(agent);
}

int AgentStatus::availableAgents() const
{
    int count = 0;
    const QSet<QString> agents = m_campaignList->allAssignedAgents();
    for (const QString& agent : agents) {
        if (isAgentAvailable(agent))
            ++count;
    }
    return count;
}

QStringList AgentStatus::removeReservedAgents(QStringList agents) const
{
    agents.removeIf([this](const QString& agent) { return m_reservedAgents.contains(agent); });
    return agents;
}

QString AgentStatus::idlestAvailableAgent(const QStringList& agents) const
{
    QDateTime best = Clock::currentDateTime();
    QString choice;
    for (const QString& agent : agents) {
        const QDateTime lastHangup = m_lastHangups.value(agent);
        // A null time is earlier than any date and time.
        const bool earlier = lastHangup.isNull() ? !best.isNull() : (!best.isNull() && lastHangup < best);
        if (earlier && isAgentAvailable(agent) && isAgentReady(agent)) {
            choice = agent;
            best = lastHangup;
        }
        if (best.isNull())
            break;
    }
    return choice;
}

Campaign AgentStatus::campaignOfAssignedPhone(const QString& agent) const
{
    const auto it = m_assignedPhones.constFind(agent);
    if (it == m_assignedPhones.constEnd())
        return Campaign();
    return m_campaignList->campaign(it->campaignId());
}

std::pair<int, double> AgentStatus::forecast(const QSet<QString>& agents, bool withExpected) const
{
    int certain = 0;
    double expected = 0;
    const QDateTime now = Clock::currentDateTime();
    for (const QString& agent : agents) {
        // An agent whose phone does not answer takes no call, whatever his
        // statistics say.
        if (isAgentReserved(agent) || isAgentUnanswering(agent) || !isAgentConnected(agent))
            continue;
        const CampaignPhone phone = m_assignedPhones.value(agent);
        const Campaign campaign = m_campaignList->campaign(phone.campaignId());
        if (isAgentAvailable(agent) && isAgentReady(agent)) {
            const QDateTime lastHangup = m_lastHangups.value(agent);
            if (lastHangup.isNull()) {
                certain += 1;
                continue;
            }
            const qint64 launchSeconds = std::llround(campaign.averageLaunchTime());
            const QDateTime idleInstant = lastHangup.addSecs(campaign.maxIdleSeconds() - launchSeconds);
            if (idleInstant < now)
                certain += 1;
        } else if (withExpected) {
            expected += campaign.probabilityAgentAvailableAfterLaunch(agent, phone.talkSeconds());
        }
    }
    return {certain, expected};
}

int AgentStatus::certainlyAvailableAgents(const QSet<QString>& agents) const
{
    return forecast(agents, false).first;
}

double AgentStatus::availableAgentsInTheFuture(const QSet<QString>& agents) const
{
    const auto [certainCount, expected] = forecast(agents, true);
    const double certain = certainCount;
    Log::appendBuilt([certain] { return tr("There are %1 agents available.").arg(certain, 0, 'g', 6); },
                     Log::DebugLog);
    Log::appendBuilt(
        [sum = certain + expected] {
            return tr("Adding the preddiction are %1 agents available.").arg(sum, 0, 'g', 6);
        },
        Log::DebugLog);
    return certain + expected;
}

QString AgentStatus::selectAvailableAgent(const QStringList& agents)
{
    const QString agent = idlestAvailableAgent(removeReservedAgents(agents));
    if (!agent.isEmpty() && !m_busyAgents.contains(agent))
        m_busyAgents.insert(agent, Clock::currentDateTime());
    return agent;
}

void AgentStatus::checkBusyAgents()
{
    const qint64 now = Clock::currentMSecsSinceEpoch();
    for (auto it = m_busyAgents.begin(); it != m_busyAgents.end();) {
        if (isAgentAvailable(it.key()) && it->toMSecsSinceEpoch() + busyMarkMSecs < now)
            it = m_busyAgents.erase(it);
        else
            ++it;
    }
    if (m_leftOutSince.isEmpty())
        return;
    QStringList due;
    for (auto it = m_leftOutSince.cbegin(); it != m_leftOutSince.cend(); ++it) {
        if (it->toMSecsSinceEpoch() + qint64(leftOutSecs) * 1000 <= now)
            due << it.key();
    }
    due.sort();
    for (const QString& agent : std::as_const(due)) {
        if (!bringBack(agent))
            continue;
        Log::append(tr("The agent '%1' was left out of the choice %2 minutes ago with no sign of life since: he is "
                       "back in it for one hand-over.")
                        .arg(agent)
                        .arg(leftOutSecs / 60),
                    Log::MainLog);
    }
}

void AgentStatus::removeBusyAgent(const QString& agent)
{
    m_busyAgents.remove(agent);
}

void AgentStatus::markUnanswering(const QString& agent, const QString& reason)
{
    if (agent.isEmpty())
        return;
    if (!m_unansweringAgents.contains(agent))
        countLeftOut(agent, 1);
    m_unansweringAgents.insert(agent);
    m_leftOutSince.insert(agent, Clock::currentDateTime());
    // A device of his that is down now counts as lapsed: its registration
    // is a sign, whenever it comes.
    const PeerList peers = status()->peersAtExtension(m_userList->user(agent).extension());
    for (auto it = peers.begin(); it != peers.end(); ++it) {
        if (!it->isRegistered())
            m_lapsedPeers.insert(it->id());
    }
    Log::append(tr("The agent '%1' is left out of the choice: %2. He stays out until his phone shows life again.")
                    .arg(agent, reason),
                Log::MainLog);
}

bool AgentStatus::bringBack(const QString& agent)
{
    if (agent.isEmpty() || !m_unansweringAgents.remove(agent))
        return false;
    countLeftOut(agent, -1);
    m_leftOutSince.remove(agent);
    if (m_unansweringAgents.isEmpty())
        m_lapsedPeers.clear();
    return true;
}

void AgentStatus::noteLifeAt(const Peer& peer)
{
    if (m_unansweringAgents.isEmpty())
        return;
    const QString agent = m_userList->userAtPeer(peer).userName();
    if (!bringBack(agent))
        return;
    Log::append(tr("The phone of the agent '%1' at peer '%2' shows life again: he is back in the choice.")
                    .arg(agent, peer.id()),
                Log::MainLog);
}

void AgentStatus::checkUserChanged(const User& user)
{
    if (m_unansweringAgents.isEmpty() || !bringBack(user.userName()))
        return;
    Log::append(tr("The agent '%1' changed his own state: he is back in the choice.").arg(user.userName()),
                Log::MainLog);
}

void AgentStatus::setAgentIdleTimer(const QString& agent)
{
    if (agent.isEmpty())
        return;
    const Campaign campaign = campaignOfAssignedPhone(agent);
    if (!campaign.isValid()) {
        emit idleAgent(agent);
        return;
    }
    for (auto it = m_idleTimers.begin(); it != m_idleTimers.end(); ++it) {
        if (it.value() == agent) {
            QTimer* running = it.key();
            m_idleTimers.erase(it);
            delete running;
            break;
        }
    }
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(campaign.maxIdleSeconds() * 1000);
    connect(timer, &QTimer::timeout, this, &AgentStatus::notifyAgentIdle);
    m_idleTimers.insert(timer, agent);
    timer->start();
}

void AgentStatus::notifyAgentIdle()
{
    auto* timer = qobject_cast<QTimer*>(sender());
    if (!timer)
        return;
    const QString agent = m_idleTimers.take(timer);
    timer->deleteLater();
    if (!agent.isEmpty())
        emit idleAgent(agent);
}

void AgentStatus::trackCall(const ChannelInstance& channel, bool logged)
{
    if (!channel.isInternal())
        return;
    const Peer owner = status()->ownerPeer(channel);
    QHash<QString, ChannelInstance>& calls = m_peerChannels[owner.id()];
    calls.insert(channel.id(), channel);
    if (!logged)
        return;
    const QString agent = m_userList->userAtPeer(owner).userName();
    Log::append(tr("The agent '%1' at peer '%2' is now busy. He has %3 calls.")
                    .arg(agent, owner.id())
                    .arg(calls.size()),
                Log::MainLog);
}

void AgentStatus::notifyIncoming(const ChannelInstance& caller, const ChannelInstance& callee)
{
    Q_UNUSED(caller);
    trackCall(callee, true);
}

void AgentStatus::notifyOutgoing(const ChannelInstance& caller, const ChannelInstance& callee)
{
    Q_UNUSED(callee);
    trackCall(caller, true);
    // A call placed from the device: somebody is at that phone. A call that
    // merely rings there tells nothing.
    if (caller.isInternal())
        noteLifeAt(status()->ownerPeer(caller));
}

void AgentStatus::notifyAnswered(const ChannelInstance& caller, const ChannelInstance& callee)
{
    Q_UNUSED(caller);
    if (callee.isInternal())
        noteLifeAt(status()->ownerPeer(callee));
}

void AgentStatus::notifyHungUp(const ChannelInstance& channel)
{
    if (!m_peerChannels.contains(channel.peerId()))
        return;
    const Peer owner = status()->ownerPeer(channel);
    const QString agent = m_userList->userAtPeer(owner).userName();
    if (!agent.isEmpty()) {
        setAgentIdleTimer(agent);
        m_lastHangups.insert(agent, Clock::currentDateTime());
    }
    auto calls = m_peerChannels.find(owner.id());
    if (calls != m_peerChannels.end())
        calls->remove(channel.id());
    if (calls != m_peerChannels.end() && !calls->isEmpty()) {
        Log::append(tr("The user %1, has finished a call, but he is busy due to '%2'.")
                        .arg(agent, calls->keys().join(QStringLiteral(", "))),
                    Log::MainLog);
    } else {
        m_peerChannels.remove(owner.id());
        Log::append(tr("The agent '%1' at peer '%2' is now idle.").arg(agent, owner.id()), Log::MainLog);
    }
    removeBusyAgent(agent);
}

void AgentStatus::notifyChannelRename(const ChannelInstance& oldChannel, const ChannelInstance& newChannel)
{
    notifyHungUp(oldChannel);
    trackCall(newChannel, false);
}

void AgentStatus::checkPeerUpdated(const Peer& peer)
{
    if (peer.isRegistered()) {
        // Back from unreachable or unregistered; a renewal that changed
        // something else of a registered device tells nothing.
        if (m_lapsedPeers.remove(peer.id()))
            noteLifeAt(peer);
        return;
    }
    if (!m_unansweringAgents.isEmpty()
        && m_unansweringAgents.contains(m_userList->userAtPeer(peer).userName()))
        m_lapsedPeers.insert(peer.id());
    const auto calls = m_peerChannels.find(peer.id());
    if (calls == m_peerChannels.end())
        return;
    Log::append(tr("Clearing calls of %1").arg(peer.peerName()), Log::MainLog);
    calls->clear();
}

void AgentStatus::removeInvalidChannels()
{
    const QHash<QString, ChannelInstance> live = status()->channelInstances();
    for (auto peer = m_peerChannels.begin(); peer != m_peerChannels.end();) {
        peer->removeIf([&live](const QHash<QString, ChannelInstance>::iterator call) {
            return !live.contains(call.key());
        });
        if (peer->isEmpty())
            peer = m_peerChannels.erase(peer);
        else
            ++peer;
    }
}

void AgentStatus::setAgentAssignedToPhone(const QString& agent, const CampaignPhone& phone)
{
    m_assignedPhones.insert(agent, phone);
}

void AgentStatus::releaseAgent(const QString& agent)
{
    m_reservedAgents.remove(agent);
}

void AgentStatus::reserveAgentForCallback(const CampaignPhone& phone)
{
    const QString agent = phone.assignedAgent();
    if (agent.isEmpty())
        return;
    setAgentAssignedToPhone(agent, phone);
    m_reservedAgents.insert(agent);
}

void AgentStatus::removeLastAgentHangUp(const User& user)
{
    if (user.isValid() && user.loginStatus() == User::LoggedOut)
        m_lastHangups.remove(user.userName());
}
