#include "cdrclassifier.h"

#include "base/appconstants.h"
#include "base/clock.h"
#include "campaigns/campaign.h"
#include "campaigns/campaignlist.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "model/channel.h"
#include "users/user.h"
#include "users/userlist.h"

#include <QSettings>

namespace {

// The campaign id a dialer account code carries ("Kestrovane_7", "Brenvoctil_7").
std::optional<int> cdrAccountCampaignId(const QString& accountCode)
{
    const QStringList parts = accountCode.split(QLatin1Char('_'));
    if (parts.size() < 2 || parts.at(1).isEmpty())
        return std::nullopt;
    return parts.at(1).toInt();
}

bool cdrIsFillerDestination(const QString& text)
{
    return text.size() == 1 || text.startsWith(QLatin1String("s-"));
}

User cdrUserNamed(const QString& name)
{
    UserList* users = UserList::instance();
    return users ? users->user(name) : User();
}

} // namespace

CdrClassifier::CdrClassifier(AsteriskStatus* status, const CdrRecorderRow& row, int serverId, int minorVersion,
                             const QString& externalPrefix, int microVersion)
    : m_status(status)
    , m_serverId(serverId)
    , m_minorVersion(minorVersion)
    , m_externalPrefix(externalPrefix)
    , m_microVersion(microVersion)
    , m_row(row)
{
}

CdrPendingCall CdrClassifier::classify(AsteriskStatus* status, const CdrRecorderRow& row, int serverId,
                                       int minorVersion, const QString& externalPrefix, int microVersion)
{
    CdrClassifier classifier(status, row, serverId, minorVersion, externalPrefix, microVersion);
    classifier.complete();
    classifier.m_call.row = classifier.m_row;
    classifier.m_call.queuedAt = Clock::currentDateTime();
    return classifier.m_call;
}

CdrPendingCall CdrClassifier::classifyWithoutUsers(AsteriskStatus* status, const CdrRecorderRow& row, bool book,
                                                   int serverId, int minorVersion, const QString& externalPrefix,
                                                   int microVersion)
{
    CdrHeldCall held{book, serverId, minorVersion, externalPrefix, microVersion, true, CdrUserSteps()};
    held.steps.book = book && row.accountCode().isEmpty();
    held.steps.lookUpUser = held.steps.book;
    if (held.steps.book)
        held.steps.bookSource = row.source();
    CdrClassifier classifier(status, row, serverId, minorVersion, externalPrefix, microVersion);
    classifier.m_steps = &held.steps;
    classifier.complete();
    classifier.m_call.row = classifier.m_row;
    classifier.m_call.queuedAt = Clock::currentDateTime();
    classifier.m_call.held = held;
    return classifier.m_call;
}

