#ifndef RECORDINGTELEPHONY_H
#define RECORDINGTELEPHONY_H

#include "web/webtelephony.h"

#include <QMutex>
#include <QStringList>

// A stand-in of the manager thread and the calls monitor for the web
// services: it records every operation with its arguments, in order, as one
// line of text ("sendUserEvent 0 MerovantisDbChanged ChangeName=x",
// headers sorted by name), and does nothing else. Any thread.
class RecordingTelephony : public WebTelephony
{
public:
    RecordingTelephony() = default;

    QStringList calls() const;
    void clear();

    // What isConnected() answers (true).
    void setConnected(bool connected);
    // What asteriskStatus() answers (null).
    void setAsteriskStatus(AsteriskStatus* status);

    bool isConnected() const override;
    AsteriskStatus* asteriskStatus() const override;
    void call(const QString& number, const Peer& peer, const QString& callerId, const QString& userData,
              const QString& context) override;
    void callQueue(const QString& number, const QString& queue, const QString& localContext,
                   const QString& callerId, const QString& context, bool webService) override;
    void hangUp(const ChannelInstance& channel) override;
    void spy(const ChannelInstance& victim, const Peer& listener, SpyMode mode) override;
    void playback(const ChannelInstance& first, const ChannelInstance& second, const QString& file) override;
    void stopRecord(const ChannelInstance& channel) override;
    void addQueueMember(const QueueMember& member, const Queue& queue) override;
    void removeQueueMember(const QueueMember& member, const Queue& queue) override;
    void setQueueMemberPaused(const QueueMember& member, bool paused, const Queue& queue) override;
    void sendUserEvent(int serverId, const QString& name, const QStringHash& headers) override;
    QDateTime lastAgentsHangup(const QString& userName) const override;
    void starRecord(const ChannelInstance& channel, const QString& externalId, const QString& recordName,
                    int mix) override;

private:
    void record(const QStringList& parts) const;

    mutable QMutex m_lock;
    mutable QStringList m_calls;
    bool m_connected = true;
    AsteriskStatus* m_status = nullptr;
};

#endif // RECORDINGTELEPHONY_H
