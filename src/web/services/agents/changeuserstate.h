#ifndef CHANGEUSERSTATE_H
#define CHANGEUSERSTATE_H

#include "web/basewebservice.h"

// "changeAgentState": an agent's new work status. "available" (exactly)
// resumes the device named by the user name in all its queues, any other
// status pauses it; either way every AMI client gets the user event
// "SetUserStatus" and the reply is OK, whatever becomes of the requests in
// the manager thread. Texts bound for Asterisk holding CR, LF or NUL are
// refused before anything is asked. No lock, no database.
class ChangeUserState : public BaseWebService
{
    Q_OBJECT

public:
    ChangeUserState(const QString& path, QObject* parent);

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;
};

#endif // CHANGEUSERSTATE_H