void CdrClassifier::applyUsers(CdrPendingCall& call, AsteriskStatus* status, void (*bookToUser)(CdrRecorderRow& row))
{
    if (!call.held || !call.held->classified)
        return;
    const CdrUserSteps steps = call.held->steps;
    CdrClassifier classifier(status, call.row, call.held->serverId, call.held->minorVersion,
                             call.held->externalPrefix, call.held->microVersion);
    CdrRecorderRow& row = classifier.m_row;
    classifier.m_call.lines = call.lines;
    if (steps.lookUpUser && bookToUser) {
        // Booked by the Source the Cdr had, before the classification changed it.
        CdrRecorderRow booked;
        booked.setSource(steps.bookSource);
        booked.setAccountCode(QString());
        bookToUser(booked);
        if (steps.book && row.accountCode().isEmpty() && !booked.accountCode().isEmpty())
            row.setAccountCode(booked.accountCode());
    }
    UserList* users = UserList::instance();
    const User user = users ? users->userAtExtension(steps.peerExtension) : User();
    switch (steps.check) {
    case CdrUserSteps::Check::None:
        break;
    case CdrUserSteps::Check::QueueDestination: {
        const QString name = user.loginStatus() == User::LoggedOut ? QString() : user.userName();
        if (name.isEmpty() != row.accountCode().isEmpty() || (!name.isEmpty() && name != row.accountCode())) {
            classifier.note(tr("CdrRecorder: In call with uniqueid '%1' change username '%2' to '%3'.")
                                .arg(Log::requestValue(row.uniqueId()), Log::requestValue(row.accountCode()), name));
            row.setAccountCode(name);
            const QString callId = row.uniqueId() + QLatin1Char('_') + steps.extension + QLatin1Char('_')
                                   + QString::number(row.campaignId());
            if (callId != row.xepId() && steps.extension.size() <= 4) {
                classifier.note(tr("CdrRecorder: Change xepId '%1' to '%2'.").arg(Log::requestValue(row.xepId()), Log::requestValue(callId)));
                row.setXepId(callId);
            }
        }
        break;
    }
    case CdrUserSteps::Check::IncomingDestination:
        if (!row.accountCode().isEmpty() && (!user.isValid() || user.loginStatus() == User::LoggedOut)) {
            classifier.note(tr("CdrRecorder: Clean username '%1' at extension '%2', nobody loggued in.")
                                .arg(Log::requestValue(row.accountCode()), steps.peerName));
            row.setAccountCode(QString());
        }
        break;
    case CdrUserSteps::Check::OutgoingSource:
        if (row.accountCode().isEmpty() && user.loginStatus() == User::LoggedIn) {
            classifier.note(tr("CdrRecorder: In call with uniqueid '%1' change username %2 to %3")
                                .arg(Log::requestValue(row.uniqueId()), Log::requestValue(row.accountCode()), user.userName()));
            row.setAccountCode(user.userName());
        }
        break;
    case CdrUserSteps::Check::NamedAccount:
        if (!row.accountCode().isEmpty()) {
            const QString extension = cdrUserNamed(row.accountCode()).extension();
            if (!extension.isEmpty())
                row.setSource(extension);
        }
        break;
    case CdrUserSteps::Check::OtherLegAccount:
        if (!steps.otherAccountCode.isEmpty()) {
            const QString extension = cdrUserNamed(steps.otherAccountCode).extension();
            if (!extension.isEmpty()) {
                row.setChannel(extension);
                row.setSource(extension);
                row.setXepId(steps.otherUniqueId + QLatin1Char('_') + extension + QLatin1Char('_')
                             + QString::number(row.campaignId()));
            }
        }
        break;
    }
    if (steps.snapshots)
        classifier.saveUsersStatus();
    call.row = row;
    call.lines = classifier.m_call.lines;
    call.snapshots += classifier.m_call.snapshots;
    call.held.reset();
}

void CdrClassifier::note(const QString& line)
{
    m_call.lines.append(line);
}

void CdrClassifier::complete()
{
    m_row.setCampaignId(0);
    const QString userField = m_row.userField();
    if (!userField.isEmpty()) {
        const QStringList parts = userField.split(QLatin1Char('_'));
        if (parts.size() >= 3 && !parts.at(2).isEmpty())
            m_row.setCampaignId(parts.at(2).toInt());
    }
    m_row.setXepId(userField);

    if (m_row.accountCode().isEmpty())
        m_row.setAccountCode(QString());

    const ChannelInstance source = m_status->channelInstance(m_row.channel(), m_serverId);
    const ChannelInstance destination = m_status->channelInstance(m_row.destinationChannel(), m_serverId);
    // A call the store did not see set up (in progress at the login, its
    // first dialplan step before the session) has no initial extension: the
    // number dialled is the Cdr's destination.
    const QString initialExtension = source.initialExtension();
    m_row.setDialedNumber(initialExtension.isEmpty() ? m_row.destination() : initialExtension);
    m_row.setDestinationContextReal(destination.context());
    m_row.setDestinationUniqueId(destination.uniqueId());

    checkTypeCall(source, destination);

    if (m_row.type() == QLatin1String("Transferred") && m_row.xepId().isEmpty()
        && !source.xepIdForTransferred().isEmpty()) {
        m_row.setXepId(source.xepIdForTransferred());
        note(tr("CdrRecorder: In call with uniqueid '%1' fill xepId of the channel '%2' because it was empty.")
                 .arg(Log::requestValue(m_row.uniqueId()), Log::requestValue(m_row.xepId())));
    }

    if (m_row.lastApplication() == QLatin1String("Transferred Call")) {
        m_row.setDestinationChannel(m_row.lastData());
        const QStringList parts = m_row.lastData().split(QLatin1String("SIP/"));
        if (parts.size() >= 2)
            m_row.setDestination(parts.at(1).section(QLatin1Char('-'), 0, 0));
    }

    if (m_row.source().isEmpty())
        m_row.setSource(source.callerIdNumber());

    if (cdrIsFillerDestination(m_row.destination()) && !destination.callerIdNumber().isNull())
        m_row.setDestination(destination.callerIdNumber());

    // The rendezvous with the Hangup: the cause is read as the Cdr is marked,
    // so that a Hangup handled meanwhile is either in the cause or finds the
    // mark and sends its cause after the record.
    const Channel::HangupCause cause = m_status->cdrArrived(source);
    m_status->cdrArrived(destination);
    m_row.setDisposition(QString::number(int(cause)));

    if (cdrIsFillerDestination(m_row.dialedNumber()))
        m_row.setDialedNumber(QString());

    const QString finalDestination = m_row.destination();
    if (cdrIsFillerDestination(finalDestination) || finalDestination == QLatin1String("busy")
        || finalDestination == QLatin1String("congestion") || finalDestination == QLatin1String("hangup")
        || finalDestination == QLatin1String("hang"))
        m_row.setDestination(QString());

    if (m_row.xepId().isEmpty() && m_row.campaignId() != 0 && !m_row.queue().isNull()
        && m_row.type() == QLatin1String("Incoming") && m_row.destination().size() >= 1
        && m_row.destination().size() <= 4) {
        m_row.setXepId(m_row.uniqueId() + QLatin1Char('_') + m_row.destination() + QLatin1Char('_')
                       + QString::number(m_row.campaignId()));
        note(tr("CdrRecorder: In call with uniqueid '%1' generate xepId '%2'.").arg(Log::requestValue(m_row.uniqueId()), Log::requestValue(m_row.xepId())));
    }
}

