#ifndef SPYWEBSERVICE_H
#define SPYWEBSERVICE_H

#include "ami/telephony.h"
#include "web/basewebservice.h"

// What spying and whispering share: the device `listenerArgument` names
// listens to the live channel `victimChannel` (SIP/100-0000002a). The victim
// is the stored instance with that identifier, or one built from its device
// when a device text (SIP/100) is given. `victimChannel` reaches ChanSpy's
// data, so it must be a channel text. Replies: OK once the listen-in is asked
// of the manager thread; ERROR "Unknown listening device" when the store
// holds no such listening device; ERROR "Invalid channel" when there is no
// call to listen to (no stored instance, no live instance of the device, or
// no caller id). Each failure is logged. No lock, no database.
class ListenInService : public BaseWebService
{
    Q_OBJECT

public:
    ListenInService(const QString& path, QObject* parent);

protected:
    struct Request {
        QString element;
        QString listenerArgument;
        Telephony::SpyMode mode;
        QString wrongServiceLine;
        QString launchedLine; // %1 the listener's name, %2 the victim's
        QString noCallLine;
    };

    void listenIn(const QDomElement& operation, WebRequestContext& context, const Request& request);
};

// "spyCall": the device `spyChannel` listens without being heard.
class SpyWebService : public ListenInService
{
    Q_OBJECT

public:
    SpyWebService(const QString& path, QObject* parent);

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;
};

// "wishperCall": the device `wishperChannel` listens and may speak to the
// victim's party only.
class WishperWebService : public ListenInService
{
    Q_OBJECT

public:
    WishperWebService(const QString& path, QObject* parent);

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;
};

#endif // SPYWEBSERVICE_H
