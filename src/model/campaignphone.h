#ifndef CAMPAIGNPHONE_H
#define CAMPAIGNPHONE_H

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

#include <functional>

class CampaignPhoneData;
class CampaignPhoneWriter;

// One attempt (one sequence) to dial one phone number of a contact in a
// campaign: its ids, the number, the contact, the agent it is handed to, its
// status and the moments of its life.
//
// Implicitly shared value without a lock: copies travel between threads in
// queued signals and invocations (registered as "CampaignPhone"), e.g. from
// the dialers through ManagerThread::transferToAttendant to the dialer's
// extension, which reads phoneId() and phoneNumber().
//
// The write-through operations (status, moments, agent, unique id, call id
// and the end-of-attempt checks) store in this object where it keeps the
// value and hand the change to the installed CampaignPhoneWriter, which posts
// the database action that writes the attempt's row. Without a writer (a
// program part that never dials) they only store. The plain setters below
// (campaign id, contact id, ...) store only.
class CampaignPhone
{
    Q_DECLARE_TR_FUNCTIONS(CampaignPhone)

public:
    // What receives the contact's next phone found by obtainDataPhoneId().
    using NextPhoneHandler = std::function<void(const CampaignPhone&)>;

    // The values are stored in the database by number: never renumber them.
    enum Status {
        UNASSIGNED = 0,        // not dialed yet
        LAUNCHPENDING = 1,     // chosen for a launch, origination not requested yet
        LAUNCHED = 2,          // origination requested
        ANSWERED = 3,          // the called party answered
        ASSIGNED = 4,          // handed to an agent
        INPROCESS = 5,         // taken by the agent (or the automatic attendant)
        COMPLETE = 6,          // hung up after being served
        CONGESTION = 7,        // the network reported congestion
        FAX_ANSWERED = 8,      // a fax answered
        ANSWERING_MACHINE = 9, // an answering machine answered
        UNANSWERED = 10,       // nobody answered
        REJECTED = 11,         // the call was rejected
        AUTOATTENDED = 12,     // left to the campaign's automatic attendant
        INVALID = 13,          // the number is invalid
        DIALERROR = 14         // the attempt's channel vanished without a result
    };

    explicit CampaignPhone(int phoneId = -1, int sequenceId = -1, int campaignId = -1,
                           const QString& phoneNumber = QString(), Status status = UNASSIGNED,
                           const QString& assignedAgent = QString(), const QString& ttsFile = QString(),
                           int nextPhoneToCall = -1, int contactId = -1);
    CampaignPhone(const CampaignPhone& other);
    CampaignPhone& operator=(const CampaignPhone& other);
    ~CampaignPhone();

    QDateTime agentPickupDateTime() const;
    QDateTime answerDateTime() const;
    QDateTime assignationDateTime() const;
    QString assignedAgent() const;
    int campaignId() const;
    int contactId() const;
    QDateTime hangupDateTime() const;
    QDateTime launchDateTime() const;
    // Phone id of the contact's next number to try after this one; 0 for none
    // (a NULL column reads as 0).
    int nextPhoneToCall() const;
    int phoneId() const;
    QString phoneNumber() const;
    int sequenceId() const;
    Status status() const;
    // Asterisk's unique id of the attempt's channel.
    QString uniqueId() const;
    QString ttsFile() const;

    // Campaign id, phone id and sequence id all set (not -1). The default
    // value is the invalid attempt handed out when there is nothing to dial.
    bool isValid() const;
    // The status name ("DIALERROR"), translated; "NULL" for a value outside the enumeration.
    QString statusText() const;
    static QString statusText(Status status);
    // Seconds from the assignation to the hang-up, or to now while the call
    // lasts; 0 without an assignation.
    double talkSeconds() const;
    // Seconds from the launch to the assignation, or to now while there is
    // none; 0 without a launch.
    double launchSeconds() const;
    // Whole days between the two dates times 86400 plus the time-of-day
    // difference, in seconds (negative when `to` is earlier); 0 when either
    // moment is null.
    static double dateTimeDeltaSecs(const QDateTime& from, const QDateTime& to);

    void setCampaignId(int campaignId);
    void setContactId(int contactId);
    void setNextPhoneToCall(int phoneId);
    void setPhoneId(int phoneId);
    void setSequenceId(int sequenceId);
    void setTtsFile(const QString& ttsFile);

