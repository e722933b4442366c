#ifndef PARKEXTENSION_H
#define PARKEXTENSION_H

#include "ami/client/amiextensionfactory.h"
#include "ami/retrieval/parkabstractextension.h"
#include "model/channelinstance.h"
#include "model/peer.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// Parks calls in Asterisk's call park and takes them out again, reads the
// calls already parked when the status retrieval asks (its last step), and
// follows Asterisk's parking events so that every stored channel instance
// knows whether it is parked, on which extension and since when.
//
// Registry name "ParkExtension". Thread: the manager thread, like every
// extension; other threads reach park() and unpark() through the manager
// thread, which posts typed calls of them there, queued.
//
// park() and unpark() only ask Asterisk: nothing changes locally until the
// "ParkedCall", "UnParkedCall" or "ParkedCallGiveUp" event arrives. Each of
// those writes the parked mark of the stored instance with the event's
// channel (AsteriskStatus::setParked(); an instance that is not stored is
// not added) and emits its signal with a copy afterwards.
//
// queryParkedCalls() keeps the retrieval's contract (ParkAbstractExtension):
// it ends in parkedCallsRead(), also when Asterisk does not know the action
// (after warningHappened()), or in errorHappened() for any other refusal.
// A "ParkedCallsComplete" that answers another client's query also ends it.
//
// Failures of park and unpark are logged to the main log and reported with
// errorHappened(); see actionFailed().
class ParkExtension : public ParkAbstractExtension
{
    Q_OBJECT

public:
    explicit ParkExtension(AmiExtensionManager* manager);

    QString name() const override;
    void actionFailed(const AmiResponse& response) override;
    void attendEvent(const AmiEvent& event) override;
    // "ParkedCall", "ParkedCallGiveUp", "ParkedCallsComplete", "UnParkedCall".
    QStringList eventsAttended() const override;

public slots:
    // Parks the channel: the Park action (Asterisk 1.4 and later, when the
    // channel's relation gives exactly one other party, which Asterisk then
    // tells the parking extension), else a Redirect into the park extension
    // and context of the server settings. An invalid channel is ignored.
    void park(const ChannelInstance& channel);
    void queryParkedCalls() override;
    // Takes a parked call out to another live channel (Redirect of
    // `receiver` to the parked extension) or to a device (Originate from
    // the peer's channel, showing the parked caller's caller id). Invalid or
    // unparked input is logged and nothing is sent.
    void unpark(const ChannelInstance& parked, const ChannelInstance& receiver);
    void unpark(const ChannelInstance& parked, const Peer& receiver);

signals:
    // The channel (a copy; the stored instance if there is one, with the
    // event's caller id) with its parked extension and time set; the time is
    // null for calls read by queryParkedCalls(), whose parking moment is
    // unknown. The name is the one Asterisk reported, the same full name
    // (with instance suffix) that was passed to park().
    void callParked(const ChannelInstance& channel);
    // The parked channel (parked mark cleared), the channel that took it out
    // and the parking extension it left.
    void callUnparked(const ChannelInstance& parked, const ChannelInstance& by, const QString& exten);
    // The parked channel (parked mark cleared) hung up while parked.
    void parkedCallGaveUp(const ChannelInstance& channel, const QString& exten);

private:
    void attendParkedCallEvent(const AmiEvent& event);
    void attendParkedCallGiveUpEvent(const AmiEvent& event);
    void attendParkedCallsCompleteEvent(const AmiEvent& event);
    void attendUnParkedCallEvent(const AmiEvent& event);

    bool parkActionAllowed() const;
    // Copies the stored instance named by the event's "Channel" (or builds an
    // unstored one) and fills an unknown caller id name from "CallerIDName".
    ChannelInstance parkedChannelFromEvent(const AmiEvent& event) const;
    // Sets (or clears, with an empty extension) the parked mark of the
    // stored instance with that id; no effect when none is stored.
    void storeParkedMark(const QString& id, const QString& exten, const QDateTime& time);
    void sendUnpark(AmiAction action, const ChannelInstance& parked);
    void failed(AmiError::StandardErrorCode code, const QString& text, bool warning = false);
};

class ParkExtensionFactory : public AmiExtensionFactoryFor<ParkExtension>
{
};

#endif // PARKEXTENSION_H
