#include "campaignphone.h"

#include "base/clock.h"

#include <QSharedData>

#include <atomic>

class CampaignPhoneData : public QSharedData
{
public:
    QDateTime agentPickupDateTime;
    QDateTime answerDateTime;
    QDateTime assignationDateTime;
    QString assignedAgent;
    int campaignId = -1;
    int contactId = -1;
    QDateTime hangupDateTime;
    QDateTime launchDateTime;
    int nextPhoneToCall = -1;
    int phoneId = -1;
    QString phoneNumber;
    int sequenceId = -1;
    CampaignPhone::Status status = CampaignPhone::UNASSIGNED;
    QString uniqueId;
    QString ttsFile;
};

namespace {

std::atomic<CampaignPhoneWriter*> campaignPhoneWriter{nullptr};

} // namespace

CampaignPhone::CampaignPhone(int phoneId, int sequenceId, int campaignId, const QString& phoneNumber,
                             Status status, const QString& assignedAgent, const QString& ttsFile,
                             int nextPhoneToCall, int contactId)
    : d(new CampaignPhoneData)
{
    d->phoneId = phoneId;
    d->sequenceId = sequenceId;
    d->campaignId = campaignId;
    d->phoneNumber = phoneNumber;
    d->status = status;
    d->assignedAgent = assignedAgent;
    d->ttsFile = ttsFile;
    d->nextPhoneToCall = nextPhoneToCall;
    d->contactId = contactId;
}

CampaignPhone::CampaignPhone(const CampaignPhone& other) = default;
CampaignPhone& CampaignPhone::operator=(const CampaignPhone& other) = default;
CampaignPhone::~CampaignPhone() = default;

QDateTime CampaignPhone::agentPickupDateTime() const
{
    return d->agentPickupDateTime;
}

QDateTime CampaignPhone::answerDateTime() const
{
    return d->answerDateTime;
}

QDateTime CampaignPhone::assignationDateTime() const
{
    return d->assignationDateTime;
}

QString CampaignPhone::assignedAgent() const
{
    return d->assignedAgent;
}

int CampaignPhone::campaignId() const
{
    return d->campaignId;
}

int CampaignPhone::contactId() const
{
    return d->contactId;
}

QDateTime CampaignPhone::hangupDateTime() const
{
    return d->hangupDateTime;
}

QDateTime CampaignPhone::launchDateTime() const
{
    return d->launchDateTime;
}

int CampaignPhone::nextPhoneToCall() const
{
    return d->nextPhoneToCall;
}

int CampaignPhone::phoneId() const
{
    return d->phoneId;
}

QString CampaignPhone::phoneNumber() const
{
    return d->phoneNumber;
}

int CampaignPhone::sequenceId() const
{
    return d->sequenceId;
}

CampaignPhone::Status CampaignPhone::status() const
{
    return d->status;
}

QString CampaignPhone::uniqueId() const
{
    return d->uniqueId;
}

QString CampaignPhone::ttsFile() const
{
    return d->ttsFile;
}

bool CampaignPhone::isValid() const
{
    return d->campaignId != -1 && d->phoneId != -1 && d->sequenceId != -1;
}

QString CampaignPhone::statusText() const
{
    return statusText(d->status);
}

QString CampaignPhone::statusText(Status status)
{
    switch (status) {
    case UNASSIGNED: return tr("UNASSIGNED");
    case LAUNCHPENDING: return tr("LAUNCHPENDING");
    case LAUNCHED: return tr("LAUNCHED");
    case ANSWERED: return tr("ANSWERED");
    case ASSIGNED: return tr("ASSIGNED");
    case INPROCESS: return tr("INPROCESS");
    case COMPLETE: return tr("COMPLETE");
    case CONGESTION: return tr("CONGESTION");
    case FAX_ANSWERED: return tr("FAX_ANSWERED");
    case ANSWERING_MACHINE: return tr("ANSWERING_MACHINE");
    case UNANSWERED: return tr("UNANSWERED");
    case REJECTED: return tr("REJECTED");
    case AUTOATTENDED: return tr("AUTOATTENDED");
    case INVALID: return tr("INVALID");
    case DIALERROR: return tr("DIALERROR");
    }
    return tr("NULL");
}

double CampaignPhone::talkSeconds() const
{
    if (!d->assignationDateTime.isValid())
        return 0;
    const QDateTime end = d->hangupDateTime.isValid() ? d->hangupDateTime : Clock::currentDateTime();
    return dateTimeDeltaSecs(d->assignationDateTime, end);
}

double CampaignPhone::launchSeconds() const
{
    if (!d->launchDateTime.isValid())
        return 0;
    const QDateTime end = d->assignationDateTime.isValid() ? d->assignationDateTime : Clock::currentDateTime();
    return dateTimeDeltaSecs(d->launchDateTime, end);
}

double CampaignPhone::dateTimeDeltaSecs(const QDateTime& from, const QDateTime& to)
{
    if (from.isNull() || to.isNull())
        return 0;
    // Days by calendar date plus the time-of-day difference, so that a call
    // across midnight (23:59:59 to 00:00:01) counts 2 seconds.
    const qint64 msecs = from.date().daysTo(to.date()) * qint64(86400000) + from.time().msecsTo(to.time());
    return double(msecs) / 1000.0;
}

