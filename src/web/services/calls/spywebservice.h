#ifndef SPYWEBSERVICE_H
#define SPYWEBSERVICE_H

#include "web/basewebservice.h"

// "spyCall": the device `spyChannel` listens to the live channel
// `victimChannel` (SIP/100-0000002a) without being heard. The victim is the
// stored instance with that identifier, or one built from its device; without
// a caller id there is no call, which is only logged. `victimChannel` reaches
// ChanSpy's data, so it must be a channel text. Always OK once the request is
// read. No lock, no database.
class SpyWebService : public BaseWebService
{
    Q_OBJECT

public:
    SpyWebService(const QString& path, QObject* parent);

    QByteArray buildResponse(const QByteArray&, const QByteArray&) const { return okResponse(); }

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;
};

// "wishperCall": as "spyCall", the listener `wishperChannel` may also speak
// to the victim's party.
class WishperWebService : public BaseWebService
{
    Q_OBJECT

public:
    WishperWebService(const QString& path, QObject* parent);

    QByteArray buildResponse(const QByteArray&, const QByteArray&) const { return okResponse(); }

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;
};

#endif // SPYWEBSERVICE_H
