#include "callmanagementextension.h"

#include "ami/protocol/amiaction.h"
#include "ami/protocol/amierror.h"
#include "ami/protocol/amiinputcheck.h"
#include "ami/retrieval/versionabstractextension.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "phone/phonetools.h"
#include "base/appconstants.h"

CallManagementExtension::CallManagementExtension(AmiExtensionManager* manager)
    : AmiExtension(manager)
{
}

QString CallManagementExtension::name() const
{
    return QStringLiteral("CallManagementExtension");
}

void CallManagementExtension::setCallerIdFormat(int format)
{
    m_callerIdFormat = format;
}

void CallManagementExtension::call(const QString& phoneNumber, const Peer& peer, const QString& callerId,
                                   const QString& userData, const QString& context)
{
    const QString cleaned = PhoneTools::cleanPhoneNumber(phoneNumber);
    if (cleaned.isEmpty()) {
        Log::append(tr("Tried to call an empty number."), Log::MainLog);
        return;
    }
    // The number comes from a web request and becomes the extension Asterisk
    // dials from the peer's context: anything but a plain number could reach
    // another extension or pattern of that context.
    if (!AmiInputCheck::isDialableNumber(cleaned)) {
        refuse(tr("ERROR: Refused to call '%1' from '%2': it is not a number that can be dialled.")
                   .arg(cleaned, peer.channel()));
        return;
    }

    // A known peer's extension is internal; everything else leaves through
    // the external prefix.
    QString number = cleaned;
    if (!asteriskStatus() || !asteriskStatus()->containsExtension(cleaned))
        number.prepend(managerData().externalPrefix());

    AmiAction action(QStringLiteral("Originate"));
    action.setParameter(QStringLiteral("Channel"), peer.channel());
    action.setParameter(QStringLiteral("Context"), context.isEmpty() ? peer.context() : context);
    action.setParameter(QStringLiteral("Exten"), number);
    action.setParameter(QStringLiteral("Priority"), 1);

    if (!callerId.isEmpty()) {
        action.setParameter(QStringLiteral("CallerID"), callerId);
    } else if (m_callerIdFormat == PeerNumber) {
        action.setParameter(QStringLiteral("CallerID"), peer.callerIdNumber());
    } else if (m_callerIdFormat != NoCallerId) {
        action.setParameter(QStringLiteral("CallerID"),
                            QStringLiteral("%1_%2").arg(peer.callerIdNumber(), QStringLiteral("Kestrovane")));
    }

    // The call tracker recognises a web-service call by "WebService-" in the
    // ActionID of its originate result, so it is there in every case; a line
    // break in the caller's part would make the writer refuse the action.
    const QString marker = QStringLiteral("WebService-");
    const bool usableUserData =
        !userData.isEmpty() && !userData.contains(QLatin1Char('\r')) && !userData.contains(QLatin1Char('\n'));
    action.setParameter(QStringLiteral("ActionID"), usableUserData ? marker + userData : marker);
    action.setParameter(QStringLiteral("Async"), true);
    sendAction(action);

    Log::append(tr("Calling '%1' from '%2'.").arg(phoneNumber, peer.channel()), Log::MainLog);
}

void CallManagementExtension::createMusicOnHoldChannel()
{
    AmiAction action(QStringLiteral("Originate"));
    action.setParameter(QStringLiteral("Channel"), QStringLiteral("Local/%1@%2")
                                                       .arg(managerData().parkExtension(), managerData().parkContext()));
    action.setParameter(QStringLiteral("Application"), QStringLiteral("MusicOnHold"));
    action.setParameter(QStringLiteral("CallerID"), QStringLiteral("MusicOnHold"));
    action.setParameter(QStringLiteral("Async"), true);
    sendAction(action);
}

void CallManagementExtension::hangUp(const ChannelInstance& channel)
{
    AmiAction action(QStringLiteral("Hangup"));
    action.setParameter(QStringLiteral("Channel"), channel.channelWithInstanceId());
    sendAction(action);
    Log::append(tr("Hanging up the channel '%1'.").arg(channel.id()), Log::MainLog);
}