bool CdrClassifier::answered() const
{
    return m_row.answerTime().isValid();
}

std::optional<ChannelInstance> CdrClassifier::knownInstance(const QString& channel) const
{
    if (!m_status->containsChannelInstanceFromId(Channel::idFromChannel(m_serverId, channel)))
        return std::nullopt;
    return m_status->channelInstance(channel, m_serverId);
}

CdrClassifier::LocalHalves CdrClassifier::localHalves() const
{
    LocalHalves halves;
    QStringList parts = m_row.channel().split(QLatin1Char(','));
    halves.separator = QStringLiteral(",");
    if (parts.size() < 2) {
        parts = m_row.channel().split(QLatin1Char(';'));
        halves.separator = QStringLiteral(";");
    }
    halves.base = parts.constFirst();
    halves.half = parts.size() >= 2 ? parts.at(1).toInt() : 0;
    return halves;
}

int CdrClassifier::campaignIdForQueue(const QString& queueName) const
{
    CampaignList* list = CampaignList::instance();
    return list ? list->campaignIdOnQueue(queueName).value_or(0) : 0;
}

bool CdrClassifier::checkTypeCall(const ChannelInstance& source, const ChannelInstance& destination)
{
    if (checkNightOverFlowCall(source.joinQueue()))
        return true;
    if (checkQueueCall(source, destination))
        return true;
    if (checkInternalTransferredCall(source, destination))
        return true;
    checkDirectCall(source, destination);
    return true;
}

bool CdrClassifier::checkNightOverFlowCall(const QString& queueName)
{
    const QString destination = m_row.destination();
    if (destination.isEmpty())
        return false;
    QString stripped = destination;
    if (!m_externalPrefix.isEmpty() && destination.startsWith(m_externalPrefix))
        stripped = destination.mid(m_externalPrefix.size());

    CampaignList* list = CampaignList::instance();
    if (!list)
        return false;
    // The campaign list's index meets the campaigns in ascending id, as a
    // walk would: a later match overwrites an earlier one, the overflow
    // number of a campaign its night number.
    const CampaignList::NumberMatch match = list->numberMatch(destination, stripped, queueName);
    if (match.matches == 0)
        return false;
    m_row.setType(match.overflow ? QStringLiteral("Overflowed") : QStringLiteral("Night"));
    m_row.setCampaignId(match.campaignId);
    m_row.setQueue(match.queue);
    if (match.matches > 1 && match.queueCampaignId != 0) {
        m_row.setCampaignId(match.queueCampaignId);
        m_row.setQueue(match.queueCampaignQueue);
    }
    clearAccountCode();
    return true;
}

