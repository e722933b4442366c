#include "callsignalrecorder.h"

#include "ami/extensions/calltracker/callstatusextension.h"
#include "model/asteriskstatus.h"
#include "base/clock.h"

#include "support/ami/extensionharness.h"

#include <QTest>
#include <algorithm>

namespace {

QString stateName(ChannelInstance::State state)
{
    static const char* const names[] = {"Down", "Rsrvd", "OffHook", "Dialing", "Ring", "Ringing",
                                        "Up",   "Busy",  "DialingOffhook", "PreRing", "Unknown"};
    const int index = int(state);
    return index >= 0 && index <= 10 ? QString::fromLatin1(names[index]) : QString::number(index);
}

QString statusName(ChannelRelation::Status status)
{
    switch (status) {
    case ChannelRelation::Invalid:
        return QStringLiteral("Invalid");
    case ChannelRelation::Ringing:
        return QStringLiteral("Ringing");
    case ChannelRelation::Linked:
        return QStringLiteral("Linked");
    case ChannelRelation::Broken:
        return QStringLiteral("Broken");
    }
    return QString::number(int(status));
}

} // namespace

CallSignalRecorder::CallSignalRecorder(CallStatusExtension* tracker, QObject* parent)
    : QObject(parent)
{
    using T = CallStatusExtension;
    auto pair = [this](const char* name) {
        return [this, name](const ChannelInstance& a, const ChannelInstance& b) {
            add(QStringLiteral("%1 %2 %3").arg(QLatin1String(name), text(a), text(b)));
        };
    };
    auto pairWithId = [this](const char* name) {
        return [this, name](const ChannelInstance& a, const ChannelInstance& b, int phoneId) {
            add(QStringLiteral("%1 %2 %3 %4").arg(QLatin1String(name), text(a), text(b), QString::number(phoneId)));
        };
    };
    auto withQueue = [this](const char* name) {
        return [this, name](const ChannelInstance& a, const QString& queue) {
            add(QStringLiteral("%1 %2 %3").arg(QLatin1String(name), text(a), queue));
        };
    };
    connect(tracker, &T::callOriginated, this, [this](const ChannelInstance& channel, const QString& actionId) {
        add(QStringLiteral("callOriginated %1 %2").arg(text(channel), actionId));
    });
    connect(tracker, &T::callOriginateFailed, this,
            [this](const Channel& channel, const QString& actionId, Channel::FailureReason reason) {
                add(QStringLiteral("callOriginateFailed %1 %2 %3")
                        .arg(channel.channel(), actionId, QString::number(int(reason))));
            });
    connect(tracker, &T::channelRenamed, this, pair("channelRenamed"));
    connect(tracker, &T::dialerCallAnswered, this, pairWithId("dialerCallAnswered"));
    connect(tracker, &T::hungUp, this, [this](const ChannelInstance& channel, Channel::HangupCause cause) {
        add(QStringLiteral("hungUp %1 %2").arg(text(channel), QString::number(int(cause))));
    });
    connect(tracker, &T::incomingCallAnswered, this, pair("incomingCallAnswered"));
    connect(tracker, &T::insertNightCall, this, withQueue("insertNightCall"));
    connect(tracker, &T::insertOverFlowCall, this, withQueue("insertOverFlowCall"));
    connect(tracker, &T::linkedCall, this, pair("linkedCall"));
    connect(tracker, &T::outgoingCallAnswered, this, pair("outgoingCallAnswered"));
    connect(tracker, &T::receivingDialerCall, this, pairWithId("receivingDialerCall"));
    connect(tracker, &T::receivingIncomingCall, this, pair("receivingIncomingCall"));
    connect(tracker, &T::receivingOutgoingCall, this, pair("receivingOutgoingCall"));
    connect(tracker, &T::startRecord, this,
            [this](const ChannelInstance& channel, const QString& fileName, int mix) {
                add(QStringLiteral("startRecord %1 '%2' %3").arg(text(channel), fileName, QString::number(mix)));
            });
    connect(tracker, &T::updateCdrHangUpCause, this, [this](const QString& uniqueId, int cause) {
        add(QStringLiteral("updateCdrHangUpCause %1 %2").arg(uniqueId, QString::number(cause)));
    });
}

QString CallSignalRecorder::text(const ChannelInstance& channel)
{
    return channel.channelWithInstanceId() + QLatin1Char('[') + channel.callerIdNumber() + QLatin1Char(']');
}

QStringList CallSignalRecorder::storeLines(AsteriskStatus* status)
{
    QStringList channels;
    const QHash<QString, ChannelInstance> instances = status->channelInstances();
    for (auto it = instances.cbegin(); it != instances.cend(); ++it) {
        const ChannelInstance& instance = it.value();
        // Entries that only carry a hang-up cause or an event mark for a
        // channel the store never held whole are shown by their key.
        const QString name = instance.isValid() ? instance.channelWithInstanceId()
                                                : QStringLiteral("(partial ") + it.key() + QLatin1Char(')');
        channels << QStringLiteral("%1 %2 r%3")
                        .arg(name, stateName(instance.state()),
                             instance.hasRelation() ? QString::number(instance.relationId()) : QStringLiteral("-"));
    }
    std::sort(channels.begin(), channels.end());

    QStringList relations;
    const QHash<int, ChannelRelation> stored = status->channelRelations();
    for (const ChannelRelation& relation : stored) {
        QStringList destinations;
        const QSet<QString> ids = relation.destinationIds();
        for (const QString& id : ids)
            destinations << Channel::channelFromId(id);
        std::sort(destinations.begin(), destinations.end());
        relations << QStringLiteral("relation %1 %2 %3 > %4")
                         .arg(QString::number(relation.id()), statusName(relation.status()),
                              Channel::channelFromId(relation.sourceId()), destinations.join(QLatin1Char(',')));
    }
    std::sort(relations.begin(), relations.end());
    return channels + relations;
}

bool CallSignalRecorder::play(ExtensionHarness& harness, CallStatusExtension* tracker, const QStringList& script)
{
    for (const QString& line : script) {
        if (line == QLatin1String("~")) {
            UnlinkManager* unlinks = tracker->unlinkManager();
            if (!QTest::qWaitFor([unlinks] { return unlinks->pendingCount() == 0; }, 5000)) {
                qWarning("delayed unlinks did not fire");
                return false;
            }
            continue;
        }
        if (line.startsWith(QLatin1Char('+'))) {
            Clock::advance(line.mid(1).toLongLong() * 1000);
            continue;
        }
        const QStringList parts = line.split(QLatin1Char('|'));
        ExtensionHarness::Headers headers;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const qsizetype equals = parts.at(i).indexOf(QLatin1Char('='));
            headers.insert(parts.at(i).left(equals), equals < 0 ? QString() : parts.at(i).mid(equals + 1));
        }
        harness.event(parts.constFirst(), headers);
    }
    return true;
}