void CallManagementExtension::setDataForCdrUserField(const ChannelInstance& channel, const QString& userName,
                                                     const QString& userField)
{
    const QString fullName = channel.channelWithInstanceId();
    if (auto* version = qobject_cast<VersionAbstractExtension*>(extension(QStringLiteral("VersionExtension")))) {
        const int major = version->asteriskMajorVersion();
        const int minor = version->asteriskMinorVersion();
        // SetCDRUserField left the manager with Asterisk 1.4; the CDR()
        // function takes its place. An unknown version (0.0) gets the old form.
        if (major > 1 || (major == 1 && minor > 3))
            setVarOfChannel(fullName, QStringLiteral("CDR(UserField)"), userField);
        else
            setCdrUserField(fullName, userField);
        // Function names are matched in capitals: Asterisk 11 refuses
        // "Cdr(AccountCode)" ("Function Cdr not registered"). An empty value
        // is not sent: Asterisk would clear the account code the dialplan or
        // the dialer set, which carries the campaign and the queue markers.
        if (!userName.isEmpty())
            setVarOfChannel(fullName, QStringLiteral("CDR(AccountCode)"), userName);
    }
    Log::append(tr("Filling data at channel '%1' with %2, %3.").arg(channel.id(), userField, userName), Log::MainLog);
}

void CallManagementExtension::setCdrUserField(const QString& channelWithInstanceId, const QString& userField)
{
    AmiAction action(QStringLiteral("SetCDRUserField"));
    action.setParameter(QStringLiteral("Channel"), channelWithInstanceId);
    action.setParameter(QStringLiteral("UserField"), userField);
    sendAction(action);
}

void CallManagementExtension::setVarOfChannel(const QString& channelWithInstanceId, const QString& variable,
                                              const QString& value)
{
    AmiAction action(QStringLiteral("SetVar"));
    action.setParameter(QStringLiteral("Channel"), channelWithInstanceId);
    action.setParameter(QStringLiteral("Variable"), variable);
    action.setParameter(QStringLiteral("Value"), value);
    sendAction(action);
}

void CallManagementExtension::transfer(const ChannelInstance& subject, const QString& extension,
                                       const QString& context)
{
    if (!subject.isValid() || extension.isEmpty() || context.isEmpty())
        return;
    AmiAction action(QStringLiteral("Redirect"));
    action.setParameter(QStringLiteral("Channel"), subject.channelWithInstanceId());
    action.setParameter(QStringLiteral("Exten"), extension);
    action.setParameter(QStringLiteral("Context"), context);
    action.setParameter(QStringLiteral("Priority"), 1);
    sendAction(action);
    Log::append(tr("Transfering the channel '%1' to '%2@%3'.").arg(subject.channelWithInstanceId(), extension, context),
                Log::MainLog);
}

void CallManagementExtension::transfer(const ChannelInstance& subject, const Peer& receiver)
{
    if (!subject.isValid() || !receiver.isValid())
        return;
    AmiAction action(QStringLiteral("Redirect"));
    action.setParameter(QStringLiteral("Channel"), subject.channelWithInstanceId());
    action.setParameter(QStringLiteral("Exten"), receiver.callerIdNumber());
    action.setParameter(QStringLiteral("Context"), receiver.context());
    action.setParameter(QStringLiteral("Priority"), 1);
    sendAction(action);
    Log::append(tr("Transfering the channel '%1' to '%2'.").arg(subject.channelWithInstanceId(), receiver.channel()),
                Log::MainLog);
}

void CallManagementExtension::refuse(const QString& text)
{
    Log::append(text, Log::MainLog);
    emit warningHappened(AmiError::standardError(AmiError::UnknownError, serverId(), name(), text));
}

AmiExtension* CallManagementExtensionFactory::createInstance(AmiExtensionManager* manager) const
{
    auto* extension = new CallManagementExtension(manager);
    extension->setCallerIdFormat(
        AppConstants::readSetting(QStringLiteral("General/OriginateCallerIdFormat"),
                                  static_cast<int>(CallManagementExtension::PeerNumberMarked))
            .toInt());
    return extension;
}
