#include "amiqueuestate.h"

#include "ami/retrieval/queueabstractextension.h"

AmiQueueState::AmiQueueState(AmiExtensionManager* manager, AbstractState* parent)
    : AmiQueryState(manager, QStringLiteral("QueueExtension"), parent)
{
}

bool AmiQueueState::query(AmiExtension* extension)
{
    auto* queues = qobject_cast<QueueAbstractExtension*>(extension);
    if (!queues)
        return false;
    connect(queues, &QueueAbstractExtension::queuesRead, this, &AmiQueryState::retrieved);
    connect(queues, &QueueAbstractExtension::queuesReadFailed, this, &AmiQueueState::queryRefused);
    queues->queryQueues();
    return true;
}

void AmiQueueState::queryRefused(const QString& message)
{
    // Waiting on would never end: the refusal brings no completion event,
    // and the connection would never be reported as established.
    refused(tr("WARNING: Asterisk refused the action 'QueueStatus': %1. The status retrieval goes on without "
               "the queues.")
                .arg(message));
}
