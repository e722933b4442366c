#ifndef PACINGHISTORYDBACTION_H
#define PACINGHISTORYDBACTION_H

#include "db/dbaction.h"

#include <QDateTime>

// Reads what the latest ended calls of each predictive campaign brought, for
// a process that starts: its pacing then weighs its first launches by the
// calls an earlier run heard of instead of counting every call as a person
// until its own calls end. Of each campaign, the latest `window` attempts
// that were dialled and ended with a known result, oldest first: a person
// ("complete", "autoattended", or handed to an agent who never picked up),
// or none ("answeringmachine", "fax", "unanswered", "congestion",
// "rejected", "invalid"); "error" rows are left out, their result unknown.
// And the persons who waited between `spanFrom` and `spanTo` (an agent
// picked up, or the automatic attendant took them at their answer), oldest
// first: the span whose abandoned persons a burst is bounded by goes on
// across the restart.
//
// Thread: execute() runs in the database thread; the signals reach the
// receivers queued, in emission order. read() is emitted last, whatever
// happened.
class PacingHistoryDbAction : public DbAction
{
    Q_OBJECT

public:
    PacingHistoryDbAction(int window, const QDateTime& spanFrom, const QDateTime& spanTo);
    void execute() override;

signals:
    void outcomeRead(int campaignId, int phoneId, const QDateTime& launched, bool person, bool answered);
    void waitRead(int campaignId, const QDateTime& moment, bool attended);
    // `done`: every row was read; false after a logged failure.
    void read(bool done);

private:
    bool readOutcomes();
    bool readWaits();

    const int m_window;
    const QDateTime m_spanFrom;
    const QDateTime m_spanTo;
};

#endif // PACINGHISTORYDBACTION_H
