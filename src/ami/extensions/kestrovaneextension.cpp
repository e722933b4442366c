#include "kestrovaneextension.h"

#include "ami/extensions/usereventextension.h"
#include "ami/protocol/amiinputcheck.h"
#include "ami/retrieval/versionabstractextension.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "phone/phonetools.h"
#include "base/clock.h"

#include <algorithm>

namespace {

const QString candidateContext = QStringLiteral("kestrovane-candidate-call-");
const QString defaultQueueContext = QStringLiteral("kestrovane-queues");
const QString attendantContext = QStringLiteral("kestrovane-call-attendant");
// Private value carried by every action of one hand-over: its number.
const QString transferValue = QStringLiteral("AttendantTransfer");
// The SetVars and the Redirect of one hand-over.
constexpr int transferActionCount = 6;
const QString dialerActionIdPrefix = QStringLiteral("Kestrovane-");

// One call of a Local channel: its channel text without the ";1" or ";2"
// (",1", ",2" up to Asterisk 1.4) that tells its two sides apart.
QString dialerLocalCall(const QString& channel)
{
    const qsizetype side = std::max(channel.lastIndexOf(QLatin1Char(';')), channel.lastIndexOf(QLatin1Char(',')));
    return side > channel.lastIndexOf(QLatin1Char('-')) ? channel.left(side) : channel;
}

} // namespace

KestrovaneExtension::KestrovaneExtension(AmiExtensionManager* manager)
    : AmiExtension(manager)
{
}

QString KestrovaneExtension::name() const
{
    return QStringLiteral("KestrovaneExtension");
}

QString KestrovaneExtension::prepareNumber(const QString& phoneNumber) const
{
    QString number = PhoneTools::cleanPhoneNumber(phoneNumber);
    if (number.isEmpty()) {
        Log::append(tr("Tried to call an empty number."), Log::MainLog);
        return number;
    }
    // A device's extension is dialled as it is; anything else is external.
    if (!asteriskStatus() || !asteriskStatus()->containsExtension(number))
        number.prepend(managerData().externalPrefix());
    return number;
}

void KestrovaneExtension::asteriskVersion(int* major, int* minor) const
{
    const auto* version = qobject_cast<VersionAbstractExtension*>(extension(QStringLiteral("VersionExtension")));
    *major = version ? version->asteriskMajorVersion() : 0;
    *minor = version ? version->asteriskMinorVersion() : 0;
}

void KestrovaneExtension::originateCall(const QString& phoneNumber, const QString& campaignContext, int phoneId,
                                        int sequenceId, const QString& callerId, int timeout)
{
    originateCall(phoneNumber, campaignContext, phoneId, sequenceId, callerId, timeout, QString(), QString(),
                  QString());
}

void KestrovaneExtension::originateCall(const QString& phoneNumber, const QString& campaignContext, int phoneId,
                                        int sequenceId, const QString& callerId, int timeout,
                                        const QString& ttsFile)
{
    originateCall(phoneNumber, campaignContext, phoneId, sequenceId, callerId, timeout, ttsFile, QString(),
                  QString());
}

void KestrovaneExtension::originateCall(const QString& phoneNumber, const QString& campaignContext, int phoneId,
                                        int sequenceId, const QString& callerId, int timeout,
                                        const QString& ttsFile, const QString& autoAttendantContext)
{
    originateCall(phoneNumber, campaignContext, phoneId, sequenceId, callerId, timeout, ttsFile,
                  autoAttendantContext, QString());
}

