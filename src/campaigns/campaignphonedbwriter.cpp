#include "campaignphonedbwriter.h"

#include "campaigns/campaigndbaction.h"
#include "campaigns/phonemaximumsdbaction.h"

void CampaignPhoneDbWriter::writeStatus(int campaignId, int phoneId, int sequenceId, CampaignPhone::Status status)
{
    PhoneStatusDbAction::trigger(campaignId, phoneId, sequenceId, status);
}

void CampaignPhoneDbWriter::writeMoment(int campaignId, int phoneId, int sequenceId, MomentType type,
                                        const QDateTime& moment)
{
    PhoneDateTimeDbAction::trigger(campaignId, phoneId, sequenceId, PhoneDateTimeDbAction::DateTimeType(type),
                                   moment);
}

void CampaignPhoneDbWriter::writeAssignedAgent(int phoneId, int sequenceId, const QString& agent)
{
    PhoneAssignedAgentDbAction::trigger(phoneId, sequenceId, agent);
}

void CampaignPhoneDbWriter::writeUniqueId(int phoneId, int sequenceId, const QString& uniqueId)
{
    PhoneUniqueIdDbAction::trigger(phoneId, sequenceId, uniqueId);
}

void CampaignPhoneDbWriter::writeCallId(int campaignId, int phoneId, int sequenceId, int callId)
{
    PhoneCallIdDbAction::trigger(campaignId, phoneId, sequenceId, callId);
}

void CampaignPhoneDbWriter::writeContactStatus(const QString& status, int contactId, int campaignId, int phoneId,
                                               int sequenceId)
{
    UpdateContactStatusDbAction::trigger(status, contactId, campaignId, phoneId, sequenceId);
}

void CampaignPhoneDbWriter::checkContactMaximums(int campaignId, int phoneId, int sequenceId, int contactId)
{
    ContactPhoneMaximumsDbAction::trigger(campaignId, phoneId, sequenceId, contactId);
}

void CampaignPhoneDbWriter::checkPhoneMaximums(int campaignId, int phoneId, int sequenceId,
                                               CampaignPhone::Status status, const QString& assignedAgent)
{
    PhoneMaximumsDbAction::trigger(campaignId, phoneId, sequenceId, status, assignedAgent);
}

void CampaignPhoneDbWriter::findNextPhone(QObject* receiver, const CampaignPhone::NextPhoneHandler& launch,
                                          int nextPhoneId, int phoneId, int sequenceId)
{
    PhoneDataDbAction::trigger(receiver, launch, nextPhoneId, phoneId, sequenceId);
}

void CampaignPhoneDbWriter::insertAutoPingCall(int phoneId, int sequenceId, int campaignId,
                                               const QDateTime& callbackDate)
{
    CampaignPhoneStatus record;
    record.phoneId = phoneId;
    record.sequenceId = sequenceId;
    record.campaignId = campaignId;
    record.status = QStringLiteral("unassigned");
    record.firstInContact = 1;
    record.nextPhoneToCall = -1;
    record.callbackDate = callbackDate;
    InsertPhoneDbAction::trigger(record);
}
