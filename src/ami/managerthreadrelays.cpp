#include "managerthreadrelays.h"

#include "ami/client/amiclient.h"
#include "ami/extensions/calltracker/callstatusextension.h"
#include "ami/extensions/channelvariableextension.h"
#include "ami/extensions/keepaliveextension.h"
#include "ami/extensions/kestrovaneextension.h"
#include "ami/extensions/parkextension.h"
#include "ami/extensions/previouscallsextension.h"
#include "ami/extensions/queueextension.h"
#include "ami/extensions/recordextension.h"
#include "ami/extensions/usereventextension.h"
#include "ami/managerthread.h"
#include "model/asteriskstatus.h"

#include <QMetaObject>

#include <utility>

ManagerThreadRelays::ManagerThreadRelays(QObject* context)
    : m_context(context)
    , m_batch(std::make_shared<Batch>())
    , m_undelivered(std::make_shared<std::atomic<qsizetype>>(0))
{
}

ManagerThreadRelays::~ManagerThreadRelays()
{
    flush();
}

void ManagerThreadRelays::append(std::function<void()> call)
{
    m_batch->append(std::move(call));
    if (!m_flushPosted) {
        // After the work at hand: a whole read's signals go in one batch.
        m_flushPosted = true;
        QMetaObject::invokeMethod(this, [this] { flush(); }, Qt::QueuedConnection);
    }
}

void ManagerThreadRelays::flush()
{
    m_flushPosted = false;
    if (m_batch->isEmpty())
        return;
    const std::shared_ptr<Batch> batch = std::exchange(m_batch, std::make_shared<Batch>());
    m_undelivered->fetch_add(batch->size());
    QMetaObject::invokeMethod(
        m_context,
        [batch, undelivered = m_undelivered] {
            for (const std::function<void()>& call : std::as_const(*batch))
                call();
            undelivered->fetch_sub(batch->size());
        },
        Qt::QueuedConnection);
}