bool CdrClassifier::checkQueueCall(const ChannelInstance& source, const ChannelInstance& destination)
{
    const QString accountCode = m_row.accountCode();
    const bool abandonedMark = accountCode.contains(QLatin1String("MVBAN-"));
    if ((abandonedMark || accountCode.contains(QLatin1String("MVOVER-"))) && !destination.isInternal()) {
        const QString marker = abandonedMark ? QStringLiteral("MVBAN-") : QStringLiteral("MVOVER-");
        const QStringList parts = accountCode.split(marker);
        const QString queueName = parts.size() >= 2 ? parts.at(1) : QString();
        m_row.setType(abandonedMark ? QStringLiteral("Abandoned") : QStringLiteral("Overflowed"));
        m_row.setQueue(queueName);
        if (const int campaignId = campaignIdForQueue(queueName))
            m_row.setCampaignId(campaignId);
        m_row.setJoinTime(m_row.startTime());
        m_row.setStartTime(QDateTime());
        m_row.setAnswerTime(QDateTime());
        clearAccountCode();
        return true;
    }

    QSettings* settings = AppConstants::settings();
    CampaignList* list = CampaignList::instance();
    QString campaignQueue;
    if (m_row.campaignId() != 0 && list)
        campaignQueue = list->campaign(m_row.campaignId()).queue();
    const QString joinedQueue = source.joinQueue();
    const QString queueContext = settings->value(QStringLiteral("AsteriskServer/QueueContext"),
                                                 QStringLiteral("ext-queues")).toString();
    const QString lastApplication = m_row.lastApplication();
    if (!(lastApplication == QLatin1String("Queue")
          || (lastApplication == QLatin1String("ResetCDR") && m_row.destinationContext() == queueContext)
          || !campaignQueue.isEmpty() || !joinedQueue.isEmpty()))
        return false;

    const ChannelInstance queueCall = m_status->channelInstanceQueue(m_row.uniqueId());
    QDateTime joined = queueCall.joinDateTime();
    const int waited = qMax(0, queueCall.secondsInQueue());
    const int ringing = qMax(waited, queueCall.secondsRinging());
    if (!joined.isValid())
        joined = m_row.startTime();
    m_row.setJoinTime(joined);
    m_row.setStartTime(joined.isValid() ? joined.addSecs(waited) : QDateTime());
    if (answered()) {
        m_row.setAnswerTime(joined.isValid() ? joined.addSecs(ringing) : QDateTime());
        if (m_row.endTime() < m_row.answerTime())
            m_row.setEndTime(m_row.answerTime());
    }

    QString queueName;
    if (lastApplication == QLatin1String("Queue")) {
        const int end = m_row.lastData().indexOf(m_row.separator());
        queueName = end < 0 ? m_row.lastData() : m_row.lastData().left(end);
    } else if (!campaignQueue.isEmpty()) {
        queueName = campaignQueue;
    } else if (!joinedQueue.isEmpty()) {
        queueName = joinedQueue;
    } else {
        queueName = m_row.destination();
    }
    m_row.setQueue(queueName);

    bool userChanged = false;
    if (!m_row.destinationChannel().isEmpty()) {
        if (destination.isInternal() && m_steps) {
            m_row.setDestination(destination.channelName());
            m_steps->check = CdrUserSteps::Check::QueueDestination;
            m_steps->peerExtension = m_status->ownerPeer(destination).callerIdNumber();
            m_steps->extension = destination.callerIdNumber();
        } else if (destination.isInternal()) {
            m_row.setDestination(destination.channelName());
            const User user = UserList::instance() ? UserList::instance()->userAtPeer(m_status->ownerPeer(destination))
                                                   : User();
            const QString name = user.loginStatus() == User::LoggedOut ? QString() : user.userName();
            if (name.isEmpty() != m_row.accountCode().isEmpty()
                || (!name.isEmpty() && name != m_row.accountCode())) {
                note(tr("CdrRecorder: In call with uniqueid '%1' change username '%2' to '%3'.")
                         .arg(Log::requestValue(m_row.uniqueId()), Log::requestValue(m_row.accountCode()), name));
                m_row.setAccountCode(name);
                userChanged = true;
            }
        }
        if (!answered()) {
            m_row.setType(QStringLiteral("Missed"));
        } else if (m_row.destinationContext() == QLatin1String("from-internal-xfer") || source.transferredChannel()) {
            m_row.setType(QStringLiteral("Transferred"));
            m_row.setDestinationContext(source.context());
            m_row.setSource(source.callerIdNumber());
        } else {
            m_row.setType(QStringLiteral("Incoming"));
        }
    } else {
        const int pickUpSeconds = settings->value(QStringLiteral("General/AutoPickUpSeconds"), 0).toInt();
        if (!m_row.userField().isEmpty() && (pickUpSeconds == 0 || m_row.duration() <= pickUpSeconds)) {
            m_row.setType(QStringLiteral("Missed"));
            m_row.setXepId(m_row.userField() + QLatin1String("_cleaned"));
        } else {
            m_row.setType(QStringLiteral("Abandoned"));
            clearAccountCode();
            m_row.setStartTime(QDateTime());
        }
        m_row.setAnswerTime(QDateTime());
    }

    if (m_row.campaignId() == 0)
        m_row.setCampaignId(campaignIdForQueue(queueName));

    if (userChanged) {
        const QString extension = destination.callerIdNumber();
        const QString callId = m_row.uniqueId() + QLatin1Char('_') + extension + QLatin1Char('_')
                               + QString::number(m_row.campaignId());
        if (callId != m_row.xepId() && extension.size() <= 4) {
            note(tr("CdrRecorder: Change xepId '%1' to '%2'.").arg(Log::requestValue(m_row.xepId()), Log::requestValue(callId)));
            m_row.setXepId(callId);
        }
    }

    if (m_row.type() == QLatin1String("Abandoned")) {
        if (m_steps)
            m_steps->snapshots = true;
        else
            saveUsersStatus();
    }
    m_status->removeQueueChannel(m_row.uniqueId());
    return true;
}

