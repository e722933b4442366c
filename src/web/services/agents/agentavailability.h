#ifndef AGENTAVAILABILITY_H
#define AGENTAVAILABILITY_H

#include <QString>

class AsteriskStatus;
class UserList;

// Whether an agent can take a call now: logged in (not on a break) with the
// work status "available", not left out by the dialer for a hand-over he did
// not answer (AgentStatus::isLeftOut()), no live channel instance in a state other than
// Down on any device whose caller-id number is his extension, and at least
// one of those devices registered. An unknown user, or one without a device
// at his extension, is not available.
//
// Reads copies from the user list and the store through their own locks;
// callable from any thread.
namespace AgentAvailability {

bool isAgentAvailable(const QString& userName, const UserList& users, const AsteriskStatus& store);

// The same against the registered user list and the web services' telephony
// store; false when no user list is registered.
bool isAgentAvailable(const QString& userName);

} // namespace AgentAvailability

#endif // AGENTAVAILABILITY_H
