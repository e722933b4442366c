#ifndef CALLHANGUP_H
#define CALLHANGUP_H

#include "web/basewebservice.h"

// "callHangUp": hangs up every live instance of the device named by
// `extension` and `protocol` (SIP when empty), one hang-up request per
// instance, queued to the manager thread without waiting. OK when at least
// one was asked, else ERROR "Invalid channel". No lock, no database.
class CallHangUp : public BaseWebService
{
    Q_OBJECT

public:
    CallHangUp(const QString& path, QObject* parent);

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;
};

#endif // CALLHANGUP_H
