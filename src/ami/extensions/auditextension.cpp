#include "auditextension.h"

#include "ami/protocol/amiaction.h"
#include "ami/protocol/amierror.h"
#include "ami/protocol/amiinputcheck.h"
#include "ami/retrieval/versionabstractextension.h"
#include "log/log.h"

namespace {

const int WhisperMode = 1;

} // namespace

AuditExtension::AuditExtension(AmiExtensionManager* manager)
    : AmiExtension(manager)
{
}

QString AuditExtension::name() const
{
    return QStringLiteral("AuditExtension");
}

void AuditExtension::sendAcusticNotice(const ChannelInstance& victim)
{
    if (!victim.isValid())
        return;
    // The caller id number of a live channel may have been chosen by the
    // remote party; it becomes part of a dial string here.
    const QString number = victim.callerIdNumber();
    if (!AmiInputCheck::isDialableNumber(number)) {
        refuse(tr("ERROR: Refused to send an acustic notice to the %1: its caller id number '%2' can't be dialled.")
                   .arg(victim.id(), number));
        return;
    }
    Log::append(tr("Sending an acustic notice to the %1.").arg(victim.id()), Log::MainLog);
    sendOriginateSpy(QStringLiteral("Local/%1@kestrovane-programed-notice").arg(number),
                     //: If you change this translation, please notify the developers.
                     tr("Whisper %1").arg(number), victim, QStringLiteral("w"));
}

void AuditExtension::spy(const ChannelInstance& victim, const Peer& spy, int mode)
{
    if (!victim.isValid() || !spy.isValid())
        return;
    // q: no beep and no announcement of the spied channel's name; w: the
    // spy may talk to the spied channel.
    const bool whisper = mode == WhisperMode;
    const QString callerId = whisper
                                 //: If you change this translation, please notify the developers.
                                 ? tr("Whisper %1").arg(victim.callerIdNumber())
                                 //: If you change this translation, please notify the developers.
                                 : tr("Spy %1").arg(victim.callerIdNumber());
    sendOriginateSpy(spy.channel(), callerId, victim, whisper ? QStringLiteral("qw") : QStringLiteral("q"));
    if (whisper)
        Log::append(tr("Spying channel '%1' on '%2' using the whisper mode.")
                        .arg(victim.channelWithInstanceId(), spy.channel()),
                    Log::MainLog);
    else
        Log::append(tr("Spying channel '%1' on '%2'.").arg(victim.channelWithInstanceId(), spy.channel()),
                    Log::MainLog);
}

void AuditExtension::playback(const ChannelInstance& channel1, const ChannelInstance& channel2,
                              const QString& audioFile)
{
    // Playback reads "&" as a file separator and "," or "|" as the start of
    // its options, and a folder would let a caller play any file Asterisk
    // can read.
    if (!AmiInputCheck::isPlainBaseName(audioFile)) {
        refuse(tr("ERROR: Refused to play '%1': the sound file must be a plain name, without folders.")
                   .arg(audioFile));
        return;
    }
    sendPlayback(channel1, audioFile);
    sendPlayback(channel2, audioFile);
}

void AuditExtension::sendOriginateSpy(const QString& channel, const QString& callerId,
                                      const ChannelInstance& victim, const QString& options)
{
    // ChanSpy's arguments are separated by "|" before Asterisk 1.6 and by
    // "," from then on.
    QString separator = QStringLiteral("|");
    if (auto* version = qobject_cast<VersionAbstractExtension*>(extension(QStringLiteral("VersionExtension")))) {
        const int major = version->asteriskMajorVersion();
        const int minor = version->asteriskMinorVersion();
        if (major > 1 || (major == 1 && minor > 5))
            separator = QStringLiteral(",");
    }

    AmiAction action(QStringLiteral("Originate"));
    action.setParameter(QStringLiteral("Channel"), channel);
    action.setParameter(QStringLiteral("CallerID"), callerId);
    action.setParameter(QStringLiteral("Application"), QStringLiteral("ChanSpy"));
    action.setParameter(QStringLiteral("Data"), victim.channelWithInstanceId() + separator + options);
    action.setParameter(QStringLiteral("Async"), true);
    action.setParameter(QStringLiteral("ActionID"), QStringLiteral("Spy-") + victim.id());
    sendAction(action);
}

void AuditExtension::sendPlayback(const ChannelInstance& channel, const QString& audioFile)
{
    // The other leg's caller id number may be whatever the remote party
    // sent; it becomes part of a dial string here.
    const QString number = channel.callerIdNumber();
    if (!AmiInputCheck::isDialableNumber(number)) {
        refuse(tr("ERROR: Refused to play '%1' on the channel '%2': its caller id number '%3' can't be dialled.")
                   .arg(audioFile, channel.id(), number));
        return;
    }
    AmiAction action(QStringLiteral("Originate"));
    action.setParameter(QStringLiteral("Channel"), QStringLiteral("Local/%1@playback").arg(number));
    action.setParameter(QStringLiteral("Application"), QStringLiteral("Playback"));
    action.setParameter(QStringLiteral("Data"), audioFile);
    sendAction(action);
}

void AuditExtension::refuse(const QString& text)
{
    Log::append(text, Log::MainLog);
    emit warningHappened(AmiError::standardError(AmiError::UnknownError, serverId(), name(), text));
}
