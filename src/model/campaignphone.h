#ifndef CAMPAIGNPHONE_H
#define CAMPAIGNPHONE_H

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

class CampaignPhoneData;

// One attempt (one sequence) to dial one phone number of a contact in a
// campaign: its ids, the number, the contact, the agent it is handed to, its
// status and the moments of its life.
//
// Implicitly shared value without a lock: copies travel between threads in
// queued signals and invocations (registered as "CampaignPhone"), e.g. from
// the dialers through ManagerThread::transferToAttendant to the dialer's
// extension, which reads phoneId() and phoneNumber().
//
// The setters below store in this object only; the attempt's database row is
// written by the phone-attempt database actions that go with them.
class CampaignPhone
{
    Q_DECLARE_TR_FUNCTIONS(CampaignPhone)

public:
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
    // Phone id of the contact's next number to try after this one; -1 for none.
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

private:
    QSharedDataPointer<CampaignPhoneData> d;
};

Q_DECLARE_METATYPE(CampaignPhone)
Q_DECLARE_METATYPE(CampaignPhone::Status)

#endif // CAMPAIGNPHONE_H
