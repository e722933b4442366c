#ifndef AGENTABSTRACTEXTENSION_H
#define AGENTABSTRACTEXTENSION_H

#include "ami/client/amiextension.h"

// What AmiAgentState needs of the extension that follows the Asterisk agents.
// The extension registered as "AgentExtension" derives from this class (and
// name() returns "AgentExtension").
//
// Contract, all in the manager thread:
// - queryAgentList() (slot) sends "Agents" and ends with agentsRead() once
//   the list is complete, or with errorHappened();
// - queryAgentPasswords() (slot) asks for the agents' passwords; it ends in
//   no signal of its own.
// The signal below is the one AmiAgentState connects to: subclasses emit it
// and must not declare a signal of the same name again.
class AgentAbstractExtension : public AmiExtension
{
    Q_OBJECT

public:
    explicit AgentAbstractExtension(AmiExtensionManager* manager);

public slots:
    virtual void queryAgentList() = 0;
    virtual void queryAgentPasswords() = 0;

signals:
    void agentsRead();
};

#endif // AGENTABSTRACTEXTENSION_H
