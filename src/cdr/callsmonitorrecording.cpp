// Call recording: the part of CallsMonitor that asks Asterisk to record a
// call and keeps merovantis_records in step with Asterisk's confirmations.
#include "callsmonitor.h"

#include "cdr/registerrecordaction.h"
#include "cdr/updaterecordaction.h"
#include "ami/managerthread.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "base/appconstants.h"
#include "base/clock.h"

#include <QReadLocker>
#include <QWriteLocker>

namespace {

const QString recorderProgramName = QStringLiteral("Kestrovane");

// The other half of a Local channel ("Local/...;1" and "Local/...;2"), as
// the store holds it: Asterisk 11 posts the Cdr of a dialer call for the
// second half only, so the mark of the first must reach it too.
std::optional<ChannelInstance> localCounterpart(const AsteriskStatus& store, const ChannelInstance& channel)
{
    const QString id = channel.id();
    if (channel.channelType() != Channel::TypeLocal || id.size() < 2 || id.at(id.size() - 2) != QLatin1Char(';'))
        return std::nullopt;
    const QChar half = id.back();
    if (half != QLatin1Char('1') && half != QLatin1Char('2'))
        return std::nullopt;
    return store.storedChannelInstance(id.left(id.size() - 1) + (half == QLatin1Char('1') ? QLatin1Char('2') : QLatin1Char('1')));
}

} // namespace

void CallsMonitor::starRecord(const ChannelInstance& channel, const QString& externalId, const QString& recordName,
                              int mix)
{
    // Held until the external id is stored, so that the confirmation
    // (registerRecord) cannot look for it earlier.
    QWriteLocker locker(&m_lock);
    startRecordLocked(channel, externalId, recordName, mix);
}

void CallsMonitor::startRecordLocked(const ChannelInstance& channel, const QString& externalId,
                                     const QString& recordName, int mix)
{
    const ChannelInstance current = m_store->channelInstance(channel.channelWithInstanceId(), 0);
    if (channel.isTalking() && !channel.isRecording() && !current.isRecordingServer()) {
        if (channel.callerId().isEmpty()) {
            Log::append(tr("There is no call to record at channel %1").arg(channel.id()), Log::MainLog);
            return;
        }
        m_store->updateChannelInstanceRecordingServer(channel, true);
        m_telephony->startRecord(channel, recordName, mix);
        m_externalIds.insert(channel.id(), externalId);
        Log::append(tr("Start recording channel %1").arg(channel.id()), Log::MainLog);
        return;
    }

    if (channel.isTalking()) {
        if (!current.transferredChannel() || current.isRecordingTransferred()) {
            Log::append(tr("The call is being recorded already at channel %1").arg(channel.id()), Log::MainLog);
            return;
        }
        // A channel made by a transfer inherits the recording of the channel
        // it replaced: it goes on under this call's next sequence.
        m_telephony->stopRecord(channel);
        ChannelInstance next = channel;
        next.increaseRecordingSequence();
        m_store->updateChannelInstanceRecordingTransferred(channel, true);
        m_telephony->startRecord(next, recordName, mix);
        Log::append(tr("Start recording transferred channel %1. Secuence: %2")
                        .arg(channel.id())
                        .arg(next.recordingSequence()),
                    Log::MainLog);
        return;
    }

    // Not talking yet: the recording starts when the channel is linked.
    const QString id = channel.id();
    m_waitingRecords.insert(id, qMakePair(recordName, Clock::currentDateTime()));
    m_waitingMixFlags.insert(id, mix);
    m_externalIds.insert(id, externalId);
    connect(m_managerThread, &ManagerThread::linkedCall, this, &CallsMonitor::linkedCall, Qt::UniqueConnection);
}

void CallsMonitor::linkedCall(const ChannelInstance& first, const ChannelInstance&)
{
    QWriteLocker locker(&m_lock);
    // Only a link that names the waiting channel first serves it.
    const QString id = first.id();
    const auto waiting = m_waitingRecords.constFind(id);
    if (waiting == m_waitingRecords.constEnd())
        return;
    const QString recordName = waiting->first;
    m_waitingRecords.remove(id);
    const QString externalId = m_externalIds.take(id);
    const int mix = m_waitingMixFlags.take(id);

    if (first.callerId().isEmpty()) {
        Log::append(tr("There is no call to record at channel %1").arg(id), Log::MainLog);
        return;
    }
    m_telephony->startRecord(first, recordName, mix);
    m_externalIds.insert(id, externalId);
    Log::append(tr("Start recording channel %1").arg(id), Log::MainLog);
}

void CallsMonitor::cleanWaitingRecords()
{
    QWriteLocker locker(&m_lock);
    const QDateTime now = Clock::currentDateTime();
    for (auto it = m_waitingRecords.begin(); it != m_waitingRecords.end();) {
        if (it->second.secsTo(now) > waitingRecordSeconds) {
            m_waitingMixFlags.remove(it.key());
            m_externalIds.remove(it.key());
            it = m_waitingRecords.erase(it);
        } else {
            ++it;
        }
    }
}