void KestrovaneExtension::originateCall(const QString& phoneNumber, const QString& campaignContext, int phoneId,
                                        int sequenceId, const QString& callerId, int timeout,
                                        const QString& ttsFile, const QString& autoAttendantContext,
                                        const QString& accountCode)
{
    const QString number = prepareNumber(phoneNumber);
    if (number.isEmpty())
        return;

    // Asterisk 1.4 and older separate Originate variables with "|", later
    // versions with ","; the snippet has one context for 1.0 to 1.2 and one
    // for everything newer. An unknown version (major 0) takes the new forms.
    int major = 0;
    int minor = 0;
    asteriskVersion(&major, &minor);
    const QChar separator = AmiInputCheck::variableSeparator(major, minor);
    // These reach the Channel, Exten and Variable headers, which Asterisk
    // splits at the separator: one inside a value would set channel
    // variables of the sender's choosing.
    QList<std::pair<QString, QString>> values = {{tr("number"), number}, {tr("context"), campaignContext}};
    if (!ttsFile.isEmpty())
        values << std::pair(tr("text-to-speech file"), ttsFile)
               << std::pair(tr("automatic attendant context"), autoAttendantContext);
    for (const auto& [what, value] : std::as_const(values)) {
        if (!AmiInputCheck::isOriginateValue(value, separator)) {
            Log::append(tr("ERROR: The call to the telephone id %1 was not originated: its %2 '%3' holds the variable "
                           "separator '%4', a line break or a NUL character.")
                            .arg(QString::number(phoneId), what, AmiInputCheck::printable(value), QString(separator)),
                        Log::MainLog);
            return;
        }
    }
    QString suffix = major == 1 && minor <= 2 ? QStringLiteral("12") : QStringLiteral("14");
    if (!ttsFile.isEmpty())
        suffix.prepend(QStringLiteral("tts-"));

    const QString localChannel = QStringLiteral("Local/") + number + QLatin1Char('@') + campaignContext;
    AmiAction action(QStringLiteral("Originate"));
    action.setParameter(QStringLiteral("Channel"), localChannel + QStringLiteral("/n"));
    action.setParameter(QStringLiteral("Context"), candidateContext + suffix);
    action.setParameter(QStringLiteral("Exten"), number);
    action.setParameter(QStringLiteral("Priority"), 1);
    if (!callerId.isEmpty())
        action.setParameter(QStringLiteral("CallerID"), callerId);
    const qint64 seconds = timeout == 0 ? 30 : timeout;
    action.setParameter(QStringLiteral("Timeout"), QString::number(seconds * 1000));
    if (phoneId != -1) {
        action.setParameter(QStringLiteral("ActionID"),
                            dialerActionIdPrefix + QStringLiteral("%1-%2").arg(phoneId).arg(sequenceId));
    }
    action.setParameter(QStringLiteral("Async"), true);
    const QString phoneVariable = QStringLiteral("PHONEID=") + QString::number(phoneId);
    if (ttsFile.isEmpty()) {
        action.setParameter(QStringLiteral("Variable"), phoneVariable);
    } else {
        action.setParameter(QStringLiteral("Variable"), QStringLiteral("DATAFILE=") + ttsFile + separator +
                                                            QStringLiteral("AutoAttendantContext=") +
                                                            autoAttendantContext + separator + phoneVariable);
    }
    if (!accountCode.isEmpty())
        action.setParameter(QStringLiteral("Account"), accountCode);
    sendAction(action);

    if (phoneId != -1) {
        // Forget what can no longer answer, so the record does not grow for
        // the life of a long connection.
        const QDateTime now = Clock::currentDateTime();
        QList<int> expired;
        for (auto it = m_originations.cbegin(); it != m_originations.cend(); ++it) {
            if (it->at.secsTo(now) > originationLifetimeSecs)
                expired.append(it.key());
        }
        for (const int expiredId : std::as_const(expired))
            forgetOrigination(expiredId);
        forgetOrigination(phoneId);
        m_originations.insert(phoneId, Origination{localChannel, sequenceId, now, QString(), {}});
        m_originationsByChannel.insert(localChannel, phoneId);
    }

    Log::append(tr("Originating a call to the telephone id %1 at '%2' through context '%3'.")
                    .arg(phoneId)
                    .arg(phoneNumber, campaignContext),
                Log::MainLog);
}

void KestrovaneExtension::originateQueueCall(const QString& phoneNumber, const QString& queue,
                                             const QString& localContext, const QString& callerId,
                                             const QString& destinationContext)
{
    originateQueueCall(phoneNumber, queue, localContext, callerId, destinationContext, false);
}

