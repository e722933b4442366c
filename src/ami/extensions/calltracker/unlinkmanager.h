#ifndef UNLINKMANAGER_H
#define UNLINKMANAGER_H

#include "model/channelinstance.h"

#include <QHash>
#include <QObject>
#include <QString>

class UnlinkCommand;

// The delayed unlinks of the call tracker. Asterisk unbridges two channels
// for a moment in transfers and queue hand-overs, so an Unlink only ends the
// call when no new Link of the pair follows within the delay (1000 ms).
//
// A pending unlink is kept per relation: under the relation id the first
// channel carried when it was made, or, for two channels without relation,
// under the pair of their channel ids, so that the unlinks of different
// relation-less pairs never meet. At most one is pending per key; a new one
// replaces (and releases) the one pending under its key.
//
// Firing a command (its delay is over, or fireUnlinkCommand()) emits
// hangupChannelRelationRequested() with the pair as it was when the Unlink
// arrived; the receiver, the tracker's relation hang-up, runs before the
// firing call returns and is expected to release the command through
// disableUnlinkCommand(). A fired command that is still in the table
// afterwards is released here.
//
// Manager thread only: made by the tracker, called by its handlers and by
// the queue extension through CallStatusExtension::unlinkManager(). No lock.
// The commands are children of this object and die with it, unfired.
class UnlinkManager : public QObject
{
    Q_OBJECT

public:
    explicit UnlinkManager(QObject* parent = nullptr);
    ~UnlinkManager() override;

    // Test seam: the delay of the commands made from now on (default 1000 ms).
    void setDelay(int msecs) { m_delayMsecs = msecs; }
    int delay() const { return m_delayMsecs; }
    int pendingCount() const { return int(m_commands.size()); }

public slots:
    // Makes, starts and keeps a command for the pair.
    void createUnlinkCommand(const ChannelInstance& first, const ChannelInstance& second);
    // When the two channels carry the same relation (or are both without
    // one), releases the command pending for it without firing it and
    // returns true; false when the relations differ or none is pending.
    bool disableUnlinkCommand(const ChannelInstance& first, const ChannelInstance& second);
    // Fires the command pending for the first channel's relation, then the
    // one pending for the second's. A channel without relation fires the
    // pending unlinks of the relation-less pairs it belongs to.
    void fireUnlinkCommand(const ChannelInstance& first, const ChannelInstance& second);
    void fireUnlinkCommand(const ChannelInstance& channel);

signals:
    void hangupChannelRelationRequested(const ChannelInstance& first, const ChannelInstance& second);

private:
    static QString relationKey(int relationId);
    static QString pairKey(const QString& firstId, const QString& secondId);
    static QString keyOf(const ChannelInstance& first, const ChannelInstance& second);
    void fireFor(const ChannelInstance& channel);
    void release(UnlinkCommand* command);

    QHash<QString, UnlinkCommand*> m_commands;
    int m_delayMsecs = 1000;
};

#endif // UNLINKMANAGER_H
