#include "recordextension.h"

#include "ami/extensions/usereventextension.h"
#include "ami/protocol/amiaction.h"
#include "ami/protocol/amiinputcheck.h"
#include "log/log.h"
#include "model/asteriskstatus.h"

namespace {

const QString recordExtensionName = QStringLiteral("RecordExtension");
const QString monitorAction = QStringLiteral("Monitor");
const QString monitoredChannelKey = QStringLiteral("MonitoredChannel");

} // namespace

RecordExtension::RecordExtension(AmiExtensionManager* manager)
    : AmiExtension(manager)
{
}

QString RecordExtension::name() const
{
    return recordExtensionName;
}

QString RecordExtension::defaultFileName(const ChannelInstance& channel)
{
    QString uniqueId = channel.uniqueId();
    uniqueId.replace(QLatin1Char('.'), QLatin1Char('-'));
    return QStringLiteral("merovantis-%1-%2").arg(uniqueId).arg(channel.recordingSequence());
}

void RecordExtension::startRecord(const ChannelInstance& channel, const QString& fileName)
{
    startRecord(channel, fileName, 1);
}

void RecordExtension::refuseStart(const ChannelInstance& channel, const QString& text)
{
    Log::append(text, Log::MainLog);
    emit startRecordError(channel, text);
}

void RecordExtension::startRecord(const ChannelInstance& channel, const QString& fileName, int mix)
{
    if (!channel.isValid())
        return;
    if (channel.uniqueId().isEmpty()) {
        refuseStart(channel, tr("Tried to monitor on channel '%1' but it doesn't have a uniqueid.").arg(channel.id()));
        return;
    }
    // Asterisk writes the file with its own rights, under its monitor folder.
    if (!fileName.isEmpty() && !AmiInputCheck::isPlainBaseName(fileName)) {
        refuseStart(channel, tr("Refused to record the channel '%1' into '%2': the file name must be a plain name, "
                                "without folders.")
                                 .arg(channel.id(), AmiInputCheck::printable(fileName)));
        return;
    }

    // The caller's copy numbers the default name: a stop confirmed meanwhile
    // is not seen here, which at worst reuses the name of the stopped file.
    const QString file = fileName.isEmpty() ? defaultFileName(channel) : fileName;
    asteriskStatus()->setRecordName(channel.id(), file);

    AmiAction action(monitorAction);
    action.setParameter(QStringLiteral("Channel"), channel.channelWithInstanceId());
    action.setParameter(QStringLiteral("File"), file);
    action.setParameter(QStringLiteral("Format"), QStringLiteral("WAV"));
    action.setParameter(QStringLiteral("Mix"), mix);
    sendAction(action);
    // Written when asked; the flag waits for Asterisk's confirmation.
    Log::append(tr("Started monitoring on channel '%1'.").arg(channel.id()), Log::MainLog);
}

void RecordExtension::stopRecord(const ChannelInstance& channel)
{
    if (!channel.isValid())
        return;
    AmiAction action(QStringLiteral("StopMonitor"));
    action.setParameter(QStringLiteral("Channel"), channel.channelWithInstanceId());
    sendAction(action);
    Log::append(tr("Stopped monitoring on channel '%1'.").arg(channel.id()), Log::MainLog);
}

void RecordExtension::attendResponse(const AmiResponse& response)
{
    const QString channelText = response.actionParameter(QStringLiteral("Channel"));
    if (channelText.isEmpty())
        return;

    const ChannelInstance channel = asteriskStatus()
                                        ->storedChannelInstance(Channel::idFromChannel(serverId(), channelText))
                                        .value_or(ChannelInstance());
    // Gone meanwhile (hung up and cleaned away): nothing to mark, nobody to tell.
    if (!channel.isValid())
        return;

    const QString message = response.value(QStringLiteral("Message"));
    if (message.startsWith(QLatin1String("Started monitoring channel"))) {
        notifyRecordStart(channel);
        sendUserEvent(QStringLiteral("Monitor"), channel);
    } else if (message.startsWith(QLatin1String("Stopped monitoring channel"))) {
        notifyRecordStop(channel);
        sendUserEvent(QStringLiteral("StopMonitor"), channel);
    }
}

