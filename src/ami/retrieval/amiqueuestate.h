#ifndef AMIQUEUESTATE_H
#define AMIQUEUESTATE_H

#include "ami/retrieval/amiquerystate.h"

#include <QString>

// Retrieval step: the queues, their members and status, from "QueueExtension"
// (QueueAbstractExtension). Finishes on queuesRead(); fails on the
// extension's errorHappened(). A refused "QueueStatus" (queuesReadFailed())
// logs a warning and finishes the step: the retrieval goes on without queues.
class AmiQueueState : public AmiQueryState
{
    Q_OBJECT

public:
    explicit AmiQueueState(AmiExtensionManager* manager, AbstractState* parent = nullptr);

protected:
    bool query(AmiExtension* extension) override;

private slots:
    void queryRefused(const QString& message);
};

#endif // AMIQUEUESTATE_H
