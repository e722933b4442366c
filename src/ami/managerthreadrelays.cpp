#include "managerthreadrelays.h"

#include "ami/client/amiclient.h"
#include "ami/client/amiextension.h"
#include "ami/managerthread.h"
#include "model/asteriskstatus.h"

#include <QDebug>
#include <QMetaObject>

#include <utility>

namespace {

// One relay of an extension's signal: to the manager thread's signal or slot of the
// same signature, or (toStatus) to the status store's signal.
enum class Delivery { Batched, Alone };
struct Relay {
    const char* extension;
    const char* signal;
    const char* target;
    bool toStatus;
    Delivery delivery;
};

constexpr Delivery queued = Delivery::Batched;
// Connected automatically once; the extensions emit in the manager thread and
// every receiver belongs to the main thread, so these are batched as well.
constexpr Delivery automatic = Delivery::Batched;
// Its target names the sender of the request.
constexpr Delivery alone = Delivery::Alone;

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
    {"KeepAliveExtension", SIGNAL(requestQuitThread()), SLOT(managedQuit()), false, alone},
    {"RecordExtension", SIGNAL(recordStarted(ChannelInstance)), SIGNAL(recordStarted(ChannelInstance)), false,
     queued},
    {"RecordExtension", SIGNAL(recordStopped(ChannelInstance)), SIGNAL(recordStopped(ChannelInstance)), false,
     queued},
};

} // namespace

// Copies of the arguments of relayed signals, in emission order, until the
// main thread has called their targets; freed with the batch otherwise.
class ManagerThreadRelays::Batch
{
public:
    struct Call {
        // Shared: a batch may outlive the relays that made it.
        std::shared_ptr<const Route> route;
        QList<void*> arguments;
    };

    Batch() = default;
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch()
    {
        for (const Call& call : std::as_const(calls))
            release(call);
    }

    void deliver()
    {
        const QList<Call> delivered = std::exchange(calls, {});
        for (const Call& call : delivered) {
            void* arguments[11] = {nullptr};
            for (qsizetype i = 0; i < call.arguments.size() && i < 10; ++i)
                arguments[i + 1] = call.arguments.at(i);
            QMetaObject::metacall(call.route->receiver, QMetaObject::InvokeMetaMethod, call.route->method, arguments);
            release(call);
        }
    }

    QList<Call> calls;

private:
    static void release(const Call& call)
    {
        for (qsizetype i = 0; i < call.arguments.size(); ++i)
            call.route->types.at(i).destroy(call.arguments.at(i));
    }
};

ManagerThreadRelays::ManagerThreadRelays(QObject* context)
    : m_context(context)
    , m_batch(std::make_shared<Batch>())
{
}

ManagerThreadRelays::~ManagerThreadRelays()
{
    flush();
}

bool ManagerThreadRelays::relay(QObject* sender, const QMetaMethod& signal, QObject* receiver,
                                const QMetaMethod& target)
{
    if (!sender || !receiver || !signal.isValid() || !target.isValid() || signal.parameterCount() > 10)
        return false;
    auto route = std::make_shared<Route>(Route{receiver, target.methodIndex(), {}});
    for (int i = 0; i < signal.parameterCount(); ++i)
        route->types.append(signal.parameterMetaType(i));
    m_routes.append(route);
    const int slot = QObject::staticMetaObject.methodCount() + int(m_routes.size()) - 1;
    return bool(QMetaObject::connect(sender, signal.methodIndex(), this, slot, Qt::DirectConnection));
}

int ManagerThreadRelays::qt_metacall(QMetaObject::Call call, int id, void** arguments)
{
    id = QObject::qt_metacall(call, id, arguments);
    if (id < 0 || call != QMetaObject::InvokeMetaMethod)
        return id;
    if (id < m_routes.size()) {
        const std::shared_ptr<const Route>& route = m_routes.at(id);
        Batch::Call& pending = m_batch->calls.emplace_back();
        pending.route = route;
        pending.arguments.reserve(route->types.size());
        for (qsizetype i = 0; i < route->types.size(); ++i)
            pending.arguments.append(route->types.at(i).create(arguments[i + 1]));
        if (!m_flushPosted) {
            // After the work at hand: a whole read's signals go in one batch.
            m_flushPosted = true;
            QMetaObject::invokeMethod(this, [this] { flush(); }, Qt::QueuedConnection);
        }
    }
    return -1;
}

void ManagerThreadRelays::flush()
{
    m_flushPosted = false;
    if (m_batch->calls.isEmpty())
        return;
    const std::shared_ptr<Batch> batch = std::exchange(m_batch, std::make_shared<Batch>());
    QMetaObject::invokeMethod(m_context, [batch] { batch->deliver(); }, Qt::QueuedConnection);
}

void ManagerThreadRelays::connectExtensions(AmiClient* client, ManagerThread* thread, AsteriskStatus* status)
{
    for (const Relay& relay : relays) {
        AmiExtension* extension = client->extension(QString::fromLatin1(relay.extension));
        if (!extension)
            continue;
        // SIGNAL() and SLOT() put a code character before the signature.
        const QByteArray signature = QMetaObject::normalizedSignature(relay.signal + 1);
        const int signalIndex = extension->metaObject()->indexOfSignal(signature.constData());
        if (signalIndex < 0) {
            qDebug().noquote() << QStringLiteral("BUG: the extension %1 has no signal %2; it is not relayed.")
                                      .arg(QString::fromLatin1(relay.extension), QString::fromLatin1(signature));
            continue;
        }
        QObject* receiver = relay.toStatus ? static_cast<QObject*>(status) : thread;
        if (relay.delivery == Delivery::Alone) {
            QObject::connect(extension, relay.signal, receiver, relay.target, Qt::QueuedConnection);
            continue;
        }
        const QByteArray target = QMetaObject::normalizedSignature(relay.target + 1);
        const QMetaObject* meta = receiver->metaObject();
        const int targetIndex = relay.target[0] == '2' ? meta->indexOfSignal(target.constData())
                                                       : meta->indexOfSlot(target.constData());
        if (!this->relay(extension, extension->metaObject()->method(signalIndex), receiver, meta->method(targetIndex)))
            qDebug().noquote() << QStringLiteral("BUG: the signal %1 of the extension %2 could not be relayed.")
                                      .arg(QString::fromLatin1(signature), QString::fromLatin1(relay.extension));
    }
}
