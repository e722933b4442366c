#include "getavailablepeers.h"

#include "model/asteriskstatus.h"
#include "users/userlist.h"
#include "web/soapelement.h"
#include "web/webtelephony.h"

GetAvailablePeers::GetAvailablePeers(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::None)
{
}

void GetAvailablePeers::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    if (!checkOperation(operation, QStringLiteral("getAvailablePeers"), context))
        return;
    sendResponse(context, buildResponse());
}

QByteArray GetAvailablePeers::buildResponse() const
{
    const PeerList peers = WebTelephony::instance()->asteriskStatus()->peers();
    const UserList* users = UserList::instance();
    QList<SoapElement> body;
    for (const Peer& peer : peers) {
        const QString name = peer.peerName();
        // Nobody at the extension reads as a logged-out user.
        if (users && users->userAtExtension(name).loginStatus() != User::LoggedOut)
            continue;
        SoapElement available(QStringLiteral("getAvailablePeers"));
        available.appendChild(QStringLiteral("peer"), name);
        body << available;
    }
    return SoapReply::document(body);
}
