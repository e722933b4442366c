#ifndef AVAILABLECAMPAIGNPHONESDBACTION_H
#define AVAILABLECAMPAIGNPHONESDBACTION_H

#include "db/dbaction.h"

#include <QList>
#include <QString>

// Refills one campaign's phone buffer from the database: up to `count` phones
// whose latest attempt is due, first the call-backs reserved for one of the
// campaign's assigned agents who is logged in (at most half the count; an
// "assigned" row with a launch date is a call in its hand-over to an agent,
// never a call-back), then unassigned
// first-in-contact ones, each appended with its number under its own short
// write lock of the campaign list.
//
// A refill that finds fewer phones than `count` marks the buffer's list as
// running out (CampaignPhoneQueue::isListRunningOut), one that finds them
// all clears the mark; a failed one leaves it.
//
// Posted by whoever set the buffer's retrieving-more flag (a dequeue that
// found the buffer half empty, or the campaign reload for an empty buffer);
// every way out of execute() clears the flag again. No lock of the list is
// held while a query runs. Every value reaches the statements bound.
class AvailableCampaignPhonesDbAction : public DbAction
{
    Q_OBJECT

public:
    // A phone found due, kept during one refill.
    struct CandidatePhone
    {
        int phoneId = -1;
        int sequenceId = -1;
        QString assignedAgent;
        int nextPhoneToCall = 0;
    };

    AvailableCampaignPhonesDbAction(int campaignId, int count);

    static void trigger(int campaignId, int count);

    void execute() override;

private:
    // Ids and the recently dequeued ids of the buffer, read under the read lock.
    struct BufferIds
    {
        QList<int> excluded;
        QList<int> recentlyDequeued;
    };

    void refill();
    // Binds the buffer to the campaign; false when it is full.
    bool bindBuffer();
    BufferIds bufferIds() const;
    bool releaseRecentlyDequeuedDue(const QList<int>& recentlyDequeued);
    QStringList loggedInAssignedAgents() const;
    bool selectCandidates(const QString& statement, const QList<int>& excluded, const QStringList& agents,
                          int limit, QList<CandidatePhone>* candidates, const QString& failure);
    // False when the numbers could not be read.
    bool enqueueWithNumbers(const QList<CandidatePhone>& candidates);
    void markListRunningOut(bool runningOut);
    void endRefill();

    const int m_campaignId;
    const int m_count;
};

#endif // AVAILABLECAMPAIGNPHONESDBACTION_H
