#include "livechannels.h"

#include "model/asteriskstatus.h"
#include "model/channelrelation.h"

namespace LiveChannels {

QList<ChannelInstance> ofChannel(const AsteriskStatus* store, const QString& channel)
{
    QList<ChannelInstance> found;
    if (channel.isEmpty() || channel.endsWith(QLatin1Char('/')))
        return found;
    const QString id = QStringLiteral("0~") + channel;
    const QString withSuffix = id + QLatin1Char('-');
    const QHash<QString, ChannelInstance> instances = store->channelInstances();
    for (auto it = instances.cbegin(); it != instances.cend(); ++it) {
        const QString instanceId = it.value().id();
        if (instanceId == id || instanceId.startsWith(withSuffix))
            found.append(it.value());
    }
    return found;
}

ChannelInstance otherLeg(const AsteriskStatus* store, const ChannelInstance& instance)
{
    const ChannelRelation relation = store->channelRelation(instance.relationId());
    const ChannelInstance source = relation.source();
    if (source.channelWithInstanceId() == instance.channelWithInstanceId())
        return relation.destination();
    return source;
}

QString deviceChannel(const QString& protocol, const QString& extension)
{
    return (protocol.isEmpty() ? QStringLiteral("SIP") : protocol) + QLatin1Char('/') + extension;
}

} // namespace LiveChannels
