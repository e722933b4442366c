#include "launchcallwebservice.h"

#include "base/clock.h"
#include "db/dbquery.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "phone/phonetools.h"
#include "users/userlist.h"
#include "web/asteriskargumentcheck.h"
#include "web/webtelephony.h"

#include <QCoreApplication>
#include <QDomNodeList>

namespace {

// Present as an element at any depth, even an empty one.
bool hasArgument(const QDomElement& operation, const QString& name)
{
    return operation.elementsByTagName(name).length() >= 1;
}

} // namespace

LaunchCallWebService::LaunchCallWebService(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::None)
{
}

void LaunchCallWebService::logAfterPath(const QString& text) const
{
    Log::append(path() + text, Log::WebServiceLog);
}

void LaunchCallWebService::refuseDialplanArgument(const QString& argumentName, WebRequestContext& context)
{
    // The line and the answer of every other refused argument.
    log(QCoreApplication::translate("BaseWebService", "invalid argument %1").arg(argumentName));
    sendResponse(context, errorResponse(QStringLiteral("Invalid argument")));
}

void LaunchCallWebService::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    if (operation.tagName() != QLatin1String("clickToCall")) {
        Log::append(tr("Wrong Service"), Log::WebServiceLog);
        sendResponse(context, errorResponse(QStringLiteral("Wrong Service")));
        return;
    }
    const QString phoneNumber = getArgumentByTagName(operation, QStringLiteral("phoneNumber"));
    const QString callerId = getArgumentByTagName(operation, QStringLiteral("callerId"));
    const QString userData = getArgumentByTagName(operation, QStringLiteral("userData"));
    const QString queueNumber = getArgumentByTagName(operation, QStringLiteral("queueNumber"));
    QString dialContext = getArgumentByTagName(operation, QStringLiteral("context"));
    const QString incomingContext = getArgumentByTagName(operation, QStringLiteral("incomingContext"));
    if (!checkAsteriskText(QStringLiteral("phoneNumber"), phoneNumber, context)
        || !checkAsteriskText(QStringLiteral("callerId"), callerId, context)
        || !checkAsteriskText(QStringLiteral("userData"), userData, context)
        || !checkAsteriskText(QStringLiteral("queueNumber"), queueNumber, context))
        return;
    // An empty context leaves the choice to the device or the queue default.
    if ((!dialContext.isEmpty() && !checkContext(QStringLiteral("context"), dialContext, context))
        || (!incomingContext.isEmpty() && !checkContext(QStringLiteral("incomingContext"), incomingContext, context)))
        return;

    Telephony* telephony = WebTelephony::instance();
    const AsteriskStatus* store = telephony->asteriskStatus();
    Peer device;
    if (hasArgument(operation, QStringLiteral("peerName"))) {
        device = store->peer(getArgumentByTagName(operation, QStringLiteral("peerName")));
    } else if (hasArgument(operation, QStringLiteral("peerId"))) {
        device = store->peerFromId(getArgumentByTagName(operation, QStringLiteral("peerId")));
    } else if (hasArgument(operation, QStringLiteral("userName"))) {
        const QString userName = getArgumentByTagName(operation, QStringLiteral("userName"));
        const QString extension = UserList::instance()->user(userName).extension();
        const PeerList peers = store->peersAtExtension(extension);
        logAfterPath(tr(" UserName: '%1'. Extension: '%2'.").arg(Log::requestValue(userName), Log::requestValue(extension)));
        if (peers.isEmpty()) {
            logAfterPath(tr(" Error retrieving the peer by username."));
            sendResponse(context, errorResponse(tr("Error retrieving the peer by username: %1").arg(userName)));
            return;
        }
        for (const Peer& peer : peers) {
            if (peer.isRegistered())
                device = peer;
        }
    }

    if (device.isValid()) {
        logAfterPath(tr(" Peer Channel: '%1'. Context '%2'.").arg(device.channel(), Log::requestValue(dialContext)));
        telephony->call(phoneNumber, device, callerId, userData, dialContext);
        if (hasArgument(operation, QStringLiteral("salesforce"))) {
            storeSalesforceRequest(operation, phoneNumber, [&](const QString& salesforce) {
                return tr("Click to call from salesforce: phonenumber = %1 callerID = %2 to peer %3 (from %4 on "
                          "salesforce)")
                    .arg(Log::requestValue(phoneNumber), Log::requestValue(callerId), device.peerName(), Log::requestValue(salesforce));
            });
        } else {
            log(tr("Launching call : phonenumber = %1 callerID = %2. UserData = %3")
                    .arg(Log::requestValue(phoneNumber), Log::requestValue(callerId), Log::requestValue(userData)));
        }
    } else if (!queueNumber.isEmpty()) {
        // The number rings first as "Local/<number>@<context>/n"; answered, it
        // goes to the queue as the Exten of the queue context, which runs
        // Queue(${EXTEN}). Only a number and a plain queue name may go there.
        if (!AsteriskArgumentCheck::isDialableNumber(phoneNumber)) {
            refuseDialplanArgument(QStringLiteral("phoneNumber"), context);
            return;
        }
        if (!AsteriskArgumentCheck::isQueueName(queueNumber)) {
            refuseDialplanArgument(QStringLiteral("queueNumber"), context);
            return;
        }
        if (dialContext.isEmpty()) {
            dialContext = QStringLiteral("No_Context_Specified");
            logAfterPath(tr("Warning in call to queue: No context specified, call may fail"));
        }
        // The number checked is the one dialled: cleaned, so that nothing
        // after a "/" reaches the originate's id either.
        telephony->callQueue(PhoneTools::cleanPhoneNumber(phoneNumber), queueNumber, dialContext, callerId,
                             incomingContext, true);
        if (hasArgument(operation, QStringLiteral("salesforce"))) {
            storeSalesforceRequest(operation, phoneNumber, [&](const QString& salesforce) {
                return tr("click to call from salesforce: phonenumber = %1 callerID = %2 to queue %3 (from %4 on "
                          "salesforce)")
                    .arg(Log::requestValue(phoneNumber), Log::requestValue(callerId), Log::requestValue(queueNumber),
                         Log::requestValue(salesforce));
            });
        } else {
            log(tr("launching call : phonenumber = %1 queueNumber = %2")
                    .arg(Log::requestValue(phoneNumber), Log::requestValue(queueNumber)));
        }
    } else {
        log(tr("failed to launch the call because the peer isn't valid and queueNumber is also invalid"));
    }
    sendResponse(context, buildResponse(QString(), QByteArray()));
}

