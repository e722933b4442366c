#ifndef AMIPARKEDSTATE_H
#define AMIPARKEDSTATE_H

#include "ami/retrieval/amiquerystate.h"

// Retrieval step: the parked calls, from "ParkExtension"
// (ParkAbstractExtension). Finishes on parkedCallsRead(); fails on the
// extension's errorHappened().
class AmiParkedState : public AmiQueryState
{
    Q_OBJECT

public:
    explicit AmiParkedState(AmiExtensionManager* manager, AbstractState* parent = nullptr);

protected:
    bool query(AmiExtension* extension) override;
};

#endif // AMIPARKEDSTATE_H