void KestrovaneExtension::originateQueueCall(const QString& phoneNumber, const QString& queue,
                                             const QString& localContext, const QString& callerId,
                                             const QString& destinationContext, bool webService)
{
    const QString number = prepareNumber(phoneNumber);
    if (number.isEmpty())
        return;
    AmiAction action(QStringLiteral("Originate"));
    action.setParameter(QStringLiteral("Channel"),
                        QStringLiteral("Local/") + number + QLatin1Char('@') + localContext + QStringLiteral("/n"));
    action.setParameter(QStringLiteral("Context"),
                        destinationContext.isEmpty() ? defaultQueueContext : destinationContext);
    action.setParameter(QStringLiteral("Exten"), queue);
    action.setParameter(QStringLiteral("Priority"), 1);
    if (!callerId.isEmpty())
        action.setParameter(QStringLiteral("CallerID"), callerId);
    action.setParameter(QStringLiteral("Timeout"), 50000);
    // The number as received: the web services and the queue dialer match
    // the originate outcome on it.
    const QString prefix = webService ? QStringLiteral("WebService-") : QStringLiteral("DialQueues-");
    action.setParameter(QStringLiteral("ActionID"), prefix + queue + QLatin1Char('-') + phoneNumber);
    action.setParameter(QStringLiteral("Async"), true);
    sendAction(action);
    Log::append(tr("Originating a call to the telephone '%1' through queue'%2' and context '%3'.")
                    .arg(phoneNumber, queue, localContext),
                Log::MainLog);
}

void KestrovaneExtension::setAutoAttendant(const ChannelInstance& call, const QString& autoAttendantFile,
                                           const QString& autoAttendantContext)
{
    if (!call.isValid())
        return;
    const QString channel = call.channelWithInstanceId();
    const QList<std::pair<QString, QString>> variables = {
        {QStringLiteral("AutoAttendantFile"), autoAttendantFile},
        {QStringLiteral("AutoAttendantContext"), autoAttendantContext},
    };
    for (const auto& [variable, value] : variables) {
        AmiAction action(QStringLiteral("SetVar"));
        action.setParameter(QStringLiteral("Channel"), channel);
        action.setParameter(QStringLiteral("Variable"), variable);
        action.setParameter(QStringLiteral("Value"), value);
        sendAction(action);
    }
    Log::append(tr("Setting the auto attendant variables for the channel '%1': AutoAttendantFile='%2' and "
                   "AutoAttendantContext='%3'.")
                    .arg(channel, autoAttendantFile, autoAttendantContext),
                Log::MainLog);
}

void KestrovaneExtension::transferToAttendant(const ChannelInstance& call, const Peer& agent,
                                              const CampaignPhone& phone)
{
    transferToAttendant(call, agent, phone, 0);
}

void KestrovaneExtension::transferToAttendant(const ChannelInstance& call, const Peer& agent,
                                              const CampaignPhone& phone, int pickupTimeout)
{
    if (!call.isValid() || !agent.isValid())
        return;
    if (pickupTimeout < 1)
        pickupTimeout = 5;

    const int transfer = ++m_lastTransfer;
    Transfer& pending = m_transfers[transfer];
    pending.phoneId = phone.phoneId();
    pending.call = call;
    pending.agent = agent;
    pending.unanswered = transferActionCount;

    const QString channel = call.channelWithInstanceId();
    const QList<std::pair<QString, QString>> variables = {
        {QStringLiteral("AutoPickup"), managerData().autoPickup() ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("AttendingAgent"), agent.channel()},
        {QStringLiteral("PhoneId"), QString::number(phone.phoneId())},
        {QStringLiteral("PhoneNumber"), phone.phoneNumber()},
        {QStringLiteral("PickupTimeout"), QString::number(pickupTimeout)},
    };
    for (const auto& [variable, value] : variables) {
        AmiAction action(QStringLiteral("SetVar"));
        action.setParameter(QStringLiteral("Channel"), channel);
        action.setParameter(QStringLiteral("Variable"), variable);
        action.setParameter(QStringLiteral("Value"), value);
        sendTransferAction(action, transfer);
    }
    AmiAction redirect(QStringLiteral("Redirect"));
    redirect.setParameter(QStringLiteral("Channel"), channel);
    redirect.setParameter(QStringLiteral("Exten"), QStringLiteral("s"));
    redirect.setParameter(QStringLiteral("Context"), attendantContext);
    redirect.setParameter(QStringLiteral("Priority"), 1);
    redirect.setParameter(QStringLiteral("ActionID"), QStringLiteral("AttendCall-") + channel);
    sendTransferAction(redirect, transfer);

    Log::append(tr("Transfering the channel '%1' to '%2'.").arg(channel, agent.channel()), Log::MainLog);
}

