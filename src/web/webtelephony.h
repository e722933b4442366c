#ifndef WEBTELEPHONY_H
#define WEBTELEPHONY_H

#include "base/qstringhash.h"
#include "model/channelinstance.h"
#include "model/peer.h"
#include "model/queue.h"
#include "model/queuemember.h"

#include <QDateTime>
#include <QString>

class AsteriskStatus;

// The telephony operations that the web services hand to the rest of the
// daemon: the manager thread's operations (each queued into the manager
// thread; none waits for Asterisk, none reports an outcome) and the two
// operations of the calls monitor. In the daemon ManagerThread::instance()
// stands behind them; tests install a recording stand-in with install().
//
// Callable from any worker thread. install() only while no request runs.
class WebTelephony
{
public:
    enum SpyMode { Spy = 0, Whisper = 1 };

    virtual ~WebTelephony() = default;

    // The operations of the daemon, or the one installed.
    static WebTelephony* instance();
    // Takes effect for the next request; null returns to the daemon's.
    // Not owned.
    static void install(WebTelephony* telephony);

    virtual bool isConnected() const = 0;
    virtual AsteriskStatus* asteriskStatus() const = 0;
    virtual void call(const QString& number, const Peer& peer, const QString& callerId, const QString& userData,
                      const QString& context) = 0;
    virtual void callQueue(const QString& number, const QString& queue, const QString& localContext,
                           const QString& callerId, const QString& context, bool webService) = 0;
    virtual void hangUp(const ChannelInstance& channel) = 0;
    virtual void spy(const ChannelInstance& victim, const Peer& listener, SpyMode mode) = 0;
    virtual void playback(const ChannelInstance& first, const ChannelInstance& second, const QString& file) = 0;
    virtual void stopRecord(const ChannelInstance& channel) = 0;
    virtual void addQueueMember(const QueueMember& member, const Queue& queue) = 0;
    virtual void removeQueueMember(const QueueMember& member, const Queue& queue) = 0;
    virtual void setQueueMemberPaused(const QueueMember& member, bool paused, const Queue& queue) = 0;
    virtual void sendUserEvent(int serverId, const QString& name, const QStringHash& headers) = 0;
    // The calls monitor's time of the agent's last hang-up; null when none.
    virtual QDateTime lastAgentsHangup(const QString& userName) const = 0;
    virtual void starRecord(const ChannelInstance& channel, const QString& externalId, const QString& recordName,
                            int mix) = 0;
};

#endif // WEBTELEPHONY_H