void CampaignPhone::setCampaignId(int campaignId)
{
    d->campaignId = campaignId;
}

void CampaignPhone::setContactId(int contactId)
{
    d->contactId = contactId;
}

void CampaignPhone::setNextPhoneToCall(int phoneId)
{
    d->nextPhoneToCall = phoneId;
}

void CampaignPhone::setPhoneId(int phoneId)
{
    d->phoneId = phoneId;
}

void CampaignPhone::setSequenceId(int sequenceId)
{
    d->sequenceId = sequenceId;
}

void CampaignPhone::setTtsFile(const QString& ttsFile)
{
    d->ttsFile = ttsFile;
}

void CampaignPhone::setStatus(Status status)
{
    // The moment before the status: its action is posted first, so the
    // attempt's row never shows a status without its moment.
    switch (status) {
    case LAUNCHED:
        setLaunchDateTime(Clock::currentDateTime());
        break;
    case ANSWERED:
        setAnswerDateTime(Clock::currentDateTime());
        break;
    case ASSIGNED:
        setAssignationDateTime(Clock::currentDateTime());
        break;
    case INPROCESS:
        setAgentPickupDateTime(Clock::currentDateTime());
        break;
    case COMPLETE:
    case CONGESTION:
    case UNANSWERED:
    case REJECTED:
        setHangupDateTime(Clock::currentDateTime());
        break;
    default:
        break;
    }
    d->status = status;
    if (CampaignPhoneWriter* out = writer())
        out->writeStatus(d->campaignId, d->phoneId, d->sequenceId, status);
}

void CampaignPhone::setLaunchDateTime(const QDateTime& moment)
{
    d->launchDateTime = moment;
    writeMoment(CampaignPhoneWriter::LaunchMoment, moment);
}

void CampaignPhone::setAnswerDateTime(const QDateTime& moment)
{
    d->answerDateTime = moment;
    writeMoment(CampaignPhoneWriter::AnswerMoment, moment);
}

void CampaignPhone::setAssignationDateTime(const QDateTime& moment)
{
    d->assignationDateTime = moment;
    writeMoment(CampaignPhoneWriter::AssignationMoment, moment);
}

void CampaignPhone::setAgentPickupDateTime(const QDateTime& moment)
{
    d->agentPickupDateTime = moment;
    writeMoment(CampaignPhoneWriter::AgentPickupMoment, moment);
}

void CampaignPhone::setHangupDateTime(const QDateTime& moment)
{
    d->hangupDateTime = moment;
    writeMoment(CampaignPhoneWriter::HangupMoment, moment);
}

void CampaignPhone::setAssignedAgent(const QString& agent)
{
    d->assignedAgent = agent;
    if (CampaignPhoneWriter* out = writer())
        out->writeAssignedAgent(d->phoneId, d->sequenceId, agent);
}

void CampaignPhone::setUniqueId(const QString& uniqueId)
{
    d->uniqueId = uniqueId;
    if (CampaignPhoneWriter* out = writer())
        out->writeUniqueId(d->phoneId, d->sequenceId, uniqueId);
}

void CampaignPhone::setCallId(int callId)
{
    if (CampaignPhoneWriter* out = writer())
        out->writeCallId(d->campaignId, d->phoneId, d->sequenceId, callId);
}

void CampaignPhone::updateContactStatus(const QString& status)
{
    if (CampaignPhoneWriter* out = writer())
        out->writeContactStatus(status, d->contactId, d->campaignId, d->phoneId, d->sequenceId);
}

void CampaignPhone::checkContactPhoneMaximums()
{
    if (CampaignPhoneWriter* out = writer())
        out->checkContactMaximums(d->campaignId, d->phoneId, d->sequenceId, d->contactId);
}

void CampaignPhone::checkCampaignPhoneMaximums(Status status)
{
    if (CampaignPhoneWriter* out = writer())
        out->checkPhoneMaximums(d->campaignId, d->phoneId, d->sequenceId, status, d->assignedAgent);
}

void CampaignPhone::obtainDataPhoneId(QObject* receiver, const NextPhoneHandler& launch, int nextPhoneId,
                                      int phoneId, int sequenceId) const
{
    if (CampaignPhoneWriter* out = writer())
        out->findNextPhone(receiver, launch, nextPhoneId, phoneId, sequenceId);
}

void CampaignPhone::insertNewAutoPingCall(const QDateTime& callbackDate) const
{
    if (CampaignPhoneWriter* out = writer())
        out->insertAutoPingCall(d->phoneId, d->sequenceId + 1, d->campaignId, callbackDate);
}

void CampaignPhone::writeMoment(int type, const QDateTime& moment) const
{
    if (CampaignPhoneWriter* out = writer())
        out->writeMoment(d->campaignId, d->phoneId, d->sequenceId, CampaignPhoneWriter::MomentType(type), moment);
}

void CampaignPhone::setWriter(CampaignPhoneWriter* writer)
{
    campaignPhoneWriter.store(writer);
}

CampaignPhoneWriter* CampaignPhone::writer()
{
    return campaignPhoneWriter.load();
}

CampaignPhoneWriter::~CampaignPhoneWriter() = default;
