#include "kestrovaneextension.h"

#include "ami/extensions/usereventextension.h"
#include "ami/retrieval/versionabstractextension.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "phone/phonetools.h"
#include "base/clock.h"

namespace {

const QString candidateContext = QStringLiteral("kestrovane-candidate-call-");
const QString defaultQueueContext = QStringLiteral("kestrovane-queues");
const QString attendantContext = QStringLiteral("kestrovane-call-attendant");
// Private value carried by every action of one hand-over: its number.
const QString transferValue = QStringLiteral("AttendantTransfer");
// The SetVars and the Redirect of one hand-over.
constexpr int transferActionCount = 6;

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
    const QString separator = major == 1 && minor <= 4 ? QStringLiteral("|") : QStringLiteral(",");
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
        action.setParameter(QStringLiteral("ActionID"), QStringLiteral("Kestrovane-%1-%2").arg(phoneId).arg(sequenceId));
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
        for (auto it = m_originations.begin(); it != m_originations.end();) {
            if (it->at.secsTo(now) > originationLifetimeSecs)
                it = m_originations.erase(it);
            else
                ++it;
        }
        m_originations.insert(phoneId, Origination{localChannel, now});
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

bool KestrovaneExtension::isOwnCall(int phoneId, const ChannelInstance& channel) const
{
    const auto it = m_originations.constFind(phoneId);
    if (it == m_originations.constEnd())
        return false;
    if (it->at.secsTo(Clock::currentDateTime()) > originationLifetimeSecs)
        return false;
    // Any instance of the originated Local channel: Local/600@sales-0a1b;1
    // is the channel Local/600@sales.
    return channel.channelType() == Channel::TypeLocal && channel.channel() == it->localChannel;
}

void KestrovaneExtension::analyzeUserEvent(const ChannelInstance& channel, const QString& eventName,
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
    const QString channelText = channel.channelWithInstanceId();
    // Asterisk copies the "Action" header of a user event sent through the
    // manager interface into the event; the dialplan's events have none.
    if (headers.contains(QStringLiteral("Action")) || !isOwnCall(phoneId, channel)) {
        Log::append(tr("The user event '%1' with the phone id %2 from the channel '%3' doesn't come from a call "
                       "of the dialer. It is ignored.")
                        .arg(eventName, QString::number(phoneId), channelText),
                    Log::MainLog);
        return;
    }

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
