#ifndef QUEUEABSTRACTEXTENSION_H
#define QUEUEABSTRACTEXTENSION_H

#include "ami/client/amiextension.h"

#include <QString>

// What the status retrieval (AmiQueueState) needs of the extension that
// follows the Asterisk queues. The extension registered as "QueueExtension"
// derives from this class (and name() returns "QueueExtension").
//
// Contract: queryQueues() (slot, manager thread) sends "QueueStatus" and ends
// with exactly one of these, in the manager thread:
// - queuesRead(): the whole queue status has been read (the completion event
//   of the answer arrived);
// - queuesReadFailed(message): Asterisk refused "QueueStatus"; `message` is
//   the "Message" of its answer. Emitted after the extension's own log line.
//   The retrieval logs a warning and goes on without the queues;
// - errorHappened(): any other failure; the retrieval fails.
// A refused query must end in queuesReadFailed(): without it the retrieval
// would wait forever and the connection would never be reported.
// The signals below are the ones the retrieval connects to: subclasses emit
// them and must not declare signals of the same names again. The
// call-control slots (addQueueMember, removeQueueMember, setMemberPaused) and
// the relayed signals (queueJoined, queueLeft, queueUpdated) are reached by
// name; see ManagerThread.
class QueueAbstractExtension : public AmiExtension
{
    Q_OBJECT

public:
    explicit QueueAbstractExtension(AmiExtensionManager* manager);

public slots:
    virtual void queryQueues() = 0;

signals:
    void queuesRead();
    void queuesReadFailed(const QString& message);
};

#endif // QUEUEABSTRACTEXTENSION_H
