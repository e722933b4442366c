#ifndef PHONEMAXIMUMSDBACTION_H
#define PHONEMAXIMUMSDBACTION_H

#include "campaigns/campaigndbaction.h"

#include <QList>
#include <QObject>
#include <QSqlError>
#include <QString>

class DbTransaction;

// After a failed attempt: counts the phone's failed attempts per call result
// (or under "globalmaximum") in merovantis_phone_maximums and, while the
// count stays below the campaign's maximum, inserts the phone's next attempt
// (sequence id + 1) with its call-back date and links it to the ended one.
// The counter, the attempt and the link are written in one transaction: a
// counter is never raised for an attempt that was not written, and a link
// only points at an attempt that exists. An attempt settled without its
// result is retried only while the retries of the phone under every result
// together stay below the maximum that applies, and while no result's
// retries have reached that result's own maximum.
class PhoneMaximumsDbAction : public CampaignDbAction
{
    Q_OBJECT

public:
    // `resultUnknown`: the attempt was settled without its call's result (it
    // was left in flight): its retry must not take the phone beyond any of
    // its maximums, so the retries the phone has had under every result
    // count against the maximum of `status` (see execute()).
    PhoneMaximumsDbAction(int campaignId, int phoneId, int sequenceId, CampaignPhone::Status status,
                          const QString& assignedAgent, bool resultUnknown = false);
    static void trigger(int campaignId, int phoneId, int sequenceId, CampaignPhone::Status status,
                        const QString& assignedAgent);
    static void triggerResultUnknown(int campaignId, int phoneId, int sequenceId, CampaignPhone::Status status,
                                     const QString& assignedAgent);
    void execute() override;

    // The counter key of a call result: the stored status text for 0 to 6,
    // "fax", "answeringmachine", "unanswered", "autoattended", and
    // "notattended" for congestion, rejected, invalid and dial error; empty
    // outside the enumeration.
    static QString getStatusString(CampaignPhone::Status status);

private:
    // Inside the caller's transaction; false after a logged failure.
    // `inserted` receives the new attempt row.
    bool insertCampaignPhone(const Campaign& campaign, int phoneId, int sequenceId, int campaignId,
                             const QString& assignedAgent, CampaignPhoneStatus* inserted);
    bool hasCompletedCalls(bool* completed);
    // The retries the phone has had under all its results; false after a
    // logged failure.
    bool retriesSoFar(int* retries);
    // The first result (counter key) whose retries of the phone reached the
    // campaign's maximum for it into `reached`, left empty for none; false
    // after a logged failure.
    bool maximumReached(const Campaign& campaign, QString* reached);
    // A write of the check the database refused: the check runs again once
    // it takes writes (UnwrittenAttempts).
    void keepForLater(const QSqlError& error);

    const int m_campaignId;
    const int m_phoneId;
    const int m_sequenceId;
    const CampaignPhone::Status m_status;
    const QString m_assignedAgent;
    const bool m_resultUnknown;
};

// Follows a contact's chain of phones from the phone to load: links the
// ended attempt to each phone's latest attempt, hands the first phone not yet
// dialled in this pass to the receiver (newPhoneToCall), or, at the end of the
// chain, marks the contact "complete" and posts the contact check. A chain
// that comes back to a phone visited in the same run, or runs past
// maxChainLength phones, ends like an exhausted one.
class PhoneDataDbAction : public CampaignDbAction
{
    Q_OBJECT

public:
    static constexpr int maxChainLength = 1000;

    PhoneDataDbAction(int phoneId, int sourcePhoneId, int sourceSequenceId);
    // Connects newPhoneToCall to `launch` in the receiver's thread (queued,
    // as the action runs in the database thread), then posts.
    static void trigger(QObject* receiver, const CampaignPhone::NextPhoneHandler& launch, int phoneId,
                        int sourcePhoneId, int sourceSequenceId);
    void execute() override;

signals:
    void newPhoneToCall(CampaignPhone phone);

private:
    const int m_phoneId;
    const int m_sourcePhoneId;
    const int m_sourceSequenceId;
};

// After a contact's pass through its phones: counts the passes in the
// contact's "all-<contact id>" row ("attempts", or "attemptscontacted" once
// the contact was reached) and, below the campaign's contact maximum,
// re-queues every phone of the contact that took part in the pass at
// sequence id + 1 with one call-back date, links the first one, and marks
// the contact "maximum". Counter, rows and links are one transaction. Phones
// whose status says they must not be dialled again ("R_..", "D_..",
// "canceled") are left out; a pass with no phone left changes nothing.
class ContactPhoneMaximumsDbAction : public CampaignDbAction
{
    Q_OBJECT

public:
    ContactPhoneMaximumsDbAction(int campaignId, int phoneId, int sequenceId, int contactId);
    static void trigger(int campaignId, int phoneId, int sequenceId, int contactId);
    void execute() override;

private:
    enum class Check { Go, Stop };

    Check contactedCheck(const Campaign& campaign, int* maximum, bool* contacted);
    bool selectContactPhones(QList<CampaignPhoneStatus>* records);
    // Inside the caller's transaction; false after a logged failure.
    bool raiseCounter(const QString& column, int maximum, bool* limitReached);
    // Dates and inserts `records`, which are left as inserted.
    bool insertContactPhones(const Campaign& campaign, QList<CampaignPhoneStatus>& records, bool contacted);

    const int m_campaignId;
    const int m_phoneId;
    const int m_sequenceId;
    const int m_contactId;
};

#endif // PHONEMAXIMUMSDBACTION_H
