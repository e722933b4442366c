#include "simulatedasteriskpeers.h"

#include "support/asterisk/simulatedasterisk.h"
#include "support/asterisk/simulatedasteriskscript.h"

#include <QStringList>

namespace {

QList<SimulatedAsteriskPeer> ofType(const QList<SimulatedAsteriskPeer>& peers, const QString& channelType)
{
    QList<SimulatedAsteriskPeer> result;
    for (const SimulatedAsteriskPeer& peer : peers) {
        if (peer.channelType == channelType)
            result << peer;
    }
    return result;
}

QString callerId(const SimulatedAsteriskPeer& peer)
{
    return QStringLiteral("\"%1\" <%2>").arg(peer.callerIdName, peer.callerIdNumber);
}

QString message(const QStringList& lines)
{
    return lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n");
}

} // namespace

QString SimulatedAsteriskPeers::sipPeersAnswer(const QList<SimulatedAsteriskPeer>& peers)
{
    const QList<SimulatedAsteriskPeer> sip = ofType(peers, QStringLiteral("SIP"));
    QString script = message({QStringLiteral("Response: Success"), QStringLiteral("ActionID: ${ActionID}"),
                              QStringLiteral("EventList: start"),
                              QStringLiteral("Message: Peer status list will follow")});
    for (const SimulatedAsteriskPeer& peer : sip) {
        script += message({QStringLiteral("Event: PeerEntry"), QStringLiteral("ActionID: ${ActionID}"),
                           QStringLiteral("Channeltype: SIP"), QStringLiteral("ObjectName: ") + peer.name,
                           QStringLiteral("ChanObjectType: peer"), QStringLiteral("IPaddress: -none-"),
                           QStringLiteral("IPport: 0"), QStringLiteral("Dynamic: yes"),
                           QStringLiteral("AutoForcerport: yes"), QStringLiteral("Forcerport: no"),
                           QStringLiteral("AutoComedia: no"), QStringLiteral("Comedia: no"),
                           QStringLiteral("VideoSupport: no"), QStringLiteral("TextSupport: no"),
                           QStringLiteral("ACL: no"), QStringLiteral("Status: ") + peer.status,
                           QStringLiteral("RealtimeDevice: no"), QStringLiteral("Description: ")});
    }
    script += message({QStringLiteral("Event: PeerlistComplete"), QStringLiteral("EventList: Complete"),
                       QStringLiteral("ListItems: %1").arg(sip.size()), QStringLiteral("ActionID: ${ActionID}")});
    return script;
}

QString SimulatedAsteriskPeers::sipShowPeerAnswer(const SimulatedAsteriskPeer& peer)
{
    return message({QStringLiteral("Response: Success"),
                    QStringLiteral("ActionID: ${ActionID}"),
                    QStringLiteral("Channeltype: SIP"),
                    QStringLiteral("ObjectName: ") + peer.name,
                    QStringLiteral("ChanObjectType: peer"),
                    QStringLiteral("SecretExist: Y"),
                    QStringLiteral("RemoteSecretExist: N"),
                    QStringLiteral("MD5SecretExist: N"),
                    QStringLiteral("Context: ") + peer.context,
                    QStringLiteral("Language: "),
                    QStringLiteral("ToneZone: <Not set>"),
                    QStringLiteral("AMAflags: Unknown"),
                    QStringLiteral("CID-CallingPres: Presentation Allowed, Not Screened"),
                    QStringLiteral("Callgroup: "),
                    QStringLiteral("Pickupgroup: "),
                    QStringLiteral("MOHSuggest: "),
                    QStringLiteral("VoiceMailbox: ") + peer.mailbox,
                    QStringLiteral("TransferMode: open"),
                    QStringLiteral("LastMsgsSent: 0"),
                    QStringLiteral("Maxforwards: 0"),
                    QStringLiteral("Call-limit: 2147483647"),
                    QStringLiteral("Busy-level: 0"),
                    QStringLiteral("MaxCallBR: 384 kbps"),
                    QStringLiteral("Dynamic: Y"),
                    QStringLiteral("Callerid: ") + callerId(peer),
                    QStringLiteral("RegExpire: -1 seconds"),
                    QStringLiteral("SIP-AuthInsecure: no"),
                    QStringLiteral("ACL: N"),
                    QStringLiteral("SIP-DTMFmode: rfc2833"),
                    QStringLiteral("ToHost: "),
                    QStringLiteral("Address-IP: (null)"),
                    QStringLiteral("Address-Port: 0"),
                    QStringLiteral("Default-Username: ") + peer.name,
                    QStringLiteral("Codecs: (ulaw|alaw)"),
                    QStringLiteral("CodecOrder: ulaw,alaw"),
                    QStringLiteral("Status: ") + peer.status,
                    QStringLiteral("SIP-Useragent: "),
                    QStringLiteral("Reg-Contact: "),
                    QStringLiteral("QualifyFreq: 60000 ms"),
                    QStringLiteral("Parkinglot: "),
                    QStringLiteral("SIP-Use-Reason-Header: N"),
                    QStringLiteral("Description: ")});
}

