#include "managerthread.h"

#include "ami/client/amiclient.h"
#include "ami/client/amiconnection.h"
#include "ami/client/amiextension.h"
#include "ami/client/amiextensionmanager.h"
#include "ami/extensions/amiextensionmetafactory.h"
#include "ami/extensions/auditextension.h"
#include "ami/extensions/callmanagementextension.h"
#include "ami/extensions/channelvariableextension.h"
#include "ami/extensions/kestrovaneextension.h"
#include "ami/extensions/parkextension.h"
#include "ami/extensions/queueextension.h"
#include "ami/extensions/recordextension.h"
#include "ami/extensions/usereventextension.h"
#include "ami/managerthreadrelays.h"
#include "ami/protocol/amiinputcheck.h"
#include "ami/protocol/amiwriter.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "phone/unknownnumber.h"
#include "base/appconstants.h"
#include "base/threaddispatcher.h"
#include "base/threadsignalstack.h"

#include <QMutexLocker>
#include <QRegularExpression>
#include <QTimer>

ManagerThread* ManagerThread::m_instance = nullptr;
std::atomic<ManagerThread::HangupCauseWriter> ManagerThread::s_hangupCauseWriter{nullptr};

void ManagerThread::setHangupCauseWriter(HangupCauseWriter writer)
{
    s_hangupCauseWriter.store(writer);
}

ManagerThread::HangupCauseWriter ManagerThread::hangupCauseWriter()
{
    return s_hangupCauseWriter.load();
}

namespace {

// How long a quit request made while the thread is still connecting waits
// before it is tried again.
constexpr int quitRetryMSecs = 50;

// The park transfer's Redirect, in the order Asterisk has always received
// it. It bypasses the extension framework but not the writer's check.
AmiWriter::Headers redirectHeaders(const QString& channel, const QString& extension, const QString& context)
{
    return {{QStringLiteral("Action"), QStringLiteral("Redirect")},
            {QStringLiteral("Channel"), channel},
            {QStringLiteral("Exten"), extension},
            {QStringLiteral("Context"), context},
            {QStringLiteral("Priority"), QStringLiteral("1")},
            {QStringLiteral("ActionID"), QStringLiteral("Redirect-") + channel}};
}

} // namespace

ManagerThread::ManagerThread(QObject* parent)
    : QThread(parent)
    , m_status(new AsteriskStatus(this))
{
}

ManagerThread::~ManagerThread()
{
    // The connection manager ends the thread before it lets go of it; this
    // only keeps a careless owner from destroying a running thread.
    if (isRunning()) {
        quit();
        wait(2000);
    }
    if (m_instance == this)
        m_instance = nullptr;
}

ManagerThread* ManagerThread::instance()
{
    return m_instance;
}

void ManagerThread::setInstance(ManagerThread* thread)
{
    m_instance = thread;
}

void ManagerThread::setClientSetup(const ClientSetup& setup)
{
    m_clientSetup = setup;
}

