#ifndef PARKABSTRACTEXTENSION_H
#define PARKABSTRACTEXTENSION_H

#include "ami/client/amiextension.h"

// What the status retrieval (AmiParkedState) needs of the extension that
// follows parked calls. The extension registered as "ParkExtension" derives
// from this class (and name() returns "ParkExtension").
//
// Contract: queryParkedCalls() (slot, manager thread) sends "ParkedCalls" and
// ends with exactly one of these, in the manager thread:
// - parkedCallsRead(): the parked calls have been read, or Asterisk does not
//   know the action (after warningHappened());
// - errorHappened(): any other failure; the retrieval fails.
// The signal below is the one the retrieval connects to: subclasses emit it
// and must not declare a signal of the same name again. The call-control
// slots (park, unpark) and the relayed signals (callParked, callUnparked,
// parkedCallGaveUp) are the concrete extension's; see ManagerThread.
class ParkAbstractExtension : public AmiExtension
{
    Q_OBJECT

public:
    explicit ParkAbstractExtension(AmiExtensionManager* manager);

public slots:
    virtual void queryParkedCalls() = 0;

signals:
    void parkedCallsRead();
};

#endif // PARKABSTRACTEXTENSION_H
