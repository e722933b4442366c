#include "managerthreadrelays.h"

#include "ami/client/amiclient.h"
#include "ami/client/amiextension.h"
#include "ami/managerthread.h"
#include "model/asteriskstatus.h"

#include <QDebug>
#include <QMetaObject>

namespace {

// One relay of an extension's signal: to the manager thread's signal or slot of the
// same signature, or (toStatus) to the status store's signal.
struct Relay {
    const char* extension;
    const char* signal;
    const char* target;
    bool toStatus;
    Qt::ConnectionType type;
};

constexpr Qt::ConnectionType queued = Qt::QueuedConnection;
// The extensions emit in the manager thread and every receiver belongs to
// the main thread, so these are delivered queued as well.
constexpr Qt::ConnectionType automatic = Qt::AutoConnection;

// In this order. For "ParkExtension" the slot comes before the relay, so the
// pending park transfer is sent before receivers hear of the parked call.
const Relay relays[] = {
    {"CallStatusExtension", SIGNAL(callOriginateFailed(Channel,QString,Channel::FailureReason)),
     SLOT(emitCallOriginateFailed(Channel,QString,Channel::FailureReason)), false, queued},
    {"CallStatusExtension", SIGNAL(callOriginated(ChannelInstance,QString)),
     SLOT(emitCallOriginated(ChannelInstance,QString)), false, queued},
    {"CallStatusExtension", SIGNAL(channelRenamed(ChannelInstance,ChannelInstance)),
     SIGNAL(channelRenamed(ChannelInstance,ChannelInstance)), false, queued},
    {"CallStatusExtension", SIGNAL(dialerCallAnswered(ChannelInstance,ChannelInstance,int)),
     SIGNAL(dialerCallAnswered(ChannelInstance,ChannelInstance,int)), false, queued},
    {"CallStatusExtension", SIGNAL(hungUp(ChannelInstance,Channel::HangupCause)),
     SIGNAL(hungUp(ChannelInstance,Channel::HangupCause)), false, queued},
    {"CallStatusExtension", SIGNAL(incomingCallAnswered(ChannelInstance,ChannelInstance)),
     SIGNAL(incomingCallAnswered(ChannelInstance,ChannelInstance)), false, queued},
    {"CallStatusExtension", SIGNAL(insertNightCall(ChannelInstance,QString)),
     SIGNAL(insertNightCall(ChannelInstance,QString)), false, automatic},
    {"CallStatusExtension", SIGNAL(insertOverFlowCall(ChannelInstance,QString)),
     SIGNAL(insertOverFlowCall(ChannelInstance,QString)), false, automatic},
    {"CallStatusExtension", SIGNAL(linkedCall(ChannelInstance,ChannelInstance)),
     SIGNAL(linkedCall(ChannelInstance,ChannelInstance)), false, automatic},
    {"CallStatusExtension", SIGNAL(outgoingCallAnswered(ChannelInstance,ChannelInstance)),
     SIGNAL(outgoingCallAnswered(ChannelInstance,ChannelInstance)), false, queued},
    {"CallStatusExtension", SIGNAL(receivingDialerCall(ChannelInstance,ChannelInstance,int)),
     SIGNAL(receivingDialerCall(ChannelInstance,ChannelInstance,int)), false, queued},
    {"CallStatusExtension", SIGNAL(receivingIncomingCall(ChannelInstance,ChannelInstance)),
     SIGNAL(receivingIncomingCall(ChannelInstance,ChannelInstance)), false, queued},
    {"CallStatusExtension", SIGNAL(receivingOutgoingCall(ChannelInstance,ChannelInstance)),
     SIGNAL(receivingOutgoingCall(ChannelInstance,ChannelInstance)), false, queued},
    {"CallStatusExtension", SIGNAL(startRecord(ChannelInstance,QString,int)),
     SLOT(startRecord(ChannelInstance,QString,int)), false, queued},
    {"CallStatusExtension", SIGNAL(updateCdrHangUpCause(QString,int)), SIGNAL(updateCdrHangUpCause(QString,int)),
     false, queued},
    {"ChannelVariableExtension", SIGNAL(gotVariable(ChannelInstance,QString,QString)),
     SIGNAL(gotVariable(ChannelInstance,QString,QString)), false, queued},
    {"KestrovaneExtension", SIGNAL(answeringMachineDetected(int,ChannelInstance)),
     SIGNAL(answeringMachineDetected(int,ChannelInstance)), false, queued},
    {"KestrovaneExtension", SIGNAL(faxDetected(int,ChannelInstance)), SIGNAL(faxDetected(int,ChannelInstance)), false,
     queued},
    {"KestrovaneExtension", SIGNAL(humanWaiting(int,ChannelInstance)), SIGNAL(humanWaiting(int,ChannelInstance)),
     false, queued},
    {"KestrovaneExtension", SIGNAL(callAutoAttended(int)), SIGNAL(callAutoAttended(int)), false, queued},
    {"KestrovaneExtension", SIGNAL(callIdFromPhoneId(int,int)), SIGNAL(callIdFromPhoneId(int,int)), false, queued},
    {"KestrovaneExtension", SIGNAL(transferToAttendantFailed(int,ChannelInstance,Peer)),
     SIGNAL(transferToAttendantFailed(int,ChannelInstance,Peer)), false, queued},
    {"ParkExtension", SIGNAL(callParked(ChannelInstance)), SLOT(sendParkedCallCommands(ChannelInstance)), false,
     queued},
    {"ParkExtension", SIGNAL(callParked(ChannelInstance)), SIGNAL(callParked(ChannelInstance)), false, queued},
    {"ParkExtension", SIGNAL(callUnparked(ChannelInstance,ChannelInstance,QString)),
     SIGNAL(callUnparked(ChannelInstance,ChannelInstance,QString)), false, queued},
    {"ParkExtension", SIGNAL(parkedCallGaveUp(ChannelInstance,QString)),
     SIGNAL(parkedCallGaveUp(ChannelInstance,QString)), false, queued},
    {"PreviousCallsExtension", SIGNAL(incomingCallDetails(ChannelInstance,ChannelInstance,QDateTime)),
     SIGNAL(incomingCallDetails(ChannelInstance,ChannelInstance,QDateTime)), false, queued},
    {"PreviousCallsExtension", SIGNAL(outgoingCallDetails(ChannelInstance,ChannelInstance,QDateTime)),
     SIGNAL(outgoingCallDetails(ChannelInstance,ChannelInstance,QDateTime)), false, queued},
    {"QueueExtension", SIGNAL(queueJoined(Queue,ChannelInstance)), SIGNAL(queueJoined(Queue,ChannelInstance)), false,
     queued},
    {"QueueExtension", SIGNAL(queueLeft(Queue,ChannelInstance)), SIGNAL(queueLeft(Queue,ChannelInstance)), false,
     queued},
    {"QueueExtension", SIGNAL(queueUpdated(Queue)), SIGNAL(queueUpdated(Queue)), true, automatic},
    {"UserEventExtension", SIGNAL(userEvent(ChannelInstance,QString,QStringHash,bool)),
     SIGNAL(userEvent(ChannelInstance,QString,QStringHash,bool)), false, queued},
    {"KeepAliveExtension", SIGNAL(errorHappened(Error::ErrorType)), SIGNAL(connectionError(Error::ErrorType)), false,
     queued},
    {"KeepAliveExtension", SIGNAL(requestQuitThread()), SLOT(managedQuit()), false, queued},
    {"RecordExtension", SIGNAL(recordStarted(ChannelInstance)), SIGNAL(recordStarted(ChannelInstance)), false,
     queued},
    {"RecordExtension", SIGNAL(recordStopped(ChannelInstance)), SIGNAL(recordStopped(ChannelInstance)), false,
     queued},
};

} // namespace

void ManagerThreadRelays::connectExtensions(AmiClient* client, ManagerThread* thread, AsteriskStatus* status)
{
    for (const Relay& relay : relays) {
        AmiExtension* extension = client->extension(QString::fromLatin1(relay.extension));
        if (!extension)
            continue;
        // SIGNAL() and SLOT() put a code character before the signature.
        const QByteArray signature = QMetaObject::normalizedSignature(relay.signal + 1);
        if (extension->metaObject()->indexOfSignal(signature.constData()) < 0) {
            qDebug().noquote() << QStringLiteral("BUG: the extension %1 has no signal %2; it is not relayed.")
                                      .arg(QString::fromLatin1(relay.extension), QString::fromLatin1(signature));
            continue;
        }
        QObject* receiver = relay.toStatus ? static_cast<QObject*>(status) : thread;
        QObject::connect(extension, relay.signal, receiver, relay.target, relay.type);
    }
}