void ManagerThread::run()
{
    ThreadSignalStack::install();
    // A run started without prepareRun() (tests start the thread directly).
    prepareRun();
    m_status->clear();
    AmiClient* client = nullptr;
    {
        QMutexLocker locker(&m_clientLock);
        // No parent: it belongs to this thread, where run() deletes it.
        client = new AmiClient(0, m_status);
        if (m_clientSetup) {
            m_clientSetup(client);
        } else {
            AmiExtensionMetaFactory standard;
            standard.addStandardExtensions(client->extensionManager());
        }
        m_client = client;
    }

    // What goes to the main thread travels in the relays' batches, in the
    // order in which it was emitted here.
    ManagerThreadRelays relays(this);
    m_relays = &relays;
    relays.relay(client, &AmiClient::ready, this, &ManagerThread::setConnected);
    relays.relay(client, &AmiClient::statusProgress, this, &ManagerThread::statusProgress);
    relays.relay(client->connection(), &AmiConnection::connectionError, this,
                 qOverload<Error::ErrorType>(&ManagerThread::connectionError));
    relays.relay(client, &AmiClient::errorHappened, this, &ManagerThread::errorHappened);
    relays.relay(client, &AmiClient::warningHappened, this, &ManagerThread::warningHappened);
    connect(client, &AmiClient::statusFailed, this, &ManagerThread::setConnectionError, Qt::DirectConnection);
    connect(client->connection(), &AmiConnection::quitRequested, this, &ManagerThread::managedQuit,
            Qt::DirectConnection);
    relays.connectExtensions(client, this, m_status);
    // The main thread's queue stays bounded: past the relays' bound the
    // socket waits until the main thread has caught up.
    client->connection()->setReadGate([&relays] { return !relays.isBehind(); });

    if (client->connectToAmi()) {
        Log::append(tr("Connected successfully to AMI."), Log::MainLog);
        {
            QMutexLocker quitLocker(&m_quitLock);
            if (m_quitting)
                Log::append(tr("WARNING: Manager Thread had planned a quit but we have set it as ready to be quitted."),
                            Log::MainLog);
            m_quitting = false;
            m_inEventLoop = true;
        }
        exec();
        // Calls that ended while the main thread was behind may wait in the
        // socket: their records reach the backlog, and the spool, before
        // the session ends.
        client->connection()->drainInput(drainQuietMSecs, drainLimitMSecs);
    }

    // What the run emitted goes to the main thread before the run ends.
    relays.flush();
    m_relays = nullptr;
    QMutexLocker quitLocker(&m_quitLock);
    m_inEventLoop = false;
    {
        QMutexLocker locker(&m_clientLock);
        m_ready = false;
        if (client->connection()->isConnected())
            client->disconnectFromAmi();
        m_client = nullptr;
        delete client;
    }
    m_quitting = false;
    ++m_runsEnded;
}

bool ManagerThread::isConnected() const
{
    QMutexLocker locker(&m_clientLock);
    return m_client && m_ready && m_client->isConnected();
}

QString ManagerThread::version() const
{
    QMutexLocker locker(&m_clientLock);
    return m_client ? m_client->version() : QString();
}

int ManagerThread::majorVersion() const
{
    QMutexLocker locker(&m_clientLock);
    return m_client ? m_client->majorVersion() : -1;
}

int ManagerThread::minorVersion() const
{
    QMutexLocker locker(&m_clientLock);
    return m_client ? m_client->minorVersion() : -1;
}

bool ManagerThread::supportsAgents() const
{
    QMutexLocker locker(&m_clientLock);
    return m_client && m_client->supportsAgents();
}

bool ManagerThread::supportsWhisperSpy() const
{
    return supportsWhisperSpy(version());
}

bool ManagerThread::supportsWhisperSpy(const QString& version)
{
    static const QRegularExpression twoNumbers(QStringLiteral("^([0-9]+)\\.([0-9]+)"));
    const QRegularExpressionMatch match = twoNumbers.match(version);
    if (!match.hasMatch())
        return false;
    const int major = match.captured(1).toInt();
    const int minor = match.captured(2).toInt();
    return major > 1 || (major == 1 && minor > 3);
}

bool ManagerThread::supportsTransferToVoicemail() const
{
    return supportsWhisperSpy();
}

void ManagerThread::updateExternalPrefix()
{
    QMutexLocker locker(&m_clientLock);
    if (m_client)
        QMetaObject::invokeMethod(m_client->extensionManager(), &AmiExtensionManager::updateExternalPrefix,
                                  Qt::QueuedConnection);
}

bool ManagerThread::isUnknownNumber(const QString& callerId)
{
    return UnknownNumber::isUnknownNumber(callerId);
}

QString ManagerThread::cleanUnknownNumber(const QString& callerId)
{
    return UnknownNumber::cleanUnknownNumber(callerId);
}

void ManagerThread::prepareRun()
{
    QMutexLocker locker(&m_quitLock);
    if (m_runsStarted == m_runsEnded)
        ++m_runsStarted;
}

