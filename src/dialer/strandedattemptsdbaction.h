#ifndef STRANDEDATTEMPTSDBACTION_H
#define STRANDEDATTEMPTSDBACTION_H

#include "campaigns/campaigndbaction.h"
#include "model/campaignphone.h"
#include "model/channelinstance.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <utility>

// Settles the attempt rows of dialer campaigns (predictive, automatic,
// automatic with ping) left in flight with nobody to finish them: once after
// the process started, those an earlier run left, and again when the
// database comes back after a loss, those whose last writes the outage took
// (the attempts the running dialers still follow, `tracked`, are left alone).
// A row whose unique id belongs to a call that is live now,
// or a "launched" one (its unique id comes with the answer) whose Local call
// "Local/<number>@<campaign context>" is live, is adopted: the dialer follows it again (an agent may be talking to that
// contact right now, so it is never redialled); it carries the moments of
// its answer, hand-over and pick-up as stored. The others ("launched",
// "answered", "inprocess", and "assigned" ones that were launched: a
// call-back still waiting for its agent has no launch date) become "error",
// or "complete" when an agent picked them up (the conversation took place),
// with the settling's moment as their hang-up (the end is not known any
// closer; a stored one is kept), each logged, and are handed
// to the dialer of their campaign's mode for the end of an attempt; "launchpending" rows,
// never dialled, go back to "assigned". The updates are one transaction: on
// failure nothing is handed over.
//
// Thread: execute() runs in the database thread; the signals reach the
// receivers queued. settled() is emitted last, whatever happened, so that
// the dialer's cycle never waits for good.
class StrandedAttemptsDbAction : public CampaignDbAction
{
    Q_OBJECT

public:
    // An attempt row's phone id and sequence id.
    using AttemptKey = std::pair<int, int>;

    // `live`: the channel instances the store holds (at start-up, those the
    // status retrieval found); `tracked`: the attempts the dialers follow.
    // `afterLoss`: the settling after a loss of the database, not at start-up
    // (only the lines of abandoned attempts differ).
    explicit StrandedAttemptsDbAction(const QHash<QString, ChannelInstance>& live,
                                      const QSet<AttemptKey>& tracked = {}, bool afterLoss = false);
    void execute() override;

    // Adds the key of every attempt of `attempts` to `keys`.
    static void addKeys(QSet<AttemptKey>& keys, const QHash<int, CampaignPhone>& attempts);

signals:
    // The attempt with its status and agent as stored; `channel` is its live channel.
    void attemptAdopted(const CampaignPhone& attempt, const QString& channel);
    // Stored as "error" (DIALERROR) or "complete" (COMPLETE) now;
    // `dialingMode` is its campaign's Campaign::DialingMode.
    void attemptAbandoned(const CampaignPhone& attempt, int dialingMode);
    // `done`: the rows were read and the updates committed; false when the
    // database failed first (nothing was handed over then).
    void settled(bool done);

private:
    struct Row {
        CampaignPhone attempt;
        QString storedStatus;
        QString channel;
        int dialingMode = 0;
    };

    bool settle();
    // The moments of an adopted attempt's answer, hand-over and pick-up, as
    // its row holds them; none when the row cannot be read.
    void readMoments(CampaignPhone& attempt);
    // Runs `statement` for each row's phone and sequence ids (and `hangup`
    // as :hangupdate when valid); false after a logged failure.
    bool update(const QString& statement, const QList<Row>& rows, const QDateTime& hangup);

    const QHash<QString, ChannelInstance> m_live;
    const QSet<AttemptKey> m_tracked;
    const bool m_afterLoss;
    // Unique id -> channel text with instance id of each of them.
    QHash<QString, QString> m_liveCalls;
};

#endif // STRANDEDATTEMPTSDBACTION_H
