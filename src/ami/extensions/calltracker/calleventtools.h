#ifndef CALLEVENTTOOLS_H
#define CALLEVENTTOOLS_H

#include "ami/protocol/amievent.h"
#include "model/channelinstance.h"
#include "model/channelrelation.h"
#include "model/peer.h"

#include <QCoreApplication>
#include <QString>

class AmiExtensionManager;

// The caller-id and channel-relation rules shared by the call tracker and the
// retrieval of the calls in progress at start-up.
//
// Bound to an extension manager that it does not own, through which it
// reaches the live status store and the server settings (the external
// prefix). It keeps no state of its own. Used in the manager thread only;
// the store operations it calls take the store's locks themselves, so it is
// called with no store lock held.
class CallEventTools
{
    Q_DECLARE_TR_FUNCTIONS(CallEventTools)

public:
    explicit CallEventTools(AmiExtensionManager* manager);

    // The caller id an event announces: "CallerIDNum" when the event has
    // that header, else "CallerID"; when that is an unknown number,
    // "CallerIDName". An unknown result becomes the translated "Unknown".
    QString getCallerId(const AmiEvent& event) const;
    // The caller id of a call seen on a device: the event's caller id; the
    // server's own caller id text for "<device number>_Kestrovane" (the form
    // of the program's own click-to-call originations); otherwise the
    // decoded "_Merovantis" number, without the external prefix unless it
    // is the extension of a known device.
    QString findCallerId(const Peer& peer, const AmiEvent& event) const;
    // For an Agent channel, the caller id of the first device its agent is
    // logged in on, else the agent's name (the event is not consulted);
    // for any other channel findCallerId() on the channel's device.
    QString findCallerId(const ChannelInstance& instance, const AmiEvent& event) const;

    // Creates, joins or updates the relation of the two instances with the
    // store's rules (AsteriskStatus::updateChannelRelation); the two
    // arguments carry the resulting relation id afterwards.
    void updateChannelRelation(ChannelInstance& source, ChannelInstance& destination,
                               ChannelRelation::Status status) const;
    // Removes the relation and detaches its stored members.
    void destroyChannelRelation(int relationId) const;

    // For an instance that has just taken a new channel name: when the name
    // is a known device's (SIP or IAX2 peer) or agent's, the instance takes
    // that device's internal flag and registration status, as the store
    // gives them to a channel it completes; otherwise nothing changes (the
    // leftover of a masquerade keeps what it knew under its old name).
    void takeDeviceData(ChannelInstance& instance) const;

    // The number without the server's external prefix, unless it is the
    // extension of a known device (whose number may begin with the same digit).
    QString withoutExternalPrefix(const QString& number) const;

    // The caller id shown for the calls the server itself places: the
    // translated "%1 PBX" with "Asterisk" ("Asterisk PBX").
    static QString serverCallerId();

private:
    AmiExtensionManager* m_manager;
};

#endif // CALLEVENTTOOLS_H
