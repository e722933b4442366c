#ifndef CAMPAIGNDBACTION_H
#define CAMPAIGNDBACTION_H

#include "campaigns/campaign.h"
#include "db/dbaction.h"
#include "model/campaignphone.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

// One attempt row of merovantis_predictivedialer_phonestatus to insert.
struct CampaignPhoneStatus
{
    int phoneId = -1;
    int sequenceId = -1;
    int campaignId = -1;
    // The agent the attempt is reserved for; a null text stores NULL.
    QString assignedTo;
    // Status text of the attempt this one follows; carried, never stored.
    QString previousStatus;
    QString status;
    // 1 when this phone is the one dialled first for its contact.
    int firstInContact = 0;
    // The contact's next phone to try; 0 or -1 for none.
    int nextPhoneToCall = -1;
    // Earliest moment the attempt may be dialled; invalid stores NULL.
    QDateTime callbackDate;
};

// Base of the actions that write one phone attempt's row (and the contact's
// status that goes with it). Each runs its statements without a transaction
// unless it says otherwise; a failed statement is logged with the database's
// text and never retried. A write that finds the database gone before its
// first statement is kept for the next run of the database thread
// (DbAction::ensureConnectedOrKeep()), so that the end of a call that came
// while the database was away still reaches its row, in order.
class CampaignDbAction : public DbAction
{
    Q_OBJECT

public:
    // The text stored in the status column for a status value ("fax" for
    // FAX_ANSWERED, "error" for DIALERROR); a null text outside 0 to 14.
    static QString statusText(int status);

protected:
    // Hands a new action to the registered database thread; without one
    // (the program is shutting down) the action is dropped.
    static void post(DbAction* action);

    using DbAction::retrieveDelayCallbackDate;
    using DbAction::retrieveTimeSlotCallbackDate;

    // A copy of the campaign from the campaign list; Campaign(-1), whose
    // maximums are all 0, when the list or the campaign is gone.
    static Campaign campaignCopy(int campaignId);
    // Now plus the campaign's delay for the call result `key`: its
    // maximumDelayContacted(key) when the contact was reached, else its
    // maximumDelay(key) (0 when it has none).
    QDateTime retrieveDelayCallbackDate(const Campaign& campaign, const QString& key, bool contacted) const;
    // The start of the campaign's next calling slot; a campaign without
    // slots is dated by delay with the call result `key`.
    QDateTime retrieveTimeSlotCallbackDate(const Campaign& campaign, const QString& key, bool contacted) const;

    // Inserts `record` as a new attempt row (maximumcontrol 1, insertdate
    // now). True when the row was inserted; a failure is logged. The caller
    // logs the new attempt with logRegisteredPhone() once it is committed:
    // inside a transaction the row may still be rolled back.
    bool insertPhone(const CampaignPhoneStatus& record);
    void logRegisteredPhone(const CampaignPhoneStatus& record);
};

// Writes an attempt's status. "complete" never overwrites "answeringmachine":
// an attempt that reached a machine is not turned into a served call, and a
// status of the way to an agent (unassigned to assigned) never overwrites
// "inprocess": once an agent picked the call up, only its end is written. An
// update that finds no row means the attempt was deleted behind the buffer's
// back: the campaign's buffer is emptied so that the refill rebuilds it.
class PhoneStatusDbAction : public CampaignDbAction
{
    Q_OBJECT

public:
    PhoneStatusDbAction(int campaignId, int phoneId, int sequenceId, CampaignPhone::Status status);
    static void trigger(int campaignId, int phoneId, int sequenceId, CampaignPhone::Status status);
    void execute() override;

private:
    // The writes of execute(); false when the session ended under them.
    bool write(const QString& text);
    // Whether the attempt's row reads "inprocess".
    bool isInProcess();

    const int m_campaignId;
    const int m_phoneId;
    const int m_sequenceId;
    const CampaignPhone::Status m_status;
};

// Writes one moment of an attempt's life into its date column; the agent
// pick-up also writes the seconds since the assignation (responseseconds)
// and the hang-up the seconds since the pick-up (talkseconds), both computed
// by the database and NULL when the earlier moment is NULL. The moment is
// bound, so the database keeps its zone; a null moment writes nothing.
class PhoneDateTimeDbAction : public CampaignDbAction
{
    Q_OBJECT

public:
    enum DateTimeType {
        LaunchDateTime = 0,
        AnswerDateTime = 1,
        AssignationDateTime = 2,
        AgentPickupDateTime = 3,
        HangupDateTime = 4
    };
    Q_ENUM(DateTimeType)

    PhoneDateTimeDbAction(int campaignId, int phoneId, int sequenceId, DateTimeType type, const QDateTime& moment);
    static void trigger(int campaignId, int phoneId, int sequenceId, DateTimeType type, const QDateTime& moment);
    void execute() override;

    // The column the type writes; null for an unknown type.
    static QString columnName(int type);
    // The update that writes it (:dt, :phoneid, :sequenceid); null for an
    // unknown type.
    static QString statement(int type);

private:
    const int m_campaignId;
    const int m_phoneId;
    const int m_sequenceId;
    const DateTimeType m_type;
    const QDateTime m_moment;
};

// The agent an attempt was handed to.
class PhoneAssignedAgentDbAction : public CampaignDbAction
{
    Q_OBJECT

public:
    PhoneAssignedAgentDbAction(int phoneId, int sequenceId, const QString& agent);
    static void trigger(int phoneId, int sequenceId, const QString& agent);
    void execute() override;

private:
    const int m_phoneId;
    const int m_sequenceId;
    const QString m_agent;
};

// Asterisk's unique id of the attempt's channel.
class PhoneUniqueIdDbAction : public CampaignDbAction
{
    Q_OBJECT

public:
    PhoneUniqueIdDbAction(int phoneId, int sequenceId, const QString& uniqueId);
    static void trigger(int phoneId, int sequenceId, const QString& uniqueId);
    void execute() override;

private:
    const int m_phoneId;
    const int m_sequenceId;
    const QString m_uniqueId;
};

// The call record id of the attempt.
class PhoneCallIdDbAction : public CampaignDbAction
{
    Q_OBJECT

public:
    PhoneCallIdDbAction(int campaignId, int phoneId, int sequenceId, int callId);
    static void trigger(int campaignId, int phoneId, int sequenceId, int callId);
    void execute() override;

private:
    const int m_campaignId;
    const int m_phoneId;
    const int m_sequenceId;
    const int m_callId;
};

// Inserts one prepared attempt row (the automatic dialer's next ping).
class InsertPhoneDbAction : public CampaignDbAction
{
    Q_OBJECT

public:
    explicit InsertPhoneDbAction(const CampaignPhoneStatus& record);
    static void trigger(const CampaignPhoneStatus& record);
    void execute() override;

private:
    const CampaignPhoneStatus m_record;
};

// The contact's status in mv_contacts, then its last attempt in
// mv_contacts_laststatus; the second is not run when the first fails. A
// contact without a last-status row is not an error.
class UpdateContactStatusDbAction : public CampaignDbAction
{
    Q_OBJECT

public:
    UpdateContactStatusDbAction(const QString& status, int contactId, int campaignId, int phoneId, int sequenceId);
    static void trigger(const QString& status, int contactId, int campaignId, int phoneId, int sequenceId);
    void execute() override;

private:
    const QString m_status;
    const int m_contactId;
    const int m_campaignId;
    const int m_phoneId;
    const int m_sequenceId;
};

Q_DECLARE_METATYPE(PhoneDateTimeDbAction::DateTimeType)

#endif // CAMPAIGNDBACTION_H
