#ifndef LAUNCHCALLWEBSERVICE_H
#define LAUNCHCALLWEBSERVICE_H

#include "web/basewebservice.h"

#include <functional>

// "clickToCall": a device of the call centre dials `phoneNumber`, or, when
// no device is chosen, the number is called into the queue `queueNumber`.
// The device is chosen by the first of `peerName`, `peerId` and `userName`
// present as an element (even empty); by user name, the last registered
// device at the user's extension wins, and no device at all at that
// extension is the one error answer. A request that names the CRM user in
// `salesforce` also stores a row in mv_salesforce_ctc after the call was
// asked for. Texts bound for Asterisk are checked, and caller-chosen contexts
// must be allowed, before anything is asked; a queue call also needs a
// dialable number and a plain queue name (AsteriskArgumentCheck). The call is not followed: OK
// once it is handed over (or found impossible, with its log line). No lock.
class LaunchCallWebService : public BaseWebService
{
    Q_OBJECT

public:
    LaunchCallWebService(const QString& path, QObject* parent);

    QByteArray buildResponse(const QString&, const QByteArray&) const { return okResponse(); }

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;

private:
    // Logs "<path>: invalid argument <name>" and answers "Invalid argument".
    void refuseDialplanArgument(const QString& argumentName, WebRequestContext& context);
    // The path immediately followed by `text` (several texts begin with a blank).
    void logAfterPath(const QString& text) const;
    // Writes the CRM row on the request's own connection; true when inserted.
    bool addClickToCallSalesforceToDb(const QString& phone, const QString& sfUser);
    // The CRM steps after a call: the row, then `closingLine`.
    void storeSalesforceRequest(const QDomElement& operation, const QString& phoneNumber,
                                const std::function<QString(const QString&)>& closingLine);
};

#endif // LAUNCHCALLWEBSERVICE_H