// In this order: the receivers of one extension hear its signals in the
// order of the relays made here. The extensions emit in the manager thread
// and every receiver belongs to the main thread, so all of them go through
// the batches, whatever connection type a receiver would pick on its own.
void ManagerThreadRelays::connectExtensions(AmiClient* client, ManagerThread* thread, AsteriskStatus* status)
{
    if (auto* tracker = client->extension<CallStatusExtension>()) {
        relay(tracker, &CallStatusExtension::callOriginateFailed, thread, &ManagerThread::emitCallOriginateFailed);
        relay(tracker, &CallStatusExtension::callOriginated, thread, &ManagerThread::emitCallOriginated);
        relay(tracker, &CallStatusExtension::channelRenamed, thread, &ManagerThread::channelRenamed);
        relay(tracker, &CallStatusExtension::dialerCallAnswered, thread, &ManagerThread::dialerCallAnswered);
        relay(tracker, &CallStatusExtension::hungUp, thread, &ManagerThread::hungUp);
        relay(tracker, &CallStatusExtension::incomingCallAnswered, thread, &ManagerThread::incomingCallAnswered);
        relay(tracker, &CallStatusExtension::insertNightCall, thread, &ManagerThread::insertNightCall);
        relay(tracker, &CallStatusExtension::insertOverFlowCall, thread, &ManagerThread::insertOverFlowCall);
        relay(tracker, &CallStatusExtension::linkedCall, thread, &ManagerThread::linkedCall);
        relay(tracker, &CallStatusExtension::outgoingCallAnswered, thread, &ManagerThread::outgoingCallAnswered);
        relay(tracker, &CallStatusExtension::receivingDialerCall, thread, &ManagerThread::receivingDialerCall);
        relay(tracker, &CallStatusExtension::receivingIncomingCall, thread, &ManagerThread::receivingIncomingCall);
        relay(tracker, &CallStatusExtension::receivingOutgoingCall, thread, &ManagerThread::receivingOutgoingCall);
        relay(tracker, &CallStatusExtension::startRecord, thread, &ManagerThread::startRecord);
        // Handled where it arrives when the process has a writer for it.
        if (const ManagerThread::HangupCauseWriter writer = ManagerThread::hangupCauseWriter()) {
            QObject::connect(
                tracker, &CallStatusExtension::updateCdrHangUpCause, this,
                [writer](const QString& uniqueId, int cause) { writer(uniqueId, cause); }, Qt::DirectConnection);
        } else {
            relay(tracker, &CallStatusExtension::updateCdrHangUpCause, thread, &ManagerThread::updateCdrHangUpCause);
        }
    }
    if (auto* variables = client->extension<ChannelVariableExtension>())
        relay(variables, &ChannelVariableExtension::gotVariable, thread, &ManagerThread::gotVariable);
    if (auto* dialer = client->extension<KestrovaneExtension>()) {
        relay(dialer, &KestrovaneExtension::answeringMachineDetected, thread,
              &ManagerThread::answeringMachineDetected);
        relay(dialer, &KestrovaneExtension::faxDetected, thread, &ManagerThread::faxDetected);
        relay(dialer, &KestrovaneExtension::humanWaiting, thread, &ManagerThread::humanWaiting);
        relay(dialer, &KestrovaneExtension::callAutoAttended, thread, &ManagerThread::callAutoAttended);
        relay(dialer, &KestrovaneExtension::callIdFromPhoneId, thread, &ManagerThread::callIdFromPhoneId);
        relay(dialer, &KestrovaneExtension::transferToAttendantFailed, thread,
              &ManagerThread::transferToAttendantFailed);
        relay(dialer, &KestrovaneExtension::originateRefused, thread, &ManagerThread::callOriginateRefused);
    }
    if (auto* park = client->extension<ParkExtension>()) {
        // The pending park transfer is sent before receivers hear of the
        // parked call.
        relay(park, &ParkExtension::callParked, thread, &ManagerThread::sendParkedCallCommands);
        relay(park, &ParkExtension::callParked, thread, &ManagerThread::callParked);
        relay(park, &ParkExtension::callUnparked, thread, &ManagerThread::callUnparked);
        relay(park, &ParkExtension::parkedCallGaveUp, thread, &ManagerThread::parkedCallGaveUp);
    }
    if (auto* previousCalls = client->extension<PreviousCallsExtension>()) {
        relay(previousCalls, &PreviousCallsExtension::incomingCallDetails, thread,
              &ManagerThread::incomingCallDetails);
        relay(previousCalls, &PreviousCallsExtension::outgoingCallDetails, thread,
              &ManagerThread::outgoingCallDetails);
    }
    if (auto* queues = client->extension<QueueExtension>()) {
        relay(queues, &QueueExtension::queueJoined, thread, &ManagerThread::queueJoined);
        relay(queues, &QueueExtension::queueLeft, thread, &ManagerThread::queueLeft);
        relay(queues, &QueueExtension::queueUpdated, status, &AsteriskStatus::queueUpdated);
    }
    if (auto* userEvents = client->extension<UserEventExtension>())
        relay(userEvents, &UserEventExtension::userEvent, thread, &ManagerThread::userEvent);
    if (auto* keepAlive = client->extension<KeepAliveExtension>()) {
        relay(keepAlive, &KeepAliveExtension::errorHappened, thread,
              qOverload<Error::ErrorType>(&ManagerThread::connectionError));
        // On its own, queued: managedQuit() names the sender of the request.
        QObject::connect(keepAlive, &KeepAliveExtension::requestQuitThread, thread, &ManagerThread::managedQuit,
                         Qt::QueuedConnection);
    }
    if (auto* recorder = client->extension<RecordExtension>()) {
        relay(recorder, &RecordExtension::recordStarted, thread, &ManagerThread::recordStarted);
        relay(recorder, &RecordExtension::recordStopped, thread, &ManagerThread::recordStopped);
    }
}