bool CallsMonitor::checkAutoRecordRate(int rate)
{
    const qint64 real = m_recordedCalls * 100 / m_answeredCalls;
    Log::append(tr("Auto Recording: Desired rate %1, real rate %2.").arg(rate).arg(real), Log::MainLog);
    if (rate < real) {
        Log::append(tr("Auto Recording: Skipping automatic record"), Log::MainLog);
        return false;
    }
    Log::append(tr("Auto Recording: Starting automatic record"), Log::MainLog);
    return true;
}

void CallsMonitor::recordAutomatically(const ChannelInstance& caller)
{
    // An edit of the file takes effect within a second, or at once on SIGHUP.
    const int rate = AppConstants::cachedSetting(QStringLiteral("General/AutoRecordingRate"), 0).toInt();
    if (rate <= 0)
        return;
    ++m_answeredCalls;
    if (!checkAutoRecordRate(rate))
        return;
    startRecordLocked(caller, QString(), QString(), 1);
    ++m_recordedCalls;
}

QString CallsMonitor::callIdentifier(const MonitorRow& row, bool sourceIsExternalLeg)
{
    const ChannelInstance& external = sourceIsExternalLeg ? row.source : row.destination;
    const ChannelInstance& internal = sourceIsExternalLeg ? row.destination : row.source;
    return QStringLiteral("%1_%2_%3")
        .arg(external.uniqueId(), internal.channelName())
        .arg(qMax(row.campaignId, 0));
}

void CallsMonitor::registerRecord(const ChannelInstance& channel)
{
    QWriteLocker locker(&m_lock);
    // Either leg may be the recorded one (an agent's leg, on request).
    const QString id = channel.id();
    auto found = m_rows.constEnd();
    for (auto it = m_rows.constBegin(); it != m_rows.constEnd(); ++it) {
        if (!id.isEmpty() && (it->source.id() == id || it->destination.id() == id)) {
            found = it;
            break;
        }
    }
    if (found == m_rows.constEnd()) {
        Log::append(tr("%1 can't record the channel %2 because is not registered at Kestrovane.")
                        .arg(recorderProgramName, channel.channelWithInstanceId()),
                    Log::MainLog);
        return;
    }

    const MonitorRow row = *found;
    const ChannelInstance source = row.source;
    const ChannelInstance destination = row.destination;
    Log::append(tr("------------Detected registerRecord. Source: %1. Destination: %2.")
                    .arg(source.channelWithInstanceId(), destination.channelWithInstanceId()),
                Log::MainLog);
    const int sequence = channel.recordingSequence();
    const QString externalId = m_externalIds.take(id);
    const int campaignId = qMax(row.campaignId, 0);
    const bool sourceIsExternalLeg = !source.isInternal() || destination.isInternal();
    const QString identifier = callIdentifier(row, sourceIsExternalLeg);
    const QString userName = sourceIsExternalLeg ? row.destinationUserName : row.sourceUserName;

    m_telephony->setDataForCdrUserField(source, QString(), identifier);
    m_telephony->setDataForCdrUserField(destination, QString(), identifier);
    m_store->updateXepIdForTransferred(source, identifier);
    m_store->updateXepIdForTransferred(destination, identifier);
    for (const ChannelInstance& leg : {source, destination}) {
        if (const std::optional<ChannelInstance> other = localCounterpart(*m_store, leg)) {
            m_telephony->setDataForCdrUserField(*other, QString(), identifier);
            m_store->updateXepIdForTransferred(*other, identifier);
        }
    }
    // Its end is written from here, whatever becomes of the call's row.
    m_recordings.insert(id, RecordedLegs{source.channelWithInstanceId(), destination.channelWithInstanceId(),
                                         source.uniqueId(), destination.uniqueId()});
    RegisterRecordAction::trigger(m_databaseThread, source, destination, userName, sequence, campaignId, identifier,
                                  externalId, channel.recordName(), Clock::currentDateTime());
}

void CallsMonitor::registerEndRecord(const ChannelInstance& channel)
{
    QWriteLocker locker(&m_lock);
    const auto found = m_recordings.constFind(channel.id());
    if (channel.id().isEmpty() || found == m_recordings.constEnd()) {
        Log::append(tr("%1 can't stop the record of the channel %2 because is not registered at Kestrovane.")
                        .arg(recorderProgramName, channel.channelWithInstanceId()),
                    Log::MainLog);
        return;
    }
    const RecordedLegs legs = *found;
    m_recordings.erase(found);
    Log::append(tr("------------Detected registerEndRecord. Source: %1. Destination: %2.")
                    .arg(legs.sourceChannel, legs.destinationChannel),
                Log::MainLog);
    endRecording(legs);
}

void CallsMonitor::endRecording(const RecordedLegs& legs)
{
    // The end is the moment it was seen, however late the row is written.
    UpdateRecordAction::trigger(m_databaseThread, legs.sourceChannel, legs.destinationChannel, legs.sourceUniqueId,
                                legs.destinationUniqueId, Clock::currentDateTime());
}

QStringList CallsMonitor::registeredRecordings() const
{
    QReadLocker locker(&m_lock);
    QStringList channels = m_recordings.keys();
    channels.sort();
    return channels;
}

qint64 CallsMonitor::answeredCalls() const
{
    QReadLocker locker(&m_lock);
    return m_answeredCalls;
}

qint64 CallsMonitor::recordedCalls() const
{
    QReadLocker locker(&m_lock);
    return m_recordedCalls;
}
