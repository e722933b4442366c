#ifndef CAMPAIGNPHONEDBWRITER_H
#define CAMPAIGNPHONEDBWRITER_H

#include "model/campaignphone.h"

// The writer of CampaignPhone's write-through operations in the program:
// each operation posts its phone-attempt database action to the registered
// database thread (DbThread::instance()), which writes them in posting order.
// Installed by the application object with CampaignPhone::setWriter().
class CampaignPhoneDbWriter : public CampaignPhoneWriter
{
public:
    void writeStatus(int campaignId, int phoneId, int sequenceId, CampaignPhone::Status status) override;
    void writeMoment(int campaignId, int phoneId, int sequenceId, MomentType type, const QDateTime& moment) override;
    void writeAssignedAgent(int phoneId, int sequenceId, const QString& agent) override;
    void writeUniqueId(int phoneId, int sequenceId, const QString& uniqueId) override;
    void writeCallId(int campaignId, int phoneId, int sequenceId, int callId) override;
    void writeContactStatus(const QString& status, int contactId, int campaignId, int phoneId,
                            int sequenceId) override;
    void checkContactMaximums(int campaignId, int phoneId, int sequenceId, int contactId) override;
    void checkPhoneMaximums(int campaignId, int phoneId, int sequenceId, CampaignPhone::Status status,
                            const QString& assignedAgent) override;
    void findNextPhone(QObject* receiver, const CampaignPhone::NextPhoneHandler& launch, int nextPhoneId, int phoneId,
                       int sequenceId) override;
    void insertAutoPingCall(int phoneId, int sequenceId, int campaignId, const QDateTime& callbackDate) override;
};

#endif // CAMPAIGNPHONEDBWRITER_H
