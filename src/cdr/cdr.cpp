#include "cdr.h"

#include "ami/managerthread.h"
#include "cdr/cdrcallactions.h"
#include "cdr/cdrrecorderdbaction.h"
#include "cdr/cdrwritebacklog.h"
#include "base/clock.h"
#include "db/dbthread.h"

Cdr::Cdr(ManagerThread* managerThread, DbThread* databaseThread, CampaignList* campaignList, QObject* parent)
    : QObject(parent)
    , m_databaseThread(databaseThread)
    , m_campaignList(campaignList)
{
    connect(managerThread, &ManagerThread::queueJoined, this, &Cdr::insertList);
    connect(managerThread, &ManagerThread::insertNightCall, this, &Cdr::insertNightList);
    connect(managerThread, &ManagerThread::insertOverFlowCall, this, &Cdr::insertOverFlowList);
    connect(managerThread, &ManagerThread::linkedCall, this, &Cdr::updateNightOverFlowList);
    connect(managerThread, &ManagerThread::receivingIncomingCall, this, &Cdr::deleteList);
    connect(managerThread, &ManagerThread::receivingDialerCall, this, &Cdr::deleteList);
    connect(managerThread, &ManagerThread::incomingCallAnswered, this, &Cdr::deleteList);
    connect(managerThread, &ManagerThread::dialerCallAnswered, this, &Cdr::deleteList);
    connect(managerThread, &ManagerThread::outgoingCallAnswered, this, &Cdr::deleteList);
    connect(managerThread, &ManagerThread::hungUp, this, &Cdr::checkInsertCdr);
    connect(managerThread, &ManagerThread::callOriginateFailedCdr, this, &Cdr::registerCallOriginatedFailed);
    connect(managerThread, &ManagerThread::answeringMachineDetected, this, &Cdr::registerMachineAnsweredCall);
    connect(managerThread, &ManagerThread::faxDetected, this, &Cdr::registerMachineAnsweredCall);
    connect(managerThread, &ManagerThread::updateCdrHangUpCause, this, &Cdr::updateCdrHangUpCause);
    // The spool of the last run is written as it is read: each part read
    // needs a writer.
    CdrWriteBacklog::instance().setReadProgress([] { CdrRecorderDbAction::writeBacklog(DbThread::instance()); });
    m_spoolTimer.setInterval(spoolCheckMSecs);
    connect(&m_spoolTimer, &QTimer::timeout, this, [this] {
        const QDateTime now = Clock::currentDateTime();
        CdrWriteBacklog::instance().spoolOverdue(now);
        CdrRecorderDbAction::retryRefusedWrites(m_databaseThread, now);
    });
    m_spoolTimer.start();
}

Cdr::~Cdr()
{
    CdrWriteBacklog::instance().setReadProgress({});
}

void Cdr::insertList(const Queue& queue, const ChannelInstance& caller)
{
    // A second join (another queue, or the same one again) keeps the first time.
    const QString key = caller.channelWithInstanceId();
    if (!m_queueCalls.contains(key))
        m_queueCalls.insert(key, CdrCall(caller, Clock::currentDateTime(), queue.name()));
}

void Cdr::insertNightList(const ChannelInstance& caller, const QString& queueName)
{
    const QString key = caller.channelWithInstanceId();
    if (!m_nightCalls.contains(key))
        m_nightCalls.insert(key, CdrCall(caller, Clock::currentDateTime(), queueName));
}

void Cdr::insertOverFlowList(const ChannelInstance& caller, const QString& queueName)
{
    const QString key = caller.channelWithInstanceId();
    if (!m_overflowCalls.contains(key))
        m_overflowCalls.insert(key, CdrCall(caller, Clock::currentDateTime(), queueName));
}

void Cdr::updateNightOverFlowList(const ChannelInstance& caller, const ChannelInstance& destination)
{
    const QString key = caller.channelWithInstanceId();
    QHash<QString, CdrCall>* list = m_nightCalls.contains(key) ? &m_nightCalls
                                    : m_overflowCalls.contains(key) ? &m_overflowCalls
                                                                    : nullptr;
    if (!list)
        return;
    CdrCall& call = (*list)[key];
    call.setDestinationChannel(destination);
    call.setAnswerTime(Clock::currentDateTime());
}

void Cdr::deleteList(const ChannelInstance& caller)
{
    const QString key = caller.channelWithInstanceId();
    m_queueCalls.remove(key);
    m_nightCalls.remove(key);
    m_overflowCalls.remove(key);
}

void Cdr::checkInsertCdr(const ChannelInstance& channel)
{
    const QString key = channel.channelWithInstanceId();
    // The row keeps the moment of the hang-up, however late it is written.
    const QDateTime hangup = Clock::currentDateTime();
    if (m_overflowCalls.contains(key)) {
        // A queue that sent its waiting caller on: one row, the overflow one.
        m_queueCalls.remove(key);
        RegisterCdrNightOverFlowCall::trigger(m_databaseThread, m_campaignList, m_overflowCalls.take(key),
                                              QStringLiteral("Overflowed"), hangup);
    } else if (m_queueCalls.contains(key)) {
        RegisterCdrCall::trigger(m_databaseThread, m_campaignList, m_queueCalls.take(key), hangup);
    } else if (m_nightCalls.contains(key)) {
        RegisterCdrNightOverFlowCall::trigger(m_databaseThread, m_campaignList, m_nightCalls.take(key),
                                              QStringLiteral("Night"), hangup);
    }
}

void Cdr::registerCallOriginatedFailed(const Channel& channel, int phoneId, int sequenceId,
                                       const QDateTime& launchTime)
{
    // A failed origination has no live channel: the dialed number is the
    // channel name up to its first "@" (555@somecontext/n dials 555).
    ChannelInstance dialed;
    dialed.setChannel(channel.channel());
    dialed.setContext(channel.context());
    dialed.setChannelName(channel.channelName());
    dialed.setCallerId(channel.channelName().section(QLatin1Char('@'), 0, 0));
    RegisterFailedCdrCall::trigger(m_databaseThread, CdrCall(dialed, launchTime, QString()), phoneId, sequenceId,
                                   Clock::currentDateTime());
}

void Cdr::registerMachineAnsweredCall(int phoneId, const ChannelInstance& channel)
{
    RegisterMachineCdrCall::trigger(m_databaseThread, CdrCall(channel, Clock::currentDateTime(), QString()),
                                    phoneId);
}

void Cdr::updateCdrHangUpCause(const QString& uniqueId, int cause)
{
    UpdateCdrHaungUpCause::trigger(m_databaseThread, uniqueId, cause);
}
