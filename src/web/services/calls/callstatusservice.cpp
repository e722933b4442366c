#include "callstatusservice.h"

#include "db/dbquery.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "web/services/calls/livechannels.h"
#include "web/soapelement.h"
#include "web/webtelephony.h"

namespace {

// A LIKE pattern that matches `text` literally (escape character "\").
QString likeLiteral(QString text)
{
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('%'), QLatin1String("\\%"));
    text.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return text;
}

} // namespace

CallStatus::CallStatus(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::None)
{
}

void CallStatus::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    if (!checkOperation(operation, QStringLiteral("callStatus"), context))
        return;
    const QString extension = getArgumentByTagName(operation, QStringLiteral("extension"));
    const QString protocol = getArgumentByTagName(operation, QStringLiteral("protocol"));
    const QString phoneNumber = getArgumentByTagName(operation, QStringLiteral("phoneNumber"));
    const QString channel = LiveChannels::deviceChannel(protocol, extension);

    ChannelInstance live;
    const QHash<QString, ChannelInstance> instances = WebTelephony::instance()->asteriskStatus()->channelInstances();
    for (auto it = instances.cbegin(); it != instances.cend(); ++it) {
        if (it.value().channel() == channel) {
            live = it.value();
            break;
        }
    }
    const Answer answer = callStatusAction(live, channel, phoneNumber);
    disconnectDB();

    SoapElement result(QStringLiteral("callStatus"));
    result.appendChild(QStringLiteral("status"), answer.status);
    if (answer.hasType)
        result.appendChild(QStringLiteral("type"), answer.type);
    sendResponse(context, SoapReply::document({result}));
}

CallStatus::Answer CallStatus::callStatusAction(const ChannelInstance& instance, const QString& channel,
                                                const QString& phoneNumber)
{
    if (instance.isValid())
        return {instance.isTalking() ? QStringLiteral("talking") : QStringLiteral("ringing")};

    if (!connectDB()) {
        Log::append(path() + tr(" ERROR: Error connecting database"), Log::WebServiceLog);
        return {path() + tr("ERROR: Internal error")};
    }
    // The device's own calls only: its channel text alone, or followed by
    // Asterisk's instance suffix. The request's text is matched literally.
    DbQuery query(currentDatabase());
    query.prepare(QStringLiteral("SELECT disposition, type FROM mv_calls"
                                 " WHERE (sourcechannel = :channel OR sourcechannel LIKE :prefix ESCAPE '\\')"
                                 " AND dialednumber = :phoneNumber ORDER BY callid DESC LIMIT 1;"));
    query.bindValue(QStringLiteral(":channel"), channel);
    query.bindValue(QStringLiteral(":prefix"), likeLiteral(channel) + QStringLiteral("-%"));
    query.bindValue(QStringLiteral(":phoneNumber"), phoneNumber);
    if (!query.run()) {
        Log::append(path()
                        + tr(" ERROR: Error getting call status for channel %1 and phoneNumber %2: %3")
                              .arg(Log::requestValue(channel), Log::requestValue(phoneNumber),
                                   Log::databaseText(query.lastError().databaseText())),
                    Log::WebServiceLog);
        return {tr("ERROR: Error getting call status")};
    }
    if (!query.next())
        return {QStringLiteral("call not found")};
    return {query.value(0).toString(), query.value(1).toString(), true};
}