void KestrovaneExtension::sendTransferAction(AmiAction action, int transfer)
{
    action.setUserValue(transferValue, transfer);
    sendAction(action);
}

void KestrovaneExtension::attendResponse(const AmiResponse& response)
{
    settleTransferAction(response);
}

void KestrovaneExtension::actionFailed(const AmiResponse& response)
{
    // A refused origination makes no call: it must not stand in the way of
    // learning a later call of the same number from its channels.
    int phoneId = 0;
    int sequenceId = 0;
    if (response.actionType() == QLatin1String("Originate")
        && dialerIds(response.value(QStringLiteral("ActionID")), &phoneId, &sequenceId)) {
        const auto it = m_originations.constFind(phoneId);
        if (it != m_originations.constEnd() && it->sequenceId == sequenceId)
            forgetOrigination(phoneId);
        Log::append(tr("ERROR: Asterisk refused the call to the telephone id %1 (sequence id %2): %3")
                        .arg(phoneId)
                        .arg(sequenceId)
                        .arg(response.message()),
                    Log::MainLog);
        emit originateRefused(phoneId, sequenceId, response.message());
        return;
    }
    settleTransferAction(response);
}

void KestrovaneExtension::settleTransferAction(const AmiResponse& response)
{
    const QVariant value = response.actionUserValue(transferValue);
    if (!value.isValid())
        return;
    const int transfer = value.toInt();
    const auto it = m_transfers.find(transfer);
    if (it == m_transfers.end())
        return;
    // The six answers of a hand-over may all be refusals (a call that hung
    // up meanwhile): the dialer hears of it once, at the first.
    if (!response.success() && !it->failed) {
        it->failed = true;
        const QString refused = response.actionType() == QLatin1String("Redirect")
                                    ? response.actionType()
                                    : response.actionType() + QLatin1Char(' ') +
                                          response.actionParameter(QStringLiteral("Variable"));
        Log::append(tr("ERROR: Couldn't transfer the channel '%1' with the phone id %2 to '%3': Asterisk refused "
                       "the %4. %5")
                        .arg(it->call.channelWithInstanceId(), QString::number(it->phoneId), it->agent.channel(),
                             refused, response.message()),
                    Log::MainLog);
        const int phoneId = it->phoneId;
        const ChannelInstance call = it->call;
        const Peer agent = it->agent;
        if (--it->unanswered <= 0)
            m_transfers.erase(it);
        emit transferToAttendantFailed(phoneId, call, agent);
        return;
    }
    if (--it->unanswered <= 0)
        m_transfers.erase(it);
}

void KestrovaneExtension::slotReady()
{
    auto* userEvents = qobject_cast<UserEventExtension*>(extension(QStringLiteral("UserEventExtension")));
    if (!userEvents) {
        Log::append(tr("Bug: UserEventExtension not loaded!!! Predictive dialing won't work!"), Log::MainLog);
        return;
    }
    // Ready comes once per connection, but never listen twice.
    connect(userEvents, &UserEventExtension::userEvent, this, &KestrovaneExtension::analyzeUserEvent,
            Qt::UniqueConnection);
}

QStringList KestrovaneExtension::eventsAttended() const
{
    return {QStringLiteral("Newchannel"), QStringLiteral("OriginateFailure"), QStringLiteral("OriginateResponse"),
            QStringLiteral("OriginateSuccess")};
}

void KestrovaneExtension::attendEvent(const AmiEvent& event)
{
    const QString eventName = event.eventName();
    if (eventName == QLatin1String("Newchannel")) {
        attendNewchannelEvent(event);
    } else if (eventName == QLatin1String("OriginateSuccess")) {
        attendOriginateAnswer(event, true);
    } else if (eventName == QLatin1String("OriginateFailure")) {
        attendOriginateAnswer(event, false);
    } else if (eventName == QLatin1String("OriginateResponse")) {
        const QString response = event.value(QStringLiteral("Response"));
        if (response == QLatin1String("Success"))
            attendOriginateAnswer(event, true);
        else if (response == QLatin1String("Failure"))
            attendOriginateAnswer(event, false);
    }
}