void RecordExtension::sendUserEvent(const QString& name, const ChannelInstance& channel)
{
    UserEventExtension* userEvents = m_userEvents.get();
    if (!userEvents)
        return;
    QStringHash headers;
    headers.insert(monitoredChannelKey, channel.channelWithInstanceId());
    // In this thread: the action is sent before this returns.
    userEvents->sendUserEvent(name, headers);
}

void RecordExtension::notifyRecordStart(const ChannelInstance& channel)
{
    const std::optional<ChannelInstance> recording = asteriskStatus()->setRecording(channel.id(), true);
    if (recording && recording->isValid())
        emit recordStarted(*recording);
}

void RecordExtension::notifyRecordStop(const ChannelInstance& channel)
{
    const std::optional<ChannelInstance> stopped = asteriskStatus()->setRecording(channel.id(), false);
    if (stopped && stopped->isValid())
        emit recordStopped(*stopped);
}

void RecordExtension::slotReady()
{
    UserEventExtension* userEvents = m_userEvents.get();
    if (!userEvents)
        return;
    // UniqueConnection: the framework may report ready more than once per
    // connection (each status retrieval), and one event must count once.
    connect(userEvents, &UserEventExtension::userEvent, this, &RecordExtension::notifyRecordEvent,
            Qt::UniqueConnection);
}

void RecordExtension::notifyRecordEvent(const ChannelInstance&, const QString&, const QStringHash&, bool)
{
    // "Monitor" and "StopMonitor" user events come from the clients' own
    // announcements (ours among them). The recording flag follows only
    // Asterisk's confirmations of this program's own actions, so another
    // program's announcement must not change it: nothing is done here.
}

void RecordExtension::actionFailed(const AmiResponse& response)
{
    const QString message = response.value(QStringLiteral("Message"));
    const QString channelId = Channel::idFromChannel(serverId(), response.actionParameter(QStringLiteral("Channel")));
    const ChannelInstance channel = asteriskStatus()->channelInstanceFromId(channelId);
    const bool start = response.actionType() == monitorAction;
    const bool permissionDenied = message == QLatin1String("Permission denied");
    const bool unsupported = message.startsWith(QLatin1String("Invalid/unknown command"));
    // Unlike parking, "Channel does not exist..." is not taken as a missing
    // channel here: it falls to the last row.
    const bool noChannel = message == QLatin1String("No such channel");

    AmiError::StandardErrorCode code = AmiError::UnknownError;
    QString text;
    if (start) {
        if (permissionDenied) {
            code = AmiError::PermissionDenied;
            //: Please don't translate "call" since it's a keyword.
            text = tr("Permission to start recording the channel '%1' denied.\n\nPlease set the \"call\" permission "
                      "of your user in the manager.conf configuration file if you want to be able to record calls.")
                       .arg(channelId);
        } else if (unsupported) {
            code = AmiError::UnsupportedAction;
            text = tr("Couldn't record the channel '%1' because Asterisk doesn't support it.").arg(channelId);
        } else if (noChannel) {
            code = AmiError::InvalidChannel;
            text = tr("Tried to start recording channel '%1' but it doesn't exist.").arg(channelId);
        } else {
            text = tr("Error while trying to record channel '%1': %2").arg(channelId, message);
        }
    } else {
        if (permissionDenied) {
            code = AmiError::PermissionDenied;
            //: Please don't translate "call" since it's a keyword.
            text = tr("Permission to stop recording the channel '%1' denied.\n\nPlease set the \"call\" permission "
                      "of your user in the manager.conf configuration file if you want to be able to record calls.")
                       .arg(channelId);
        } else if (unsupported) {
            code = AmiError::UnsupportedAction;
            text = tr("Couldn't stop recording the channel '%1' because Asterisk doesn't support it.").arg(channelId);
        } else if (noChannel) {
            code = AmiError::InvalidChannel;
            text = tr("Tried to stop recording channel '%1' but it doesn't exist.").arg(channelId);
        } else {
            text = tr("Error while trying to stop recording channel '%1': %2").arg(channelId, message);
        }
    }

    Log::append(text, Log::MainLog);
    emit errorHappened(AmiError::standardError(code, serverId(), recordExtensionName, text));
    if (start)
        emit startRecordError(channel, text);
    else
        emit stopRecordError(channel, text);
}
