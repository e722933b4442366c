#include "webtelephony.h"

#include "ami/managerthread.h"

#include <atomic>

namespace {

// The daemon's operations: the manager thread. The calls monitor is not part
// of the daemon yet: until it is, no agent hang-up has been seen and no
// recording is started through it.
class ManagerThreadTelephony final : public WebTelephony
{
public:
    bool isConnected() const override { return ManagerThread::instance()->isConnected(); }
    AsteriskStatus* asteriskStatus() const override { return ManagerThread::instance()->asteriskStatus(); }
    void call(const QString& number, const Peer& peer, const QString& callerId, const QString& userData,
              const QString& context) override
    {
        ManagerThread::instance()->call(number, peer, callerId, userData, context);
    }
    void callQueue(const QString& number, const QString& queue, const QString& localContext,
                   const QString& callerId, const QString& context, bool webService) override
    {
        ManagerThread::instance()->callQueue(number, queue, localContext, callerId, context, webService);
    }
    void hangUp(const ChannelInstance& channel) override { ManagerThread::instance()->hangUp(channel); }
    void spy(const ChannelInstance& victim, const Peer& listener, SpyMode mode) override
    {
        ManagerThread::instance()->spy(victim, listener,
                                       mode == Whisper ? ManagerThread::Whisper : ManagerThread::ListenOnly);
    }
    void playback(const ChannelInstance& first, const ChannelInstance& second, const QString& file) override
    {
        ManagerThread::instance()->playback(first, second, file);
    }
    void stopRecord(const ChannelInstance& channel) override { ManagerThread::instance()->stopRecord(channel); }
    void addQueueMember(const QueueMember& member, const Queue& queue) override
    {
        ManagerThread::instance()->addQueueMember(member, queue);
    }
    void removeQueueMember(const QueueMember& member, const Queue& queue) override
    {
        ManagerThread::instance()->removeQueueMember(member, queue);
    }
    void setQueueMemberPaused(const QueueMember& member, bool paused, const Queue& queue) override
    {
        ManagerThread::instance()->setQueueMemberPaused(member, paused, queue);
    }
    void sendUserEvent(int serverId, const QString& name, const QStringHash& headers) override
    {
        ManagerThread::instance()->sendUserEvent(serverId, name, headers);
    }
    QDateTime lastAgentsHangup(const QString&) const override { return QDateTime(); }
    void starRecord(const ChannelInstance&, const QString&, const QString&, int) override {}
};

std::atomic<WebTelephony*> installedTelephony{nullptr};

} // namespace

WebTelephony* WebTelephony::instance()
{
    static ManagerThreadTelephony daemonTelephony;
    WebTelephony* installed = installedTelephony.load();
    return installed ? installed : &daemonTelephony;
}

void WebTelephony::install(WebTelephony* telephony)
{
    installedTelephony.store(telephony);
}