bool KestrovaneExtension::dialerIds(const QString& actionId, int* phoneId, int* sequenceId)
{
    if (!actionId.startsWith(dialerActionIdPrefix))
        return false;
    const QStringList pieces = actionId.mid(dialerActionIdPrefix.size()).split(QLatin1Char('-'));
    // The dialer's own ids always carry both pieces; anything else is not its.
    if (pieces.size() < 2)
        return false;
    *phoneId = pieces.at(0).toInt();
    *sequenceId = pieces.at(1).toInt();
    return true;
}

void KestrovaneExtension::followDialerCall(const ChannelInstance& call, int phoneId, int sequenceId)
{
    const QString channel = call.channelWithInstanceId();
    if (phoneId == -1 || call.uniqueId().isEmpty() || !channel.startsWith(QLatin1String("Local/")))
        return;
    forgetOrigination(phoneId);
    const QString localChannel = ChannelInstance::removeChannelInstanceId(dialerLocalCall(channel));
    Origination& origination = *m_originations.insert(
        phoneId, Origination{localChannel, sequenceId, Clock::currentDateTime(), QString(), {}});
    m_originationsByChannel.insert(localChannel, phoneId);
    learnChannel(origination, call.uniqueId(), channel);
}

void KestrovaneExtension::forgetOrigination(int phoneId)
{
    const auto it = m_originations.constFind(phoneId);
    if (it == m_originations.constEnd())
        return;
    m_originationsByChannel.remove(it->localChannel, phoneId);
    m_originations.erase(it);
}

bool KestrovaneExtension::isRecent(const Origination& origination) const
{
    return origination.at.secsTo(Clock::currentDateTime()) <= originationLifetimeSecs;
}

void KestrovaneExtension::learnChannel(Origination& origination, const QString& uniqueId, const QString& channel)
{
    if (uniqueId.isEmpty() || channel.isEmpty())
        return;
    const QString call = dialerLocalCall(channel);
    if (ChannelInstance::removeChannelInstanceId(call) != origination.localChannel)
        return;
    // The origination's answer names the call for certain: what a Newchannel
    // of a call of the same name taught before gives way to it.
    if (origination.call != call) {
        origination.call = call;
        origination.channels.clear();
    }
    origination.channels.insert(uniqueId, channel);
}

void KestrovaneExtension::attendNewchannelEvent(const AmiEvent& event)
{
    if (m_originations.isEmpty())
        return;
    const QString channel = event.value(QStringLiteral("Channel"));
    if (!channel.startsWith(QLatin1String("Local/")))
        return;
    const QString call = dialerLocalCall(channel);
    const QString localChannel = ChannelInstance::removeChannelInstanceId(call);
    // Two originations of the same number and context waiting at once cannot
    // be told apart by name; their answers will tell which call is whose.
    Origination* sameCall = nullptr;
    Origination* waiting = nullptr;
    int waitingCount = 0;
    for (auto id = m_originationsByChannel.constFind(localChannel);
         id != m_originationsByChannel.constEnd() && id.key() == localChannel; ++id) {
        const auto found = m_originations.find(id.value());
        if (found == m_originations.end() || !isRecent(*found))
            continue;
        Origination& origination = *found;
        if (origination.call == call) {
            sameCall = &origination;
        } else if (origination.call.isEmpty()) {
            waiting = &origination;
            ++waitingCount;
        }
    }
    Origination* target = sameCall ? sameCall : (waitingCount == 1 ? waiting : nullptr);
    if (target)
        learnChannel(*target, event.value(QStringLiteral("Uniqueid")), channel);
}

void KestrovaneExtension::attendOriginateAnswer(const AmiEvent& event, bool answered)
{
    int phoneId = 0;
    int sequenceId = 0;
    if (!dialerIds(event.value(QStringLiteral("ActionID")), &phoneId, &sequenceId))
        return;
    const auto it = m_originations.find(phoneId);
    if (it == m_originations.end() || it->sequenceId != sequenceId || !isRecent(*it))
        return;
    // A call that was never answered raises no dialplan event; forgotten, it
    // no longer stands in the way of learning a later call of that number.
    if (!answered) {
        forgetOrigination(phoneId);
        return;
    }
    learnChannel(*it, event.value(QStringLiteral("Uniqueid")), event.value(QStringLiteral("Channel")));
}

