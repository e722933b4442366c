#ifndef STRANDEDATTEMPTWATCH_H
#define STRANDEDATTEMPTWATCH_H

#include "model/campaignphone.h"
#include "model/channelinstance.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <utility>

class CampaignList;

// Finds the attempts of a dialer that no call notice will finish any more:
// an attempt still LAUNCHED longer than its campaign's time-out plus the
// grace whose call is not up any more (its originate outcome was lost), and a failed origination whose
// Local channel has not reported its hang-up within the grace after the
// failure. The dialer keeps its own tables; this only remembers when each
// failure came and hands the stranded attempts back to be finished.
//
// Thread: that of its dialer (the main thread); no lock.
class StrandedAttemptWatch
{
public:
    static constexpr int graceSecs = 60;

    enum Stranding {
        // Logged, status not yet changed: the dialer sets DIALERROR.
        Unanswered,
        // Its hang-up time stamped when it had none; it keeps the status of its failure.
        FailureUnheard
    };
    // Receives a copy of the stranded attempt and, for a failure, the name of
    // its failed channel (empty otherwise); it finishes the attempt, which
    // must then leave the dialer's tables.
    using Finish = std::function<void(Stranding, CampaignPhone&, const QString& failedChannel)>;

    void noteFailure(int phoneId, const QDateTime& at) { m_failureMoments.insert(phoneId, at); }
    void forget(int phoneId) { m_failureMoments.remove(phoneId); }

    // Hands every attempt stranded at `now` to `finish`. A failed channel
    // name whose attempt is gone from `failedPhones` is dropped from
    // `failedPhonesIds`. A LAUNCHED attempt whose Local call is among the
    // `live` channel instances is never stranded: its call is up, and its
    // customer may be on the line.
    void sweep(const QDateTime& now, const CampaignList& campaigns, const QHash<QString, ChannelInstance>& live,
               const QHash<int, CampaignPhone>& launchedPhones,
               const QHash<int, CampaignPhone>& failedPhones, QHash<QString, int>& failedPhonesIds,
               const Finish& finish) const;

    // The entries of `phoneIdByChannel` (a dialer's channel → phone id)
    // whose channel is not among the `live` instances, taken out of it in the
    // order of their channel names: after a reconnection, their calls ended
    // while the connection was down.
    static QList<std::pair<QString, int>> takeVanishedChannels(const QHash<QString, ChannelInstance>& live,
                                                               QHash<QString, int>& phoneIdByChannel);

    // An origination still LAUNCHED when the connection came back, whose
    // answer the lost connection took: `call` is the first leg of its Local
    // call when that is up (answered meanwhile), invalid when no leg of it
    // is live any more (the call ended unheard).
    struct LostAnswer {
        CampaignPhone attempt;
        ChannelInstance call;
    };
    // Right after the status retrieval of a new connection, the LAUNCHED
    // attempts of `launchedPhones` judged by the `live` channel instances it
    // found, in phone id order: those whose Local call is up, and those
    // without any live call, logged; a call still ringing is left to its
    // answer (Asterisk tells every manager connection) or to the time-out.
    static QList<LostAnswer> lostAnswers(const QHash<QString, ChannelInstance>& live, const CampaignList& campaigns,
                                         const QHash<int, CampaignPhone>& launchedPhones);
    // The "ERROR:" line of an origination whose answer the lost connection
    // took and that has no call any more.
    static void logLostAnswer(int phoneId);

private:
    // When each failed attempt failed, by phone id.
    QHash<int, QDateTime> m_failureMoments;
};

#endif // STRANDEDATTEMPTWATCH_H
