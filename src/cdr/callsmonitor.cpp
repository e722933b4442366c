#include "callsmonitor.h"

#include "cdr/findcampaignidaction.h"
#include "ami/managerthread.h"
#include "campaigns/campaign.h"
#include "campaigns/campaignlist.h"
#include "campaigns/programednotice.h"
#include "db/dbthread.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "users/userlist.h"
#include "base/clock.h"
#include "base/qstringhash.h"

#include <QReadLocker>
#include <QWriteLocker>

namespace {

const QString monitorProgramName = QStringLiteral("Kestrovane");

QString validFlag(const ChannelInstance& channel)
{
    return channel.isValid() ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

CallsMonitor* CallsMonitor::m_instance = nullptr;
QMutex CallsMonitor::m_instanceMutex;

CallsMonitor::CallsMonitor(ManagerThread* managerThread, DbThread* databaseThread, CampaignList* campaigns,
                           UserList* users, QObject* parent)
    : QObject(parent)
    , m_managerThread(managerThread)
    , m_telephony(managerThread)
    , m_store(managerThread->asteriskStatus())
    , m_databaseThread(databaseThread)
    , m_campaigns(campaigns)
    , m_users(users)
{
    if (m_databaseThread->isConnected())
        connectSignals();
    connect(m_databaseThread, &DbThread::connected, this, &CallsMonitor::connectSignals);
    connect(m_databaseThread, &DbThread::disconnected, this, &CallsMonitor::disconnectSignals);
    connect(m_managerThread, &ManagerThread::connected, this, &CallsMonitor::dropVanishedCalls);

    m_elapsedTimer.setInterval(noticeCheckIntervalMSecs);
    connect(&m_elapsedTimer, &QTimer::timeout, this, &CallsMonitor::checkElapsedTime);
    m_elapsedTimer.start();
    m_cleanTimer.setInterval(waitingRecordsCleanIntervalMSecs);
    connect(&m_cleanTimer, &QTimer::timeout, this, &CallsMonitor::cleanWaitingRecords);
    m_cleanTimer.start();
}

CallsMonitor::~CallsMonitor()
{
    // The application object unregisters the monitor first; a test that did
    // not is covered here, before any member goes.
    QMutexLocker locker(&m_instanceMutex);
    if (m_instance == this)
        m_instance = nullptr;
}

CallsMonitor* CallsMonitor::instance()
{
    QMutexLocker locker(&m_instanceMutex);
    return m_instance;
}

void CallsMonitor::setInstance(CallsMonitor* monitor)
{
    QMutexLocker locker(&m_instanceMutex);
    m_instance = monitor;
}

void CallsMonitor::connectSignals()
{
    const auto unique = Qt::UniqueConnection;
    connect(m_managerThread, &ManagerThread::queueJoined, this, &CallsMonitor::registerQueueJoined, unique);
    connect(m_managerThread, &ManagerThread::receivingIncomingCall, this, &CallsMonitor::registerRingingCall, unique);
    connect(m_managerThread, &ManagerThread::receivingOutgoingCall, this, &CallsMonitor::registerRingingCall, unique);
    connect(m_managerThread, &ManagerThread::receivingDialerCall, this, &CallsMonitor::registerRingingDialerCall,
            unique);
    connect(m_managerThread, &ManagerThread::incomingCallAnswered, this, &CallsMonitor::registerAnsweredCall, unique);
    connect(m_managerThread, &ManagerThread::outgoingCallAnswered, this, &CallsMonitor::registerAnsweredCall, unique);
    connect(m_managerThread, &ManagerThread::dialerCallAnswered, this, &CallsMonitor::registerAnsweredDialerCall,
            unique);
    connect(m_managerThread, &ManagerThread::hungUp, this, &CallsMonitor::registerHungUpCall, unique);
    connect(m_managerThread, &ManagerThread::channelRenamed, this, &CallsMonitor::notifyChannelRename, unique);
    connect(m_managerThread, &ManagerThread::recordStarted, this, &CallsMonitor::registerRecord, unique);
    connect(m_managerThread, &ManagerThread::recordStopped, this, &CallsMonitor::registerEndRecord, unique);
}

void CallsMonitor::disconnectSignals()
{
    disconnect(m_managerThread, &ManagerThread::queueJoined, this, &CallsMonitor::registerQueueJoined);
    disconnect(m_managerThread, &ManagerThread::receivingIncomingCall, this, &CallsMonitor::registerRingingCall);
    disconnect(m_managerThread, &ManagerThread::receivingOutgoingCall, this, &CallsMonitor::registerRingingCall);
    disconnect(m_managerThread, &ManagerThread::receivingDialerCall, this, &CallsMonitor::registerRingingDialerCall);
    disconnect(m_managerThread, &ManagerThread::incomingCallAnswered, this, &CallsMonitor::registerAnsweredCall);
    disconnect(m_managerThread, &ManagerThread::outgoingCallAnswered, this, &CallsMonitor::registerAnsweredCall);
    disconnect(m_managerThread, &ManagerThread::dialerCallAnswered, this, &CallsMonitor::registerAnsweredDialerCall);
    disconnect(m_managerThread, &ManagerThread::hungUp, this, &CallsMonitor::registerHungUpCall);
    disconnect(m_managerThread, &ManagerThread::channelRenamed, this, &CallsMonitor::notifyChannelRename);
    disconnect(m_managerThread, &ManagerThread::recordStarted, this, &CallsMonitor::registerRecord);
    disconnect(m_managerThread, &ManagerThread::recordStopped, this, &CallsMonitor::registerEndRecord);
}

QString CallsMonitor::findKey(const ChannelInstance& a, const ChannelInstance& b) const
{
    const QString key = findKey(a);
    return key.isNull() ? findKey(b) : key;
}

QString CallsMonitor::findKey(const ChannelInstance& a) const
{
    const QString id = a.id();
    return !id.isEmpty() && m_rows.contains(id) ? id : QString();
}

QString CallsMonitor::userNameAt(const ChannelInstance& channel) const
{
    return m_users->userAtPeer(m_store->peerFromId(channel.peerId())).userName();
}

QString CallsMonitor::updateRow(QString key, const ChannelInstance& a, const ChannelInstance& b)
{
    if (key.isNull())
        key = a.id();
    MonitorRow& row = m_rows[key];
    if (a.isValid())
        row.source = a;
    if (b.isValid())
        row.destination = b;
    // Refreshed from the channels given, valid or not: who sits at a device
    // may change during a call (an agent logs in on it).
    row.sourceUserName = userNameAt(a);
    row.destinationUserName = userNameAt(b);
    return key;
}

QString CallsMonitor::registerCall(const char* logText, const ChannelInstance& caller, const ChannelInstance& callee,
                                   bool answered, bool* firstAnswer)
{
    if (firstAnswer)
        *firstAnswer = false;
    Log::append(tr(logText).arg(caller.channelWithInstanceId(), callee.channelWithInstanceId(), validFlag(caller),
                                validFlag(callee)),
                Log::MainLog);
    if (!caller.isValid() || !callee.isValid())
        return QString();
    const QString key = updateRow(findKey(caller, callee), caller, callee);
    MonitorRow& row = m_rows[key];
    const QDateTime now = Clock::currentDateTime();
    if (answered) {
        if (row.answerTime.isNull()) {
            row.answerTime = now;
            if (firstAnswer)
                *firstAnswer = true;
        }
        if (row.ringTime.isNull())
            row.ringTime = now;
        // Notices counted from the answer start afresh.
        row.lastNoticeTime = QDateTime();
    } else if (row.ringTime.isNull()) {
        row.ringTime = now;
    }
    return key;
}

void CallsMonitor::registerRingingCall(const ChannelInstance& caller, const ChannelInstance& callee)
{
    QWriteLocker locker(&m_lock);
    registerCall(QT_TR_NOOP("------------registerRingingCall. %1. %2. %3. %4."), caller, callee, false);
}

void CallsMonitor::registerRingingDialerCall(const ChannelInstance& caller, const ChannelInstance& callee,
                                             int phoneId)
{
    QWriteLocker locker(&m_lock);
    const QString key =
        registerCall(QT_TR_NOOP("------------registerRingingDialerCall. %1. %2. %3. %4."), caller, callee, false);
    if (!key.isNull())
        FindCampaignIdAction::trigger(m_databaseThread, key, phoneId);
}

void CallsMonitor::registerAnsweredCall(const ChannelInstance& caller, const ChannelInstance& callee)
{
    QWriteLocker locker(&m_lock);
    // A call between two of our devices is announced twice, as incoming for
    // the callee and as outgoing for the caller; the share of recorded calls
    // counts calls, so only the first answer of a row runs the rule.
    bool firstAnswer = false;
    registerCall(QT_TR_NOOP("------------registerAnsweredCall. %1. %2. %3. %4."), caller, callee, true, &firstAnswer);
    if (firstAnswer)
        recordAutomatically(caller);
}

void CallsMonitor::registerAnsweredDialerCall(const ChannelInstance& caller, const ChannelInstance& callee, int)
{
    QWriteLocker locker(&m_lock);
    registerCall(QT_TR_NOOP("------------registerAnsweredDialerCall. %1. %2. %3. %4."), caller, callee, true);
}

void CallsMonitor::registerQueueJoined(const Queue& queue, const ChannelInstance& channel)
{
    Log::append(tr("------------registerQueueJoined. %1. %2.").arg(channel.channelWithInstanceId(), validFlag(channel)),
                Log::MainLog);
    QWriteLocker locker(&m_lock);
    // No validity test: a queue join names its one channel.
    const QString key = updateRow(findKey(channel), channel, ChannelInstance());
    // A queue of no campaign clears what a dialer call had learned; one whose
    // campaign is not known yet is looked at again at each notice check.
    MonitorRow& row = m_rows[key];
    row.queueName = queue.name();
    row.campaignId = m_campaigns->getCampaignId(queue.name());
}

void CallsMonitor::registerHungUpCall(const ChannelInstance& channel, Channel::HangupCause)
{
    const QDateTime now = Clock::currentDateTime();
    // The owner comes from the copy the signal carries, never from the store:
    // when the channel's Cdr came before its Hangup (Asterisk 11's usual
    // order) the store let the channel go before the signal was emitted, and
    // otherwise its clean-up may take it before this queued slot runs.
    const QString userName = m_users->userAtPeer(m_store->ownerPeer(channel)).userName();

    QWriteLocker locker(&m_lock);
    if (!userName.isEmpty())
        m_lastHangups.insert(userName, now);
    QString key = findKey(channel);
    if (key.isNull()) {
        for (auto it = m_rows.constBegin(); it != m_rows.constEnd(); ++it) {
            const ChannelInstance& destination = it->destination;
            if (destination.channelWithInstanceId() == channel.channelWithInstanceId()
                && destination.uniqueId() == channel.uniqueId()) {
                key = findKey(it->source);
                if (!key.isNull()) {
                    Log::append(tr("Monitoring: Using key obtained from destination %1 at hang up.").arg(key),
                                Log::MainLog);
                }
                break;
            }
        }
    }
    if (!key.isNull())
        m_rows.remove(key);
}

void CallsMonitor::notifyChannelRename(const ChannelInstance& oldChannel, const ChannelInstance&)
{
    registerHungUpCall(oldChannel, Channel::HangupChannelRenamed);
}

void CallsMonitor::setCampaignId(const QString& key, int campaignId)
{
    QWriteLocker locker(&m_lock);
    auto it = m_rows.find(key);
    if (it != m_rows.end())
        it->campaignId = campaignId;
}

QDateTime CallsMonitor::lastAgentsHangup(const QString& userName) const
{
    QReadLocker locker(&m_lock);
    return m_lastHangups.value(userName);
}

bool CallsMonitor::mustTriggerNotice(const MonitorRow& row, const ProgramedNotice& notice, const QDateTime& now)
{
    QDateTime start;
    if (notice.startTimerTrigger() == Calls::Ringing)
        start = row.ringTime;
    else if (notice.startTimerTrigger() == Calls::Answered)
        start = row.answerTime;
    if (start.isNull())
        return false;
    if (row.lastNoticeTime.isNull())
        return start.secsTo(now) > notice.startTime();
    // One clock for all the notices of a row: a period counts from the last
    // notice of any kind.
    if (notice.periodSeconds() <= 0)
        return false;
    return row.lastNoticeTime.secsTo(now) > notice.periodSeconds();
}

void CallsMonitor::fireNotice(const MonitorRow& row, const ProgramedNotice& notice)
{
    const bool sourceAgent = !row.sourceUserName.trimmed().isEmpty();
    const bool destinationAgent = !row.destinationUserName.trimmed().isEmpty();
    if (!notice.notificationText().isEmpty()) {
        // The client shows the notice that NoticeId names; its text is not sent.
        QStringHash headers;
        headers.insert(QStringLiteral("Title"), notice.name());
        headers.insert(QStringLiteral("NoticeId"), QString::number(notice.id()));
        const QString popup = QStringLiteral("KestrovaneUserPopup");
        if (sourceAgent) {
            headers.insert(QStringLiteral("ReceiverUserName"), row.sourceUserName);
            m_telephony->sendUserEvent(0, popup, headers);
        }
        if (destinationAgent) {
            headers.insert(QStringLiteral("ReceiverUserName"), row.destinationUserName);
            m_telephony->sendUserEvent(0, popup, headers);
        }
    }
    if (notice.acusticNotice()) {
        if (sourceAgent)
            m_telephony->sendAcusticNotice(row.source);
        if (destinationAgent)
            m_telephony->sendAcusticNotice(row.destination);
    }
}

void CallsMonitor::checkElapsedTime()
{
    // Held for writing: the check stamps each row it fires for.
    QWriteLocker locker(&m_lock);
    const QMap<int, Campaign> campaigns = m_campaigns->campaigns();
    if (++m_checks % 100 == 0) {
        Log::append(tr("Monitoring %1 Rows currently at %2.").arg(m_rows.size()).arg(monitorProgramName),
                    Log::MainLog);
    }
    const QDateTime now = Clock::currentDateTime();
    for (MonitorRow& row : m_rows) {
        if (row.campaignId == -1 && !row.queueName.isEmpty())
            row.campaignId = m_campaigns->getCampaignId(row.queueName);
        if (row.campaignId == -1)
            continue;
        const auto campaign = campaigns.constFind(row.campaignId);
        if (campaign == campaigns.constEnd())
            continue;
        const QList<ProgramedNotice> notices = campaign->programedNotices();
        for (const ProgramedNotice& notice : notices) {
            if (!mustTriggerNotice(row, notice, now))
                continue;
            fireNotice(row, notice);
            row.lastNoticeTime = now;
            break;
        }
    }
}

void CallsMonitor::dropVanishedCalls()
{
    QWriteLocker locker(&m_lock);
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        const bool sourceHeld = m_store->containsChannelInstanceFromId(it->source.id());
        const bool destinationHeld = m_store->containsChannelInstanceFromId(it->destination.id());
        if (sourceHeld || destinationHeld)
            ++it;
        else
            it = m_rows.erase(it);
    }
    for (auto it = m_recordings.begin(); it != m_recordings.end();) {
        if (m_store->containsChannelInstanceFromId(it.key())) {
            ++it;
            continue;
        }
        Log::append(tr("Monitoring: the record of the channel %1 ends, the channel is gone after the reconnection.")
                        .arg(it.key()),
                    Log::MainLog);
        endRecording(it.value());
        it = m_recordings.erase(it);
    }
}

int CallsMonitor::rowCount() const
{
    QReadLocker locker(&m_lock);
    return m_rows.size();
}

QStringList CallsMonitor::rowKeys() const
{
    QReadLocker locker(&m_lock);
    QStringList keys = m_rows.keys();
    keys.sort();
    return keys;
}

std::optional<MonitorRow> CallsMonitor::row(const QString& key) const
{
    QReadLocker locker(&m_lock);
    const auto it = m_rows.constFind(key);
    if (it == m_rows.constEnd())
        return std::nullopt;
    return *it;
}
