#ifndef CALLSTATUSSERVICE_H
#define CALLSTATUSSERVICE_H

#include "model/channelinstance.h"
#include "web/basewebservice.h"

// "callStatus": what became of a call from the device `protocol` (SIP when
// empty) / `extension` to `phoneNumber`. A live instance of the device
// answers "ringing" or "talking" whatever the number; otherwise the newest
// stored call of exactly that device to the number answers its disposition
// and type; else "call not found". Every answer, errors included, is a
// callStatus element. Read-only: no lock.
class CallStatus : public BaseWebService
{
    Q_OBJECT

public:
    CallStatus(const QString& path, QObject* parent);

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;

private:
    struct Answer {
        QString status;
        QString type;
        bool hasType = false;
    };

    Answer callStatusAction(const ChannelInstance& instance, const QString& channel, const QString& phoneNumber);
};

#endif // CALLSTATUSSERVICE_H
