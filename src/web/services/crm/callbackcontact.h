#ifndef CALLBACKCONTACT_H
#define CALLBACKCONTACT_H

#include "web/basewebservice.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>

// "callBackContact": schedules the call-back of a contact that an agent
// agreed with a customer. Arguments: contactid and campaignid (decimal; any
// other text reads 0), user (the agent the call-back is for; empty: any
// agent), time ("hh:mm:ss") and date ("yyyy-MM-dd", read only when the time
// is valid). Day and time form the call-back date in the daemon's local time.
//
// The campaign's call-back campaign (from the campaign list; 0 for a campaign
// the list does not hold) chooses the way:
// - none: the phones of the contact's latest attempt sequence are handled in
//   the contact's own campaign. While the first-in-contact phone's attempt
//   is still waiting ("unassigned" or "assigned"), the attempts of that
//   sequence are rescheduled in place; otherwise every phone gets a new
//   attempt (sequence + 1), each within the campaign's per-phone maximum of
//   call-backs (attempts with maximumcontrol 0), and the first-in-contact
//   phone's new attempt is linked to the old one in
//   merovantis_callback_sequence;
// - a call-back campaign: the contact and its phones are copied into it with
//   one waiting attempt each (sequence 1, the first-in-contact phone's
//   "assigned" to the user), the copies' phone chain is re-pointed to the
//   copied phones, and a still-waiting first attempt in the old campaign is
//   canceled.
// Either way the contact ends with status "callback" and its last-status row
// names the last phone handled and the sequence. A request that would
// schedule no attempt at all (no attempt of the contact in the campaign, no
// phone to move) writes nothing and is answered ERROR "Nothing to call
// back.": the agent must not be told of a call-back no dialer will make.
//
// Every write of one request runs in one transaction on the request's
// connection and the COMMIT is checked: the request takes effect whole or not
// at all ("Query Failed."). The maximum is checked for every phone before
// anything is written. Lines that report a write as done are logged only
// after the commit, in the order the writes ran; the status lines go to the
// main log.
//
// Locking: the arguments are validated first, without lock or connection;
// the service lock is then held for writing while the reply is built, and
// the campaign list's read lock is taken briefly inside it (never the other
// way round). The dialer and other services may change the same rows
// meanwhile; new ids are those the database gave to this request's inserts.
class CallBackContact : public BaseWebService
{
    Q_OBJECT

public:
    CallBackContact(const QString& path, QObject* parent);

    // The whole reply for one request: validation, lock, connection, way.
    QByteArray buildResponse(int contactId, int campaignId, const QString& user, const QDateTime& callBackDate);

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;

private:
    class Work;
    enum class Allowance { Allowed, Refused, Failed };

    // The two ways, writing inside the request's transaction through `work`;
    // each returns its reply (OK, the maximum refusal, nothing to call back
    // or "Query Failed."), and the caller commits only after OK.
    QByteArray callBackInCampaign(Work& work, int campaignId, int maximum);
    QByteArray changeCampaign(Work& work, int campaignId, int callBackCampaignId);
    // The refusal of a request that would schedule no attempt (the contact
    // has no attempt in the campaign, or no phone to move): logged with the
    // contact and the campaign; nothing is written.
    QByteArray nothingToCallBack(int contactId, int campaignId) const;
    // Whether one more call-back attempt may follow the attempts of the phone.
    Allowance canCallBack(Work& work, int phoneId, int maximum);

    // The writers log their own failure line and answer false or 0; lines
    // that report a write as done wait in `work` for the commit.
    bool insertOrUpdatePhone(Work& work, int campaignId, int phoneId, int sequenceId, const QString& status,
                             const QString& assignee, int firstInContact, int nextPhoneToCall, bool insertMode);
    bool changeContactStatus(Work& work, int contactId, const QString& status, int campaignId, int phoneId,
                             int sequenceId);
    bool cancelPhoneId(Work& work, int phoneId, int sequenceId);
    // The new contact's id, or 0.
    int insertNewContact(Work& work, int campaignId);
    struct PhoneCopy
    {
        QString phoneNumber;
        QString name;
        QString company;
        QString notes;
        QString type;
        int firstInContact = 0;
        int nextPhoneToCall = 0;
    };
    // The new phone's id, or 0.
    int insertFullPhone(Work& work, int newContactId, const PhoneCopy& phone, int campaignId);
    bool fixNextPhonesToCall(Work& work, const QHash<int, int>& newPhoneIds, int campaignId);
};

#endif // CALLBACKCONTACT_H
