#ifndef PREVIOUSCALLSABSTRACTEXTENSION_H
#define PREVIOUSCALLSABSTRACTEXTENSION_H

#include "ami/client/amiextension.h"

#include <QString>

// What the status retrieval (AmiCallState) needs of the extension that reads
// the calls already in progress at login. The extension registered as
// "PreviousCallsExtension" derives from this class (and name() returns
// "PreviousCallsExtension").
//
// Contract: queryPreviousCalls() (slot, manager thread) sends "Status" and
// ends with exactly one of these, in the manager thread:
// - previousCallsRead(): the channel status has been read completely (its
//   "StatusComplete" event arrived);
// - previousCallsReadFailed(message): Asterisk refused "Status"; `message` is
//   the "Message" of its answer. Emitted after the extension's own log line
//   and warningHappened(). The retrieval logs a warning and goes on without
//   the calls in progress;
// - errorHappened(): any other failure; the retrieval fails.
// A refused query must end in previousCallsReadFailed(): without it the
// retrieval would wait forever, call tracking would stay off and the
// connection would never be reported.
// The signals below are the ones the retrieval connects to: subclasses emit
// them and must not declare signals of the same names again. The relayed
// signals (incomingCallDetails, outgoingCallDetails) are the concrete
// extension's; see ManagerThreadRelays.
class PreviousCallsAbstractExtension : public AmiExtension
{
    Q_OBJECT

public:
    explicit PreviousCallsAbstractExtension(AmiExtensionManager* manager);

public slots:
    virtual void queryPreviousCalls() = 0;

signals:
    void previousCallsRead();
    void previousCallsReadFailed(const QString& message);
};

#endif // PREVIOUSCALLSABSTRACTEXTENSION_H
