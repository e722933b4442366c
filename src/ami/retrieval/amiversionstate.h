#ifndef AMIVERSIONSTATE_H
#define AMIVERSIONSTATE_H

#include "ami/retrieval/amiquerystate.h"

// Retrieval step: the Asterisk version, from "VersionExtension"
// (VersionAbstractExtension). Finishes on asteriskVersionFound() or
// couldntGetAsteriskVersion(), fails on the extension's errorHappened().
class AmiVersionState : public AmiQueryState
{
    Q_OBJECT

public:
    explicit AmiVersionState(AmiExtensionManager* manager, AbstractState* parent = nullptr);

protected:
    bool query(AmiExtension* extension) override;
};

#endif // AMIVERSIONSTATE_H