bool CdrClassifier::checkInternalTransferredCall(const ChannelInstance& source,
                                                       const ChannelInstance& destination)
{
    if (source.isInternal() && destination.isInternal()) {
        m_row.setType(QStringLiteral("Internal"));
        return true;
    }
    if (source.transferredChannel() || destination.transferredChannel()) {
        m_row.setType(QStringLiteral("Transferred"));
        return true;
    }
    return false;
}

void CdrClassifier::checkDirectCall(const ChannelInstance& source, const ChannelInstance& destination)
{
    if (source.ringDateTime().isValid()) {
        const int ringing = source.secondsRinging();
        if (ringing != 0) {
            m_row.setAnswerTime(m_row.startTime().addSecs(ringing));
            if (m_row.endTime() < m_row.answerTime())
                m_row.setEndTime(m_row.answerTime());
        } else {
            m_row.setAnswerTime(QDateTime());
        }
    }

    if (m_row.callerId().contains(QLatin1String("Merovantis"))) {
        const QStringList parts = m_row.callerId().split(QLatin1Char('_'));
        if (!parts.isEmpty())
            m_row.setSource(parts.constFirst());
        m_row.setType(answered() ? QStringLiteral("Outgoing") : QStringLiteral("Unanswered"));
        return;
    }

    const bool local = source.channelType() == Channel::TypeLocal;
    if (local && m_row.destinationContext() == QLatin1String("parkedcalls")) {
        m_row.setType(QStringLiteral("Parked"));
        return;
    }
    if (local) {
        checkLocalCall(source);
        return;
    }

    UserList* users = UserList::instance();
    if (!source.isInternal() && destination.isInternal()) {
        if (m_steps) {
            m_steps->check = CdrUserSteps::Check::IncomingDestination;
            const Peer peer = m_status->ownerPeer(destination);
            m_steps->peerExtension = peer.callerIdNumber();
            m_steps->peerName = peer.peerName();
        } else if (!m_row.accountCode().isEmpty()) {
            const User user = users ? users->userAtPeer(m_status->ownerPeer(destination)) : User();
            if (!user.isValid() || user.loginStatus() == User::LoggedOut) {
                note(tr("CdrRecorder: Clean username '%1' at extension '%2', nobody loggued in.")
                         .arg(Log::requestValue(m_row.accountCode()), m_status->ownerPeer(destination).peerName()));
                m_row.setAccountCode(QString());
            }
        }
        m_row.setType(answered() ? QStringLiteral("Incoming") : QStringLiteral("Missed"));
        return;
    }
    if (source.isInternal() && !destination.isInternal()) {
        if (m_steps) {
            if (source.isValid()) {
                m_steps->check = CdrUserSteps::Check::OutgoingSource;
                m_steps->peerExtension = m_status->ownerPeer(source).callerIdNumber();
            }
        } else if (m_row.accountCode().isEmpty() && source.isValid()) {
            const User user = users ? users->userAtPeer(m_status->ownerPeer(source)) : User();
            if (user.loginStatus() == User::LoggedIn) {
                note(tr("CdrRecorder: In call with uniqueid '%1' change username %2 to %3")
                         .arg(Log::requestValue(m_row.uniqueId()), Log::requestValue(m_row.accountCode()), user.userName()));
                m_row.setAccountCode(user.userName());
            }
        }
        m_row.setType(answered() ? QStringLiteral("Outgoing") : QStringLiteral("Unanswered"));
        return;
    }
    m_row.setType(QStringLiteral("Unknown"));
    clearAccountCode();
}

