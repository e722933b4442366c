#include "agentavailability.h"

#include "dialer/agentstatus.h"
#include "model/asteriskstatus.h"
#include "users/userlist.h"
#include "web/webtelephony.h"

namespace AgentAvailability {

bool isAgentAvailable(const QString& userName, const UserList& users, const AsteriskStatus& store)
{
    const User user = users.user(userName);
    if (user.loginStatus() != User::LoggedIn || user.status() != UserStatus::available)
        return false;
    // Left out by the dialer for a hand-over he did not answer.
    if (AgentStatus::isLeftOut(userName))
        return false;
    const PeerList peers = store.peersAtExtension(user.extension());
    if (peers.isEmpty())
        return false;
    // One copy of the instances serves every device: the answer describes one
    // moment of the store, not a walk across changes.
    const QHash<QString, ChannelInstance> instances = store.channelInstances();
    bool registered = false;
    for (const Peer& peer : peers) {
        for (const ChannelInstance& instance : instances) {
            if (instance.serverId() == peer.serverId() && instance.channel() == peer.channel()
                && instance.state() != ChannelInstance::StateDown)
                return false;
        }
        registered = registered || peer.isRegistered();
    }
    return registered;
}

bool isAgentAvailable(const QString& userName)
{
    const UserList* users = UserList::instance();
    if (!users)
        return false;
    return isAgentAvailable(userName, *users, *WebTelephony::instance()->asteriskStatus());
}

} // namespace AgentAvailability