    // Stamps the moment the status implies with Clock's now (launch for
    // LAUNCHED, answer for ANSWERED, assignation for ASSIGNED, agent pick-up
    // for INPROCESS, hang-up for COMPLETE, CONGESTION, UNANSWERED and
    // REJECTED; nothing for the others), then stores the status.
    void setStatus(Status status);
    void setLaunchDateTime(const QDateTime& moment);
    void setAnswerDateTime(const QDateTime& moment);
    void setAssignationDateTime(const QDateTime& moment);
    void setAgentPickupDateTime(const QDateTime& moment);
    void setHangupDateTime(const QDateTime& moment);
    void setAssignedAgent(const QString& agent);
    void setUniqueId(const QString& uniqueId);
    // Posts the call id of the attempt; the value is not kept.
    void setCallId(int callId);
    // Posts the contact's status ("inprocess", "complete", "maximum").
    void updateContactStatus(const QString& status);
    // Posts the contact's retry check after its last phone of a pass.
    void checkContactPhoneMaximums();
    // Posts the phone's retry check for the ended attempt's result.
    void checkCampaignPhoneMaximums(Status status);
    // Posts the search for the contact's next phone after `phoneId` and
    // `sequenceId`, starting at `nextPhoneId`; the phone found reaches the
    // receiver's `launch` (its launchNewPhone), queued into the receiver's
    // thread; nothing reaches it once the receiver is gone. Reads none of
    // this object's fields.
    void obtainDataPhoneId(QObject* receiver, const NextPhoneHandler& launch, int nextPhoneId, int phoneId,
                           int sequenceId) const;
    // Posts a new attempt of this phone (sequence id + 1, unassigned, first
    // in its contact, no next phone) due at `callbackDate`.
    void insertNewAutoPingCall(const QDateTime& callbackDate) const;

    // The writer the write-through operations hand their changes to, from any
    // thread; null for none. The caller keeps it alive while it is installed.
    static void setWriter(CampaignPhoneWriter* writer);
    static CampaignPhoneWriter* writer();

private:
    void writeMoment(int type, const QDateTime& moment) const;

    QSharedDataPointer<CampaignPhoneData> d;
};

// Carries the write-through operations of CampaignPhone to the database.
// Called in the thread that changed the value; an implementation only posts
// and never blocks. The moment types are those of the attempt's date
// columns: 0 launch, 1 answer, 2 assignation, 3 agent pick-up, 4 hang-up.
class CampaignPhoneWriter
{
public:
    enum MomentType { LaunchMoment = 0, AnswerMoment = 1, AssignationMoment = 2, AgentPickupMoment = 3,
                      HangupMoment = 4 };

    virtual ~CampaignPhoneWriter();

    virtual void writeStatus(int campaignId, int phoneId, int sequenceId, CampaignPhone::Status status) = 0;
    virtual void writeMoment(int campaignId, int phoneId, int sequenceId, MomentType type,
                             const QDateTime& moment) = 0;
    virtual void writeAssignedAgent(int phoneId, int sequenceId, const QString& agent) = 0;
    virtual void writeUniqueId(int phoneId, int sequenceId, const QString& uniqueId) = 0;
    virtual void writeCallId(int campaignId, int phoneId, int sequenceId, int callId) = 0;
    virtual void writeContactStatus(const QString& status, int contactId, int campaignId, int phoneId,
                                    int sequenceId) = 0;
    virtual void checkContactMaximums(int campaignId, int phoneId, int sequenceId, int contactId) = 0;
    virtual void checkPhoneMaximums(int campaignId, int phoneId, int sequenceId, CampaignPhone::Status status,
                                    const QString& assignedAgent) = 0;
    virtual void findNextPhone(QObject* receiver, const CampaignPhone::NextPhoneHandler& launch, int nextPhoneId,
                               int phoneId, int sequenceId) = 0;
    virtual void insertAutoPingCall(int phoneId, int sequenceId, int campaignId, const QDateTime& callbackDate) = 0;
};

Q_DECLARE_METATYPE(CampaignPhone)
Q_DECLARE_METATYPE(CampaignPhone::Status)

#endif // CAMPAIGNPHONE_H
