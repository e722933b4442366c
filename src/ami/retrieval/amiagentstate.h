#ifndef AMIAGENTSTATE_H
#define AMIAGENTSTATE_H

#include "ami/retrieval/amiquerystate.h"

// A step that reads the Asterisk agents from "AgentExtension"
// (AgentAbstractExtension): the agent list, and the agents' passwords as well
// when "VersionExtension" reports Asterisk 1.4 or a later 1.x. Finishes on
// agentsRead(); fails on the extension's errorHappened(). Not part of the
// status retrieval after login.
class AmiAgentState : public AmiQueryState
{
    Q_OBJECT

public:
    explicit AmiAgentState(AmiExtensionManager* manager, AbstractState* parent = nullptr);

protected:
    bool query(AmiExtension* extension) override;
};

#endif // AMIAGENTSTATE_H