void LaunchCallWebService::storeSalesforceRequest(const QDomElement& operation, const QString& phoneNumber,
                                                  const std::function<QString(const QString&)>& closingLine)
{
    const QString salesforce = getArgumentByTagName(operation, QStringLiteral("salesforce"));
    if (salesforce.isEmpty())
        log(tr("Warning in call to queue: No 'from' specified. This field in DB will be empty"));
    if (!addClickToCallSalesforceToDb(phoneNumber, salesforce))
        log(tr("Fail trying to insert click to call from salesforce on Database"));
    disconnectDB();
    log(closingLine(salesforce));
}

bool LaunchCallWebService::addClickToCallSalesforceToDb(const QString& phone, const QString& sfUser)
{
    if (!connectDB()) {
        log(tr("ERROR: Error connecting database"));
        return false;
    }
    DbQuery query(currentDatabase());
    query.prepare(QStringLiteral("INSERT INTO mv_salesforce_ctc (phone, sfuser, time) VALUES (:phone, :sfuser, :time)"));
    // An empty element is stored as an empty text, not as NULL.
    query.bindValue(QStringLiteral(":phone"), phone.isNull() ? QStringLiteral("") : phone);
    query.bindValue(QStringLiteral(":sfuser"), sfUser.isNull() ? QStringLiteral("") : sfUser);
    query.bindValue(QStringLiteral(":time"), Clock::currentDateTime());
    if (!query.run()) {
        log(tr("Database ERROR -> [%3]: Error writing salesforce click to call to %1 from %2")
                .arg(Log::requestValue(phone), Log::requestValue(sfUser), Log::databaseText(query.lastError().databaseText())));
        return false;
    }
    return true;
}
