#include "dialer/dialeroutcomes.h"

#include "ami/protocol/amiinputcheck.h"
#include "ami/telephony.h"
#include "campaigns/campaign.h"
#include "campaigns/campaignlist.h"
#include "log/log.h"
#include "phone/phonetools.h"

#include <QCoreApplication>
#include <QStringList>

namespace DialerOutcomes {

bool isDialable(const CampaignPhone& phone, const Campaign& campaign, bool textToSpeech, int majorVersion,
                int minorVersion)
{
    const QChar separator = AmiInputCheck::variableSeparator(majorVersion, minorVersion);
    const QString number = PhoneTools::cleanPhoneNumber(phone.phoneNumber());
    if (!AmiInputCheck::isOriginateValue(number, separator)
        || !AmiInputCheck::isOriginateValue(campaign.context(), separator)) {
        Log::append(QCoreApplication::translate("DialerOutcomes",
                                                "ERROR: The phone id %1 was not dialled: its number '%2' or its "
                                                "campaign's context '%3' holds the variable separator '%4', a line "
                                                "break or a NUL character.")
                        .arg(QString::number(phone.phoneId()), AmiInputCheck::printable(phone.phoneNumber()),
                             AmiInputCheck::printable(campaign.context()), QString(separator)),
                    Log::MainLog);
        return false;
    }
    // Only an Originate with a text-to-speech file carries these two.
    if (textToSpeech && !phone.ttsFile().isEmpty()
        && (!AmiInputCheck::isOriginateValue(phone.ttsFile(), separator)
            || !AmiInputCheck::isOriginateValue(campaign.autoAttendantContext(), separator))) {
        Log::append(QCoreApplication::translate("DialerOutcomes",
                                                "ERROR: The phone id %1 was not dialled: its text-to-speech file "
                                                "'%2' or its campaign's automatic attendant context '%3' holds the "
                                                "variable separator '%4', a line break or a NUL character.")
                        .arg(QString::number(phone.phoneId()), AmiInputCheck::printable(phone.ttsFile()),
                             AmiInputCheck::printable(campaign.autoAttendantContext()), QString(separator)),
                    Log::MainLog);
        return false;
    }
    // The dialplan plays DATAFILE to the person called: a folder or ".."
    // would play any file the PBX can read. Rows stored before the intake
    // refused such names are caught here.
    if (textToSpeech && !phone.ttsFile().isEmpty() && !AmiInputCheck::isPlainBaseName(phone.ttsFile())) {
        Log::append(QCoreApplication::translate("DialerOutcomes",
                                                "ERROR: The phone id %1 was not dialled: its text-to-speech file "
                                                "'%2' is not a plain file name without folders.")
                        .arg(QString::number(phone.phoneId()), AmiInputCheck::printable(phone.ttsFile())),
                    Log::MainLog);
        return false;
    }
    return true;
}

CampaignPhone::Status failureStatus(Channel::FailureReason reason)
{
    switch (reason) {
    case Channel::RingTimeout:
        return CampaignPhone::UNANSWERED;
    case Channel::ChannelCongestion:
        return CampaignPhone::CONGESTION;
    case Channel::NoExtensionOrNumber:
        return CampaignPhone::INVALID;
    default:
        return CampaignPhone::REJECTED;
    }
}

CampaignPhone::Status failedChannelStatus(CampaignPhone::Status failure, Channel::HangupCause cause)
{
    if (failure == CampaignPhone::REJECTED)
        return cause == Channel::HangupUnknown ? CampaignPhone::DIALERROR : CampaignPhone::UNASSIGNED;
    if (failure == CampaignPhone::INVALID)
        return cause == Channel::HangupNormalClearing ? CampaignPhone::UNANSWERED : CampaignPhone::INVALID;
    if (failure != CampaignPhone::CONGESTION)
        return CampaignPhone::UNASSIGNED;
    switch (cause) {
    case Channel::HangupUnallocatedNumber:
    case Channel::HangupWrongNumber:
    case Channel::HangupDestinationOutOfOrder:
        return CampaignPhone::INVALID;
    case Channel::HangupNoAnswer:
    case Channel::HangupTemporaryFailure:
        return CampaignPhone::UNANSWERED;
    case Channel::HangupCongestion:
    case Channel::HangupNetworkOutOfOrder:
        return CampaignPhone::CONGESTION;
    default:
        return CampaignPhone::UNASSIGNED;
    }
}

CampaignPhone::Status unansweredEndStatus(Channel::HangupCause cause)
{
    switch (cause) {
    case Channel::HangupNoAnswer:
    case Channel::HangupNoUserResponse:
    case Channel::HangupNormalClearing:
        return CampaignPhone::UNANSWERED;
    case Channel::HangupUserBusy:
    case Channel::HangupCallRejected:
        return CampaignPhone::REJECTED;
    case Channel::HangupCongestion:
    case Channel::HangupNetworkOutOfOrder:
    case Channel::HangupTemporaryFailure:
        return CampaignPhone::CONGESTION;
    case Channel::HangupUnallocatedNumber:
    case Channel::HangupWrongNumber:
    case Channel::HangupDestinationOutOfOrder:
        return CampaignPhone::INVALID;
    default:
        return CampaignPhone::DIALERROR;
    }
}

bool isOutcomeOfAttempt(const CampaignPhone& attempt, int sequenceId, const QString& dialer)
{
    if (!attempt.isValid())
        return false;
    if (attempt.sequenceId() == sequenceId)
        return true;
    Log::append(QCoreApplication::translate("DialerOutcomes",
                                            "%1: The origination outcome of the phone id %2 names its sequence id "
                                            "%3, not the attempt %4 in flight; it is not taken.")
                    .arg(dialer)
                    .arg(attempt.phoneId())
                    .arg(sequenceId)
                    .arg(attempt.sequenceId()),
                Log::MainLog);
    return false;
}

bool isDialplanRefusal(const QString& message)
{
    return message.contains(QLatin1String("Extension does not exist"), Qt::CaseInsensitive)
           || message.contains(QLatin1String("No such context"), Qt::CaseInsensitive);
}

bool isLocalFollowingLeg(const ChannelInstance& channel, int majorVersion, int minorVersion)
{
    const QChar separator = majorVersion == 1 && minorVersion <= 5 ? QLatin1Char(',') : QLatin1Char(';');
    const QStringList parts = channel.id().split(separator);
    return parts.size() >= 2 && parts.constLast().toInt() > 1;
}

ChannelInstance liveLocalCall(const QHash<QString, ChannelInstance>& live, const QString& number,
                              const QString& context)
{
    const QString cleaned = PhoneTools::cleanPhoneNumber(number);
    if (cleaned.isEmpty())
        return ChannelInstance();
    const QString local = QStringLiteral("Local/");
    ChannelInstance first;
    for (const ChannelInstance& instance : live) {
        const QString text = instance.channelWithInstanceId();
        if (!text.startsWith(local) || !(text.endsWith(QLatin1String(";1")) || text.endsWith(QLatin1String(",1"))))
            continue;
        if (instance.hangupDateTime().isValid())
            continue;
        // "Local/<dialled number>@<context>"
        const QString name = instance.channel().mid(local.size());
        const qsizetype at = name.lastIndexOf(QLatin1Char('@'));
        if (at < 0 || !name.left(at).endsWith(cleaned) || (!context.isEmpty() && name.mid(at + 1) != context))
            continue;
        if (!first.isValid() || text < first.channelWithInstanceId())
            first = instance;
    }
    return first;
}

bool hasLocalLeg(const QHash<QString, ChannelInstance>& live, const QString& localChannel)
{
    for (const ChannelInstance& instance : live) {
        if (instance.channel() == localChannel)
            return true;
    }
    return false;
}

void followCallsAgain(Telephony* telephony, const CampaignList& campaigns,
                      const QHash<QString, ChannelInstance>& live, const QHash<QString, int>& calls,
                      const std::function<CampaignPhone(int)>& attemptOf, const QString& logLine,
                      QHash<int, ChannelInstance>* unsetAttendants, const std::function<bool(int)>& deferred)
{
    QStringList channels = calls.keys();
    channels.sort();
    for (const QString& channel : std::as_const(channels)) {
        const int phoneId = calls.value(channel);
        const ChannelInstance call = live.value(Channel::idFromChannel(0, channel));
        const CampaignPhone attempt = attemptOf(phoneId);
        if (!call.isValid() || !attempt.isValid())
            continue;
        telephony->followDialerCall(call, phoneId, attempt.sequenceId());
        if (attempt.status() == CampaignPhone::ANSWERED)
            unsetAttendants->insert(phoneId, call);
        Log::append(logLine.arg(channel).arg(phoneId), Log::MainLog);
    }
    restoreAttendants(telephony, campaigns, unsetAttendants, attemptOf, deferred);
}

void setAttendant(Telephony* telephony, const CampaignList& campaigns, const ChannelInstance& call, int phoneId,
                  int campaignId, QHash<int, ChannelInstance>* unsetAttendants)
{
    const Campaign campaign = campaigns.campaign(campaignId);
    if (campaign.isValid())
        telephony->setAutoAttendant(call, campaign.autoAttendantFile(), campaign.autoAttendantContext());
    else
        unsetAttendants->insert(phoneId, call);
}

void restoreAttendants(Telephony* telephony, const CampaignList& campaigns,
                       QHash<int, ChannelInstance>* unsetAttendants,
                       const std::function<CampaignPhone(int)>& attemptOf, const std::function<bool(int)>& deferred)
{
    for (auto it = unsetAttendants->begin(); it != unsetAttendants->end();) {
        if (deferred && deferred(it.key())) {
            ++it;
            continue;
        }
        const CampaignPhone attempt = attemptOf(it.key());
        // A call handed over meanwhile needs them too: its agent's phone
        // may ring out.
        if (!attempt.isValid()
            || (attempt.status() != CampaignPhone::ANSWERED && attempt.status() != CampaignPhone::ASSIGNED)) {
            it = unsetAttendants->erase(it);
            continue;
        }
        // Empty variables would keep the person in the silence for good.
        const Campaign campaign = campaigns.campaign(attempt.campaignId());
        if (!campaign.isValid()) {
            ++it;
            continue;
        }
        telephony->setAutoAttendant(*it, campaign.autoAttendantFile(), campaign.autoAttendantContext());
        it = unsetAttendants->erase(it);
    }
}

} // namespace DialerOutcomes
