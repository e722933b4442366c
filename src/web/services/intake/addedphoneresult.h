#ifndef ADDEDPHONERESULT_H
#define ADDEDPHONERESULT_H

// The outcome codes of mv_result_added_phone.status, the audit row written
// for every phone or contact that a client asks to add to a campaign. The
// table is read only by reports outside the program: the numbers are stored
// data and never change.
enum class AddedPhoneResult : int {
    // Contact intake.
    ContactPhoneInserted = 0,     // a phone row was inserted for the contact
    ContactNewAttempts = 1,       // number already in the campaign, its newest attempt not pending: new attempts
    ContactAttemptPending = 2,    // number already in the campaign with a pending attempt: nothing inserted
    // Campaign phone intake.
    PhoneInserted = 3,            // inserted; an agent available, or no check asked
    PhoneInsertedNoAgent = 4,     // inserted; no agent available
    PhoneRefusedNoAgent = 5,      // refused; no agent available
    PhoneRefusedEmptyNumber = 6,  // refused; empty phone number
    PhoneRefusedEmptyCampaign = 7, // refused; empty campaign id
    PhoneInsertFailed = 8,        // the insertion failed in the database
};

#endif // ADDEDPHONERESULT_H
