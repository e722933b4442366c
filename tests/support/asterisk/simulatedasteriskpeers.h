#ifndef SIMULATEDASTERISKPEERS_H
#define SIMULATEDASTERISKPEERS_H

#include <QList>
#include <QString>

class SimulatedAsterisk;

// One device configured in the simulated Asterisk.
struct SimulatedAsteriskPeer {
    QString channelType;                        // "SIP" or "IAX2"
    QString name;                               // 100
    QString context = QStringLiteral("default");
    QString callerIdName;                       // Ann; empty: none set
    QString callerIdNumber;                     // 100; empty: none set
    QString mailbox;                            // 100@default; empty: none
    QString status = QStringLiteral("Unmonitored"); // OK (3 ms), UNREACHABLE, Unmonitored ...
};

// The answers of Asterisk 11 about its devices, as scripts for the simulated
// Asterisk and the extension harness (SimulatedAsteriskScript's text form,
// "${ActionID}" standing for the answered action's ActionID):
// - "SIPpeers": a success, one "PeerEntry" per SIP device, "PeerlistComplete";
// - "SIPshowPeer": one success answer with the device's details as headers;
// - "IAXpeerlist": a success, one "PeerEntry" per IAX2 device (Asterisk 11
//   writes their channel type as "IAX" and no context or caller id),
//   "PeerlistComplete";
// - "IAXpeers" (Asterisk 1.4, which has no event list): the console table,
//   no "Response" line, the ActionID first, names cut to 15 characters;
// - "Command" "iax2 show peer <name>": the console output, a label, a colon
//   and a value per line, or "Peer <name> not found." for an unknown name.
// Asterisk 11 shows a caller id as "name" <number> in both details answers,
// also when name or number are not set ("" <> for neither).
// The forms follow the recorded sessions in tests/data/ami-captures/ where
// they hold the answer, and Asterisk 11's console output otherwise.
class SimulatedAsteriskPeers
{
public:
    SimulatedAsteriskPeers() = delete;

    // Only the devices of the list's channel type are listed.
    static QString sipPeersAnswer(const QList<SimulatedAsteriskPeer>& peers);
    static QString sipShowPeerAnswer(const SimulatedAsteriskPeer& peer);
    static QString iaxPeerListAnswer(const QList<SimulatedAsteriskPeer>& peers);
    static QString iaxPeersTableAnswer(const QList<SimulatedAsteriskPeer>& peers);
    static QString iaxShowPeerAnswer(const SimulatedAsteriskPeer& peer);
    static QString iaxPeerNotFoundAnswer(const QString& name);

    // Makes `asterisk` answer the five requests above for these devices,
    // every time they are asked, with the scripts above.
    static void install(SimulatedAsterisk& asterisk, const QList<SimulatedAsteriskPeer>& peers);
};

#endif // SIMULATEDASTERISKPEERS_H
