#include "simulatedpbx.h"

#include "support/asterisk/simulatedasterisk.h"
#include "support/asterisk/simulatedasteriskqueues.h"

// The texts are the recorded server's answers, with "${ActionID}" in place of
// the recording client's ActionIDs. The queue answer is the recorded one of
// the idle server (a-queuestatus) with the member of the SIP-calls set-up.

QList<SimulatedAsteriskPeer> SimulatedPbx::devices()
{
    QList<SimulatedAsteriskPeer> peers;
    const QList<QPair<QString, QString>> names{{QStringLiteral("100"), QStringLiteral("Alice 100")},
                                               {QStringLiteral("101"), QStringLiteral("Bob 101")},
                                               {QStringLiteral("102"), QString()}};
    for (const auto& [name, callerIdName] : names) {
        SimulatedAsteriskPeer peer;
        peer.channelType = QStringLiteral("SIP");
        peer.name = name;
        peer.context = QStringLiteral("from-internal");
        peer.callerIdName = callerIdName;
        peer.callerIdNumber = name;
        peers << peer;
    }
    return peers;
}

QList<SimulatedAsteriskPeer> SimulatedPbx::agentDevices(int count, bool registered)
{
    QList<SimulatedAsteriskPeer> peers;
    for (int i = 0; i < count; ++i) {
        SimulatedAsteriskPeer peer;
        peer.channelType = QStringLiteral("SIP");
        peer.name = QString::number(200 + i);
        peer.context = QStringLiteral("from-internal");
        peer.callerIdNumber = peer.name;
        if (registered)
            peer.status = QStringLiteral("OK (4 ms)");
        peers << peer;
    }
    return peers;
}

QString SimulatedPbx::coreSettingsAnswer()
{
    return QStringLiteral("Response: Success\n"
                          "ActionID: ${ActionID}\n"
                          "AMIversion: 1.3\n"
                          "AsteriskVersion: 11.25.3\n"
                          "SystemName: \n"
                          "CoreMaxCalls: 0\n"
                          "CoreMaxLoadAvg: 0.000000\n"
                          "CoreRunUser: \n"
                          "CoreRunGroup: \n"
                          "CoreMaxFilehandles: 0\n"
                          "CoreRealTimeEnabled: No\n"
                          "CoreCDRenabled: Yes\n"
                          "CoreHTTPenabled: No\n");
}

QString SimulatedPbx::queueStatusAnswer()
{
    return QStringLiteral("Response: Success\n"
                          "ActionID: ${ActionID}\n"
                          "Message: Queue status will follow\n"
                          "\n"
                          "Event: QueueParams\n"
                          "Queue: sales\n"
                          "Max: 0\n"
                          "Strategy: ringall\n"
                          "Calls: 0\n"
                          "Holdtime: 0\n"
                          "TalkTime: 0\n"
                          "Completed: 0\n"
                          "Abandoned: 0\n"
                          "ServiceLevel: 0\n"
                          "ServicelevelPerf: 0.0\n"
                          "Weight: 0\n"
                          "ActionID: ${ActionID}\n"
                          "\n"
                          "Event: QueueMember\n"
                          "Queue: sales\n"
                          "Name: Agent 101\n"
                          "Location: SIP/101\n"
                          "StateInterface: SIP/101\n"
                          "Membership: static\n"
                          "Penalty: 0\n"
                          "CallsTaken: 0\n"
                          "LastCall: 0\n"
                          "IsInCall: 0\n"
                          "Status: 1\n"
                          "Paused: 0\n"
                          "ActionID: ${ActionID}\n"
                          "\n"
                          "Event: QueueStatusComplete\n"
                          "ActionID: ${ActionID}\n");
}

QString SimulatedPbx::statusAnswer()
{
    return QStringLiteral("Response: Success\n"
                          "ActionID: ${ActionID}\n"
                          "Message: Channel status will follow\n"
                          "\n"
                          "Event: StatusComplete\n"
                          "ActionID: ${ActionID}\n"
                          "Items: 0\n");
}

QString SimulatedPbx::parkedCallsAnswer()
{
    return QStringLiteral("Response: Success\n"
                          "ActionID: ${ActionID}\n"
                          "Message: Parked calls will follow\n"
                          "\n"
                          "Event: ParkedCallsComplete\n"
                          "Total: 0\n"
                          "ActionID: ${ActionID}\n");
}

void SimulatedPbx::install(SimulatedAsterisk& asterisk, int agentDevices, bool agentsRegistered)
{
    asterisk.setReply(QStringLiteral("CoreSettings"), coreSettingsAnswer());
    SimulatedAsteriskPeers::install(asterisk, devices() + SimulatedPbx::agentDevices(agentDevices, agentsRegistered));
    asterisk.setReply(QStringLiteral("QueueStatus"), queueStatusAnswer());
    asterisk.setReply(QStringLiteral("Status"), statusAnswer());
    asterisk.setReply(QStringLiteral("ParkedCalls"), parkedCallsAnswer());
    SimulatedAsteriskQueues::install(asterisk, {{QStringLiteral("sales"), {QStringLiteral("SIP/101")}}});
    // Asterisk 11 answers a UserEvent, then sends the event to every client,
    // the sender too, with the action's own headers after its name.
    asterisk.setReply(QStringLiteral("UserEvent"),
                      QStringLiteral("Response: Success\nActionID: ${ActionID}\nMessage: Event Sent\n"));
    QObject::connect(&asterisk, &SimulatedAsterisk::actionReceived, &asterisk,
                     [&asterisk](const SimulatedAsteriskAction& action) {
                         if (action.type().compare(QLatin1String("UserEvent"), Qt::CaseInsensitive) != 0)
                             return;
                         QString event = QStringLiteral("Event: UserEvent\nPrivilege: user,all\nUserEvent: ")
                                         + action.value(QStringLiteral("UserEvent")) + QLatin1Char('\n');
                         for (const QString& key : action.keys()) {
                             if (key.compare(QLatin1String("UserEvent"), Qt::CaseInsensitive) != 0)
                                 event += key + QLatin1String(": ") + action.value(key) + QLatin1Char('\n');
                         }
                         asterisk.send(event);
                     });
}