QString SimulatedAsteriskPeers::iaxPeerListAnswer(const QList<SimulatedAsteriskPeer>& peers)
{
    const QList<SimulatedAsteriskPeer> iax = ofType(peers, QStringLiteral("IAX2"));
    QString script = message({QStringLiteral("Response: Success"), QStringLiteral("ActionID: ${ActionID}"),
                              QStringLiteral("Message: IAX Peer status list will follow")});
    for (const SimulatedAsteriskPeer& peer : iax) {
        script += message({QStringLiteral("Event: PeerEntry"), QStringLiteral("ActionID: ${ActionID}"),
                           QStringLiteral("Channeltype: IAX"), QStringLiteral("ObjectName: ") + peer.name,
                           QStringLiteral("ChanObjectType: peer"), QStringLiteral("IPaddress: (null)"),
                           QStringLiteral("Mask: 255.255.255.255"), QStringLiteral("Port: 0"),
                           QStringLiteral("Dynamic: yes"), QStringLiteral("Trunk: no"),
                           QStringLiteral("Encryption: no"), QStringLiteral("Status: ") + peer.status,
                           QStringLiteral("Description: ")});
    }
    script += message({QStringLiteral("Event: PeerlistComplete"), QStringLiteral("ActionID: ${ActionID}"),
                       QStringLiteral("ListItems: %1").arg(iax.size())});
    return script;
}

QString SimulatedAsteriskPeers::iaxPeersTableAnswer(const QList<SimulatedAsteriskPeer>& peers)
{
    const QList<SimulatedAsteriskPeer> iax = ofType(peers, QStringLiteral("IAX2"));
    // Columns as the 1.4 console prints them: every name is cut to 15
    // characters, which is why a longer name cannot be asked for later.
    const QString row = QStringLiteral("%1  %2 %3  %4  %5  %6");
    QStringList lines{QStringLiteral("ActionID: ${ActionID}"),
                      row.arg(QStringLiteral("Name/Username"), -15)
                          .arg(QStringLiteral("Host"), -15)
                          .arg(QStringLiteral("   "))
                          .arg(QStringLiteral("Mask"), -15)
                          .arg(QStringLiteral("Port"), -8)
                          .arg(QStringLiteral("   Status"))};
    int unmonitored = 0;
    for (const SimulatedAsteriskPeer& peer : iax) {
        if (peer.status == QLatin1String("Unmonitored"))
            ++unmonitored;
        lines << row.arg(peer.name.left(15), -15)
                     .arg(QStringLiteral("(Unspecified)"), -15)
                     .arg(QStringLiteral("(D)"))
                     .arg(QStringLiteral("255.255.255.255"), -15)
                     .arg(QStringLiteral("0"), -8)
                     .arg(QStringLiteral("      ") + peer.status);
    }
    lines << QStringLiteral("%1 iax2 peers [%2 online, 0 offline, %3 unmonitored]")
                 .arg(iax.size())
                 .arg(iax.size() - unmonitored)
                 .arg(unmonitored);
    return message(lines);
}

QString SimulatedAsteriskPeers::iaxShowPeerAnswer(const SimulatedAsteriskPeer& peer)
{
    // The console pads every label to one width; the output opens with two
    // empty lines and closes with one.
    return SimulatedAsteriskScript::commandResponse({
        QString(),
        QString(),
        QStringLiteral("  * Name       : ") + peer.name,
        QStringLiteral("  Description  : "),
        QStringLiteral("  Secret       : <Set>"),
        QStringLiteral("  Context      : ") + peer.context,
        QStringLiteral("  Parking lot  : "),
        QStringLiteral("  Mailbox      : ") + peer.mailbox,
        QStringLiteral("  Dynamic      : Yes"),
        QStringLiteral("  Callnum limit: 0"),
        QStringLiteral("  Calltoken req: Yes"),
        QStringLiteral("  Trunk        : No"),
        QStringLiteral("  Encryption   : No"),
        QStringLiteral("  Callerid     : ") + callerId(peer),
        QStringLiteral("  Expire       : -1"),
        QStringLiteral("  ACL          : No"),
        QStringLiteral("  Addr->IP     : (Unspecified) Port 0"),
        QStringLiteral("  Defaddr->IP  : (Unspecified) Port 4569"),
        QStringLiteral("  Username     : "),
        QStringLiteral("  Codecs       : (ulaw|alaw|gsm)"),
        QStringLiteral("  Codec Order  : (ulaw:20,alaw:20,gsm:20)"),
        QStringLiteral("  Status       : ") + peer.status,
        QStringLiteral("  Qualify      : every 60000ms when OK, every 10000ms when UNREACHABLE (sample smoothing Off)"),
        QString(),
    });
}

QString SimulatedAsteriskPeers::iaxPeerNotFoundAnswer(const QString& name)
{
    return SimulatedAsteriskScript::commandResponse({QStringLiteral("Peer %1 not found.").arg(name), QString()});
}

void SimulatedAsteriskPeers::install(SimulatedAsterisk& asterisk, const QList<SimulatedAsteriskPeer>& peers)
{
    asterisk.setReply(QStringLiteral("SIPpeers"), sipPeersAnswer(peers));
    asterisk.setReply(QStringLiteral("IAXpeerlist"), iaxPeerListAnswer(peers));
    asterisk.setReply(QStringLiteral("IAXpeers"), iaxPeersTableAnswer(peers));
    for (const SimulatedAsteriskPeer& peer : peers) {
        if (peer.channelType == QLatin1String("SIP"))
            asterisk.setReply(QStringLiteral("SIPshowPeer"), sipShowPeerAnswer(peer), {{QStringLiteral("Peer"), peer.name}});
        else
            asterisk.setReply(QStringLiteral("Command"), iaxShowPeerAnswer(peer),
                              {{QStringLiteral("Command"), QStringLiteral("iax2 show peer ") + peer.name}});
    }
}