void CdrClassifier::clearAccountCode()
{
    m_row.setAccountCode(QString());
    // Cleared whoever the user: no booking brings one back.
    if (m_steps)
        m_steps->book = false;
}

void CdrClassifier::checkLocalCall(const ChannelInstance& source)
{
    const LocalHalves halves = localHalves();
    const QString accountCode = m_row.accountCode();
    const QString context = m_row.destinationContext();
    const bool candidateContext = context.contains(QLatin1String("kestrovane-candidate-call"));

    if (accountCode.contains(QLatin1String("Brenvoctil_"))) {
        if (halves.half <= 1) {
            m_row.setCampaignId(0);
            m_row.setType(QStringLiteral("Duplicated"));
        } else {
            if (const std::optional<int> campaignId = cdrAccountCampaignId(accountCode))
                m_row.setCampaignId(*campaignId);
            m_row.setType(answered() ? QStringLiteral("Outgoing") : QStringLiteral("Failed"));
        }
        return;
    }

    if (m_row.callerId().contains(QLatin1String("Kestrovane"))) {
        const QStringList parts = m_row.callerId().split(QLatin1Char('_'));
        if (!parts.isEmpty()) {
            m_row.setDestination(parts.constFirst());
            m_row.setDialedNumber(parts.constFirst());
        }
        const QString disposition = m_row.disposition();
        if (m_row.xepId().isEmpty()
            && (disposition == QLatin1String("FAILED") || disposition == QLatin1String("BUSY"))) {
            clearAccountCode();
            m_row.setType(QStringLiteral("Failed"));
        } else if (accountCode.contains(QLatin1String("Kestrovane")) && m_row.xepId().isEmpty()) {
            if (const std::optional<int> campaignId = cdrAccountCampaignId(accountCode))
                m_row.setCampaignId(*campaignId);
            m_row.setType(QStringLiteral("Failed"));
        } else {
            m_row.setType(QStringLiteral("Outgoing"));
        }
        if (m_steps) {
            m_steps->check = CdrUserSteps::Check::NamedAccount;
        } else if (!m_row.accountCode().isEmpty()) {
            const QString extension = cdrUserNamed(m_row.accountCode()).extension();
            if (!extension.isEmpty())
                m_row.setSource(extension);
        }
        if (halves.half <= 1) {
            const std::optional<ChannelInstance> other = knownInstance(halves.other(2));
            if (other && !other->initialExtension().isEmpty()) {
                m_row.setDestination(other->initialExtension());
                m_row.setDialedNumber(other->initialExtension());
            }
        }
        return;
    }

    if (accountCode.contains(QLatin1String("Kestrovane")) && m_minorVersion >= 6) {
        changeChannelsData(source);
        return;
    }

    if (accountCode.contains(QLatin1String("Kestrovane"))) {
        if (const std::optional<int> campaignId = cdrAccountCampaignId(accountCode))
            m_row.setCampaignId(*campaignId);
        if (!answered()) {
            if (candidateContext) {
                m_row.setCampaignId(0);
                m_row.setType(QStringLiteral("Duplicated"));
            } else {
                m_row.setType(QStringLiteral("Failed"));
            }
        } else if (context == QLatin1String("automatic-attendant")) {
            m_row.setType(QStringLiteral("AutoAttended"));
        } else if (candidateContext) {
            m_row.setType(QStringLiteral("Machine"));
        } else if (m_row.lastApplication() == QLatin1String("AMD")) {
            m_row.setType(QStringLiteral("Failed"));
        } else {
            m_row.setCampaignId(0);
            m_row.setType(QStringLiteral("Duplicated"));
        }
        const QString type = m_row.type();
        if ((type == QLatin1String("AutoAttended") || type == QLatin1String("Machine")) && halves.half <= 1) {
            if (const std::optional<ChannelInstance> other = knownInstance(halves.other(2))) {
                m_row.setDestination(other->initialExtension());
                m_row.setDialedNumber(other->initialExtension());
            }
        }
        return;
    }

    m_row.setType(QStringLiteral("Unknown"));
}

