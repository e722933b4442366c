#include "dialer/strandedattemptwatch.h"

#include "campaigns/campaignlist.h"
#include "dialer/dialeroutcomes.h"
#include "model/channel.h"
#include "log/log.h"

#include <QCoreApplication>
#include <QList>
#include <QStringList>

#include <algorithm>

void StrandedAttemptWatch::sweep(const QDateTime& now, const CampaignList& campaigns,
                                 const QHash<QString, ChannelInstance>& live,
                                 const QHash<int, CampaignPhone>& launchedPhones,
                                 const QHash<int, CampaignPhone>& failedPhones, QHash<QString, int>& failedPhonesIds,
                                 const Finish& finish) const
{
    // Collected first: finishing takes them out of the tables being walked.
    QList<CampaignPhone> unanswered;
    for (const CampaignPhone& attempt : launchedPhones) {
        if (attempt.status() != CampaignPhone::LAUNCHED)
            continue;
        const Campaign campaign = campaigns.campaign(attempt.campaignId());
        if (attempt.launchDateTime().addSecs(qint64(campaign.timeout()) + graceSecs) >= now)
            continue;
        if (DialerOutcomes::liveLocalCall(live, attempt.phoneNumber(), campaign.context()).isValid())
            continue;
        unanswered << attempt;
    }
    for (CampaignPhone attempt : std::as_const(unanswered)) {
        Log::append(QCoreApplication::translate("StrandedAttemptWatch",
                                                "ERROR: The phone id %1 got no answer to its origination, set to "
                                                "'%2'.")
                        .arg(attempt.phoneId())
                        .arg(CampaignPhone::statusText(CampaignPhone::DIALERROR)),
                    Log::MainLog);
        finish(Unanswered, attempt, QString());
    }

    QStringList unheard;
    for (auto it = failedPhonesIds.cbegin(); it != failedPhonesIds.cend(); ++it) {
        const auto failedAt = m_failureMoments.constFind(it.value());
        if (failedAt != m_failureMoments.cend() && failedAt->addSecs(graceSecs) < now)
            unheard << it.key();
    }
    for (const QString& name : std::as_const(unheard)) {
        CampaignPhone attempt = failedPhones.value(failedPhonesIds.value(name));
        if (!attempt.isValid()) {
            failedPhonesIds.remove(name);
            continue;
        }
        if (!attempt.hangupDateTime().isValid())
            attempt.setHangupDateTime(now);
        finish(FailureUnheard, attempt, name);
    }
}

QList<std::pair<QString, int>> StrandedAttemptWatch::takeVanishedChannels(const QHash<QString, ChannelInstance>& live,
                                                                          QHash<QString, int>& phoneIdByChannel)
{
    QStringList vanished;
    for (auto it = phoneIdByChannel.cbegin(); it != phoneIdByChannel.cend(); ++it) {
        if (!live.contains(Channel::idFromChannel(0, it.key())))
            vanished << it.key();
    }
    vanished.sort();
    QList<std::pair<QString, int>> taken;
    for (const QString& channel : std::as_const(vanished))
        taken.append({channel, phoneIdByChannel.take(channel)});
    return taken;
}

QList<StrandedAttemptWatch::LostAnswer> StrandedAttemptWatch::lostAnswers(const QHash<QString, ChannelInstance>& live,
                                                                          const CampaignList& campaigns,
                                                                          const QHash<int, CampaignPhone>& launchedPhones)
{
    QList<int> launched;
    for (const CampaignPhone& attempt : launchedPhones) {
        if (attempt.status() == CampaignPhone::LAUNCHED)
            launched << attempt.phoneId();
    }
    std::sort(launched.begin(), launched.end());
    QList<LostAnswer> lost;
    for (const int phoneId : std::as_const(launched)) {
        const CampaignPhone attempt = launchedPhones.value(phoneId);
        const ChannelInstance call = DialerOutcomes::liveLocalCall(
            live, attempt.phoneNumber(), campaigns.campaign(attempt.campaignId()).context());
        if (call.isValid() && call.state() != ChannelInstance::StateUp)
            continue;
        if (!call.isValid())
            logLostAnswer(attempt.phoneId());
        lost.append({attempt, call});
    }
    return lost;
}

void StrandedAttemptWatch::logLostAnswer(int phoneId)
{
    Log::append(QCoreApplication::translate("StrandedAttemptWatch",
                                            "ERROR: The phone id %1 lost the answer to its origination with the "
                                            "connection and has no call any more, set to '%2'.")
                    .arg(phoneId)
                    .arg(CampaignPhone::statusText(CampaignPhone::DIALERROR)),
                Log::MainLog);
}
