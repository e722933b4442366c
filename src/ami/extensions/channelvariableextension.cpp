#include "channelvariableextension.h"

#include "ami/protocol/amiaction.h"
#include "ami/protocol/amierror.h"
#include "log/log.h"
#include "model/asteriskstatus.h"

ChannelVariableExtension::ChannelVariableExtension(AmiExtensionManager* manager)
    : AmiExtension(manager)
{
}

QString ChannelVariableExtension::name() const
{
    return QStringLiteral("ChannelVariableExtension");
}

void ChannelVariableExtension::getChannelVariable(const ChannelInstance& channel, const QString& name)
{
    AmiAction action(QStringLiteral("GetVar"));
    if (channel.isValid())
        action.setParameter(QStringLiteral("Channel"), channel.channelWithInstanceId());
    action.setParameter(QStringLiteral("Variable"), name);
    sendAction(action);
    Log::append(tr("Getting the channel variable '%1' for the channel '%2'.").arg(name, channel.id()), Log::MainLog);
}

void ChannelVariableExtension::attendResponse(const AmiResponse& response)
{
    // Without a channel Asterisk answered with a global variable, which
    // nobody asked this extension for.
    const QString channelName = response.actionParameter(QStringLiteral("Channel"));
    if (channelName.isEmpty())
        return;

    const ChannelInstance instance =
        asteriskStatus() ? asteriskStatus()->channelInstance(channelName, serverId()) : ChannelInstance();
    const QString variable = response.value(QStringLiteral("Variable"));
    QString value = response.value(QStringLiteral("Value"));
    // Asterisk's text for a variable that is not set.
    if (value == QLatin1String("(null)"))
        value.clear();

    Log::append(tr("Channel variable '%1' obtained from channel '%2'. Value: %3").arg(variable, instance.id(), value),
                Log::MainLog);
    emit gotVariable(instance, variable, value);
}

void ChannelVariableExtension::actionFailed(const AmiResponse& response)
{
    const QString message = response.message();
    const QString channelName = response.actionParameter(QStringLiteral("Channel"));
    const QString variable = response.actionParameter(QStringLiteral("Variable"));

    AmiError error;
    QString text;
    if (message == QLatin1String("Permission denied")) {
        text = tr("Couldn't get the channel variable '%1' for the channel '%2'. Permission denied.")
                   .arg(variable, channelName);
        error = AmiError::standardError(AmiError::PermissionDenied, serverId(), name());
    } else if (message.startsWith(QLatin1String("Invalid/unknown command"))) {
        text = tr("Couldn't get the channel variable '%1' for the channel '%2' because Asterisk doesn't support it.")
                   .arg(variable, channelName);
        error = AmiError::standardError(AmiError::UnsupportedAction, serverId(), name(), text);
    } else if (message == QLatin1String("No such channel")) {
        text = tr("Couldn't get the channel variable '%1' for the channel '%2' because there's no such channel.")
                   .arg(variable, channelName);
        error = AmiError::standardError(AmiError::InvalidChannel, serverId(), name(), text);
    } else {
        text = tr("Couldn't get the channel variable '%1' for the channel '%2': %3").arg(variable, channelName, message);
        error = AmiError::standardError(AmiError::UnknownError, serverId(), name(), text);
    }

    Log::append(text, Log::MainLog);
    emit errorHappened(error);
    emit couldntGetVariable();
}