bool ManagerThread::startRun(QString* error)
{
    prepareRun();
    if (ThreadDispatcher::start(this, QThread::InheritPriority, error))
        return true;
    // No body will begin, and end, the run prepared for it: a quit finds
    // none under way, and the next start prepares its own.
    QMutexLocker locker(&m_quitLock);
    m_runsEnded = m_runsStarted;
    return false;
}

void ManagerThread::managedQuit()
{
    QMutexLocker locker(&m_quitLock);
    const QObject* requester = sender();
    const QString name = requester ? QString::fromLatin1(requester->metaObject()->className())
                                   : QStringLiteral("connection manager");

    // Under way from its preparation to the end of its body: a thread that
    // only finishes a run whose body is over has nothing left to quit.
    const bool running = isRunning() && m_runsStarted > m_runsEnded;
    if (running && !m_inEventLoop) {
        // A quit posted before the loop starts would be lost: the loop
        // forgets earlier quit requests when it starts.
        Log::append(tr("WARNING: The manager thread is running but we don't are at the event loop."), Log::MainLog);
        // Tried again for this run only: once it has ended, a new run (a
        // reconnection follows at once) must not be ended by it.
        const quint64 run = m_runsStarted;
        QTimer::singleShot(quitRetryMSecs, this, [this, run] {
            {
                QMutexLocker runLocker(&m_quitLock);
                if (m_runsStarted != run && m_runsStarted > m_runsEnded)
                    return;
            }
            managedQuit();
        });
    } else if (running && !m_quitting) {
        m_quitting = true;
        // Posted to the run's own client, which lives in the run's thread: it
        // ends that run's event loop, also when the run has not reached it
        // yet, and it goes with the client when the run ends first, so that
        // it can never end the next run (a reconnection follows at once).
        {
            QMutexLocker clientLocker(&m_clientLock);
            QMetaObject::invokeMethod(
                m_client, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
        }
        Log::append(tr("Scheudule request to quit manager thread from %1.").arg(name), Log::MainLog);
    } else {
        const QString cause = m_quitting ? tr("currently quitting") : tr("the manager thread is not running.");
        Log::append(tr("Ignored request to quit manager thread from %1. Cause: %2").arg(name, cause), Log::MainLog);
    }
}

void ManagerThread::setConnected()
{
    QMutexLocker locker(&m_clientLock);
    if (!m_client || !m_client->isReady())
        return;
    m_ready = true;
    locker.unlock();
    emit connected();
}

void ManagerThread::setConnectionError(const AmiError& error)
{
    // Sent from here at once: what the relays hold goes first.
    if (m_relays)
        m_relays->flush();
    emit connectionError(error);
    Log::append(tr("Connection error to Asterisk %1.").arg(error.errorDescription()), Log::MainLog);
    quit();
}

void ManagerThread::emitLaunchDateFailed(const Channel& channel, int phoneId, int sequenceId,
                                         const QDateTime& launchDateTime)
{
    emit callOriginateFailedCdr(channel, phoneId, sequenceId, launchDateTime);
}

void ManagerThread::emitCallOriginated(const ChannelInstance& channel, const QString& actionId)
{
    int phoneId = 0;
    int sequenceId = 0;
    if (KestrovaneExtension::dialerIds(actionId, &phoneId, &sequenceId))
        emit callOriginated(channel, phoneId, sequenceId);
    if (actionId.contains(QLatin1String("WebService-"))) {
        Log::append(tr("Insert WebService channel: %1. UniqueId: %2.")
                        .arg(channel.channelWithInstanceId(), channel.uniqueId()),
                    Log::WebServiceLog);
        m_status->updateChannelInstanceWebService(channel, channel.uniqueId());
    }
}

void ManagerThread::emitCallOriginateFailed(const Channel& channel, const QString& actionId,
                                            Channel::FailureReason reason)
{
    int phoneId = 0;
    int sequenceId = 0;
    if (KestrovaneExtension::dialerIds(actionId, &phoneId, &sequenceId))
        emit callOriginateFailed(channel, phoneId, sequenceId, reason);
}

template <typename Extension, typename Call>
ManagerThread::Forwarding ManagerThread::forward(Call call)
{
    QMutexLocker locker(&m_clientLock);
    if (!m_client)
        return Forwarding::NoClient;
    Extension* extension = m_client->extension<Extension>();
    if (!extension)
        return Forwarding::NoExtension;
    // Queued: the arguments travel as copies in the posted call, which runs
    // in the manager thread after the calls posted to this extension before
    // it, and is dropped with the extension if the run ends first.
    QMetaObject::invokeMethod(
        extension, [extension, call = std::move(call)] { call(extension); }, Qt::QueuedConnection);
    return Forwarding::Posted;
}

template <typename Extension, typename Call>
bool ManagerThread::post(const QString& operation, Call call)
{
    return reported(forward<Extension>(std::move(call)), operation, extensionName<Extension>());
}

bool ManagerThread::reported(Forwarding result, const QString& operation, const QString& extension)
{
    switch (result) {
    case Forwarding::Posted:
        return true;
    case Forwarding::NoClient:
        Log::append(tr("WARNING: %1 was not done: the manager thread is not connected to Asterisk.").arg(operation),
                    Log::MainLog);
        break;
    case Forwarding::NoExtension:
        Log::append(tr("WARNING: %1 was not done: no extension is registered as %2.").arg(operation, extension),
                    Log::MainLog);
        break;
    }
    return false;
}

bool ManagerThread::call(const QString& number, const Peer& peer, const QString& callerId,
                         const QString& webServiceCallId, const QString& context)
{
    Peer caller = peer;
    if (!caller.isValid())
        caller = m_status->registeredPeer(AppConstants::peerName());
    // The context goes into the Originate as it is; the same rule as the
    // dialer's values keeps it from carrying more than a context.
    const QChar separator = AmiInputCheck::variableSeparator(majorVersion(), minorVersion());
    if (!AmiInputCheck::isOriginateValue(context, separator)) {
        Log::append(tr("ERROR: Unable to call '%1' on peer '%2': the context '%3' holds the variable separator '%4', "
                       "a line break or a NUL character.")
                        .arg(AmiInputCheck::printable(number), caller.channel(), AmiInputCheck::printable(context),
                             QString(separator)),
                    Log::MainLog);
        return false;
    }
    const Forwarding result =
        forward<CallManagementExtension>([number, caller, callerId, webServiceCallId, context](auto* extension) {
            extension->call(number, caller, callerId, webServiceCallId, context);
        });
    if (result == Forwarding::NoClient) {
        Log::append(tr("Unable to call '%1' on peer '%2': the peer is not registered or not valid.")
                        .arg(number, caller.channel()),
                    Log::MainLog);
        return false;
    }
    return reported(result, QStringLiteral("call"), extensionName<CallManagementExtension>());
}

bool ManagerThread::hangUp(const ChannelInstance& channel)
{
    return post<CallManagementExtension>(QStringLiteral("hangUp"),
                                         [channel](auto* extension) { extension->hangUp(channel); });
}

bool ManagerThread::transfer(const ChannelInstance& channel, const Peer& peer)
{
    return post<CallManagementExtension>(QStringLiteral("transfer"),
                                         [channel, peer](auto* extension) { extension->transfer(channel, peer); });
}

bool ManagerThread::setDataForCdrUserField(const ChannelInstance& channel, const QString& accountCode,
                                           const QString& userField)
{
    if (!channel.Channel::isValid()) {
        Log::append(tr("NewCdr: Trying to set Cdr Data for a variable of an invalid channel  '%1', by userName %2.")
                        .arg(userField, accountCode),
                    Log::MainLog);
        return false;
    }
    const Forwarding result =
        forward<CallManagementExtension>([channel, accountCode, userField](auto* extension) {
            extension->setDataForCdrUserField(channel, accountCode, userField);
        });
    if (result == Forwarding::NoClient) {
        Log::append(tr("Unable to set the content %1 for the Cdr at channel %2.").arg(userField, channel.id()),
                    Log::MainLog);
        return false;
    }
    return reported(result, QStringLiteral("setDataForCdrUserField"), extensionName<CallManagementExtension>());
}

bool ManagerThread::originateCall(const QString& number, const QString& context, int phoneId, int sequenceId,
                                  const QString& callerId, int timeout, const QString& ttsFile,
                                  const QString& autoAttendantContext, const QString& accountCode)
{
    const Forwarding result = forward<KestrovaneExtension>([=](auto* extension) {
        extension->originateCall(number, context, phoneId, sequenceId, callerId, timeout, ttsFile,
                                 autoAttendantContext, accountCode);
    });
    if (result == Forwarding::NoClient || result == Forwarding::NoExtension) {
        Log::append(tr("Unable to call the telephone id %1 at '%2': not connected to the server.")
                        .arg(QString::number(phoneId), number),
                    Log::MainLog);
        return false;
    }
    return reported(result, QStringLiteral("originateCall"), extensionName<KestrovaneExtension>());
}

bool ManagerThread::callQueue(const QString& number, const QString& queue, const QString& localContext,
                              const QString& callerId, const QString& context, bool webService)
{
    const Forwarding result = forward<KestrovaneExtension>([=](auto* extension) {
        extension->originateQueueCall(number, queue, localContext, callerId, context, webService);
    });
    if (result == Forwarding::NoClient) {
        Log::append(tr("Unable to call '%1' to queue '%2': the queue is not registered or not valid.")
                        .arg(number, queue),
                    Log::MainLog);
        return false;
    }
    return reported(result, QStringLiteral("callQueue"), extensionName<KestrovaneExtension>());
}

bool ManagerThread::transferToAttendant(const ChannelInstance& channel, const Peer& agentPeer,
                                        const CampaignPhone& phone, int pickupTimeout)
{
    return post<KestrovaneExtension>(QStringLiteral("transferToAttendant"), [=](auto* extension) {
        extension->transferToAttendant(channel, agentPeer, phone, pickupTimeout);
    });
}

bool ManagerThread::setAutoAttendant(const ChannelInstance& channel, const QString& file, const QString& context)
{
    return post<KestrovaneExtension>(QStringLiteral("setAutoAttendant"), [channel, file, context](auto* extension) {
        extension->setAutoAttendant(channel, file, context);
    });
}

bool ManagerThread::followDialerCall(const ChannelInstance& call, int phoneId, int sequenceId)
{
    return post<KestrovaneExtension>(QStringLiteral("followDialerCall"), [call, phoneId, sequenceId](auto* extension) {
        extension->followDialerCall(call, phoneId, sequenceId);
    });
}

bool ManagerThread::park(const ChannelInstance& channel)
{
    return post<ParkExtension>(QStringLiteral("park"), [channel](auto* extension) { extension->park(channel); });
}

bool ManagerThread::unpark(const ChannelInstance& parked, const Peer& peer)
{
    return post<ParkExtension>(QStringLiteral("unpark"),
                               [parked, peer](auto* extension) { extension->unpark(parked, peer); });
}

bool ManagerThread::unpark(const ChannelInstance& parked, const ChannelInstance& receiver)
{
    return post<ParkExtension>(QStringLiteral("unpark"),
                               [parked, receiver](auto* extension) { extension->unpark(parked, receiver); });
}

bool ManagerThread::transfer(const ChannelInstance& source, const ChannelInstance& target)
{
    // Checked now, while the caller can still hear of it: a Redirect that
    // could never be written must not leave the target parked. The parking
    // place is not known yet; the Redirect is checked whole when it is.
    if (AmiWriter::messageLines(redirectHeaders(source.channelWithInstanceId(), QString(), QString())).isEmpty())
        return false;
    Log::append(tr("Transfering channel '%1' to '%2'.").arg(source.id(), target.id()), Log::MainLog);
    {
        QMutexLocker locker(&m_parkLock);
        m_pendingParkTransfers.insert(target.channelWithInstanceId(),
                                      ParkedPendingCommand{source.channelWithInstanceId()});
    }
    return park(target);
}

void ManagerThread::sendParkedCallCommands(const ChannelInstance& channel)
{
    {
        QMutexLocker locker(&m_clientLock);
        if (!m_client)
            return;
    }
    ParkedPendingCommand command;
    {
        QMutexLocker locker(&m_parkLock);
        command = m_pendingParkTransfers.take(channel.channelWithInstanceId());
    }
    if (command.channel.isEmpty())
        return;

    QMutexLocker locker(&m_clientLock);
    if (!m_client)
        return;
    // The connection and its socket belong to the manager thread: the
    // message is completed, checked and written there. The Redirect bypasses
    // the extension framework (its ActionID is not ours, so its answer
    // reaches no extension); a refused one is logged by the writer.
    AmiConnection* connection = m_client->connection();
    const QString source = command.channel;
    const QString extension = channel.parkedExtension();
    QMetaObject::invokeMethod(
        connection,
        [connection, source, extension] {
            connection->write(AmiWriter::messageLines(
                redirectHeaders(source, extension, connection->managerData().parkContext())));
        },
        Qt::QueuedConnection);
}

bool ManagerThread::startRecord(const ChannelInstance& channel, const QString& fileName, int mix)
{
    return post<RecordExtension>(QStringLiteral("startRecord"), [channel, fileName, mix](auto* extension) {
        extension->startRecord(channel, fileName, mix);
    });
}

bool ManagerThread::stopRecord(const ChannelInstance& channel)
{
    return post<RecordExtension>(QStringLiteral("stopRecord"),
                                 [channel](auto* extension) { extension->stopRecord(channel); });
}

bool ManagerThread::playback(const ChannelInstance& first, const ChannelInstance& second, const QString& file)
{
    return post<AuditExtension>(QStringLiteral("playback"),
                                [first, second, file](auto* extension) { extension->playback(first, second, file); });
}

bool ManagerThread::sendAcusticNotice(const ChannelInstance& channel)
{
    return post<AuditExtension>(QStringLiteral("sendAcusticNotice"),
                                [channel](auto* extension) { extension->sendAcusticNotice(channel); });
}

bool ManagerThread::spy(const ChannelInstance& channel, const Peer& peer, SpyMode mode)
{
    const int modeNumber = int(mode);
    return post<AuditExtension>(QStringLiteral("spy"), [channel, peer, modeNumber](auto* extension) {
        extension->spy(channel, peer, modeNumber);
    });
}

bool ManagerThread::getChannelVariable(const ChannelInstance& channel, const QString& variable)
{
    return post<ChannelVariableExtension>(QStringLiteral("getChannelVariable"), [channel, variable](auto* extension) {
        extension->getChannelVariable(channel, variable);
    });
}

bool ManagerThread::addQueueMember(const QueueMember& member, const Queue& queue)
{
    return post<QueueExtension>(QStringLiteral("addQueueMember"),
                                [member, queue](auto* extension) { extension->addQueueMember(member, queue); });
}

bool ManagerThread::removeQueueMember(const QueueMember& member, const Queue& queue)
{
    return post<QueueExtension>(QStringLiteral("removeQueueMember"),
                                [member, queue](auto* extension) { extension->removeQueueMember(member, queue); });
}

bool ManagerThread::setQueueMemberPaused(const QueueMember& member, bool paused, const Queue& queue)
{
    bool isNumber = false;
    const int serverId = member.channelId().section(Channel::serverIdSeparator(), 0, 0).toInt(&isNumber);
    if (!isNumber || serverId != 0)
        return false;
    return post<QueueExtension>(QStringLiteral("setQueueMemberPaused"), [member, paused, queue](auto* extension) {
        extension->setMemberPaused(member, paused, queue);
    });
}

bool ManagerThread::sendUserEvent(int serverId, const QString& eventName, const QStringHash& headers)
{
    if (serverId != 0)
        return false;
    return post<UserEventExtension>(QStringLiteral("sendUserEvent"), [eventName, headers](auto* extension) {
        extension->sendUserEvent(eventName, headers);
    });
}