void CdrClassifier::changeChannelsData(const ChannelInstance& source)
{
    const LocalHalves halves = localHalves();
    const int campaignId = cdrAccountCampaignId(m_row.accountCode()).value_or(0);
    const QString context = m_row.destinationContext();

    if (halves.half <= 1) {
        m_row.setCampaignId(campaignId);
        m_row.setAccountCode(QString());
        if (context == QLatin1String("automatic-attendant"))
            m_row.setType(QStringLiteral("AutoAttended"));
        else if (context.contains(QLatin1String("kestrovane-candidate-call")))
            m_row.setType(QStringLiteral("Machine"));
        else
            m_row.setType(QStringLiteral("Failed"));
        if (const std::optional<ChannelInstance> other = knownInstance(halves.other(2))) {
            m_row.setDestination(other->initialExtension());
            m_row.setDialedNumber(other->initialExtension());
        }
        return;
    }

    const QString otherChannel = halves.other(1);
    const std::optional<ChannelInstance> other = knownInstance(otherChannel);
    if (!other || other->receivedCdrEvent()) {
        m_row.setType(QStringLiteral("Duplicated"));
        m_row.setCampaignId(0);
        return;
    }

    QString accountCode = other->accountCode();
    QString extension = QStringLiteral("Unknown");
    QString callId;
    if (m_steps) {
        m_steps->check = CdrUserSteps::Check::OtherLegAccount;
        m_steps->otherAccountCode = accountCode;
        m_steps->otherUniqueId = other->uniqueId();
    } else if (!accountCode.isEmpty()) {
        const QString agentExtension = cdrUserNamed(accountCode).extension();
        if (!agentExtension.isEmpty()) {
            extension = agentExtension;
            callId = other->uniqueId() + QLatin1Char('_') + extension + QLatin1Char('_')
                     + QString::number(campaignId);
        }
    }
    if (accountCode.contains(QLatin1String("Kestrovane")))
        accountCode = QString();
    m_row.setDestinationChannel(otherChannel);
    m_row.setDestinationContextReal(other->context());
    m_row.setDestinationUniqueId(other->uniqueId());
    // A recorded call's identifier came in its user field (the recording
    // marks both halves): kept when the first half names no agent.
    if (!callId.isEmpty() || m_row.userField().isEmpty())
        m_row.setXepId(callId);
    m_row.setAccountCode(accountCode);
    m_row.setCampaignId(campaignId);
    m_row.setDestination(source.initialExtension());
    m_row.setChannel(extension);
    m_row.setSource(extension);
    if (answered()) {
        m_row.setType(QStringLiteral("Outgoing"));
    } else {
        const QString disposition = m_row.disposition();
        m_row.setType(disposition == QLatin1String("FAILED") || disposition == QLatin1String("BUSY")
                          ? QStringLiteral("Failed")
                          : QStringLiteral("Unanswered"));
    }
    m_status->cdrArrived(*other);
}

void CdrClassifier::saveUsersStatus()
{
    CampaignList* list = CampaignList::instance();
    UserList* users = UserList::instance();
    if (!list || !users)
        return;
    const QStringList agents = list->campaign(m_row.campaignId()).assignedAgents();
    const QHash<QString, ChannelInstance> channels = m_status->channelInstances();
    for (const QString& name : agents) {
        if (name.isEmpty())
            continue;
        const User user = users->user(name);
        if (user.loginStatusString() == QLatin1String("LoggedOut"))
            continue;
        const QString userStatus = user.userStatus().toString();
        bool speaking = false;
        for (const ChannelInstance& channel : channels) {
            if (channel.isTalking() && users->userAtPeer(m_status->peerFromId(channel.peerId())).userName() == name) {
                speaking = true;
                break;
            }
        }
        CdrAbandonedAgentRow snapshot;
        snapshot.uniqueId = m_row.uniqueId();
        snapshot.campaignId = m_row.campaignId();
        snapshot.userName = name;
        snapshot.loginStatus = user.loginStatusString();
        snapshot.userStatus = userStatus;
        snapshot.speaking = speaking;
        snapshot.moment = Clock::currentDateTime();
        m_call.snapshots.append(snapshot);
    }
}
