#ifndef AMICALLSTATE_H
#define AMICALLSTATE_H

#include "ami/retrieval/amiquerystate.h"

#include <QString>

// Retrieval step: the calls already in progress, from "PreviousCallsExtension"
// (PreviousCallsAbstractExtension). Finishes on previousCallsRead(); fails on
// the extension's errorHappened(). A refused "Status"
// (previousCallsReadFailed()) logs a warning and finishes the step: the
// retrieval goes on without the calls in progress. The retriever switches
// call tracking on when this step finishes.
class AmiCallState : public AmiQueryState
{
    Q_OBJECT

public:
    explicit AmiCallState(AmiExtensionManager* manager, AbstractState* parent = nullptr);

protected:
    bool query(AmiExtension* extension) override;

private slots:
    void queryRefused(const QString& message);
};

#endif // AMICALLSTATE_H
