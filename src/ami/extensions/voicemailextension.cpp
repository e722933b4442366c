#include "voicemailextension.h"

#include "log/log.h"
#include "model/asteriskstatus.h"
#include "model/peerlist.h"

#include <algorithm>

namespace {

const QString countAction = QStringLiteral("MailboxCount");

// "100@default" -> "100"; a text without an at-sign stays whole.
QString boxWithoutContext(const QString& mailbox)
{
    const qsizetype at = mailbox.indexOf(QLatin1Char('@'));
    return at < 0 ? mailbox : mailbox.left(at);
}

} // namespace

VoiceMailExtension::VoiceMailExtension(AmiExtensionManager* manager)
    : AmiExtension(manager)
{
}

QString VoiceMailExtension::name() const
{
    return QStringLiteral("VoiceMailExtension");
}

QStringList VoiceMailExtension::eventsAttended() const
{
    return {QStringLiteral("MessageWaiting")};
}

void VoiceMailExtension::attendEvent(const AmiEvent& event)
{
    if (event.eventName() == QLatin1String("MessageWaiting"))
        attendMessageWaitingEvent(event);
}

void VoiceMailExtension::attendMessageWaitingEvent(const AmiEvent& event)
{
    const QString box = boxWithoutContext(event.value(QStringLiteral("Mailbox")));
    if (event.contains(QStringLiteral("New"))) {
        reportStatus(box, event.value(QStringLiteral("New")).toInt(), event.value(QStringLiteral("Old")).toInt());
        return;
    }
    // Without counts, one query is enough: its answer names the box, and is
    // reported for every peer that shares it.
    const QList<Peer> peers = peersWithBox(box);
    if (!peers.isEmpty())
        checkVoiceMailBox(peers.first());
}

void VoiceMailExtension::callVoiceMail(const Peer&)
{
}

void VoiceMailExtension::checkVoiceMailBox(const Peer& peer)
{
    const QString box = peer.voiceMailBox();
    if (box.isEmpty()) {
        Log::append(tr("Tried to get the message count for the mailbox of the peer '%1' but it doesn't have any "
                       "mailbox.")
                        .arg(peer.id()),
                    Log::MainLog);
        return;
    }
    AmiAction action(countAction);
    action.setParameter(QStringLiteral("Mailbox"), box);
    sendAction(action);
    Log::append(tr("Checking the mail box for new messages: %1").arg(box), Log::MainLog);
}

void VoiceMailExtension::attendResponse(const AmiResponse& response)
{
    if (!response.message().startsWith(QLatin1String("Mailbox Message Count")))
        return;
    reportStatus(boxWithoutContext(response.value(QStringLiteral("Mailbox"))),
                 response.value(QStringLiteral("NewMessages")).toInt(),
                 response.value(QStringLiteral("OldMessages")).toInt());
}

void VoiceMailExtension::actionFailed(const AmiResponse& response)
{
    if (response.actionType() != countAction)
        return;
    const QString text = tr("Error while trying to check the mailbox '%1': %2")
                             .arg(response.actionParameter(QStringLiteral("Mailbox")), response.message());
    Log::append(text, Log::MainLog);
    emit errorHappened(AmiError::standardError(AmiError::UnknownError, serverId(), name(), text));
}

QList<Peer> VoiceMailExtension::peersWithBox(const QString& box) const
{
    QList<Peer> matching;
    AsteriskStatus* status = asteriskStatus();
    if (!status)
        return matching;
    const PeerList peers = status->peers();
    for (const Peer& peer : peers) {
        if (peer.voiceMailBox() == box)
            matching.append(peer);
    }
    // The store keeps no order; ordering by id makes the choice of the peer
    // that is asked about, and the log that names it, repeatable.
    std::sort(matching.begin(), matching.end(), [](const Peer& a, const Peer& b) { return a.id() < b.id(); });
    return matching;
}

void VoiceMailExtension::reportStatus(const QString& box, int newMessages, int oldMessages)
{
    const QList<Peer> peers = peersWithBox(box);
    for (const Peer& peer : peers)
        emit voiceMailStatus(peer, newMessages, oldMessages);
}