QString KestrovaneExtension::ownCallChannel(int phoneId, const QString& eventChannel, const QStringHash& headers) const
{
    // Asterisk copies the "Action" header of a user event sent through the
    // manager interface into the event (in the sender's letter case, which
    // Asterisk itself ignores); the dialplan's events have none.
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        if (it.key().compare(QLatin1String("Action"), Qt::CaseInsensitive) == 0)
            return QString();
    }
    const auto origination = m_originations.constFind(phoneId);
    if (origination == m_originations.constEnd() || !isRecent(*origination))
        return QString();
    const QString uniqueId = headers.value(QStringLiteral("Uniqueid"));
    if (!uniqueId.isEmpty()) {
        const auto channel = origination->channels.constFind(uniqueId);
        if (channel == origination->channels.constEnd())
            return QString();
        return eventChannel.isEmpty() || eventChannel == *channel ? *channel : QString();
    }
    for (const QString& channel : origination->channels) {
        if (!eventChannel.isEmpty() && channel == eventChannel)
            return channel;
    }
    return QString();
}

void KestrovaneExtension::analyzeUserEvent(const ChannelInstance& reported, const QString& eventName,
                                           const QStringHash& headers, bool own)
{
    Q_UNUSED(own)
    if (!headers.contains(QStringLiteral("PhoneId")))
        return;
    static const QStringList dialerEvents = {
        QStringLiteral("AnsweringMachineDetected"), QStringLiteral("FaxDetected"), QStringLiteral("HumanWaiting"),
        QStringLiteral("AutoAttending"), QStringLiteral("MerovantisRegisterCallId"),
    };
    if (!dialerEvents.contains(eventName))
        return;
    const int phoneId = headers.value(QStringLiteral("PhoneId")).toInt();
    const QString reportedText = reported.channelWithInstanceId();
    const QString ownChannel = ownCallChannel(phoneId, reportedText, headers);
    if (ownChannel.isEmpty()) {
        Log::append(tr("The user event '%1' with the phone id %2 from the channel '%3' doesn't come from a call "
                       "of the dialer. It is ignored.")
                        .arg(eventName, QString::number(phoneId), reportedText),
                    Log::MainLog);
        return;
    }
    // The dialer acts on this channel (hangs it up, hands it to an agent):
    // the one it learned, whatever the event named.
    ChannelInstance channel = reported;
    if (ownChannel != reportedText) {
        if (asteriskStatus()) {
            channel = asteriskStatus()->channelInstance(ownChannel, serverId());
        } else {
            channel = ChannelInstance();
            channel.setServerId(serverId());
            channel.setChannel(ownChannel);
        }
    }
    const QString channelText = channel.channelWithInstanceId();

    if (eventName == QLatin1String("AnsweringMachineDetected")) {
        emit answeringMachineDetected(phoneId, channel);
        Log::append(tr("The channel '%1' corresponds to an answering machine with the phone id %2. The call is "
                       "going to be hung up.")
                        .arg(channelText, QString::number(phoneId)),
                    Log::MainLog);
    } else if (eventName == QLatin1String("FaxDetected")) {
        emit faxDetected(phoneId, channel);
        Log::append(tr("The channel '%1' corresponds to a fax with the phone id %2. The call is going to be hung up.")
                        .arg(channelText, QString::number(phoneId)),
                    Log::MainLog);
    } else if (eventName == QLatin1String("HumanWaiting")) {
        emit humanWaiting(phoneId, channel);
        Log::append(tr("The channel '%1' corresponds to a human with the phone id %2 that is waiting for a "
                       "response.")
                        .arg(channelText, QString::number(phoneId)),
                    Log::MainLog);
    } else if (eventName == QLatin1String("AutoAttending")) {
        emit callAutoAttended(phoneId);
        Log::append(tr("The phone id '%1' has been assisted by the automatic attendant.").arg(phoneId),
                    Log::MainLog);
    } else if (headers.contains(QStringLiteral("CallId"))) {
        const int callId = headers.value(QStringLiteral("CallId")).toInt();
        emit callIdFromPhoneId(callId, phoneId);
        Log::append(tr("The phone id '%1' has been linked with the call id %2.").arg(phoneId).arg(callId),
                    Log::MainLog);
    }
}
