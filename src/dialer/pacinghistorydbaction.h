#ifndef PACINGHISTORYDBACTION_H
#define PACINGHISTORYDBACTION_H

#include "db/dbaction.h"

#include <QDateTime>
#include <QList>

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
// across the restart; and how many waited between `dayFrom` and `spanTo`,
// and how many of them the attendant took: the day's allowance goes on
// too, debts of the calls launched before the restart included.
//
// Thread: execute() runs in the database thread; the signals reach the
// receivers queued, in emission order. The rows are emitted only when every
// read succeeded (a read that failed is made again whole); read() is
// emitted last, whatever happened.
class PacingHistoryDbAction : public DbAction
{
    Q_OBJECT

public:
    PacingHistoryDbAction(int window, const QDateTime& spanFrom, const QDateTime& spanTo, const QDateTime& dayFrom);
    void execute() override;

signals:
    void outcomeRead(int campaignId, int phoneId, const QDateTime& launched, bool person, bool answered);
    void waitRead(int campaignId, const QDateTime& moment, bool attended);
    // Emitted for the campaigns with persons in the day only.
    void dayRead(int campaignId, int persons, int abandoned);
    // `done`: every row was read; false after a logged failure.
    void read(bool done);

private:
    bool readOutcomes();
    bool readWaits();
    bool readDay();

    const int m_window;
    const QDateTime m_spanFrom;
    const QDateTime m_spanTo;
    const QDateTime m_dayFrom;

    struct Outcome {
        int campaignId;
        int phoneId;
        QDateTime launched;
        bool person;
        bool answered;
    };
    struct Wait {
        int campaignId;
        QDateTime moment;
        bool attended;
    };
    struct Day {
        int campaignId;
        int persons;
        int abandoned;
    };
    QList<Outcome> m_outcomes;
    QList<Wait> m_waits;
    QList<Day> m_days;
};

#endif // PACINGHISTORYDBACTION_H
